// ModuleEntry.cpp - the Lua module zup_Filter: what `require "zup_Filter"` returns.
//
//   local zf = require "zup_Filter"
//   local photo = assert(zf.load("in.png"))
//   local soft = zf.Filter(photo, zf.catalogue.Gauss5A.number)
//   assert(zf.save(soft, "out.png"))
//
// The module is the plug-in's Filter and zup-host's image files in one library that any
// Lua 5.1 interpreter loads, LuaJIT's too: it links no Lua library, the interpreter's own
// symbols serve it. Its bitmaps are the "LBitmapData" type, the host's where a host has
// registered it already, so bitmaps of both are one type.
#include <lua.hpp>

#include "BitmapTypeRegistration.h"
#include "FilterFileScript.h"
#include "ImageFiles.h"
#include "ScriptCatalogue.h"
#include "zup_Filter/Export.h"
#include "zup_Filter/bitmap/LBitmapData.h"
#include "zup_Filter/plugin/CancelRequest.h"
#include "zup_Filter/plugin/Filter.h"

namespace {

// zf.cancel(): the running Filter, filter_file or filter_files stops at its next band, as a
// host's cancel stops it; from a CallBack, the filter that reported. Outside one it does
// nothing.
int Cancel(lua_State*) {
  requestCancel();
  return 0;
}

void RegisterBitmapTypeOnce(lua_State* L) {
  luaL_getmetatable(L, LBITMAPDATA_TYPE);
  const bool registered = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!registered) RegisterBitmapType(L, LBitmapData_methods, LBitmapData_meta);
}

const luaL_Reg kFunctions[] = {
    {"Filter", Filter},
    {"load", LoadBitmap},
    {"save", SaveBitmap},
    {"decode", DecodeBitmap},
    {"encode", EncodeBitmap},
    {"cancel", Cancel},
    {"filter_file", FilterFileFunction},
    {"filter_files", FilterFilesFunction},
    {nullptr, nullptr},
};

}  // namespace

extern "C" ZUP_EXPORT int luaopen_zup_Filter(lua_State* L) {
  RegisterBitmapTypeOnce(L);
  PrepareImageFiles(L);
  lua_newtable(L);
  luaL_register(L, nullptr, kFunctions);
  PushCatalogue(L);
  lua_setfield(L, -2, "catalogue");
  return 1;
}
