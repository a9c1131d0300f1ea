# quorvelin_gtest(<target> <area> SOURCES ... [INCLUDES ...] [LIBRARIES ...]
#                 [CRASH_TEST <Suite.Case>])
#
# One GoogleTest binary whose cases each become a CTest entry named
# "<QUORVELIN_TEST_PREFIX><area>.<Suite>.<Case>". Tests that talk to the
# stand-in server wait for its build. The sanitizer build runs after the main
# build, which built the server, so there, as in a build with it, a missing
# server is a failure rather than a skip.
#
# CRASH_TEST names a case that dies of SIGSEGV on purpose. AddressSanitizer
# would catch the signal, report it and exit with status 1, so under the
# sanitizers that case runs with SIGSEGV left alone.
function(quorvelin_gtest target area)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "CRASH_TEST" "SOURCES;INCLUDES;LIBRARIES")
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${arg_INCLUDES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} quorvelin_warnings
    GTest::gtest GTest::gtest_main GTest::gmock SQLite::SQLite3)
  target_compile_definitions(${target} PRIVATE
    QUORVELIN_REPO_ROOT="${QUORVELIN_REPO_ROOT}"
    QUORVELIN_TESTSERVER_MAIN="${QUORVELIN_REPO_ROOT}/testserver/dist/main.js")
  if(TARGET testserver)
    add_dependencies(${target} testserver)
  endif()
  if(TARGET testserver OR QUORVELIN_SANITIZE)
    target_compile_definitions(${target} PRIVATE QUORVELIN_TESTSERVER_BUILT=1)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${QUORVELIN_TEST_PREFIX}${area}."
    DISCOVERY_TIMEOUT 60)
  # Read after the discovered tests, so the crash test exists by then.
  if(QUORVELIN_SANITIZE AND arg_CRASH_TEST)
    set(properties "${CMAKE_CURRENT_BINARY_DIR}/${target}_crash_test_properties.cmake")
    file(WRITE "${properties}"
      "set_tests_properties(\"${QUORVELIN_TEST_PREFIX}${area}.${arg_CRASH_TEST}\"\n"
      "  PROPERTIES ENVIRONMENT ASAN_OPTIONS=handle_segv=0)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties}")
  endif()
endfunction()
