// Filter.h - the Filter script function.
#pragma once

#include <lua.hpp>

// Filter(bitmap, filter): a new, filtered LBitmapData, or no value after a report.
int Filter(lua_State* L);
