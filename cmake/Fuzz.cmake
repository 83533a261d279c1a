# Settings of a fuzz build (NV_FUZZ): libFuzzer needs clang; every library gets
# its coverage instrumentation, AddressSanitizer and UBSan, and the targets link
# the fuzzer's own main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "NV_FUZZ needs clang (CC=clang CXX=clang++); scripts/fuzz sets it up")
endif()
if(NV_SANITIZE)
  message(FATAL_ERROR "NV_FUZZ brings its own sanitizers; leave NV_SANITIZE off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
