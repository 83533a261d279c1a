# nvpack device makes emulated portable devices with the device support's image writer.
target_link_libraries(nvpack PRIVATE nv_device nv_device_emulation)
