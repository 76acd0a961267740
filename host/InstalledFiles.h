// InstalledFiles.h - the files that come installed with zup-host: the plug-in library and the
// scripts, found from the executable's own folder so that an installed tree can be moved as
// a whole (bin/zup-host, lib/libzup_Filter.so.1, share/zup_Filter/filter.lua).
#pragma once

#include <cstddef>

#include <lua.hpp>

// Writes into buffer the plug-in zup-host loads when no --plugin names one: libzup_Filter.so
// beside the executable (the build tree), else the installed plug-in of the executable's
// prefix, else the soname, which the loader looks for along its library path. Each path is
// left out when it does not fit in room bytes or the executable's folder is unknown.
const char* DefaultPluginPath(char* buffer, size_t room);

// Writes the path of the installed plug-in into buffer, where DefaultPluginPath looks before
// it leaves the search to the loader; empty when it does not fit or is unknown.
const char* InstalledPluginPath(char* buffer, size_t room);

// True when path names a folder as well as a file: it holds a "/" or the system's own
// separator ("\\" on Windows).
bool HasFolder(const char* path);

// Loads the script that name stands for, as luaL_loadfile does: "-" is standard input; a name
// without a folder that is no file in the current folder is looked for among the installed
// scripts. On failure the message says where it looked.
int LoadScript(lua_State* L, const char* name);
