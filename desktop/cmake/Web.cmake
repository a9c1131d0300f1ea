# The page (web/) and the stand-in server (testserver/) are npm projects; the
# native build runs their builds so one `cmake --build` makes everything, and
# their tests are CTest entries so one summary counts every test.
find_program(NPM_EXECUTABLE npm REQUIRED)

set(QUORVELIN_WEB_DIR "${QUORVELIN_REPO_ROOT}/web")
set(QUORVELIN_TESTSERVER_DIR "${QUORVELIN_REPO_ROOT}/testserver")

file(GLOB_RECURSE QUORVELIN_WEB_INPUTS CONFIGURE_DEPENDS
  "${QUORVELIN_WEB_DIR}/src/*" "${QUORVELIN_WEB_DIR}/public/*" "${QUORVELIN_WEB_DIR}/kit/*")
list(APPEND QUORVELIN_WEB_INPUTS
  "${QUORVELIN_WEB_DIR}/index.html" "${QUORVELIN_WEB_DIR}/package-lock.json"
  "${QUORVELIN_WEB_DIR}/vite.config.ts" "${QUORVELIN_WEB_DIR}/vite.kit.config.ts")
set(QUORVELIN_WEB_STAMP "${CMAKE_BINARY_DIR}/web-dist.stamp")
add_custom_command(
  OUTPUT "${QUORVELIN_WEB_STAMP}"
  COMMAND "${NPM_EXECUTABLE}" run --silent build
  COMMAND "${CMAKE_COMMAND}" -E touch "${QUORVELIN_WEB_STAMP}"
  WORKING_DIRECTORY "${QUORVELIN_WEB_DIR}"
  DEPENDS ${QUORVELIN_WEB_INPUTS}
  COMMENT "Building the page into web/dist"
  VERBATIM)
add_custom_target(web_dist ALL DEPENDS "${QUORVELIN_WEB_STAMP}")
set(QUORVELIN_WEB_DIST "${QUORVELIN_WEB_DIR}/dist" CACHE INTERNAL "")

file(GLOB_RECURSE QUORVELIN_TESTSERVER_INPUTS CONFIGURE_DEPENDS "${QUORVELIN_TESTSERVER_DIR}/src/*")
list(APPEND QUORVELIN_TESTSERVER_INPUTS "${QUORVELIN_TESTSERVER_DIR}/package-lock.json")
set(QUORVELIN_TESTSERVER_STAMP "${CMAKE_BINARY_DIR}/testserver.stamp")
add_custom_command(
  OUTPUT "${QUORVELIN_TESTSERVER_STAMP}"
  COMMAND "${NPM_EXECUTABLE}" run --silent build
  COMMAND "${CMAKE_COMMAND}" -E touch "${QUORVELIN_TESTSERVER_STAMP}"
  WORKING_DIRECTORY "${QUORVELIN_TESTSERVER_DIR}"
  DEPENDS ${QUORVELIN_TESTSERVER_INPUTS}
  COMMENT "Building the stand-in server"
  VERBATIM)
add_custom_target(testserver ALL DEPENDS "${QUORVELIN_TESTSERVER_STAMP}")
# C++ tests start the stand-in server from here.
set(QUORVELIN_TESTSERVER_MAIN "${QUORVELIN_TESTSERVER_DIR}/dist/main.js" CACHE INTERNAL "")

if(QUORVELIN_BUILD_TESTS)
  add_test(NAME web.unit COMMAND "${NPM_EXECUTABLE}" run --silent test
    WORKING_DIRECTORY "${QUORVELIN_WEB_DIR}")
  add_test(NAME web.lint COMMAND "${NPM_EXECUTABLE}" run --silent lint
    WORKING_DIRECTORY "${QUORVELIN_WEB_DIR}")
  add_test(NAME web.e2e COMMAND "${NPM_EXECUTABLE}" run --silent e2e
    WORKING_DIRECTORY "${QUORVELIN_WEB_DIR}")
  # The build above made dist/; rebuilding it here would pull it from under
  # the native tests that run the server at the same time.
  add_test(NAME testserver.test COMMAND "${NPM_EXECUTABLE}" run --silent test:built
    WORKING_DIRECTORY "${QUORVELIN_TESTSERVER_DIR}")
  # Browser tests are heavy; keep them from running beside each other.
  set_tests_properties(web.e2e PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
endif()
