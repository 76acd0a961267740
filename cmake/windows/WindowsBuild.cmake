# The 32-bit Windows build's dependencies, found only in the dependency prefix that the
# toolchain file names (cmake/windows/windows.sh builds it).

# Lua 5.1 as lua51.dll with its import library, under the name the Linux build has.
find_path(ZUP_LUA_INCLUDE_DIR lua.hpp PATH_SUFFIXES lua5.1 REQUIRED)
find_library(ZUP_LUA_LIBRARY NAMES lua51 REQUIRED)
add_library(PkgConfig::LUA UNKNOWN IMPORTED)
set_target_properties(PkgConfig::LUA PROPERTIES IMPORTED_LOCATION "${ZUP_LUA_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZUP_LUA_INCLUDE_DIR}")

# The DLL and the programs carry the compiler's runtimes (libstdc++, libgomp, winpthreads)
# inside, so they need no DLL of the compiler beside them.
add_link_options(-static)
# OpenMP's own search would pick the runtime's import library (libgomp.dll.a).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
                OUTPUT_VARIABLE ZUP_STATIC_GOMP OUTPUT_STRIP_TRAILING_WHITESPACE)
set(OpenMP_gomp_LIBRARY "${ZUP_STATIC_GOMP}" CACHE FILEPATH "libgomp, linked statically")
