# The updater's packaging commands (keygen, sign, manifest) use its digest,
# signature and manifest code.
target_link_libraries(nvpack PRIVATE nv_emergency)
