// TestHost.h - a small script host for tests, prepared as a real host prepares its state.
//
//   zup_test::TestHost host;                     // Lua 5.1 state with the standard libraries,
//                                                // "LBitmapData" registered, CallBack recording
//   host.SetBitmap("b", zup_test::MakeRecord(ColorTypeGray, 4, 2, 4, {1, 2, 3}));
//   EXPECT_EQ(host.Eval("b:Width()"), "4");
//   ASSERT_TRUE(host.Run("b:GetColor(9, 9)"));
//   EXPECT_THAT(host.Reports(), ElementsAre("Error in function GetColor - ..."));
//
// The host owns its state and closes it (collecting every bitmap) when destroyed. The cancel
// semaphore of this process is created on first use and removed with the host.
// lastReportedPercent is process-wide: tests that depend on it set it themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <lua.hpp>

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/bitmap/BitmapData.h"

namespace zup_test {

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  lua_State* L() const { return L_; }

  // The texts CallBack received, oldest first.
  const std::vector<std::string>& Reports() const { return reports_; }
  void ClearReports() { reports_.clear(); }

  // Runs a script chunk; failure carries the engine's error message.
  testing::AssertionResult Run(const std::string& chunk);
  // Runs "return expression" and renders its results joined by ", ": nil, true, 42, text,
  // {1, 2, 3} for a sequence, "" for no result, "error: message" when it raises.
  std::string Eval(const std::string& expression);

  // Wraps record as a new LBitmapData held by global name; the value owns the record.
  void SetBitmap(const char* name, BitmapData* record);
  // The record behind global name; null for an empty or missing bitmap.
  BitmapData* GetBitmap(const char* name);

  // The cancel semaphore of this process: created (count 0) on first use.
  void CreateCancelSignal();
  // Signals a cancel once, creating the semaphore first if needed.
  void PostCancel();

  // While true, every allocation that grows a block fails, as when memory runs out.
  void FailEngineAllocations(bool fail) { fail_allocations_ = fail; }

 private:
  static void* Allocate(void* host, void* block, size_t old_size, size_t new_size);
  static int RecordCallBack(lua_State* L);

  lua_State* L_ = nullptr;
  std::vector<std::string> reports_;
  platform::NamedSignal* cancel_ = nullptr;
  bool fail_allocations_ = false;
};

// A record on the shared heap with a zeroed buffer of height x stride bytes whose first
// bytes are pixels. The palette stays empty: set Palette.Count and Entries as needed.
BitmapData* MakeRecord(int32_t color_type, uint32_t width, uint32_t height, uint32_t stride,
                       std::initializer_list<uint8_t> pixels = {});
// The same with every buffer byte (padding included) from a fixed pseudo-random sequence.
BitmapData* MakePatternRecord(int32_t color_type, uint32_t width, uint32_t height,
                              uint32_t stride, uint32_t seed);

}  // namespace zup_test
