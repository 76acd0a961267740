// CancelOnInterrupt.h - Ctrl-C cancels filters through the cancel signal; a request to end
// the process removes that signal first.
//
// The cancel signal "VURODADE_CANCELED_EVENT_<pid>" exists only from a Ctrl-C until a
// filter's cancel check has taken it (and that filter has returned, or a moment later) or
// the script has ended: while it exists, every band of every filter waits for it. A Ctrl-C
// after the running filter's last check so cancels the next filter.
#pragma once

#include <lua.hpp>

// Starts watching for Ctrl-C and for requests to end the process (SIGTERM, SIGHUP), which
// then remove the cancel signal before the process ends by them. Call once, before any
// script runs. False when the system cannot watch: filters then cannot be cancelled.
bool WatchInterrupts();

// Notes the plug-in's global Filter of L: once a call of it has returned, however it was
// called and whatever the script's CallBack did, the cancel signal is removed unless it is
// still set, waiting for the next filter.
void RememberFilter(lua_State* L);

// While a script runs on L: the first Ctrl-C cancels the running filter or the next one and
// the script goes on; the second also stops the script with the error "interrupted!"; a
// third ends the process at once.
void CatchInterrupts(lua_State* L);
// Gives Ctrl-C its default action again, removes any pending stop of the script and the
// cancel signal.
void ReleaseInterrupts(lua_State* L);
