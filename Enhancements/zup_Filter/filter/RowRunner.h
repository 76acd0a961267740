// RowRunner.h - who computes the rows of one emission: the calling thread alone, or the
// engine's own workers beside it.
//
// The rows of one emission are independent of each other, so they may be computed in any
// order and on any thread; the result is the same to the byte. The serial runner is the
// definition: it hands all rows to the task on the calling thread. The pooled runner cuts
// them into chunks that the caller and the engine's workers take from a shared counter, and
// returns when every chunk is done. Threads lent to it (CRowHelpers) help as workers do and
// take their place; its own workers are started once, on first need, only for helpers that
// are missing, and live as long as the library. Both wait a moment for the next emission,
// then sleep. An emission too small to pay for the hand-over, or one that finds the workers
// busy with another object's emission, runs serially on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace filter {

// Computes rows [first, first + count) of an emission described by context.
using RowTask = void (*)(const void* context, uint32_t first, uint32_t count);

// Threads that a filter set up now computes its rows on: 1 (the serial runner) when the
// build (ZUP_SERIAL_ROWS) or the test seam forces it, else as many as OpenMP would give a
// parallel region started here.
uint32_t ChooseRowThreads();

// The threads, at most threads, that an emission of rows rows of rowWork taps each (samples
// x kernel taps) is worth: 1 when it is too small to pay for handing rows to another thread.
uint32_t RowThreadsWorth(uint32_t threads, uint32_t rows, uint64_t rowWork);

// Runs task over rows 0 .. rows - 1 on as many threads as RowThreadsWorth answers, the
// caller's included. Returns when every row is done.
void RunRows(uint32_t threads, uint32_t rows, uint64_t rowWork, RowTask task,
             const void* context);

// One promise of threads lent to the rows (CRowHelpers). ended is set once, by
// EndLentThreads; lending counts the threads inside LendThread, under the pool's lending
// lock, so that EndLentThreads can wait until none of them reads the record any more.
struct LentThreads {
  std::atomic<bool> ended{false};
  uint32_t promised = 0;  // threads
  uint32_t lending = 0;   // threads inside LendThread now
};

// Counts lent->promised more threads as helpers of every emission from now on; emissions
// start or wake workers only for the helpers still missing.
void PromiseLentThreads(LentThreads* lent);
// The calling thread computes rows of the emissions in progress, as a worker does, until
// lent->ended is set; at once when it already is.
void LendThread(LentThreads* lent);
// Takes the promise back (once), wakes every lent thread to look at its end, and returns
// when no thread is inside LendThread for lent: the record may go then.
void EndLentThreads(LentThreads* lent);

// Tests: the threads inside LendThread now, of every promise.
uint32_t ThreadsLendingNow();

// Tests: kSerial makes ChooseRowThreads answer 1; kSplitAlways makes it answer at least 4 and
// every emission of two rows or more go to the workers, however small; kDefault undoes both.
enum class RowRunnerChoice { kDefault, kSerial, kSplitAlways };
void ForceRowRunner(RowRunnerChoice choice);

}  // namespace filter
