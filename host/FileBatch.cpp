#include "FileBatch.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "zup_Filter/filter/RowHelpers.h"

namespace {

// Input bytes that the running jobs may hold between them: a job that would pass it waits
// for others to end, unless it is the only one, so a few large files never run together.
constexpr uintmax_t kInputBudget = uintmax_t{256} << 20;
// How often the calling thread shows the progress and asks whether to stop.
constexpr auto kReportPeriod = std::chrono::milliseconds(100);

uintmax_t InputBytes(const char* path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// What the workers share; the fields under mutex are touched only while holding it.
struct Batch {
  const std::vector<FileFilterJob>& jobs;
  std::vector<std::string>* failures;
  std::vector<uintmax_t> sizes;
  std::vector<std::atomic<int>> percents;  // each job's progress, 0 to 100
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::condition_variable changed;  // a job ended or a worker finished
  size_t next = 0;                  // the next job to start
  uintmax_t running_bytes = 0;      // input bytes of the jobs that run
  size_t running = 0;               // jobs that run
  size_t workers_left = 0;          // workers that still run jobs
  CRowHelpers* helpers = nullptr;   // where a worker out of jobs lends itself to the rows

  Batch(const std::vector<FileFilterJob>& all, std::vector<std::string>* out)
      : jobs(all), failures(out), sizes(all.size()), percents(all.size()) {}
};

struct JobContext {
  Batch* batch;
  size_t job;
};

void StoreProgress(void* context, int percent) {
  auto* job = static_cast<JobContext*>(context);
  job->batch->percents[job->job].store(percent, std::memory_order_relaxed);
}

bool IsStopped(void* context) { return static_cast<JobContext*>(context)->batch->stopped.load(); }

// Takes the next job once the budget has room for it; false when none is left.
bool TakeJob(Batch* batch, size_t* job) {
  std::unique_lock<std::mutex> lock(batch->mutex);
  for (;;) {
    if (batch->next == batch->jobs.size()) return false;
    const uintmax_t bytes = batch->sizes[batch->next];
    if (batch->running == 0 || batch->running_bytes + bytes <= kInputBudget) {
      *job = batch->next++;
      batch->running_bytes += bytes;
      ++batch->running;
      return true;
    }
    batch->changed.wait(lock);
  }
}

void RunJob(Batch* batch, size_t job) {
  JobContext context{batch, job};
  FileFilterHooks hooks;
  hooks.progress = StoreProgress;
  hooks.stop = IsStopped;
  hooks.context = &context;
  const FileFilterJob& work = batch->jobs[job];
  const char* where = work.input;
  ImageFailure failure;
  bool done = false;
  try {
    done = FilterImageFile(work, hooks, &where, &failure);
  } catch (const std::bad_alloc&) {
    Fail(&failure, "not enough memory");
  }
  std::lock_guard<std::mutex> lock(batch->mutex);
  assert(batch->running > 0 && batch->running_bytes >= batch->sizes[job]);
  if (!done) (*batch->failures)[job] = std::string(where) + ": " + failure.text;
  batch->percents[job].store(100, std::memory_order_relaxed);
  batch->running_bytes -= batch->sizes[job];
  --batch->running;
  batch->changed.notify_all();
}

// Runs jobs while there are any, then computes the rows of the jobs still running until the
// batch ends.
void Work(Batch* batch) {
  size_t job = 0;
  while (TakeJob(batch, &job)) RunJob(batch, job);
  {
    std::lock_guard<std::mutex> lock(batch->mutex);
    assert(batch->workers_left > 0 && batch->next == batch->jobs.size());
    --batch->workers_left;
    batch->changed.notify_all();
  }
  if (batch->helpers != nullptr) batch->helpers->Lend();
}

int Overall(const Batch& batch) {
  long long sum = 0;
  for (const std::atomic<int>& percent : batch.percents)
    sum += percent.load(std::memory_order_relaxed);
  return static_cast<int>(sum / static_cast<long long>(batch.percents.size()));
}

}  // namespace

void RunFileJobs(const std::vector<FileFilterJob>& jobs, const FileFilterHooks& hooks,
                 std::vector<std::string>* failures) {
  failures->assign(jobs.size(), std::string());
  if (jobs.empty()) return;
  Batch batch(jobs, failures);
  for (size_t i = 0; i < jobs.size(); ++i) batch.sizes[i] = InputBytes(jobs[i].input);
  const size_t wanted =
      std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), jobs.size());
  batch.workers_left = wanted;  // no worker runs yet
  // The workers are the engine's threads for the jobs' rows: while every one runs a job of
  // its own each job's rows stay on it, and a worker out of jobs helps with the rows of
  // those still running, so a large file at the end gets every core, and the engine starts
  // no team of its own beside the jobs.
  CRowHelpers helpers(wanted > 1 ? static_cast<uint32_t>(wanted) : 0);
  if (wanted > 1) batch.helpers = &helpers;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(Work, &batch);
    } catch (const std::exception&) {  // no thread or no memory for one: fewer workers
      std::lock_guard<std::mutex> lock(batch.mutex);
      --batch.workers_left;
    }
  }
  if (workers.empty()) {  // the calling thread does the work, showing nothing meanwhile
    helpers.End();
    batch.helpers = nullptr;
    batch.workers_left = 1;
    Work(&batch);
  }

  int shown = -1;
  std::unique_lock<std::mutex> lock(batch.mutex);
  while (batch.workers_left > 0) {
    if (shown >= 0) batch.changed.wait_for(lock, kReportPeriod);
    lock.unlock();
    const int percent = Overall(batch);
    if (percent != shown) hooks.Show(percent);
    shown = percent;
    if (!batch.stopped.load() && hooks.Stopped()) batch.stopped.store(true);
    lock.lock();
  }
  lock.unlock();
  helpers.End();
  for (std::thread& worker : workers) worker.join();
  // Every worker has left: each job was taken once and has ended.
  assert(batch.workers_left == 0 && batch.next == jobs.size());
  assert(batch.running == 0 && batch.running_bytes == 0);
}
