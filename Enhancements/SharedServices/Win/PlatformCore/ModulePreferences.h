// ModulePreferences.h - the logging preferences of a module, read from "Debug.ini".
//
// "Debug.ini" lies in the folder of the process's executable:
//
//     [Modules]
//     ImageProcessing=3   ; level: 1 debugger output, 2 log file, 3 both
//     [Format]
//     ShowTime=1          ; any value but 0 switches a prefix piece on
//     ShowModule=1
//     ShowThread=1
//
// Without the file, or without a key, that output or piece is off. The file is read once
// per logger, when it is built.
#pragma once

#include <cstdint>

// The full path of "Debug.ini" in a process-wide buffer, rewritten by each call; empty when
// the executable's folder cannot be named in 260 characters.
const char* GetDebugIniPath();

// The module logger's PreferencesLoader: level from [Modules] module_name=, the three
// switches from [Format]; a missing file or key reads as off. True; false, with the outputs
// not yet written left as they stood, when there was no memory to copy the path.
bool LoadModulePreferences(const char* module_name, uint32_t* level, bool* show_time,
                           bool* show_module, bool* show_thread);
