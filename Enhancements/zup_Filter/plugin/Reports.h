// Reports.h - report texts to the host's CallBack and the host's cancel check.
//
//   if (!reportProgress(L, "Filter", percent)) { reportFalse(L, "Filter"); return 0; }
//   reportError(L, "GetColor", "No image");   // CallBack('Error in function GetColor - No image')
//   reportOK(L, "Filter");                     // CallBack('Filter:OK')
//
// Each report runs the one-line chunk CallBack('text') in the state, protected: a missing or
// failing CallBack is ignored, nothing raises, and the stack height is unchanged. Texts are
// at most 1987 characters; a longer one writes "String too long" lines to standard error
// and reaches nobody. Callers keep the state to one thread at a time (the band lock).
// The cancel semaphore is the host's: "/VURODADE_CANCELED_EVENT_<pid>".
#pragma once

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

// Runs CallBack('text') in the script state; the stack height is unchanged afterwards.
void runCallBack(lua_State* L, const char* text);
void reportOK(lua_State* L, const char* name);                           // "name:OK"
void reportFail(lua_State* L, const char* name);                         // "name:FAIL"
void reportFailWith(lua_State* L, const char* name, const char* message);  // "name:FAIL - message"
void reportFalse(lua_State* L, const char* name);                        // "name:FALSE"
void reportError(lua_State* L, const char* name, const char* message);   // "Error in function ..."
// "name:%percent" when percent differs from the last one sent; false (nothing sent) when
// the host asked to cancel.
bool reportProgress(lua_State* L, const char* name, int32_t percent);
// True once when the host has signalled its cancel semaphore; resets it on sight.
bool isCancelRequested();
// The name of the cancel semaphore of process process_id, cut to room - 1 characters.
void CancelSignalName(char* buffer, std::size_t room, uint32_t process_id);

// The last percentage sent by reportProgress in this process; starts at 0.
extern int32_t lastReportedPercent;
