# Instrumented builds, each in a build directory of its own.
#
# QUORVELIN_SANITIZE: everything under AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report stops the program.
# QUORVELIN_BUILD_FUZZ: the core with coverage for libFuzzer and both
# sanitizers; the fuzz targets add libFuzzer's own main when they link.
if(QUORVELIN_SANITIZE AND QUORVELIN_BUILD_FUZZ)
  message(FATAL_ERROR "QUORVELIN_SANITIZE and QUORVELIN_BUILD_FUZZ need separate build directories")
endif()

if(QUORVELIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_library(quorvelin_sanitizer_defaults OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp")
  link_libraries(quorvelin_sanitizer_defaults)
endif()

if(QUORVELIN_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang with libFuzzer: configure with "
                        "CC=clang-19 CXX=clang++-19")
  endif()
  # The sanitizer build runs the tests; this one builds nothing but the
  # core and the targets.
  set(QUORVELIN_BUILD_TESTS OFF)
  set(QUORVELIN_BUILD_BENCH OFF)
  set(QUORVELIN_BUILD_WEB OFF)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12's std::stable_sort calls its own deprecated
  # get_temporary_buffer, which clang reports in our code; g++ builds keep
  # the warning.
  add_compile_options(-Wno-deprecated-declarations)
endif()
