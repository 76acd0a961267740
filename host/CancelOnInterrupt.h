// CancelOnInterrupt.h - Ctrl-C cancels the running filter through the cancel semaphore.
#pragma once

#include <lua.hpp>

// Creates this process's cancel semaphore "/VURODADE_CANCELED_EVENT_<pid>" with count 0.
// False when the system refuses it; filters then cannot be cancelled. It is removed at exit.
bool CreateCancelSignal();
// Removes the semaphore; safe to call when it was never created.
void DestroyCancelSignal();

// While a script runs on L: every Ctrl-C posts the cancel semaphore, so the running filter
// stops at its next band; after the first the script goes on, the second also stops it
// with the error "interrupted!", a third ends the process at once.
void CatchInterrupts(lua_State* L);
// Restores the default action of Ctrl-C and removes any pending stop of the script.
void ReleaseInterrupts(lua_State* L);
