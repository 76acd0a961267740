// PluginModule.h - loads the filter plug-in and finds its exports.
#pragma once

#include <cstddef>

#include <lua.hpp>

// The plug-in's exports that the host uses. The module stays loaded until the process ends.
struct PluginModule {
  const luaL_Reg* methods;          // LBitmapData_methods
  const luaL_Reg* meta;             // LBitmapData_meta
  lua_CFunction register_in_engine;  // register_in_engine
};

// Loads the plug-in at path, or libzup_Filter.so beside the executable when path is null.
// False with the reason (the loader's own text) in error when it cannot be loaded or lacks
// one of the exports.
bool LoadPluginModule(const char* path, PluginModule* module, char* error, size_t room);
