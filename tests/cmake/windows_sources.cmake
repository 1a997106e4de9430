# The Windows-only sources, compiled for Windows (syntax only) with MinGW-w64.
add_test(NAME windows_sources
  COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check-windows-sources.sh ${PROJECT_SOURCE_DIR}
          "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>"
          "$<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>"
  COMMAND_EXPAND_LISTS)
set_tests_properties(windows_sources PROPERTIES LABELS resources TIMEOUT 300)
