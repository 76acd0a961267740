// ExecutableFolder.cpp - paths beside the process's executable.
#include "SharedServices/Win/PlatformCore/ExecutableFolder.h"

#include "SharedServices/Platform/Platform.h"

#include <cstring>

namespace {
// Room for the executable's whole path: only its folder has to fit the caller's buffer.
constexpr size_t kExecutablePathRoom = 4096;
}  // namespace

const char* PathBesideExecutable(char* buffer, size_t room, const char* file_name) {
  if (room == 0) return buffer;
  buffer[0] = '\0';
  char executable[kExecutablePathRoom];
  size_t length = platform::ExecutablePath(executable, sizeof executable);
  if (length == 0 || length >= sizeof executable) return buffer;
  const char* separator = std::strrchr(executable, platform::PathSeparator());
  if (separator == nullptr) return buffer;
  size_t folder_length = static_cast<size_t>(separator - executable) + 1;
  size_t name_length = std::strlen(file_name);
  if (folder_length + name_length >= room) return buffer;
  std::memcpy(buffer, executable, folder_length);
  std::memcpy(buffer + folder_length, file_name, name_length + 1);
  return buffer;
}
