// The engine's row workers: an emission that starts them leaves none still starting.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "FilterTestSupport.h"
#include "zup_Filter/filter/RowRunner.h"

namespace filter_test {
namespace {

// Rows so quick that the caller takes every chunk before a new worker could have started:
// RunRows still returns only once each worker it started runs, so that a process that ends
// right after it leaves no thread half made (which Wine's end of a process may crash on).
TEST(RowWorkersTest, NoneIsStillStartingWhenTheEmissionReturns) {
  RowRunnerScope runner(RowRunner{"pooled rows", filter::RowRunnerChoice::kSplitAlways, 0});
  for (uint32_t threads : {4u, 16u, 64u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> done(threads);
    const auto task = [](const void* context, uint32_t first, uint32_t count) {
      auto* rows = static_cast<std::atomic<int>*>(const_cast<void*>(context));
      for (uint32_t row = first; row < first + count; ++row) rows[row].fetch_add(1);
    };
    filter::RunRows(threads, threads, 1, task, done.data());
    EXPECT_EQ(filter::RowWorkersStartingNow(), 0u);
    for (const std::atomic<int>& row : done) EXPECT_EQ(row.load(), 1);
  }
}

}  // namespace
}  // namespace filter_test
