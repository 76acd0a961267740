// RowRunner.cpp - the serial runner, and the pool of row workers behind the pooled one. Who
// waits for whom, and what each thread may read when, is told in RowRunner.h.
#include "zup_Filter/filter/RowRunner.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "SharedServices/Platform/Platform.h"

namespace filter {
namespace {

// An emission is worth one more thread per this many taps of work (of AVX2 rows, RowWork's
// unit), a few microseconds of vectorised arithmetic: less would cost more in the hand-over
// than it saves.
constexpr uint64_t kWorkPerThread = 64 * 1024;
// Less work than this runs on the caller's thread alone: handing out the rows and waiting
// for the last helper's chunk take about as long as the rows themselves.
constexpr uint64_t kWorkToShare = 4 * kWorkPerThread;
// Chunks per thread taking part at the least, so that a helper that comes late or runs
// slower leaves its share to the others instead of holding up the end.
constexpr uint32_t kChunksPerThread = 4;
// Rows of more work are cut finer, down to one row, as long as each chunk keeps about this
// much work (a hundred microseconds or so), since the emission waits for the last chunk that
// a slow helper took. No finer: the rows of a chunk share the source rows their kernel
// reads, and a source row read by the threads of all its neighbouring chunks comes from
// memory once for each of them. In single-row chunks a 4096 x 4096 colour 3 x 3 image on 15
// cores took twice as long, and a colour 11 x 11 one a third longer.
constexpr uint64_t kWorkPerChunk = 128 * kWorkPerThread;
// The most workers the pool starts.
constexpr uint32_t kMaxWorkers = 255;
// How long a worker looks for the next emission before it sleeps: longer than the gap
// between two bands of one image, far shorter than anything a person would notice.
constexpr std::chrono::microseconds kLookBeforeSleep{100};

std::atomic<RowRunnerChoice> forcedChoice{RowRunnerChoice::kDefault};

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The entry word: the generation of the current emission in the high half, its helper slots
// left in the low half.
constexpr uint64_t Entry(uint32_t generation, uint32_t slots) {
  return uint64_t{generation} << 32 | slots;
}
constexpr uint32_t GenerationOf(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }
constexpr uint32_t SlotsOf(uint64_t entry) { return static_cast<uint32_t>(entry); }

class RowPool {
 public:
  RowPool() = default;
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  // Runs task over rows on up to threads threads, in at least pieces chunks (at most one a
  // row); false, having run nothing, when another emission owns the pool or no helper is
  // there or can be started.
  bool TryRun(uint32_t threads, uint32_t rows, uint32_t pieces, RowTask task, const void* context) {
    std::unique_lock<std::mutex> own(owner_, std::try_to_lock);
    if (!own.owns_lock()) return false;
    const uint32_t wanted = threads - 1;
    const uint32_t lent = std::min(promised_.load(), wanted);
    const uint32_t workers = StartWorkers(wanted - lent);
    const uint32_t helpers = lent + workers;
    if (helpers == 0) return false;
    assert(SlotsOf(entry_.load()) == 0);  // no slot is open outside an emission
    task_ = task;
    context_ = context;
    rows_ = rows;
    helpers_ = helpers;
    chunks_ = std::min(rows, std::max((helpers + 1) * kChunksPerThread, pieces));
    next_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    const uint32_t generation = ++generation_;
    entry_.store(Entry(generation, helpers));
    Wake(&lentAsleep_, lent);
    Wake(&workersAsleep_, workers);
    RunChunks();
    const uint32_t joined = helpers - SlotsOf(entry_.exchange(Entry(generation, 0)));
    assert(joined <= helpers);
    WaitForHelpers(joined);
    assert(next_.load(std::memory_order_relaxed) >= chunks_);  // every chunk was taken
    return true;
  }

  void Promise(const LentThreads& lent) { promised_.fetch_add(lent.promised); }

  // Helps with the emissions as a worker does until lent->ended is set. The last access to
  // *lent is the count of threads inside, under the lending lock, so an EndLentThreads that
  // sees no thread inside knows that none will read *lent again.
  void Lend(LentThreads* lent) {
    {
      std::lock_guard<std::mutex> lock(lending_);
      if (lent->ended.load()) return;
      ++lent->lending;
      ++lendingNow_;
    }
    Serve(&lent->ended, &lentAsleep_);
    std::lock_guard<std::mutex> lock(lending_);
    assert(lent->lending > 0 && lendingNow_ > 0);
    --lendingNow_;
    if (--lent->lending == 0) lentLeft_.notify_all();  // under the lock: lentLeft_ outlives it
  }

  uint32_t Starting() {
    std::lock_guard<std::mutex> own(owner_);  // no emission starts workers meanwhile
    std::lock_guard<std::mutex> lock(sleep_);
    return static_cast<uint32_t>(workers_.size() - running_);
  }

  uint32_t Lending() {
    std::lock_guard<std::mutex> lock(lending_);
    return lendingNow_;
  }

