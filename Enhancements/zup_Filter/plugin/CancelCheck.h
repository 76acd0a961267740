// CancelCheck.h - the host's cancel signal, asked for before every progress report.
//
//   if (!reportProgress(L, "Filter", percent)) { reportFalse(L, "Filter"); return 0; }
//
// The cancel signal is the host's, named by platform::CancelSignalName. The check waits up
// to 40 ms for it whenever it exists. A script of the Lua module asks from inside the process
// instead (CancelRequest.h), which costs the check nothing.
#pragma once

#include <cstdint>

#include <lua.hpp>

// "name:%percent" through reportPercent; false (nothing sent) when the host asked to cancel.
bool reportProgress(lua_State* L, const char* name, int32_t percent);
// True once when the host has signalled its cancel signal, or a cancel was requested in the
// process since the filter started; resets either on sight.
bool isCancelRequested();
