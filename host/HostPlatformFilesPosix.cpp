// HostPlatformFilesPosix.cpp - the host's file operations on Linux: open/read/write, a
// temporary file made with O_EXCL beside the target, fsync and rename(2), which replaces the
// target in one step.
#include "HostPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "HostFileState.h"

namespace host_platform {

uint32_t LastError() { return static_cast<uint32_t>(errno); }

File OpenForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    errno = EISDIR;
    return kNoFile;
  }
  return fd;
}

File StandardInput() { return STDIN_FILENO; }
File StandardOutput() { return STDOUT_FILENO; }

long Read(File file, void* buffer, size_t room) {
  for (;;) {
    ssize_t got = read(static_cast<int>(file), buffer, room);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

bool WriteAll(File file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    size_t allowed = AllowedWriteBytes(size);
    if (allowed == 0) {
      errno = ENOSPC;
      return false;
    }
    ssize_t put = write(static_cast<int>(file), bytes, allowed);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    CountWrittenBytes(static_cast<size_t>(put));
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void Close(File file) {
  if (file > STDERR_FILENO) close(static_cast<int>(file));
}

namespace {

// Copies text into a path buffer of kPathRoom bytes; false (ENAMETOOLONG) when it is longer.
bool CopyPath(const char* text, char* path) {
  size_t length = std::strlen(text);
  if (length >= kPathRoom) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(path, text, length + 1);
  return true;
}

// The file a save to path replaces: a link's final target, or path itself when it names
// nothing yet (or a link to nothing).
bool ResolveTarget(const char* path, char* target) {
  char resolved[PATH_MAX];
  struct stat status;
  if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode) && realpath(path, resolved) != nullptr) {
    return CopyPath(resolved, target);
  }
  return CopyPath(path, target);
}

// Creates ".NAME.zup-PID-N" beside target with O_EXCL: hidden, on the same file system (so
// the rename is one step), and never an existing file.
int CreateTemporary(const char* target, char* temporary) {
  const char* slash = std::strrchr(target, '/');
  int folder = slash ? static_cast<int>(slash - target + 1) : 0;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = std::snprintf(temporary, kPathRoom, "%.*s.%s.zup-%ld-%u", folder, target,
                               target + folder, static_cast<long>(getpid()), counter++);
    if (length < 0 || static_cast<size_t>(length) >= kPathRoom) {
      errno = ENAMETOOLONG;
      return -1;
    }
    RecordUnfinished(temporary, static_cast<size_t>(length));
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    ForgetUnfinished();
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

bool BeginSave(const char* path, Save* save) {
  save->file = kNoFile;
  save->direct = false;
  save->temporary[0] = '\0';
  if (!ResolveTarget(path, save->target)) return false;
  struct stat status;
  if (stat(save->target, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (stat(save->target, &status) == 0 && !S_ISREG(status.st_mode)) {
    int fd = open(save->target, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    save->file = fd;
    save->direct = true;
    return true;
  }
  int fd = CreateTemporary(save->target, save->temporary);
  if (fd < 0) return false;
  save->file = fd;
  return true;
}

bool FinishSave(Save* save) {
  int fd = static_cast<int>(save->file);
  save->file = kNoFile;
  if (save->direct) return close(fd) == 0 || errno == EINTR;
  struct stat existing;
  bool ready = !(stat(save->target, &existing) == 0 && fchmod(fd, existing.st_mode & 07777) != 0) &&
               fsync(fd) == 0;
  // Linux closes the file even when close is interrupted; its data is on the disk already.
  ready = (close(fd) == 0 || errno == EINTR) && ready;
  if (!ready || rename(save->temporary, save->target) != 0) {
    AbandonSave(save);
    return false;
  }
  ForgetUnfinished();
  return true;
}

void AbandonSave(Save* save) {
  int saved = errno;  // the reason of the failure, not of the clean-up
  if (save->file != kNoFile) close(static_cast<int>(save->file));
  save->file = kNoFile;
  if (!save->direct && save->temporary[0] != '\0') unlink(save->temporary);
  ForgetUnfinished();
  errno = saved;
}

void RemoveUnfinishedSave() {
  if (const char* path = UnfinishedPath()) unlink(path);
}

uint32_t CheckSaveTarget(const char* target) {
  struct stat status;
  if (stat(target, &status) == 0 && S_ISDIR(status.st_mode)) return EISDIR;
  char folder[kPathRoom];
  const char* slash = std::strrchr(target, '/');
  size_t length = slash ? static_cast<size_t>(slash - target) + 1 : 0;
  if (length >= sizeof folder) return ENAMETOOLONG;
  std::memcpy(folder, target, length);
  std::strcpy(folder + length, length == 0 ? "." : "");
  if (stat(folder, &status) != 0) return LastError();
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  return access(folder, W_OK | X_OK) == 0 ? 0 : LastError();
}

void ErrorText(uint32_t code, char* buffer, size_t room) {
  std::snprintf(buffer, room, "%s", std::strerror(static_cast<int>(code)));
}

}  // namespace host_platform
