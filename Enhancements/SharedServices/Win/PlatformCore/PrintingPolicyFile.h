// PrintingPolicyFile.h - the printing policy that appends lines to the log file.
//
// The log file is "ROVero.log" in the folder of the process's executable. It is opened (and
// created empty when missing) at construction whatever the level will say, stays open until
// destruction, and receives each line with one append, unbuffered: a line is in the file
// as soon as Print returns, and lines of several threads or processes never overwrite
// each other. Bit 1 (value 2) of the level switches it on.
//
// Every step that can fail is checked; a failed check is reported through the report
// logger (see CheckReport.h) and the step gives up. A file that failed to open stays
// unusable: each later Print reports again and gives false.
#pragma once

#include "SharedServices/Platform/Platform.h"
#include "SharedServices/Win/PlatformCore/CheckReport.h"

#include <cstdint>

class PrintingPolicyFile {
 public:
  PrintingPolicyFile();
  ~PrintingPolicyFile();
  PrintingPolicyFile(const PrintingPolicyFile&) = delete;
  PrintingPolicyFile& operator=(const PrintingPolicyFile&) = delete;

  // The file is open.
  bool IsValid() const;
  // The file is open and switched on.
  bool IsActive() const;
  void SetLevel(uint32_t level);
  const char* GetLineEnding() const { return "\r\n"; }
  // Appends text; true when all of it was written.
  bool Print(const char* text);

  // The log file's path in a process-wide buffer, rewritten by each call; empty when the
  // executable's folder cannot be named in 260 characters.
  static const char* GetLogFilePath();

 private:
  platform::FileHandle file_handle;  // the open log file; invalid while 0 or kInvalidFile
  bool enabled;                      // bit 1 of the level
};
