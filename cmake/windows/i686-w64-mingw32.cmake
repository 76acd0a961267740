# Cross build for 32-bit Windows with the i686 mingw-w64 compiler (posix threads), run under
# Wine. Only the dependency prefix built for this target is searched: nothing of the Linux
# machine (its Lua, its libinih, its GoogleTest) can be picked up by mistake.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/windows/i686-w64-mingw32.cmake \
#         -DZUP_WIN_DEPS=<prefix with include/, lib/, bin/>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZUP_WIN_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUP_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUP_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUP_WIN_TRIPLE}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The dependency prefix is passed on to try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZUP_WIN_DEPS)
if(NOT ZUP_WIN_DEPS AND DEFINED ENV{ZUP_WIN_DEPS})
  set(ZUP_WIN_DEPS "$ENV{ZUP_WIN_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ZUP_WIN_TRIPLE} ${ZUP_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)  # build tools run on this machine
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would answer with the Linux machine's packages.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")
