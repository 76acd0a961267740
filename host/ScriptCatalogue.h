// ScriptCatalogue.h - the built-in kernels as a script table: zup-host's global Catalogue and
// the Lua module's catalogue.
//
//   PushCatalogue(L);
//   -- catalogue[17] and catalogue.SobelX3 are one table:
//   -- {number = 17, name = "SobelX3", size = 3, weight = 1, add = 128,
//   --  coefficients = {1, 0, -1, 2, 0, -2, 1, 0, -1}}   (row by row, top row first)
//
// The entries are numbered from 0 (Smooth3A), so #catalogue is the last number and
// `for n = 0, #catalogue` visits them in order. Every call makes new tables: a script that
// changes its copy changes nothing of the engine's.
#pragma once

#include <lua.hpp>

// Pushes a new table of the engine's built-in kernels.
void PushCatalogue(lua_State* L);
