// BitmapTypeRegistration.h - builds the "LBitmapData" metatable from the plug-in's lists.
#pragma once

#include <lua.hpp>

// Stores in the registry under "LBitmapData" a metatable holding the meta-methods, with
// the methods in a table of its own as "__index". The stack is unchanged.
void RegisterBitmapType(lua_State* L, const luaL_Reg* methods, const luaL_Reg* meta);
