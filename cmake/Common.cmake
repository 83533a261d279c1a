# Shared build settings and small helpers for the module CMakeLists files.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# The test build (scripts/test, and so CI) treats every warning as an error,
# so that a warning is dealt with when it appears rather than lost in a long
# log. Off elsewhere: a newer compiler's new warning must not stop a release.
option(NV_WERROR "Treat compiler warnings as errors" OFF)
if(NV_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_definitions(_FILE_OFFSET_BITS=64 OPENSSL_API_COMPAT=0x10100000L)

if(NV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every program lands in one folder so that tools, stand-ins and tests find each other.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(NV_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# nv_add_test(name SOURCES a.cpp b.cpp LIBS x y [MACHINE_WIDE gtest-filter])
# One test program per module, registered with CTest test by test. Tests that
# act on every process of the machine (ending programs by their file name)
# would end the programs of tests running beside them: MACHINE_WIDE names
# them, and CTest runs them one at a time, never beside each other.
function(nv_add_test name)
  if(NOT NV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "MACHINE_WIDE" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(env "NV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(T_MACHINE_WIDE)
    gtest_discover_tests(${name} TEST_FILTER "-${T_MACHINE_WIDE}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${env}" DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name} TEST_FILTER "${T_MACHINE_WIDE}"
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${env}" RESOURCE_LOCK machine_processes DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${env}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
