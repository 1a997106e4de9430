# The Debian package: built with cpack from this tree, unpacked, checked, and its program
# started once on the test display. The script first brings the program up to date itself,
# since a test cannot depend on a build target.
if(NOT (UNIX AND NOT APPLE) OR NOT TARGET varnelo)
  return()
endif()

add_test(NAME debian_package
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/package/check-package.sh"
          "${CMAKE_BINARY_DIR}" "${CMAKE_COMMAND}" "${CMAKE_CPACK_COMMAND}")
# It shares the display and window manager with the other GUI tests.
set_tests_properties(debian_package PROPERTIES LABELS package TIMEOUT 900 RESOURCE_LOCK display)
