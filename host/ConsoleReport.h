// ConsoleReport.h - the host's default CallBack: the plug-in's report texts on the console.
#pragma once

#include <lua.hpp>

// Defines the global CallBack(text). Progress texts ("Filter:%42") draw a progress bar on
// standard error when it is a terminal; failure texts (":FAIL...", ":FALSE",
// "Error in function ...") are written there as lines; "...:OK" is silent. quiet keeps
// only the failure texts. Any other text is written as a line unless quiet.
void OpenConsoleReport(lua_State* L, bool quiet);
// Clears a progress bar left on the console, so that a message can begin its own line.
void ClearProgressBar();
