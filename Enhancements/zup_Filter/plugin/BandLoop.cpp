// BandLoop.cpp - the parallel band loop of Filter.
#include "zup_Filter/plugin/BandLoop.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/plugin/CancelCheck.h"
#include "zup_Filter/plugin/Reports.h"

namespace {

constexpr int32_t kIterations = 50;

// The thread that holds the band lock, while one does. A script run by one of the loop's
// reports that calls Filter again would wait for that lock forever; such a loop fails
// instead. Only the holder ever finds its own id here, so relaxed order is enough.
std::atomic<std::thread::id> bandLockHolder{};

bool holdsBandLock() {
  return bandLockHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// Share of the image done before the next band, in whole per cent.
int32_t percentDone(uint32_t rowsDone, uint32_t height) {
  if (height == 0) return 0;
  return static_cast<int32_t>(static_cast<double>(rowsDone) * 100.0 / static_cast<double>(height));
}

// One band through the engine; where the kernel reaches no pixel, the duplicate in output
// already holds the result. Without a kernel the engine refuses the band as it refuses any
// other.
uint32_t applyBand(BandFilter& filter, const BitmapData& source, uint32_t rows, const uint8_t* src,
                   FilterStage stage, uint8_t* dst) {
  if (!bandsWritePixels(filter, source)) return 0;
  try {
    return filter.Apply(source.Width, rows, source.GetBpp(), src, stage, dst);
  } catch (...) {
    return kApplyFailed;  // nothing may leave the parallel region as an exception
  }
}

using Report = void (*)(lua_State* L, const char* name);

// The end of a cancelled or failed loop: the unfinished output goes (its record is released
// when the loop's region has ended), no band follows, and report tells the script why.
void abandon(lua_State* L, BitmapData** output, BandLoopShared* shared, Report report) {
  shared->abandoned = *output;
  *output = nullptr;
  shared->bandsToRun = 0;
  shared->succeeded = 0;
  report(L, "Filter");
}

// The band after which at most one band's rows remain, or the last of the 50.
bool isFinalBand(const BitmapData& source, const BandLoopShared& shared) {
  const uint64_t rows = static_cast<uint64_t>(shared.bandRows);
  return source.Height <= shared.rowsDone + rows || shared.rowsDone >= kIterations * rows;
}

// Filters the rows left after the final band and flushes the image's last rows. False when
// the engine refuses either call, which leaves the output incomplete.
bool finishImage(BandFilter& filter, const BitmapData& source, BandLoopShared* shared) {
  shared->bandRows = static_cast<int32_t>(source.Height - shared->rowsDone);
  shared->bytesWritten = applyBand(filter, source, static_cast<uint32_t>(shared->bandRows),
                                   shared->srcCursor, NextBand, shared->dstCursor);
  if (shared->bytesWritten == kApplyFailed) return false;
  uint8_t* flushTo = shared->dstCursor + shared->bytesWritten;
  return applyBand(filter, source, 0, nullptr, FinalRows, flushTo) != kApplyFailed;
}

// One iteration, run whole under the band lock: progress and cancel, the band, the advance,
// and the final band when the image ends here.
void runIteration(lua_State* L, BandFilter& filter, BitmapData** output, const BitmapData& source,
                  const BitmapHolder& input, BandLoopShared* shared) {
  if (shared->bandsToRun == 0) return;

  const int32_t percent = percentDone(shared->rowsDone, source.Height);
  if (!reportProgress(L, "Filter", percent)) return abandon(L, output, shared, reportFalse);
  // The report's script may have deleted the bitmap being filtered.
  if (input.GetRecord() == nullptr) return abandon(L, output, shared, reportFail);

  const uint32_t rows = static_cast<uint32_t>(shared->bandRows);
  shared->bytesWritten =
      applyBand(filter, source, rows, shared->srcCursor, shared->stage, shared->dstCursor);
  if (shared->bytesWritten == kApplyFailed) return abandon(L, output, shared, reportFail);

  shared->rowsDone += rows;
  shared->srcCursor += static_cast<size_t>(source.Stride) * rows;
  shared->dstCursor += shared->bytesWritten;

  if (isFinalBand(source, *shared)) {
    shared->bandsToRun = 0;
    if (!finishImage(filter, source, shared)) abandon(L, output, shared, reportFail);
    return;
  }
  shared->stage = NextBand;
}

// One iteration under the band lock, the program's single unnamed critical section.
void runLockedIteration(lua_State* L, BandFilter& filter, BitmapData** output,
                        const BitmapData& source, const BitmapHolder& input,
                        BandLoopShared* shared) {
#pragma omp critical
  {
    bandLockHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    runIteration(L, filter, output, source, input, shared);
    bandLockHolder.store(std::thread::id(), std::memory_order_relaxed);
  }
}

// Whose turn it is at the band lock. The runtime's lock waits as the host's wait policy
// says, which may be a spin for as long as the lock is held, and every hand-over of it wakes
// another thread; so an iteration first asks for the turn here. A thread that gets it takes
// the band lock, where it finds no other thread of the loop, and then runs the iterations
// that the other threads left it, each under the band lock as its own. A thread that finds
// the turn taken leaves its iteration to the holder instead of waiting for the lock, and
// once out of iterations it lends itself to the rows of the holder's bands until every
// iteration has run, so the bands' rows are computed by the loop's own threads and the
// region's closing barrier finds them there at once. Every iteration still runs exactly
// once, whole, under the band lock, and the bands still come one after another from the
// shared variables.
class BandTurn {
 public:
  // helpers: the threads of the loop that will lend themselves to the rows.
  BandTurn(int32_t iterations, uint32_t helpers) : helpers_(helpers), left_(iterations) {}

  // Takes the turn; false, having left the iteration to the thread that has it, when taken.
  bool Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_) {
      ++owed_;
      return false;
    }
    taken_ = true;
    if (firstHolder_ < 0) firstHolder_ = omp_get_thread_num();
    return true;
  }

