# The Windows resources (version record, icon, manifest) are compiled and read back on any build
# host with the MinGW resource compiler, so a broken resource script shows up before a Windows
# build does. windres needs a C preprocessor; the project's C++ compiler driver serves.
if(WIN32)
  return()
endif()

find_program(VARNELO_WINDRES NAMES x86_64-w64-mingw32-windres)
if(NOT VARNELO_WINDRES)
  # Left as a bare name: the check then fails with a message naming what to install.
  set(VARNELO_WINDRES x86_64-w64-mingw32-windres)
endif()
find_package(Python3 COMPONENTS Interpreter)

set(resources_check "${PROJECT_SOURCE_DIR}/tests/package/check_windows_resources.py")
set(resources_args
  --windres "${VARNELO_WINDRES}"
  --preprocessor "${CMAKE_CXX_COMPILER}"
  --shell-dir "${PROJECT_SOURCE_DIR}/shell"
  --work-dir "${CMAKE_CURRENT_BINARY_DIR}/windows-resources")

if(Python3_Interpreter_FOUND)
  add_test(NAME windows_resources COMMAND Python3::Interpreter ${resources_check} ${resources_args})
  # Damaged copies of the resource sources must each be rejected.
  add_test(NAME windows_resources_faults
    COMMAND Python3::Interpreter ${resources_check} ${resources_args} --self-test)
else()
  foreach(name windows_resources windows_resources_faults)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E false)
  endforeach()
  message(WARNING "python3 not found: the Windows resource tests will fail")
endif()
set_tests_properties(windows_resources windows_resources_faults PROPERTIES LABELS resources TIMEOUT 120)
