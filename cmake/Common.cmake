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

# The Windows programs link every library statically, so that a user copies
# one folder; the libraries' headers are told so.
if(WIN32)
  list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/windows)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/HostHeaders.cmake)
  # _POSIX_THREAD_SAFE_FUNCTIONS: the C run-time's localtime_r and gmtime_r.
  add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601 _POSIX_THREAD_SAFE_FUNCTIONS LIBXML_STATIC LIBXSLT_STATIC LIBEXSLT_STATIC
    CURL_STATICLIB LIBARCHIVE_STATIC LZMA_API_STATIC)
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  # GCC 12 at -O3 warns of overlapping copies inside std::string's own
  # operator+ (GCC bug 105329), which -Werror would turn into a failed build.
  add_compile_options(-Wno-restrict)
  set(NV_SANITIZE OFF)
endif()

if(NV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every program lands in one folder so that tools, stand-ins and tests find each other.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(NV_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian ships GoogleTest as sources for builds like this one.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gmock gtest_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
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
  # Cross-built tests run under the emulator (Wine), whose prefix the test
  # run makes: their tests are listed when CTest runs, not at the build.
  # The Windows programs see the build machine's / as Z:.
  # They also share the prefix's one drive C:, whose new folders each test
  # removes when it ends: they run one at a time.
  set(mode POST_BUILD)
  set(lock "")
  set(wideLock machine_processes)
  if(CMAKE_CROSSCOMPILING)
    set(mode PRE_TEST)
    set(env "NV_BIN_DIR=Z:${CMAKE_BINARY_DIR}/bin")
    set(lock RESOURCE_LOCK wine_drive_c)
    set(wideLock wine_drive_c)
  endif()
  if(T_MACHINE_WIDE)
    gtest_discover_tests(${name} TEST_FILTER "-${T_MACHINE_WIDE}" DISCOVERY_MODE ${mode}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${env}" ${lock} DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name} TEST_FILTER "${T_MACHINE_WIDE}" DISCOVERY_MODE ${mode}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${env}" RESOURCE_LOCK ${wideLock} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE ${mode}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${env}" ${lock}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
