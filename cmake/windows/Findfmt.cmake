# fmt for the Windows build: Debian's headers, compiled into each user.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
nv_host_headers(fmt::fmt fmt)
set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
set(fmt_FOUND TRUE)
