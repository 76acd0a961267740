// HostFileState.cpp - the running saves' temporary files and the test seam's write limit.
#include "HostFileState.h"

#include <atomic>
#include <cstring>

#include "HostPlatform.h"

namespace host_platform {

namespace {

// A record's path is complete before its state says so, and its state leaves "recorded"
// before the path changes, so a handler that finds a record recorded finds a whole path.
// Lock-free atomics, so that a signal handler may read them.
constexpr int kRecords = 64;
enum RecordState : int { kFree, kClaimed, kRecorded };
struct Unfinished {
  std::atomic<int> state{kFree};
  char path[kPathRoom];
};
Unfinished g_unfinished[kRecords];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states");

long long g_write_limit = -1;  // bytes the seam still lets through; -1: no limit

}  // namespace

int RecordUnfinished(const char* path, size_t length) {
  for (int record = 0; record < kRecords; ++record) {
    int expected = kFree;
    if (!g_unfinished[record].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(g_unfinished[record].path, path, length + 1);
    g_unfinished[record].state.store(kRecorded);
    return record;
  }
  return -1;
}

void ForgetUnfinished(int record) {
  if (record >= 0) g_unfinished[record].state.store(kFree);
}

void ForEachUnfinished(void (*remove)(const char* path)) {
  for (Unfinished& unfinished : g_unfinished) {
    if (unfinished.state.load() == kRecorded) remove(unfinished.path);
  }
}

size_t AllowedWriteBytes(size_t size) {
  if (g_write_limit < 0) return size;
  return static_cast<unsigned long long>(g_write_limit) < size ? static_cast<size_t>(g_write_limit)
                                                               : size;
}

void CountWrittenBytes(size_t bytes) {
  if (g_write_limit >= 0) g_write_limit -= static_cast<long long>(bytes);
}

void FailWritesAfter(long long limit) { g_write_limit = limit; }

}  // namespace host_platform
