// HostFileState.cpp - the running save's temporary file and the test seam's write limit.
#include "HostFileState.h"

#include <csignal>
#include <cstring>

#include "HostPlatform.h"

namespace host_platform {

namespace {

// The path is complete before the flag is raised, and the flag is lowered before the path
// changes, so a handler that finds the flag raised finds a whole path.
char g_unfinished[kPathRoom];
volatile std::sig_atomic_t g_has_unfinished = 0;

long long g_write_limit = -1;  // bytes the seam still lets through; -1: no limit

}  // namespace

void RecordUnfinished(const char* path, size_t length) {
  g_has_unfinished = 0;
  std::memcpy(g_unfinished, path, length + 1);
  g_has_unfinished = 1;
}

void ForgetUnfinished() { g_has_unfinished = 0; }

const char* UnfinishedPath() { return g_has_unfinished ? g_unfinished : nullptr; }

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
