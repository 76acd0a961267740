// Reports.h - report texts to the host's CallBack and the host's cancel check.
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
