// SafeSave.cpp - the safe save on every system: a temporary file made exclusively beside the
// target, its data put on the disk, then renamed over the target in one step; any failure
// removes it and leaves the target as it was.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "HostFileState.h"
#include "HostFileSystem.h"
#include "SharedServices/Platform/Platform.h"

namespace host_platform {

bool CopyPath(const char* text, char* path) {
  size_t length = std::strlen(text);
  if (length >= kPathRoom) {
    SetNameTooLong();
    return false;
  }
  std::memcpy(path, text, length + 1);
  return true;
}

namespace {

// Creates ".NAME.zup-PID-N" beside target: hidden, on the same file system (so the rename is
// one step), and never an existing file. It is known to RemoveUnfinishedSave from before it
// exists, so a signal in between leaves nothing.
File CreateTemporary(const char* target, char* temporary, int* record) {
  const int folder = static_cast<int>(FolderLength(target));
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length =
        std::snprintf(temporary, kPathRoom, "%.*s.%s.zup-%lu-%u", folder, target, target + folder,
                      static_cast<unsigned long>(platform::ProcessId()), counter++);
    if (length < 0 || static_cast<size_t>(length) >= kPathRoom) {
      SetNameTooLong();
      return kNoFile;
    }
    *record = RecordUnfinished(temporary, static_cast<size_t>(length));
    File file = CreateExclusive(temporary);
    if (file != kNoFile) return file;
    ForgetUnfinished(*record);
    *record = -1;
    if (!LastErrorIsExisting()) return kNoFile;
  }
  return kNoFile;
}

}  // namespace

bool BeginSave(const char* path, Save* save) {
  save->file = kNoFile;
  save->direct = false;
  save->temporary[0] = '\0';
  save->record = -1;
  if (!ResolveSaveTarget(path, save->target) || RefuseFolder(save->target)) return false;
  File device = OpenDevice(save->target);
  if (device != kNoFile) {
    save->file = device;
    save->direct = true;
    return true;
  }
  save->file = CreateTemporary(save->target, save->temporary, &save->record);
  return save->file != kNoFile;
}

bool FinishSave(Save* save) {
  if (save->direct) {
    File file = save->file;
    save->file = kNoFile;
    return CloseWritten(file);
  }
  if (!CommitToDisk(save->file, save->target)) {
    AbandonSave(save);
    return false;
  }
  File file = save->file;
  save->file = kNoFile;
  if (!CloseWritten(file) || !RenameOver(save->temporary, save->target)) {
    AbandonSave(save);
    return false;
  }
  ForgetUnfinished(save->record);
  save->record = -1;
  return true;
}

void AbandonSave(Save* save) {
  const uint32_t reason = LastError();  // the failure's, not the clean-up's
  if (save->file != kNoFile) CloseWritten(save->file);
  save->file = kNoFile;
  if (!save->direct && save->temporary[0] != '\0') RemoveFile(save->temporary);
  ForgetUnfinished(save->record);
  save->record = -1;
  SetLastError(reason);
}

void RemoveUnfinishedSave() { ForEachUnfinished(RemoveFile); }

}  // namespace host_platform
