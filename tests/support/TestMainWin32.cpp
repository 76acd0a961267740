// TestMainWin32.cpp - the test programs' main on Windows: GoogleTest's own, except that the
// program ends no sooner than kSettle after its last test.
//
// GoogleTest starts a thread of its own the first time a thread uses its per-thread state (a
// SCOPED_TRACE, a failure), to watch for that thread's end, and does not wait for it to run.
// Wine may crash a process that ends while one of its threads is still being started: the
// program would fail after every test passed. A thread that has had kSettle to start has
// started, by far.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
constexpr std::chrono::milliseconds kSettle{100};
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::this_thread::sleep_for(kSettle);
  return result;
}
