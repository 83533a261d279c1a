# nvpack check (and nvpack suite, which runs the same checks on the set it
# assembles) reads package sets with the installer's own readers and compiles
# hook scripts.
target_link_libraries(nvpack PRIVATE nv_core)
target_link_libraries(nvpack PRIVATE nv_duktape)