  // Takes back the promise (the first time), wakes every lent thread that sleeps to look at
  // its end, and waits for the threads inside Lend to leave.
  void End(LentThreads* lent) {
    std::unique_lock<std::mutex> lock(lending_);
    if (!lent->ended.exchange(true)) {
      assert(promised_.load() >= lent->promised);
      promised_.fetch_sub(lent->promised);
      lock.unlock();
      Wake(&lentAsleep_, UINT32_MAX);
      lock.lock();
    }
    lentLeft_.wait(lock, [lent] { return lent->lending == 0; });
  }

 private:
  // Starts workers until count exist, at most kMaxWorkers; answers how many there are. It
  // returns once every worker it started runs: a thread still being started by the system
  // when the process ends can take the whole process down with it (as Wine does now and
  // then), and an emission that ends right away would otherwise leave its new workers so.
  uint32_t StartWorkers(uint32_t count) {
    count = std::min(count, kMaxWorkers);
    if (workers_.size() >= count) return count;
    platform::KeepLibraryLoaded();  // the workers run our code
    try {
      while (workers_.size() < count) workers_.emplace_back(&RowPool::Work, this);
    } catch (...) {
      // A thread that cannot be started leaves its share to the others.
    }
    std::unique_lock<std::mutex> lock(sleep_);
    workerRuns_.wait(lock, [this] { return running_ == workers_.size(); });
    return std::min(count, static_cast<uint32_t>(workers_.size()));
  }

  // Threads asleep until the next emission: the workers, or the lent threads.
  struct Sleepers {
    std::condition_variable wake;
    std::atomic<uint32_t> count{0};
  };

  // Wakes up to count of the sleepers.
  void Wake(Sleepers* sleepers, uint32_t count) {
    const uint32_t sleeping = sleepers->count.load();
    if (sleeping == 0 || count == 0) return;
    { std::lock_guard<std::mutex> lock(sleep_); }  // a thread between its check and its wait
    if (count >= sleeping) {
      sleepers->wake.notify_all();
      return;
    }
    for (uint32_t i = 0; i < count; ++i) sleepers->wake.notify_one();
  }

  // Waits for the helpers that joined to finish their last chunk; on a machine with more
  // threads than cores one may have lost its core, so the wait gives way after a while.
  void WaitForHelpers(uint32_t joined) {
    for (uint32_t spins = 1; finished_.load(std::memory_order_acquire) != joined; ++spins) {
      assert(finished_.load(std::memory_order_relaxed) <= joined);  // no more than joined
      if (spins % 1024 == 0) {
        std::this_thread::yield();
      } else {
        Relax();
      }
    }
  }

  void RunChunks() {
    for (uint32_t c; (c = next_.fetch_add(1, std::memory_order_relaxed)) < chunks_;) {
      const auto first = static_cast<uint32_t>(uint64_t{c} * rows_ / chunks_);
      const auto last = static_cast<uint32_t>((uint64_t{c} + 1) * rows_ / chunks_);
      assert(first < last && last <= rows_);  // chunks_ is at most rows_
      task_(context_, first, last - first);
    }
  }

  // Takes a helper slot of the emission seen in entry; false when it has none left.
  bool Join(uint64_t entry) {
    const uint32_t generation = GenerationOf(entry);
    while (GenerationOf(entry) == generation && SlotsOf(entry) > 0) {
      if (entry_.compare_exchange_weak(entry, entry - 1, std::memory_order_acq_rel)) {
        assert(generation == GenerationOf(entry) && SlotsOf(entry) > 0);
        return true;
      }
    }
    return false;
  }

  // Waits for an emission after the one of generation seen: looks for a while, then sleeps
  // among sleepers. False when *ended is set (a worker has none: it serves for ever).
  bool WaitForNext(uint32_t seen, const std::atomic<bool>* ended, Sleepers* sleepers) {
    const auto over = [ended] { return ended != nullptr && ended->load(); };
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
    for (uint32_t spins = 1;; ++spins) {
      if (over()) return false;
      if (GenerationOf(entry_.load(std::memory_order_relaxed)) != seen) return true;
      if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
      Relax();
    }
    std::unique_lock<std::mutex> lock(sleep_);
    sleepers->count.fetch_add(1);
    sleepers->wake.wait(lock, [&] { return over() || GenerationOf(entry_.load()) != seen; });
    sleepers->count.fetch_sub(1);
    return !over();
  }

  // Takes part in each new emission that has a helper slot left, until *ended is set.
  void Serve(const std::atomic<bool>* ended, Sleepers* sleepers) {
    uint32_t seen = 0;  // generations start at 1
    while (WaitForNext(seen, ended, sleepers)) {
      const uint64_t entry = entry_.load(std::memory_order_acquire);
      seen = GenerationOf(entry);
      if (!Join(entry)) continue;
      RunChunks();
      // The emission's owner waits for this before it returns: the last read of the emission.
      assert(finished_.load(std::memory_order_relaxed) < helpers_);
      finished_.fetch_add(1, std::memory_order_release);
    }
  }

  void Work() {
    {
      std::lock_guard<std::mutex> lock(sleep_);
      ++running_;
    }
    workerRuns_.notify_all();
    Serve(nullptr, &workersAsleep_);
  }