  // The loop's thread number of the first thread that took the turn; -1 before.
  int32_t FirstHolder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstHolder_;
  }

  // Counts the holder's iteration as run; true when it is to run one that another thread
  // left it, false when it has given up the turn.
  bool Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--left_ == 0) helpers_.End();
    if (owed_ > 0) {
      --owed_;
      return true;
    }
    taken_ = false;
    return false;
  }

  // Computes rows of the holder's bands until every iteration of the loop has run. A loop of
  // one thread gets here after its last iteration, so it returns at once.
  void HelpUntilAllRun() { helpers_.Lend(); }

 private:
  std::mutex mutex_;
  CRowHelpers helpers_;
  int32_t left_;      // iterations not yet run
  int32_t owed_ = 0;  // iterations left to the holder
  int32_t firstHolder_ = -1;
  bool taken_ = false;
};

}  // namespace

bool bandsWritePixels(const BandFilter& filter, const BitmapData& source) {
  const uint32_t half = filter.GetHalf();
  return half == 0 || (source.Height > 0 && source.Width / 2 >= half);
}

BandLoopShared startBandLoop(const BitmapData& source, BitmapData* output, int32_t bandRows) {
  BandLoopShared shared;
  shared.succeeded = 1;
  shared.bandsToRun = kIterations;
  shared.stage = FirstBand;
  shared.bytesWritten = 0;
  shared.dstCursor = output->Pixels;
  shared.srcCursor = source.Pixels;
  shared.bandRows = bandRows;
  shared.rowsDone = 0;
  shared.abandoned = nullptr;
  return shared;
}

