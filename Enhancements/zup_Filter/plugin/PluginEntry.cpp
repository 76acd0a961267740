// PluginEntry.cpp - the plug-in's entry point, called once by the host with its state.
#include <cstdio>

#include <lua.hpp>

#include "zup_Filter/Export.h"
#include "zup_Filter/plugin/Filter.h"

extern "C" ZUP_EXPORT int register_in_engine(lua_State* L) {
  lua_pushcclosure(L, Filter, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "Filter");
  std::fputs("registered - Filter plug-in\n", stdout);
  std::fflush(stdout);
  return 0;
}
