// LBitmapData.h - the bitmap script type: fetching, wrapping and its method lists.
//
//   BitmapHolder* holder = checkLBitmapData(L, 1);  // raises unless an LBitmapData
//   BitmapData* record = holder->GetRecord();       // null once the script called Delete
//   if (pushLBitmapData(L, new_record) == nullptr)  // the value now owns new_record
//     ...                                           // nothing pushed, new_record released
//
// An LBitmapData is a full userdata holding one BitmapHolder, with the registry's
// "LBitmapData" metatable, which the host builds from the two lists below. The checks raise
// the engine's argument and type errors (longjmps). The methods report soft failures
// ("No image") through CallBack and never raise errors of their own.
#pragma once

#include <lua.hpp>

#include "zup_Filter/Export.h"
#include "zup_Filter/bitmap/BitmapHolder.h"

// Registry name of the type's metatable.
#define LBITMAPDATA_TYPE "LBitmapData"

// The holder of the LBitmapData at index; raises the engine's argument error ("userdata
// expected") for a value that is no userdata, its type error ("LBitmapData expected") for
// a userdata of another type.
BitmapHolder* checkLBitmapData(lua_State* L, int index);
// The holder in the userdata at index, without a metatable check; raises the type error
// for a value that is no userdata.
BitmapHolder* toLBitmapData(lua_State* L, int index);
// Wraps record as a new LBitmapData on top of the stack and returns its block. Null with
// nothing pushed for a null record, and when the engine has no memory (the record is then
// released). Never raises.
void* pushLBitmapData(lua_State* L, BitmapData* record);

// The type's methods and meta-methods, each list ended by {NULL, NULL}; the host builds
// the "LBitmapData" metatable from them.
extern "C" {
ZUP_EXPORT extern const luaL_Reg LBitmapData_methods[];
ZUP_EXPORT extern const luaL_Reg LBitmapData_meta[];
}
