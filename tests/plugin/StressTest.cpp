// Filter under load: eight host threads at once, each with a script state of its own,
// filtering images of their own.
//
// This test does not run under ThreadSanitizer (./build.sh tsan filters it out). There the
// band loop's OpenMP runtime is LLVM's, with its archer tool, and that pair crashes (SEGV in
// __kmpc_end_critical) in about two of five 15-second runs whenever several threads each run
// a parallel region with a critical section, also in a program of 30 lines with no code of
// ours. ThreadSanitizer therefore covers one host thread at a time; this test runs plainly
// and under AddressSanitizer, with GCC's OpenMP runtime.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FilterReference.h"
#include "TestHost.h"

namespace {

using zup_test::FilterHost;
using zup_test::Kernel;

struct Job {
  int32_t colorType;
  uint32_t width, height, stride;
  std::string filter;  // the script's second argument
  Kernel kernel;       // what it means
};

// Grey and colour images of 1 to 1000 rows, mostly small ones, with catalogue and table
// kernels.
Job MakeJob(std::mt19937& rng) {
  Job job;
  job.colorType = rng() % 2 ? ColorTypeRGB : ColorTypeGray;
  job.width = 1 + rng() % 48;
  job.height = rng() % 5 == 0 ? 200 + rng() % 801 : 1 + rng() % 40;
  job.stride = job.width * (job.colorType == ColorTypeRGB ? 3 : 1) + rng() % 4;
  if (rng() % 2) {
    const int number = 1 + static_cast<int>(rng() % 49);
    job.filter = std::to_string(number);
    job.kernel = zup_test::CatalogueKernel(number);
  } else {
    const uint32_t size = 3 + 2 * (rng() % 3);
    const int32_t weight = 1 + static_cast<int32_t>(rng() % 9);
    const std::vector<int32_t> values =
        zup_test::MixedValues(size * size, static_cast<int32_t>(rng() % 11));
    job.filter = zup_test::KernelTable(size, weight, values);
    job.kernel = zup_test::TableKernel(size, weight, values);
  }
  return job;
}

// Runs jobs filters on a host of its own; the number of wrong or missing results.
int FilterMany(uint32_t seed, int jobs) {
  FilterHost host;
  std::mt19937 rng(seed);
  int wrong = 0;
  for (int i = 0; i < jobs; ++i) {
    const Job job = MakeJob(rng);
    BitmapData* input =
        zup_test::MakePatternRecord(job.colorType, job.width, job.height, job.stride, rng());
    const std::vector<uint8_t> expected = zup_test::ReferenceFilter(*input, job.kernel);
    host.SetBitmap("b", input);
    host.ClearReports();
    const BitmapData* result =
        host.Run("r = Filter(b, " + job.filter + ")") ? host.GetBitmap("r") : nullptr;
    if (result == nullptr || zup_test::PixelBytes(*result) != expected ||
        host.Reports().empty() || host.Reports().back() != "Filter:OK") {
      ADD_FAILURE() << "seed " << seed << ", job " << i << ": Filter(b, " << job.filter
                    << ") on " << job.width << " x " << job.height;
      ++wrong;
    }
  }
  return wrong;
}

TEST(FilterStress, EightHostThreadsFilterAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kJobsPerThread = 40;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] { wrong[t] = FilterMany(1000 + t, kJobsPerThread); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
