# nlohmann-json for the Windows build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
nv_host_headers(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
