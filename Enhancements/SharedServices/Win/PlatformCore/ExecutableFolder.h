// ExecutableFolder.h - paths of files that lie beside the process's executable.
#pragma once

#include <cstddef>

// Maximum length of such a path, terminator included.
constexpr size_t kPathRoom = 260;

// Writes the path of file_name in the folder of the process's executable into buffer
// (room bytes) and returns buffer. When that path does not fit, or the executable's path is
// unknown, buffer is left empty: the file is then looked for nowhere rather than in some
// other folder under a cut name.
const char* PathBesideExecutable(char* buffer, size_t room, const char* file_name);
