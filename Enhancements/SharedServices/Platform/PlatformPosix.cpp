// PlatformPosix.cpp - the Linux implementation of the platform layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <ini.h>
#include <semaphore.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "SharedServices/Platform/Platform.h"

namespace platform {

namespace {
std::atomic<FileFault> g_file_fault{FileFault::None};

// Blocks of pixels this large are asked to live in large pages: a fault then brings in two
// megabytes instead of four kilobytes, and an image's thousands of page faults, which cost
// more than filtering it with a small kernel, become a few dozen.
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kLargePagesFrom = 2 * kLargePage;

void* AdviseLargePages(void* block, size_t bytes) {
  if (block == nullptr || bytes < kLargePagesFrom) return block;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  const uintptr_t end = (start + bytes) & ~uintptr_t{kLargePage - 1};
  // Only advice: a system without large pages keeps the small ones.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  return block;
}
}  // namespace

void* SharedAlloc(size_t bytes) { return AdviseLargePages(std::calloc(1, bytes), bytes); }

void* SharedAllocUnfilled(size_t bytes) { return AdviseLargePages(std::malloc(bytes), bytes); }

void PrepareForWriting(void* block, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (block == nullptr || page == 0 || (page & (page - 1)) != 0) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + bytes) & ~(page - 1);
  if (end <= first) return;
  // A block the heap hands out again already has its pages: asking for them once more would
  // only walk them.
  unsigned char resident = 0;
  if (mincore(reinterpret_cast<void*>(first), page, &resident) == 0 && (resident & 1) != 0) return;
  // A system without the request leaves the pages to the first writes.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

void SharedFree(void* block) { std::free(block); }

namespace {

// The process id, once asked for, kept in a page of its own that the system hands a forked
// child zeroed, so that the child asks for its own: the cancel check wants the id before
// every band, and the system call costs as much as the rest of the check. Null where the
// system cannot wipe a page on fork; every call then asks.
std::atomic<pid_t>* RememberedProcessId() {
  static std::atomic<pid_t>* const remembered = []() -> std::atomic<pid_t>* {
#if defined(MADV_WIPEONFORK)
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* block = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (madvise(block, page, MADV_WIPEONFORK) == 0) return new (block) std::atomic<pid_t>(0);
    munmap(block, page);
#endif
    return nullptr;
  }();
  return remembered;
}

}  // namespace

uint32_t ProcessId() {
  std::atomic<pid_t>* remembered = RememberedProcessId();
  if (remembered == nullptr) return static_cast<uint32_t>(getpid());
  pid_t id = remembered->load(std::memory_order_relaxed);
  if (id == 0) {
    id = getpid();
    remembered->store(id, std::memory_order_relaxed);
  }
  return static_cast<uint32_t>(id);
}

unsigned long ThreadId() { return static_cast<unsigned long>(gettid()); }

void KeepLibraryLoaded() {
  // The object that holds this function, opened once more and marked never to be unloaded:
  // a later dlclose of the host leaves it, and the libraries it needs, in place.
  static const bool kept = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&KeepLibraryLoaded), &info) == 0) return false;
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  }();
  (void)kept;
}

