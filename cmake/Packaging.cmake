# Linux installation layout and the Debian package (`cpack -G DEB` in the build tree).
# Windows builds are deployed with windeployqt instead; nothing here applies to them.
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

include(GNUInstallDirs)

set(varnelo_app_id com.tessivar.varnelo)

install(FILES "${PROJECT_SOURCE_DIR}/shell/linux/${varnelo_app_id}.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/shell/icons/hicolor"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
  FILES_MATCHING PATTERN "${varnelo_app_id}.png" PATTERN "${varnelo_app_id}.svg")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnelo)
# Only an example: starting the shell at sign-in is the terminal's administrator's choice,
# so the package does not put it into /etc/xdg/autostart.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/varnelo-autostart.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnelo/examples)
# The user unit is installed but not enabled, for the same reason; systemd's user manager
# looks in /usr/lib/systemd/user whatever the library directory is called.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/varnelo.service"
  DESTINATION lib/systemd/user)

set(VARNELO_PACKAGE_MAINTAINER "Tessivar Distribution <packages@tessivar.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnelo)
set(CPACK_PACKAGE_VENDOR "Tessivar Distribution")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNELO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The desktop shell of a Varnelo point-of-sale terminal. It opens one window with an
embedded web engine, finds the POS Server on the local network and shows its web
application, in a window or as a full-screen kiosk.")
# Runtime dependencies come from the libraries the binary links, through dpkg-shlibdeps.
# What the program loads at run time arrives with them: libqt6webenginecore6's symbols file
# adds libqt6webenginecore6-bin (QtWebEngineProcess), libqt6webenginecore6 itself depends on
# libqt6webengine6-data (resources, locales), and the X11 platform plugin is in libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
