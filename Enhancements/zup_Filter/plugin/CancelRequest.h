// CancelRequest.h - a cancel asked for from inside the process: a script's own Stop.
//
//   requestCancel();                  // zf.cancel(), from a CallBack or any thread
//   if (takeCancelRequest()) stop();  // the running filter's next check
//
// The host's cancel signal (CancelCheck.h) comes from outside the process; this request is
// how the Lua module's scripts stop Filter and the file filters alike, with nothing to wait for.
#pragma once

// Asks the running filter to stop at its next band; callable from any thread.
void requestCancel();
// True once after requestCancel; resets on sight.
bool takeCancelRequest();
// Forgets a request that no filter took: a filter that starts is not the one it was meant for.
void forgetCancelRequest();
