// FileBatch.h - many image files filtered at once: each job on a worker thread, as many at
// a time as there are cores, while the calling thread shows the progress and asks whether to
// stop.
//
//   std::vector<FileFilterJob> jobs = ...;
//   std::vector<std::string> failures;            // "" for a job that succeeded
//   RunFileJobs(jobs, hooks, &failures);
//
// Small files run side by side; a large one runs with fewer beside it, and its kernels' rows
// take every core through the engine's workers, which every job shares. A failed job leaves
// its output as it was and the others go on; a stop ends every job that is still running.
#pragma once

#include <string>
#include <vector>

#include "FileFilter.h"

// hooks are called on the calling thread only; the progress is the share of all the jobs'
// work done. Each entry of *failures is "" or the job's "path: reason".
void RunFileJobs(const std::vector<FileFilterJob>& jobs, const FileFilterHooks& hooks,
                 std::vector<std::string>* failures);
