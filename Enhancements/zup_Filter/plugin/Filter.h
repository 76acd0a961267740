// Filter.h - the Filter script function and its reader of kernel values.
#pragma once

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

// Filter(bitmap, filter): a new, filtered LBitmapData, or no value after a report.
int Filter(lua_State* L);

// Collects the numbers of the table at the top of the stack in traversal order, up to the
// first value that is no number, and returns them reversed: the last one read comes first.
// The caller owns the array (delete[]); *count receives its length. Null with *count 0 when
// the value is no table, holds no leading number, or there is no memory. Pops one value:
// the table after a whole traversal, or the value that is no table; a stop at a non-number
// leaves that entry's key and the table. Without memory the stack is left for the caller
// to settle.
int32_t* readKernelValues(lua_State* L, size_t* count);
