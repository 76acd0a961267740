// RowRunner.h - who computes the rows of one emission: the calling thread alone, or the
// engine's own workers and lent threads beside it.
//
// The rows of one emission are independent of each other, so they may be computed in any
// order and on any thread; the result is the same to the byte. The serial runner is the
// definition: it hands all rows to the task on the calling thread. The pooled runner cuts
// them into chunks that the caller and its helpers take from a shared counter, and returns
// when every chunk is done. An emission too small to pay for the hand-over, or one that finds
// the pool owned by another object's emission, runs serially on the caller's thread.
//
// Who waits for whom:
// - Region threads (Filter's band loop): an iteration asks for the band turn; the thread
//   that gets it takes the band lock and runs the band's Apply calls; the others leave their
//   iterations to it and lend themselves to the rows (CRowHelpers) until every iteration has
//   run, when the turn's holder ends the lending; the region's barrier then finds them there.
//   Nothing here ever waits for the band turn or the band lock.
// - Apply (an emission's owner) waits only for the helpers that joined its emission, each
//   for the rest of the chunk it is computing; it never waits for a helper to come, nor for
//   the pool: it tries the pool's owner lock and runs serially when another emission holds it.
//   An emission that starts workers waits until each of them runs, before it publishes.
// - Workers and lent threads wait for the next emission (a short look, then sleep) and wait
//   for nothing else. Workers serve for the life of the process; a lent thread serves until
//   its promise ends, and EndLentThreads waits for it to leave LendThread.
// Publication: the owner writes the emission (task, context, rows, chunks, counters) and then
// publishes it in the entry word (a new generation and its helper slots); a helper reads the
// entry with acquire order and takes a slot by compare-and-swap, so it sees the emission's
// fields; its count of finished helpers (release) pairs with the owner's wait (acquire), so
// the rows it wrote are complete before Apply returns. The owner closes the slots before it
// counts the helpers that joined, so none joins after that count.
// Lifetime: the emission and everything it points to (the row pass, the rows) live on the
// owner's stack until its wait returns; a helper reads them only between taking its slot and
// saying it has finished. The pool is never destroyed. A LentThreads record is read by its
// lent threads only until the last of them leaves LendThread, which EndLentThreads awaits.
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
void RunRows(uint32_t threads, uint32_t rows, uint64_t rowWork, RowTask task, const void* context);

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
// Tests: the workers started that do not run yet.
uint32_t RowWorkersStartingNow();

// Tests: kSerial makes ChooseRowThreads answer 1; kSplitAlways makes it answer at least 4 and
// every emission of two rows or more go to the workers, however small; kDefault undoes both.
enum class RowRunnerChoice { kDefault, kSerial, kSplitAlways };
void ForceRowRunner(RowRunnerChoice choice);

}  // namespace filter
