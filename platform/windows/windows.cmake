# The Windows back end of the host layer, a thin pass-through to the Windows
# API. Included by platform/CMakeLists.txt for a Windows build.
file(GLOB NV_PLATFORM_WINDOWS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
add_library(nv_platform STATIC ${NV_PLATFORM_SOURCES} ${NV_PLATFORM_WINDOWS})
target_include_directories(nv_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(nv_platform PUBLIC Threads::Threads ole32)

if(NV_TESTS)
  add_library(nv_platform_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/temp_prefix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/testing/prefix_snapshot.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/testing/windows/child_process.cpp)
  target_link_libraries(nv_platform_testing PUBLIC nv_platform)
endif()