void DebugOutput(const char* text) {
  if (text == nullptr) return;
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

bool LocalTimeText(char* buffer, size_t room) {
  if (room == 0) return false;
  buffer[0] = '\0';
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return false;
  return strftime(buffer, room, "%H:%M:%S", &local) != 0;
}

size_t ExecutablePath(char* buffer, size_t room) {
  if (room == 0) return 0;
  buffer[0] = '\0';
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  size_t kept = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
  std::memcpy(buffer, path, kept);
  buffer[kept] = '\0';
  return static_cast<size_t>(length);
}

char PathSeparator() { return '/'; }

FileHandle OpenAppendFile(const char* path) {
  int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return kInvalidFile;
  if (fd == 0) {  // keep 0 free: it means "no handle"
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    if (moved < 0) return kInvalidFile;
    fd = moved;
  }
  return fd;
}

uint32_t SeekToEnd(FileHandle file) {
  if (g_file_fault.load() == FileFault::Seek) {
    errno = ESPIPE;
    return 0xFFFFFFFFu;
  }
  off_t position = lseek(static_cast<int>(file), 0, SEEK_END);
  if (position < 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(position);
}

bool WriteToFile(FileHandle file, const void* data, uint32_t bytes, uint32_t* written) {
  *written = 0;
  FileFault fault = g_file_fault.load();
  if (fault == FileFault::Write) {
    errno = EIO;
    return false;
  }
  if (fault == FileFault::ShortWrite && bytes > 0) --bytes;
  ssize_t count = write(static_cast<int>(file), data, bytes);
  if (count < 0) return false;
  *written = static_cast<uint32_t>(count);
  return true;
}

bool CloseFile(FileHandle file) { return close(static_cast<int>(file)) == 0; }

uint32_t LastError() { return static_cast<uint32_t>(errno); }

bool ErrorText(uint32_t code, char* buffer, size_t room) {
  if (room == 0) return false;
  buffer[0] = '\0';
  const char* text = strerrordesc_np(static_cast<int>(code));
  if (text == nullptr) return false;
  std::snprintf(buffer, room, "%s", text);
  return true;
}

namespace {
struct IniQuery {
  const char* section;
  const char* key;
  bool found;
  uint32_t value;
};

int MatchIniEntry(void* user, const char* section, const char* name, const char* value) {
  auto* query = static_cast<IniQuery*>(user);
  if (query->found || strcasecmp(section, query->section) != 0 ||
      strcasecmp(name, query->key) != 0) {
    return 1;
  }
  query->found = true;
  query->value = static_cast<uint32_t>(std::strtol(value, nullptr, 10));
  return 1;
}

// Opens path for reading when it is a regular file: a FIFO or a device would block or never
// end, so it reads as missing.
FILE* OpenIniFile(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  FILE* file = nullptr;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

// Gives the parser one line of the file (room bytes). Leading blanks are dropped, so an
// indented key is a key of its own rather than the continuation of the key above it; a line
// longer than the room is cut and the rest of it skipped, never read as a line of its own.
char* ReadIniLine(char* line, int room, void* stream) {
  FILE* file = static_cast<FILE*>(stream);
  int c = getc_unlocked(file);
  if (c == EOF) return nullptr;
  while (c != '\n' && c != EOF && std::isspace(c)) c = getc_unlocked(file);
  size_t used = 0;
  for (; c != '\n' && c != EOF; c = getc_unlocked(file)) {
    if (used + 1 < static_cast<size_t>(room)) line[used++] = static_cast<char>(c);
  }
  line[used] = '\0';
  return line;
}
}  // namespace

uint32_t ReadIniUInt(const char* path, const char* section, const char* key, uint32_t fallback) {
  FILE* file = OpenIniFile(path);
  if (file == nullptr) return fallback;
  IniQuery query{section, key, false, 0};
  int parsed = ini_parse_stream(ReadIniLine, file, MatchIniEntry, &query);
  std::fclose(file);
  if (parsed < 0 || !query.found) return fallback;
  return query.value;
}

void CancelSignalName(char* buffer, size_t room, uint32_t process_id) {
  std::snprintf(buffer, room, "/VURODADE_CANCELED_EVENT_%u", static_cast<unsigned>(process_id));
}

namespace {

// The folder that holds the named semaphores, each as the entry "sem.<name without its
// slash>"; a semaphore exists exactly while its entry does.
constexpr char kSemaphoreFolder[] = "/dev/shm";

// What the cancel check knows of a missing signal without looking its name up. The look-up
// walks a path, several times the cost of all the check's other work, and the check asks
// before every band; but a name found missing stays missing until an entry enters the
// folder. So a watch on the folder, made before the look-up that finds a name missing,
// vouches for that finding until it reports an entry: a semaphore made after the look-up
// leaves its mark on the watch before its maker's sem_open returns, let alone before its
// first post. Anything the watch reports, and a watch of another process (one inherited
// over fork), send the check back to the look-up.
//
// The watch is asked through a poll set that holds it, waiting for nothing: of the system's
// ways to ask a descriptor whether it holds anything, that costs the least, and the mark of
// a new entry reaches the set's ready list inside the same sem_open. Until the marks are
// read the set keeps reporting them; once they are, it is quiet again.
class MissingSignal {
 public:
  // Whether name is known to be missing: this process's last look-up found it so, and its
  // watch has reported nothing since. Call with the lock held.
  bool StillMissing(const char* name) {
    if (!missing_ || owner_ != ProcessId() || std::strcmp(name, name_) != 0) return false;
    missing_ = IsQuiet();
    return missing_;
  }

  // Gets the watch ready for a look-up whose finding Found then records: the watch kept
  // when it has reported nothing, a new one otherwise. Call with the lock held.
  void Arm() {
    missing_ = false;
    const uint32_t process = ProcessId();
    if (owner_ == process) {
      if (poll_ < 0) return;  // no watch to be had: every name is looked up
      if (IsQuiet()) return;
      Close();
    }
    // A watch inherited over fork is left to its process: its numbers may name other files,
    // and the set and the watch are the parent's own, whose marks a read here would spend.
    owner_ = process;
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    poll_ = epoll_create1(EPOLL_CLOEXEC);
    const uint32_t entries = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR;
    epoll_event marks{};
    marks.events = EPOLLIN;
    if (watch_ < 0 || poll_ < 0 || inotify_add_watch(watch_, kSemaphoreFolder, entries) < 0 ||
        epoll_ctl(poll_, EPOLL_CTL_ADD, watch_, &marks) != 0) {
      Close();
    }
  }

  // Records that the look-up after Arm found name missing; nothing without a watch.
  void Found(const char* name) {
    if (poll_ < 0 || std::strlen(name) >= sizeof name_) return;
    std::strcpy(name_, name);
    missing_ = true;
  }

  std::mutex& Lock() { return mutex_; }

 private:
  // True when the watch has nothing to report; what it had is read and spent.
  bool IsQuiet() {
    epoll_event ready;
    if (epoll_wait(poll_, &ready, 1, 0) == 0) return true;
    char events[4096];
    while (read(watch_, events, sizeof events) > 0) {
    }
    return false;
  }

  // Closes this process's watch and its set, leaving none.
  void Close() {
    if (poll_ >= 0) close(poll_);
    if (watch_ >= 0) close(watch_);
    poll_ = -1;
    watch_ = -1;
  }

  std::mutex mutex_;
  int watch_ = -1;      // inotify descriptor of owner_ watching kSemaphoreFolder; -1 for none
  int poll_ = -1;       // epoll descriptor of owner_ holding watch_; -1 for no watch
  uint32_t owner_ = 0;  // the process that made watch_ and poll_
  bool missing_ = false;
  char name_[256] = "";  // the name found missing, while missing_
};

MissingSignal g_missing_signal;

// The named semaphore opened, or SEM_FAILED when it does not exist or cannot be opened.
sem_t* OpenSignal(const char* name) {
  std::lock_guard<std::mutex> lock(g_missing_signal.Lock());
  if (g_missing_signal.StillMissing(name)) return SEM_FAILED;
  g_missing_signal.Arm();
  sem_t* signal = sem_open(name, 0);
  if (signal == SEM_FAILED && errno == ENOENT) g_missing_signal.Found(name);
  return signal;
}

}  // namespace

bool TakeNamedSignal(const char* name, unsigned timeout_ms) {
  sem_t* signal = OpenSignal(name);
  if (signal == SEM_FAILED) return false;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int waited;
  do {
    waited = sem_clockwait(signal, CLOCK_MONOTONIC, &deadline);
  } while (waited != 0 && errno == EINTR);
  bool signalled = waited == 0;
  if (signalled) {
    while (sem_trywait(signal) == 0) {
    }
  }
  sem_close(signal);
  return signalled;
}

struct NamedSignal {
  sem_t* semaphore;
  char name[256];
};

NamedSignal* CreateNamedSignal(const char* name) {
  auto* signal = static_cast<NamedSignal*>(std::calloc(1, sizeof(NamedSignal)));
  if (signal == nullptr) return nullptr;
  std::snprintf(signal->name, sizeof signal->name, "%s", name);
  signal->semaphore = sem_open(name, O_CREAT, 0600, 0);
  if (signal->semaphore == SEM_FAILED) {
    std::free(signal);
    return nullptr;
  }
  return signal;
}

bool PostNamedSignal(NamedSignal* signal) {
  return signal != nullptr && sem_post(signal->semaphore) == 0;
}

bool NamedSignalIsSet(NamedSignal* signal) {
  int count = 0;
  return signal == nullptr || sem_getvalue(signal->semaphore, &count) != 0 || count > 0;
}

void DestroyNamedSignal(NamedSignal* signal) {
  if (signal == nullptr) return;
  sem_close(signal->semaphore);
  sem_unlink(signal->name);
  std::free(signal);
}

// glibc's sem_unlink only builds the path on the stack and unlinks it.
void RemoveNamedSignalName(const NamedSignal* signal) {
  if (signal != nullptr) sem_unlink(signal->name);
}

void InjectFileFault(FileFault fault) { g_file_fault.store(fault); }

}  // namespace platform
