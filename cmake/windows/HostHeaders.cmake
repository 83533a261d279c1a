# Header-only libraries that Debian installs for the build machine (fmt,
# nlohmann-json, cpp-httplib) serve the Windows build as they are: each is
# linked into a folder of the build of its own, so that the cross compiler
# sees them and nothing else of the build machine's /usr/include.
#   nv_host_headers(<imported target> <path below /usr/include>...)
function(nv_host_headers target)
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  foreach(entry ${ARGN})
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: scripts/windows installs the package that has it")
    endif()
    if(NOT EXISTS ${dir}/${entry})
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK /usr/include/${entry} ${dir}/${entry} SYMBOLIC)
    endif()
  endforeach()
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
  endif()
endfunction()
