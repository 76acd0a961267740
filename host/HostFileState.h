// HostFileState.h - what the host's file operations keep on both systems: the temporary file
// of the running save, which RemoveUnfinishedSave may take away from a signal handler or the
// console's control thread, and the test seam's full disk.
#pragma once

#include <cstddef>

namespace host_platform {

// Records path (length bytes before its terminating zero, less than kPathRoom) as the
// temporary file of the running save.
void RecordUnfinished(const char* path, size_t length);
// The save is finished or given up: nothing is left to remove.
void ForgetUnfinished();
// The temporary file of the running save, or null; safe in a signal handler.
const char* UnfinishedPath();

// How many of size bytes a write may still pass before the seam's full disk (FailWritesAfter).
size_t AllowedWriteBytes(size_t size);
// Counts bytes that a write passed against the seam's limit.
void CountWrittenBytes(size_t bytes);

}  // namespace host_platform
