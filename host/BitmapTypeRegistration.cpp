/*
 * Builds two tables on the Lua stack; with a null name, luaL_register fills whichever is on top.
 */
#include "BitmapTypeRegistration.h"

void RegisterBitmapType(lua_State* L, const luaL_Reg* methods, const luaL_Reg* meta) {
  luaL_newmetatable(L, "LBitmapData");  // mt
  luaL_register(L, nullptr, meta);      // mt
  lua_newtable(L);                      // mt methods
  luaL_register(L, nullptr, methods);   // mt methods
  lua_setfield(L, -2, "__index");       // mt
  // The registry's reference keeps the metatable alive after this pop.
  lua_pop(L, 1);                        //
}
