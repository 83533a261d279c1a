# The cipher and descriptor commands use the installer services.
target_link_libraries(nvpack PRIVATE nv_services)
# The services tests run nvpack to check that what it writes the installer reads.
if(TARGET services_tests)
  add_dependencies(services_tests nvpack)
endif()
