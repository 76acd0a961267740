// Threads lent to the rows: they compute rows, and their promise ends safely.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"
#include "zup_Filter/filter/RowHelpers.h"

namespace filter_test {
namespace {

const RowRunner kPooled{"pooled rows", filter::RowRunnerChoice::kSplitAlways, 0};

// The object goes right after End while its threads are still on their way out of Lend, with
// rows handed to them just before: End waits for the last one, so nothing reads it after the
// delete (a sanitizer build sees any read) and no thread is left waiting on it.
TEST(RowHelpersTest, DeletedRightAfterEnd) {
  RowRunnerScope runner(kPooled);
  std::mt19937 rng(41);
  const Image source = RandomImage(rng, 64, 24, 8, 4);
  Image expected = source;
  ReferenceFilter(kSobel3, source, &expected);
  for (uint32_t lent : {1u, 2u, 3u}) {
    for (int round = 0; round < 40; ++round) {
      auto helpers = std::make_unique<CRowHelpers>(lent);
      std::vector<std::thread> threads;
      for (uint32_t i = 0; i < lent; ++i) threads.emplace_back([&h = *helpers] { h.Lend(); });
      // A Lend that starts after the delete would be this test's own fault.
      while (filter::ThreadsLendingNow() < lent) std::this_thread::yield();
      if (round % 2 == 0) {
        TestFilter filter;
        ASSERT_EQ(filter.Create(kSobel3, 4), 1);
        Image actual = source;
        ASSERT_TRUE(ApplyInBands(filter, source, {24}, &actual));
        EXPECT_EQ(actual.bytes, expected.bytes);
      }
      helpers->End();
      helpers.reset();
      for (std::thread& thread : threads) thread.join();
    }
  }
}

// The destructor ends the promise as End does; a Lend after End returns at once.
TEST(RowHelpersTest, DestructorEndsAndLendAfterEndReturns) {
  std::atomic<int> left{0};
  std::vector<std::thread> threads;
  {
    CRowHelpers helpers(2);
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&] {
        helpers.Lend();
        left.fetch_add(1);
      });
    }
    while (filter::ThreadsLendingNow() < 2) std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(left.load(), 2);

  CRowHelpers ended(1);
  ended.End();
  ended.Lend();  // returns
  ended.End();   // a second End changes nothing
}

}  // namespace
}  // namespace filter_test
