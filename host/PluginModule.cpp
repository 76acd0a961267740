/*
 * Opens the plug-in library and looks up the exports the host needs. The path comes from the user
 * or from DefaultPluginPath, and module is filled in only once every export is found. A failed
 * lookup closes the library again; after success the handle is not kept, so the pointers stay
 * valid.
 */
#include "PluginModule.h"

#include <cstdio>
#include <cstring>

#include "HostPlatform.h"
#include "InstalledFiles.h"
#include "SharedServices/Platform/Platform.h"

namespace {

// A name without a folder would send the loader searching the library path; the user means
// the file of that name in the current folder.
bool UserPluginPath(const char* given, char* path, size_t room) {
  // With "/" as separator, "my.so" becomes "./my.so", while "sub/my.so" stays as given.
  int written = HasFolder(given) ? std::snprintf(path, room, "%s", given)
                                 : std::snprintf(path, room, ".%c%s", platform::PathSeparator(), given);
  return written > 0 && static_cast<size_t>(written) < room;
}

}  // namespace

bool LoadPluginModule(const char* path, PluginModule* module, char* error, size_t room) {
  char full_path[4096];
  bool named = path ? UserPluginPath(path, full_path, sizeof full_path)
                    : DefaultPluginPath(full_path, sizeof full_path)[0] != '\0';
  if (!named) {
    std::snprintf(error, room, "cannot find the folder of the plug-in");
    return false;
  }
  char reason[1024];
  void* handle = host_platform::OpenLibrary(full_path, reason, sizeof reason);
  // A default path without a folder is the bare soname, the last resort, so the message adds the
  // places already tried.
  if (handle == nullptr && path == nullptr && !HasFolder(full_path)) {
    char installed[4096];
    std::snprintf(error, room, "%s (none beside zup-host, none at %s)", reason,
                  InstalledPluginPath(installed, sizeof installed));
    return false;
  }
  if (handle == nullptr) {
    std::snprintf(error, room, "%s", reason);
    return false;
  }
  using host_platform::FindExport;
  // A missing export skips the later lookups, so error keeps the name of the first one missing.
  void* methods = FindExport(handle, "LBitmapData_methods", error, room);
  void* meta = methods ? FindExport(handle, "LBitmapData_meta", error, room) : nullptr;
  void* entry = meta ? FindExport(handle, "register_in_engine", error, room) : nullptr;
  if (entry == nullptr) {
    host_platform::CloseLibrary(handle);
    return false;
  }
  module->methods = static_cast<const luaL_Reg*>(methods);
  module->meta = static_cast<const luaL_Reg*>(meta);
  module->register_in_engine = reinterpret_cast<lua_CFunction>(entry);
  return true;
}
