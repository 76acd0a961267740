// HostPlatformFilesPosix.cpp - the host's file operations on Linux: open/read/write, and
// under the safe save O_EXCL, fsync and rename(2), which replaces the target in one step.
#include "HostPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "HostFileState.h"
#include "HostFileSystem.h"

namespace host_platform {

uint32_t LastError() { return static_cast<uint32_t>(errno); }

bool IsFolder(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The descriptor is checked after the open, so the test applies to the very file that was opened;
// open(2) alone accepts a folder for reading.
File OpenForReading(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    // The folder's descriptor is closed before errno is set, since close may change errno and
    // LastError() must report EISDIR.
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
    // A read broken off by a signal before any byte arrived is repeated; any other failure returns
    // as -1.
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

// Zero bytes succeed without a write. After a short write the loop carries on from the first
// unwritten byte: of 10 bytes with 6 taken, the next pass offers 4.
bool WriteAll(File file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    size_t allowed = AllowedWriteBytes(size);
    if (allowed == 0) {
      errno = ENOSPC;
      return false;
    }
    ssize_t put = write(static_cast<int>(file), bytes, allowed);
    // An interrupted call wrote nothing, so it is retried before anything is counted or advanced.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    CountWrittenBytes(static_cast<size_t>(put));
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool SeekTo(File file, uint64_t offset) {
  // A larger offset would not survive the cast to off_t, so it is refused first.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EOVERFLOW;
    return false;
  }
  return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool SizeOf(File file, uint64_t* size) {
  struct stat status;
  if (fstat(static_cast<int>(file), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = ESPIPE;
    return false;
  }
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

void Close(File file) {
  // Descriptors 0 to 2 and kNoFile (-1) all fail this test and are left alone.
  if (file > STDERR_FILENO) close(static_cast<int>(file));
}

void SetLastError(uint32_t code) { errno = static_cast<int>(code); }
void SetNameTooLong() { errno = ENAMETOOLONG; }

bool ResolveSaveTarget(const char* path, char* target) {
  char resolved[PATH_MAX];
  struct stat status;
  // rename(2) replaces a link itself, not the file it names, so an existing link is resolved
  // before the save.
  if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode) && realpath(path, resolved) != nullptr) {
    return CopyPath(resolved, target);
  }
  return CopyPath(path, target);  // nothing there yet, or a link to nothing
}

bool RefuseFolder(const char* target) {
  if (!IsFolder(target)) return false;
  errno = EISDIR;
  return true;
}

File OpenDevice(const char* target) {
  struct stat status;
  if (stat(target, &status) != 0 || S_ISREG(status.st_mode)) return kNoFile;
  return open(target, O_WRONLY | O_CLOEXEC);
}

// The length includes the slash, so a name can be appended directly: "out/a.png" gives 4, "a.png"
// gives 0.
size_t FolderLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? static_cast<size_t>(slash - path) + 1 : 0;
}

// O_EXCL makes an existing name fail with EEXIST, which LastErrorIsExisting recognizes, instead of
// opening someone else's file.
File CreateExclusive(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool LastErrorIsExisting() { return errno == EEXIST; }

bool CommitToDisk(File file, const char* target) {
  struct stat existing;
  const int fd = static_cast<int>(file);
  // The mask drops the file type bits: 0100644 becomes 0644. With no existing target, the mode
  // from CreateExclusive stays.
  if (stat(target, &existing) == 0 && fchmod(fd, existing.st_mode & 07777) != 0) return false;
  return fsync(fd) == 0;
}

// Linux closes the file even when close is interrupted; a saved file's data is on the disk
// by then.
bool CloseWritten(File file) { return close(static_cast<int>(file)) == 0 || errno == EINTR; }

// Both paths must lie on one file system, or rename fails with EXDEV.
bool RenameOver(const char* from, const char* to) { return rename(from, to) == 0; }

void RemoveFile(const char* path) { unlink(path); }

uint32_t CheckSaveTarget(const char* target) {
  if (IsFolder(target)) return EISDIR;
  char folder[kPathRoom];
  const size_t length = FolderLength(target);
  if (length >= sizeof folder) return ENAMETOOLONG;
  std::memcpy(folder, target, length);
  // A bare file name has no folder part, so the current folder is tested.
  std::strcpy(folder + length, length == 0 ? "." : "");
  struct stat status;
  if (stat(folder, &status) != 0) return LastError();
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  // Creating a file needs both write and search permission on its folder.
  return access(folder, W_OK | X_OK) == 0 ? 0 : LastError();
}

void ErrorText(uint32_t code, char* buffer, size_t room) {
  std::snprintf(buffer, room, "%s", std::strerror(static_cast<int>(code)));
}

}  // namespace host_platform
