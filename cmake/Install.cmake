# What `cmake --install` puts into a prefix, laid out by GNUInstallDirs so that the same rules
# serve a private prefix and the Debian package under /usr:
#   lib/      the plug-in library under its soname, with the development link beside it, and
#             the Lua module zup_Filter.so in lib/<multiarch>/lua/5.1/
#   include/  zup_Filter/... the engine's public header and what it includes
#   bin/      zup-host, which finds the plug-in and its scripts from its own location
#   share/    zup_Filter/ with filter.lua and the sample image
#   lib/cmake/zup_Filter/ and lib/pkgconfig/ for the projects that build on the library
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The soname carries the major version; libzup_Filter.so stays in the build folder as the link
# that hosts of the build tree load.
if(NOT WIN32)
  set_target_properties(zup_Filter PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# Callers of the engine include <zup_Filter/filter/ImageFilter.h>, in the build tree and
# installed alike. The library brings Lua, whose state a host shares with it, and links GCC's
# OpenMP runtime; OpenMP is a link need only, its compile flags stay the library's own.
target_include_directories(zup_Filter INTERFACE
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Enhancements>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
target_link_libraries(zup_Filter INTERFACE
  "$<BUILD_INTERFACE:PkgConfig::LUA>" "$<INSTALL_INTERFACE:PkgConfig::zup_Filter_lua>"
  "$<LINK_ONLY:OpenMP::OpenMP_CXX>")

# The public headers, each under its path below Enhancements/.
set(ZUP_PUBLIC_HEADERS
  zup_Filter/filter/ImageFilter.h
  zup_Filter/filter/RowHelpers.h
  zup_Filter/Export.h)
foreach(header IN LISTS ZUP_PUBLIC_HEADERS)
  get_filename_component(folder "${header}" DIRECTORY)
  install(FILES "Enhancements/${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${folder}")
endforeach()

install(TARGETS zup_Filter EXPORT zup_FilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The Lua module where Debian's lua5.1 and luajit look for C modules (package.cpath):
# lib/x86_64-linux-gnu/lua/5.1/ below the prefix, /usr/lib/... for the package.
if(TARGET zup_Filter_module)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(ZUP_LUA_MODULE_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/lua/5.1")
  else()
    set(ZUP_LUA_MODULE_DIR "lib/lua/5.1")
  endif()
  install(TARGETS zup_Filter_module LIBRARY DESTINATION ${ZUP_LUA_MODULE_DIR})
endif()
set(ZUP_SCRIPT_FOLDER "${CMAKE_INSTALL_DATADIR}/zup_Filter")
install(FILES examples/filter.lua examples/images/sample.png DESTINATION ${ZUP_SCRIPT_FOLDER})
install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zup-filter" RENAME copyright)

# zup-host looks for the plug-in and the scripts relative to its own folder, so a prefix can
# be moved as a whole; the loader's search for the plug-in's soname comes after. A DLL lies
# beside the program under its one name.
if(WIN32)
  set(ZUP_PLUGIN_LINK_NAME "$<TARGET_FILE_NAME:zup_Filter>")
  set(ZUP_PLUGIN_RUNTIME_NAME "$<TARGET_FILE_NAME:zup_Filter>")
  set(ZUP_PLUGIN_FOLDER "${CMAKE_INSTALL_FULL_BINDIR}")
else()
  set(ZUP_PLUGIN_LINK_NAME "$<TARGET_LINKER_FILE_NAME:zup_Filter>")
  set(ZUP_PLUGIN_RUNTIME_NAME "$<TARGET_SONAME_FILE_NAME:zup_Filter>")
  set(ZUP_PLUGIN_FOLDER "${CMAKE_INSTALL_FULL_LIBDIR}")
endif()
if(TARGET zup-host)
  install(TARGETS zup-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  file(RELATIVE_PATH plugin_folder "${CMAKE_INSTALL_FULL_BINDIR}" "${ZUP_PLUGIN_FOLDER}")
  file(RELATIVE_PATH script_folder "${CMAKE_INSTALL_FULL_BINDIR}"
       "${CMAKE_INSTALL_PREFIX}/${ZUP_SCRIPT_FOLDER}")
  if(plugin_folder STREQUAL "")
    set(plugin_folder .)
  endif()
  target_compile_definitions(zup-host PRIVATE
    ZUP_HOST_BUILD_TREE_PLUGIN="${ZUP_PLUGIN_LINK_NAME}"
    ZUP_HOST_PLUGIN_SONAME="${ZUP_PLUGIN_RUNTIME_NAME}"
    ZUP_HOST_INSTALLED_PLUGIN="${plugin_folder}/${ZUP_PLUGIN_RUNTIME_NAME}"
    ZUP_HOST_INSTALLED_SCRIPTS="${script_folder}")
endif()

# The CMake package: zup_Filter::zup_Filter, found with find_package(zup_Filter 1.0).
set(ZUP_CMAKE_FOLDER "${CMAKE_INSTALL_LIBDIR}/cmake/zup_Filter")
install(EXPORT zup_FilterTargets NAMESPACE zup_Filter:: DESTINATION ${ZUP_CMAKE_FOLDER})
configure_package_config_file(cmake/zup_FilterConfig.cmake.in
  "${PROJECT_BINARY_DIR}/zup_FilterConfig.cmake" INSTALL_DESTINATION ${ZUP_CMAKE_FOLDER})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zup_FilterConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zup_FilterConfig.cmake"
              "${PROJECT_BINARY_DIR}/zup_FilterConfigVersion.cmake"
        DESTINATION ${ZUP_CMAKE_FOLDER})

# The pkg-config file finds the prefix from its own folder, so it too survives a move.
file(RELATIVE_PATH ZUP_PREFIX_FROM_PCFILEDIR "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig"
     "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" ZUP_PREFIX_FROM_PCFILEDIR "${ZUP_PREFIX_FROM_PCFILEDIR}")
configure_file(cmake/zup_Filter.pc.in "${PROJECT_BINARY_DIR}/zup_Filter.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zup_Filter.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
