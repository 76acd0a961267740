// ModulePreferences.cpp - reading a module's logging preferences from "Debug.ini".
#include "SharedServices/Win/PlatformCore/ModulePreferences.h"

#include "SharedServices/Win/PlatformCore/ExecutableFolder.h"
#include "SharedServices/Win/PlatformCore/PreferencesStorage.h"

namespace {
// One prefix switch: on when its key is present and not 0.
bool ReadSwitch(const TPreferencesStorage<char>& storage, const char* key) {
  uint32_t value = 0;
  // ReadInt leaves value untouched when the key is absent, so the 0 set above is what a missing
  // switch answers.
  storage.ReadInt("Format", key, &value);
  return value != 0;
}
}  // namespace

const char* GetDebugIniPath() {
  static char path[kPathRoom];
  return PathBesideExecutable(path, sizeof path, "Debug.ini");
}

bool LoadModulePreferences(const char* module_name, uint32_t* level, bool* show_time,
                           bool* show_module, bool* show_thread) {
  try {
    // An empty path makes every read below fail, which still ends in level 0, switches off and a
    // true result.
    TPreferencesStorage<char> storage(GetDebugIniPath());
    *level = 0;
    // The result can be ignored: a missing key keeps the 0 just stored.
    storage.ReadInt("Modules", module_name, level);
    *show_time = ReadSwitch(storage, "ShowTime");
    *show_module = ReadSwitch(storage, "ShowModule");
    *show_thread = ReadSwitch(storage, "ShowThread");
    return true;
  } catch (...) {
    return false;
  }
}
