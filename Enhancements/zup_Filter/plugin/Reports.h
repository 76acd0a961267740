// Reports.h - report texts to the host's CallBack.
//
//   reportError(L, "GetColor", "No image");   // CallBack('Error in function GetColor - No image')
//   reportOK(L, "Filter");                     // CallBack('Filter:OK')
//
// Each report has the outcome of the one-line chunk CallBack('text') run in the state,
// protected (a plain text goes to CallBack without compiling the chunk): a missing or
// failing CallBack is ignored, nothing raises, and the stack height is unchanged. Texts are
// at most 1987 characters; a longer one writes "String too long" lines to standard error
// and reaches nobody. Callers keep the state to one thread at a time (the band lock).
//
// The reporter is a leaf: it needs nothing of the plug-in but the script state, so the
// bitmap methods report through it too. Progress reports go through reportProgress
// (CancelCheck.h), which asks for the host's cancel first.
#pragma once

#include <cstdint>

#include <lua.hpp>

// Runs CallBack('text') in the script state; the stack height is unchanged afterwards.
void runCallBack(lua_State* L, const char* text);
void reportOK(lua_State* L, const char* name);                             // "name:OK"
void reportFail(lua_State* L, const char* name);                           // "name:FAIL"
void reportFailWith(lua_State* L, const char* name, const char* message);  // "name:FAIL - message"
void reportFalse(lua_State* L, const char* name);                          // "name:FALSE"
void reportError(lua_State* L, const char* name, const char* message);  // "Error in function ..."
// "name:%percent" when percent differs from the last one sent.
void reportPercent(lua_State* L, const char* name, int32_t percent);

// The last percentage sent by reportPercent in this process; starts at 0.
extern int32_t lastReportedPercent;
