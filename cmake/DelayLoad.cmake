# Delay-loaded libraries: a program calls the library as usual, but the
# library is loaded at the first call of one of its functions instead of at
# the program's start. Each listed function gets a small entry in the program
# that jumps through a slot; the slot first leads to a resolver that loads the
# library, looks the function up, fills the slot and continues into it with
# the caller's arguments untouched (any number, variadic ones too). A function
# the program uses and the list misses fails the link, so the list stays
# complete. A program loads them all before its first operation
# (platform/delay_load.h), so that a missing library is reported before
# anything is touched; the first-call resolver then never runs.
#   nv_delay_load(<target> LINK_TARGET <imported target> NAME <c identifier> FUNCTIONS <name>...)
# The library loaded is the one the imported target links (by its soname). On
# processors other than x86-64 the library is linked as usual. A test names
# a library of its own by soname instead (LIBRARY <soname>): it is neither
# linked nor packaged.
function(nv_delay_load target)
  cmake_parse_arguments(DL "" "NAME;LINK_TARGET;LIBRARY" "FUNCTIONS" ${ARGN})
  if(DL_LIBRARY)
    nv_delay_load_entries(${target} ${DL_NAME} ${DL_LIBRARY} ${DL_FUNCTIONS})
    return()
  endif()
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_link_libraries(${target} PRIVATE ${DL_LINK_TARGET})
    return()
  endif()
  get_target_property(file ${DL_LINK_TARGET} IMPORTED_LOCATION)
  if(NOT file)
    get_target_property(file ${DL_LINK_TARGET} INTERFACE_LINK_LIBRARIES)
    list(FILTER file INCLUDE REGEX "\\.so")
    list(GET file 0 file)
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE headers ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${headers}")
  set(DL_LIBRARY "${CMAKE_MATCH_1}")
  if(NOT DL_LIBRARY)
    message(FATAL_ERROR "nv_delay_load: no soname in ${file}")
  endif()
  # The loader never sees these libraries, so the packaging names them itself.
  file(REAL_PATH "${file}" real)
  set_property(GLOBAL APPEND PROPERTY NV_DELAY_LOADED_LIBRARIES "${DL_LIBRARY}=${real}")
  get_target_property(includes ${DL_LINK_TARGET} INTERFACE_INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${target} SYSTEM PRIVATE ${includes})
  endif()
  nv_delay_load_entries(${target} ${DL_NAME} ${DL_LIBRARY} ${DL_FUNCTIONS})
endfunction()

# The entries, slots and table of one library, as an assembler file of the target.
function(nv_delay_load_entries target DL_NAME DL_LIBRARY)
  set(DL_FUNCTIONS ${ARGN})
  set(p "nv_delay_${DL_NAME}")
  set(s "# Made by cmake/DelayLoad.cmake for ${DL_LIBRARY}; do not edit.\n")
  string(APPEND s "  .section .data.rel.local,\"aw\"\n  .p2align 3\n")
  # The table the resolver reads: library, its handle once loaded, the slots,
  # the function names and their number.
  list(LENGTH DL_FUNCTIONS count)
  string(APPEND s "${p}_table:\n  .quad ${p}_library\n  .quad 0\n  .quad ${p}_slots\n  .quad ${p}_names\n"
                  "  .quad ${count}\n")
  string(APPEND s "${p}_slots:\n")
  set(i 0)
  foreach(f ${DL_FUNCTIONS})
    string(APPEND s "  .quad ${p}_first_${i}\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND s "${p}_names:\n")
  set(i 0)
  foreach(f ${DL_FUNCTIONS})
    string(APPEND s "  .quad ${p}_name_${i}\n")
    math(EXPR i "${i} + 1")
  endforeach()
  # Every table of the program is also listed in one section, so that
  # LoadLateLibraries can load them all at once.
  string(APPEND s "  .section nv_delay_tables,\"aw\"\n  .p2align 3\n  .quad ${p}_table\n")
  string(APPEND s "  .section .rodata.str1.1,\"aMS\",@progbits,1\n${p}_library:\n  .asciz \"${DL_LIBRARY}\"\n")
  set(i 0)
  foreach(f ${DL_FUNCTIONS})
    string(APPEND s "${p}_name_${i}:\n  .asciz \"${f}\"\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND s "  .text\n")
  set(i 0)
  foreach(f ${DL_FUNCTIONS})
    math(EXPR offset "${i} * 8")
    string(APPEND s "  .globl ${f}\n  .type ${f}, @function\n  .p2align 4\n${f}:\n"
                    "  jmp *${p}_slots+${offset}(%rip)\n  .size ${f}, .-${f}\n"
                    "${p}_first_${i}:\n  movl $${i}, %r11d\n  jmp ${p}_resolve\n")
    math(EXPR i "${i} + 1")
  endforeach()
  # The resolver keeps every register that may carry an argument (%al counts
  # the vector registers of a variadic call), asks nv_delay_resolve for the
  # function and jumps into it as if it had been called directly.
  string(APPEND s "  .p2align 4\n${p}_resolve:\n"
                  "  pushq %rbp\n  movq %rsp, %rbp\n  subq $192, %rsp\n"
                  "  movq %rdi, 0(%rsp)\n  movq %rsi, 8(%rsp)\n  movq %rdx, 16(%rsp)\n  movq %rcx, 24(%rsp)\n"
                  "  movq %r8, 32(%rsp)\n  movq %r9, 40(%rsp)\n  movq %rax, 48(%rsp)\n"
                  "  movdqu %xmm0, 64(%rsp)\n  movdqu %xmm1, 80(%rsp)\n  movdqu %xmm2, 96(%rsp)\n  movdqu %xmm3, 112(%rsp)\n"
                  "  movdqu %xmm4, 128(%rsp)\n  movdqu %xmm5, 144(%rsp)\n  movdqu %xmm6, 160(%rsp)\n  movdqu %xmm7, 176(%rsp)\n"
                  "  leaq ${p}_table(%rip), %rdi\n  movl %r11d, %esi\n  call nv_delay_resolve@PLT\n  movq %rax, %r11\n"
                  "  movq 0(%rsp), %rdi\n  movq 8(%rsp), %rsi\n  movq 16(%rsp), %rdx\n  movq 24(%rsp), %rcx\n"
                  "  movq 32(%rsp), %r8\n  movq 40(%rsp), %r9\n  movq 48(%rsp), %rax\n"
                  "  movdqu 64(%rsp), %xmm0\n  movdqu 80(%rsp), %xmm1\n  movdqu 96(%rsp), %xmm2\n  movdqu 112(%rsp), %xmm3\n"
                  "  movdqu 128(%rsp), %xmm4\n  movdqu 144(%rsp), %xmm5\n  movdqu 160(%rsp), %xmm6\n  movdqu 176(%rsp), %xmm7\n"
                  "  leave\n  jmp *%r11\n"
                  "  .section .note.GNU-stack,\"\",@progbits\n")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/delay_${DL_NAME}.s")
  file(GENERATE OUTPUT "${file}" CONTENT "${s}")
  target_sources(${target} PRIVATE "${file}")
  # The resolver lives in the host layer.
  if(NOT target STREQUAL "nv_platform")
    target_link_libraries(${target} PRIVATE nv_platform)
  endif()
endfunction()
