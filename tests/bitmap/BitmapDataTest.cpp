#include "zup_Filter/bitmap/BitmapData.h"

#include <gtest/gtest.h>

namespace {

TEST(BitmapDataBpp, FollowsTheColourCode) {
  const uint32_t expected[] = {32, 32, 32, 24, 24, 8, 1, 0, 8, 0, 0};
  for (int32_t code = 0; code < 11; ++code) {
    BitmapData record;
    record.ColorType = code;
    EXPECT_EQ(record.GetBpp(), expected[code]) << "code " << code;
  }
}

}  // namespace
