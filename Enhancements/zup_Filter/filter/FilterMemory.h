// FilterMemory.h - the ordinary heap blocks of the filter engine: kernel descriptions,
// carried rows and work buffers.
#pragma once

#include <cstddef>

namespace filter {

// A block of bytes from the heap; null when there is no memory (or a test fault is due).
void* AllocateBlock(size_t bytes);
// Releases a block from AllocateBlock; null is ignored.
void ReleaseBlock(void* block);

// Tests: lets the next `successes` allocations succeed and fails every one after them, until
// called again; a negative count turns the fault off.
void InjectAllocationFault(int successes);

}  // namespace filter
