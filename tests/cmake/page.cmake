# Browser tests of the launcher page: Node's test runner drives Debian's Chromium through
# playwright-core, which `npm ci` in tests/page installs (the project's test script does that
# before ctest).
#
# This file is both included by the build, where it adds the test, and run by that test with
# `cmake -P`, where it checks the set-up and starts the runner, so that a missing install fails
# with a message that says what to do rather than with a module-not-found trace.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT NODE_EXECUTABLE)
    message(FATAL_ERROR "launcher_page: Node.js (node) was not found when the build was configured")
  endif()
  if(NOT EXISTS "${PAGE_TEST_DIR}/node_modules/playwright-core/package.json")
    message(FATAL_ERROR "launcher_page: ${PAGE_TEST_DIR}/node_modules is missing; "
                        "run `npm ci` in that folder first")
  endif()
  if(NOT EXISTS "/usr/bin/chromium")
    message(FATAL_ERROR "launcher_page: /usr/bin/chromium is missing; install Debian's chromium package")
  endif()
  execute_process(
    COMMAND "${NODE_EXECUTABLE}" --test
    WORKING_DIRECTORY "${PAGE_TEST_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "launcher_page: node --test failed (${result})")
  endif()
  return()
endif()

find_program(NODE_EXECUTABLE node)
add_test(
  NAME launcher_page
  COMMAND
    ${CMAKE_COMMAND} -DNODE_EXECUTABLE=${NODE_EXECUTABLE}
    -DPAGE_TEST_DIR=${PROJECT_SOURCE_DIR}/tests/page -P ${CMAKE_CURRENT_LIST_FILE})
set_tests_properties(launcher_page PROPERTIES LABELS page TIMEOUT 600)
