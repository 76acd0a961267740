// ExecutableFolder.cpp - paths beside the process's executable.
#include "SharedServices/Win/PlatformCore/ExecutableFolder.h"

#include "SharedServices/Platform/Platform.h"

#include <cstring>

const char* PathBesideExecutable(char* buffer, size_t room, const char* file_name) {
  if (room == 0) return buffer;
  size_t length = platform::ExecutablePath(buffer, room);
  if (length == 0 || length >= room) {
    buffer[0] = '\0';
    return buffer;
  }
  const char* separator = std::strrchr(buffer, platform::PathSeparator());
  size_t name_length = std::strlen(file_name);
  size_t folder_length = separator == nullptr ? 0 : static_cast<size_t>(separator - buffer) + 1;
  if (separator == nullptr || folder_length + name_length >= room) {
    buffer[0] = '\0';
    return buffer;
  }
  std::memcpy(buffer + folder_length, file_name, name_length + 1);
  return buffer;
}
