// CancelCheck.h - the host's cancel signal, asked for before every progress report.
//
//   if (!reportProgress(L, "Filter", percent)) { reportFalse(L, "Filter"); return 0; }
//
// The cancel semaphore is the host's: "/VURODADE_CANCELED_EVENT_<pid>". The check waits up
// to 40 ms for it whenever it exists.
#pragma once

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

// "name:%percent" through reportPercent; false (nothing sent) when the host asked to cancel.
bool reportProgress(lua_State* L, const char* name, int32_t percent);
// True once when the host has signalled its cancel semaphore; resets it on sight.
bool isCancelRequested();
// The name of the cancel semaphore of process process_id, cut to room - 1 characters.
void CancelSignalName(char* buffer, std::size_t room, uint32_t process_id);
