// PrintingPolicyFile.cpp - the log file and its self-checks.
#include "SharedServices/Win/PlatformCore/PrintingPolicyFile.h"

#include "SharedServices/Win/PlatformCore/ExecutableFolder.h"
#include "SharedServices/Win/PlatformCore/Loggers.h"

#include <cstdio>
#include <cstring>

namespace {
// The 32-bit word a file position is measured in; all bits set is the failure value.
using DWORD = uint32_t;
}  // namespace

PrintingPolicyFile::PrintingPolicyFile() : file_handle(0), enabled(true) {
  try {
    char path[kPathRoom];
    // GetLogFilePath answers from a shared static buffer that each call rewrites, so the open
    // works on a local copy.
    std::snprintf(path, sizeof path, "%s", GetLogFilePath());
    file_handle = platform::OpenAppendFile(path);
  } catch (...) {
    GetReportLogger()->PrintLine("VudireviveduRovuvuzoz threw!");
  }
  // A failed open is only reported here; the object still gets built, and IsValid keeps later
  // calls off the handle.
  ZUP_CHECK_SYSTEM_CALL(IsValid());
}

PrintingPolicyFile::~PrintingPolicyFile() {
  if (!ZUP_CHECK_NAMED("Invariant", IsValid())) return;
  platform::CloseFile(file_handle);
}

bool PrintingPolicyFile::IsValid() const {
  return file_handle != 0 && file_handle != platform::kInvalidFile;
}

bool PrintingPolicyFile::IsActive() const { return IsValid() && enabled; }

// Level 3 gives 3 & 2 = 2, on; level 1 gives 0, off. The file stays open either way.
void PrintingPolicyFile::SetLevel(uint32_t level) { enabled = (level & 2u) != 0; }

bool PrintingPolicyFile::Print(const char* text) {
  // Tested before IsActive, so an unopened file is reported even while the level has it switched
  // off.
  if (!ZUP_CHECK_NAMED("Invariant", IsValid())) return false;
  if (!IsActive() || text == nullptr) return false;
  DWORD moved_file_pointer = platform::SeekToEnd(file_handle);
  if (!ZUP_CHECK_SYSTEM_CALL((((DWORD)-1) != moved_file_pointer))) return false;
  uint32_t bytes_available = static_cast<uint32_t>(std::strlen(text));
  uint32_t bytes_written = 0;
  bool file_written_ok =
      platform::WriteToFile(file_handle, text, bytes_available, &bytes_written);
  if (!ZUP_CHECK_SYSTEM_CALL(file_written_ok)) return false;
  // A write can succeed yet be short: 10 of 40 bytes gives false here, with those 10 not taken
  // back.
  return ZUP_CHECK_PLAIN((bytes_written == bytes_available));
}

const char* PrintingPolicyFile::GetLogFilePath() {
  static char path[kPathRoom];
  return PathBesideExecutable(path, sizeof path, "ROVero.log");
}
