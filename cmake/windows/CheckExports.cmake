# Checks a plug-in DLL's export table the way a host sees it:
#   cmake -DDLL=<file> -DOBJDUMP=<objdump> -DEXPORT=<name> [-DARG_BYTES=<n>] -P CheckExports.cmake
# - the DLL exports EXPORT and nothing else, by that name alone (no "_" in
#   front, no "@n" behind, which a 32-bit stdcall symbol carries unless the
#   link strips it);
# - with ARG_BYTES (32-bit builds): the export is stdcall, i.e. it removes
#   its ARG_BYTES bytes of arguments itself: its returns are "ret $n".
foreach(v DLL OBJDUMP EXPORT)
  if(NOT ${v})
    message(FATAL_ERROR "CheckExports: ${v} is not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# "[Ordinal/Name Pointer] Table" lists every exported name.
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export names")
endif()
string(SUBSTRING "${headers}" ${at} -1 names)
string(REGEX MATCHALL "\n[ \t]+\\[ *[0-9]+\\] [^\n]+" entries "${names}")
set(exported "")
foreach(e ${entries})
  string(REGEX REPLACE "^\n[ \t]+\\[ *[0-9]+\\] " "" name "${e}")
  string(STRIP "${name}" name)
  list(APPEND exported "${name}")
endforeach()
if(NOT exported STREQUAL EXPORT)
  message(FATAL_ERROR "${DLL} exports [${exported}]; expected exactly [${EXPORT}]")
endif()

if(ARG_BYTES)
  string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _ "${headers}")
  set(base "${CMAKE_MATCH_1}")
  # "[   0] +base[   1] 1a2b0 Export RVA": the address of the only export.
  string(REGEX MATCH "\\[ *0\\] \\+base\\[ *[0-9]+\\] ([0-9a-fA-F]+) Export RVA" _ "${headers}")
  set(rva "${CMAKE_MATCH_1}")
  if(NOT base OR NOT rva)
    message(FATAL_ERROR "cannot find the address of ${EXPORT} in ${DLL}")
  endif()
  math(EXPR start "0x${base} + 0x${rva}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR stop "${start} + 4096" OUTPUT_FORMAT HEXADECIMAL)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --start-address=${start} --stop-address=${stop} ${DLL}
    OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  # The function's first return tells how it leaves the stack.
  string(REGEX MATCH "\tret[a-z]* *([^\n]*)" ret "${code}")
  if(NOT ret)
    message(FATAL_ERROR "no return found in the code of ${EXPORT}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" operand)
  math(EXPR expected "${ARG_BYTES}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT operand STREQUAL "$${expected}")
    message(FATAL_ERROR "${EXPORT} returns with '${ret}': not stdcall with ${ARG_BYTES} bytes of arguments")
  endif()
endif()
message(STATUS "${DLL}: exports ${EXPORT} as expected")
