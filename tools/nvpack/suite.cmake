# nvpack suite writes the package set's archives itself.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(nvpack PRIVATE PkgConfig::LIBARCHIVE)