namespace {

// Outputs from this size on are prepared for writing by the loop's threads.
constexpr size_t kPrepareFrom = size_t{4} << 20;

// The calling thread's share of the output's pixels, given to the system to prepare for
// writing: the threads of the loop that leave their iterations to the one filtering, holder,
// do this side by side while it starts filtering, so that the rows find their pages ready
// instead of waiting, band after band, for each to be zeroed. The holder prepares nothing:
// the others share out the whole output. Nothing is written.
void prepareShare(uint8_t* pixels, size_t bytes, int32_t holder) {
  const int32_t threads = omp_get_num_threads();
  const int32_t thread = omp_get_thread_num();
  if (threads < 2 || bytes < kPrepareFrom || holder < 0 || thread == holder) return;
  const auto shares = static_cast<size_t>(threads - 1);
  const auto share = static_cast<size_t>(thread < holder ? thread : thread - 1);
  const size_t first = bytes / shares * share;
  const size_t last = share + 1 == shares ? bytes : bytes / shares * (share + 1);
  platform::PrepareForWriting(pixels + first, last - first);
}

// The most rows one band of the loop hands the engine: a band, or the rows left after the
// last of the iterations' bands, which the final band takes whole.
uint32_t largestBand(const BitmapData& source, int32_t bandRows) {
  const uint64_t rows = static_cast<uint32_t>(std::max(bandRows, 0));
  const uint64_t banded = rows * kIterations;
  const uint64_t left = source.Height > banded ? source.Height - banded : 0;
  return static_cast<uint32_t>(std::max(rows, left));
}

// The threads the loop's region starts: as many as OpenMP gives a region here, but no more
// than the largest band's rows are worth, since the threads besides the one filtering only
// lend themselves to the rows. A region nested deeper than OpenMP lets regions be active
// gets one thread whatever it asks.
int32_t loopThreads(const BandFilter& filter, const BitmapData& source, int32_t bandRows) {
  if (omp_get_active_level() >= omp_get_max_active_levels()) return 1;
  const uint32_t band = largestBand(source, bandRows);
  const uint32_t worth = filter.GetRowThreads(source.Width, band, source.GetBpp());
  return std::min(omp_get_max_threads(), static_cast<int32_t>(worth));  // both at least 1
}

void runRegion(lua_State* L, BandFilter& filter, BitmapData** output, const BitmapData& source,
               const BitmapHolder& input, BandLoopShared* shared) {
  uint8_t* const pixels = (*output)->Pixels;
  size_t bytes = 0;
  if (!(*output)->GetPixelBytes(&bytes)) bytes = 0;
  const int32_t iterations = shared->bandsToRun;  // fixed when the region starts
  platform::KeepLibraryLoaded();  // OpenMP keeps its threads, idle, after the region
  const int32_t threads = loopThreads(filter, source, shared->bandRows);
  // A loop of one thread runs its iterations in turn on the caller, as a region of one
  // thread would, without making a team and a band turn for it on every call.
  if (threads == 1) {
    for (int32_t i = 0; i < iterations; ++i) {
      runLockedIteration(L, filter, output, source, input, shared);
    }
    return;
  }
  BandTurn turn(iterations, static_cast<uint32_t>(threads - 1));
#pragma omp parallel num_threads(threads)
  {
    bool prepared = false;
#pragma omp for schedule(static) nowait
    for (int32_t i = 0; i < iterations; ++i) {
      if (!turn.Take()) {
        if (!prepared) prepareShare(pixels, bytes, turn.FirstHolder());
        prepared = true;
        continue;
      }
      do {
        runLockedIteration(L, filter, output, source, input, shared);
      } while (turn.Next());
    }
    turn.HelpUntilAllRun();
  }
}

}  // namespace

void runBandLoop(lua_State* L, BandFilter& filter, BitmapData** output, const BitmapData& source,
                 const BitmapHolder& input, BandLoopShared* shared) {
  if (holdsBandLock()) {
    abandon(L, output, shared, reportFail);
  } else {
    runRegion(L, filter, output, source, input, shared);
  }
  // No thread of the loop prepares pages any more: an abandoned output can go.
  ReleaseBitmapData(shared->abandoned);
  shared->abandoned = nullptr;
}