  std::mutex owner_;  // held by the emission that owns the pool
  std::vector<std::thread> workers_;
  uint32_t generation_ = 0;  // of the last emission; the owner's alone

  // The current emission: written by its owner before it is published, read by its helpers.
  RowTask task_ = nullptr;
  const void* context_ = nullptr;
  uint32_t rows_ = 0;
  uint32_t chunks_ = 0;
  uint32_t helpers_ = 0;  // slots it was published with

  // Each on a cache line of its own: the threads that wait for the next emission read the
  // entry word all the time, and would otherwise take the line from every chunk taken and
  // every helper that finishes.
  alignas(64) std::atomic<uint64_t> entry_{Entry(0, 0)};
  alignas(64) std::atomic<uint32_t> next_{0};      // the next chunk to take
  alignas(64) std::atomic<uint32_t> finished_{0};  // helpers done with the current emission
  std::atomic<uint32_t> promised_{0};              // threads promised to lend themselves
  std::mutex sleep_;
  std::condition_variable workerRuns_;  // a worker started by StartWorkers runs
  size_t running_ = 0;                  // workers that run, under sleep_
  std::mutex lending_;                  // guards the lending counts of every LentThreads
  std::condition_variable lentLeft_;    // a LentThreads' last lending thread has left
  uint32_t lendingNow_ = 0;             // threads inside Lend, of any LentThreads
  Sleepers workersAsleep_;
  Sleepers lentAsleep_;
};

// Made when the library loads, before any thread can lend itself to it, in the library's
// own storage, and never destroyed, so it has no destructor and its workers no way to stop: the
// library stays loaded until the process ends once its workers exist, and at the end of a Windows
// process the system has stopped every worker before the library's statics are destroyed, so waking
// or joining them then never returns. A library unloaded without ever starting a worker takes the
// unused pool with it.
alignas(RowPool) unsigned char poolStorage[sizeof(RowPool)];
RowPool* const pool = new (poolStorage) RowPool;

RowPool& Pool() { return *pool; }

}  // namespace

uint32_t ChooseRowThreads() {
#if defined(ZUP_SERIAL_ROWS)
  return 1;
#else
  const RowRunnerChoice choice = forcedChoice.load();
  if (choice == RowRunnerChoice::kSerial) return 1;
  // Forced splits take at least four threads, so that even a small machine has several
  // helpers share one emission.
  const int least = choice == RowRunnerChoice::kSplitAlways ? 4 : 1;
  const int threads = std::max(omp_get_max_threads(), least);
  return threads > 1 ? std::min(static_cast<uint32_t>(threads), kMaxWorkers + 1) : 1;
#endif
}

namespace {

uint64_t Work(uint32_t rows, uint64_t rowWork) {
  uint64_t work = 0;
  if (__builtin_mul_overflow(rowWork, uint64_t{rows}, &work)) work = UINT64_MAX;
  return work;
}

// The threads that rows of rowWork taps each are worth, at most one a row.
uint32_t Worth(uint32_t rows, uint64_t rowWork) {
  const uint64_t work = Work(rows, rowWork);
  if (work < kWorkToShare) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(rows, work / kWorkPerThread));
}

// The chunks that rows of rowWork taps each are cut into at the least, at most one a row.
uint32_t Pieces(uint32_t rows, uint64_t rowWork) {
  return static_cast<uint32_t>(std::min<uint64_t>(rows, Work(rows, rowWork) / kWorkPerChunk));
}

// The threads, at most threads, that rows worth worth threads take; the test seam's forced
// splits take them all.
uint32_t Useful(uint32_t threads, uint32_t rows, uint32_t worth) {
  uint32_t useful = std::min(threads, rows);
  if (forcedChoice.load(std::memory_order_relaxed) != RowRunnerChoice::kSplitAlways) {
    useful = std::min(useful, worth);
  }
  return std::max<uint32_t>(useful, 1);
}

}  // namespace

uint32_t RowThreadsWorth(uint32_t threads, uint32_t rows, uint64_t rowWork) {
  return Useful(threads, rows, Worth(rows, rowWork));
}

void RunRows(uint32_t threads, uint32_t rows, uint64_t rowWork, RowTask task, const void* context) {
  assert(threads >= 1 && task != nullptr);
  const uint32_t useful = Useful(threads, rows, Worth(rows, rowWork));
  if (useful > 1 && Pool().TryRun(useful, rows, Pieces(rows, rowWork), task, context)) return;
  task(context, 0, rows);
}

void PromiseLentThreads(LentThreads* lent) { Pool().Promise(*lent); }

void LendThread(LentThreads* lent) { Pool().Lend(lent); }

void EndLentThreads(LentThreads* lent) { Pool().End(lent); }

uint32_t ThreadsLendingNow() { return Pool().Lending(); }

uint32_t RowWorkersStartingNow() { return Pool().Starting(); }

void ForceRowRunner(RowRunnerChoice choice) { forcedChoice.store(choice); }

}  // namespace filter
