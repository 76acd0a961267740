# The Debian package, built by `cpack` in the build folder (./build.sh package):
# zup-filter_<version>_<arch>.deb with everything cmake --install puts under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zup-filter)
set(CPACK_PACKAGE_VENDOR "The zup_Filter developers")
set(CPACK_PACKAGE_CONTACT "The zup_Filter developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "image filters with square integer kernels, for Lua 5.1 scripts and C++")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"zup_Filter filters 8-bit grey and 24-bit colour images with square integer
kernels, 50 built in or your own, exact to the byte and spread over every core.

This package holds the zup-host program, which runs filter scripts on image
files (zup-host filter.lua in.png out.png Gauss5A), the plug-in library that
Lua 5.1 hosts load, the Lua module that lua5.1 and luajit scripts load with
require \"zup_Filter\", and the C++ header, CMake package and pkg-config file
for programs that call the engine CImageFilter directly.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The run-time dependencies come from the binaries themselves; the shlibs file lets packages
# that link the library depend on this one. The development files want Lua's headers and
# pkg-config, which a user of zup-host does not need, and the Lua module an interpreter.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "liblua5.1-0-dev, pkgconf, lua5.1 | luajit")
# Our own postrm in place of CPack's: it keeps the ldconfig call and, on purge, removes the
# "ROVero.log" that a run of zup-host made beside it in the package's bin folder.
set(ZUP_PACKAGE_BINDIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
configure_file(cmake/debian/postrm.in "${PROJECT_BINARY_DIR}/debian/postrm" @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
