#include "InstalledFiles.h"

#include <cstdio>
#include <cstring>

#include "SharedServices/Platform/Platform.h"
#include "SharedServices/Win/PlatformCore/ExecutableFolder.h"

namespace {

const char kBuildTreePlugin[] = ZUP_HOST_BUILD_TREE_PLUGIN;
const char kPluginSoname[] = ZUP_HOST_PLUGIN_SONAME;

// Takes "folder/.." out of path, so that messages show the folder the file is in. The
// executable's folder has no links in it, so the parent is the one before "..".
void FoldParentSteps(char* path) {
  char* up;
  while ((up = std::strstr(path, "/../")) != nullptr && up != path) {
    char* parent = up - 1;
    while (parent != path && *parent != '/') --parent;
    std::memmove(parent, up + 3, std::strlen(up + 3) + 1);
  }
}

// The path of relative, a path from the executable's folder; empty when it does not fit.
const char* PathFromExecutable(char* buffer, size_t room, const char* relative) {
  PathBesideExecutable(buffer, room, relative);
  FoldParentSteps(buffer);
  return buffer;
}

bool IsFile(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

}  // namespace

const char* DefaultPluginPath(char* buffer, size_t room) {
  if (IsFile(PathBesideExecutable(buffer, room, kBuildTreePlugin))) return buffer;
  if (IsFile(InstalledPluginPath(buffer, room))) return buffer;
  std::snprintf(buffer, room, "%s", kPluginSoname);
  return buffer;
}

const char* InstalledPluginPath(char* buffer, size_t room) {
  return PathFromExecutable(buffer, room, ZUP_HOST_INSTALLED_PLUGIN);
}

bool HasFolder(const char* path) {
  return std::strchr(path, '/') != nullptr || std::strchr(path, platform::PathSeparator()) != nullptr;
}

int LoadScript(lua_State* L, const char* name) {
  if (std::strcmp(name, "-") == 0) return luaL_loadfile(L, nullptr);
  if (HasFolder(name) || IsFile(name)) return luaL_loadfile(L, name);
  char folder[4096], path[4096];
  PathFromExecutable(folder, sizeof folder, ZUP_HOST_INSTALLED_SCRIPTS);
  int written = std::snprintf(path, sizeof path, "%s%c%s", folder, platform::PathSeparator(), name);
  if (folder[0] != '\0' && written > 0 && static_cast<size_t>(written) < sizeof path &&
      IsFile(path)) {
    return luaL_loadfile(L, path);
  }
  lua_pushfstring(L, "cannot open %s: no such file in the current folder or in %s", name,
                  folder[0] != '\0' ? folder : "the folder of installed scripts (unknown)");
  return LUA_ERRFILE;
}
