// HostFileState.h - what the host's file operations keep on both systems: the temporary files
// of the running saves, which RemoveUnfinishedSave may take away from a signal handler or the
// console's control thread, and the test seam's full disk.
#pragma once

#include <cstddef>

namespace host_platform {

// Records path (length bytes before its terminating zero, less than kPathRoom) as the
// temporary file of a running save; saves may run on several threads at once. Answers the
// record's number for ForgetUnfinished, or -1 when every record is taken (that save's file
// is then left to its own clean-up alone).
int RecordUnfinished(const char* path, size_t length);
// The save of record is finished or given up: nothing of it is left to remove; -1 is ignored.
void ForgetUnfinished(int record);
// Calls remove with the temporary file of every running save; safe in a signal handler.
void ForEachUnfinished(void (*remove)(const char* path));

// How many of size bytes a write may still pass before the seam's full disk (FailWritesAfter).
size_t AllowedWriteBytes(size_t size);
// Counts bytes that a write passed against the seam's limit.
void CountWrittenBytes(size_t bytes);

}  // namespace host_platform
