// The engine's public headers in a caller's file that has names of its own: a global function
// named filter, as an image program may well have, must not clash with anything they declare.
void filter(int);

#include <gtest/gtest.h>

#include "zup_Filter/filter/ImageFilter.h"
#include "zup_Filter/filter/RowHelpers.h"

namespace {

TEST(PublicHeadersTest, CompileBesideACallersGlobalFilter) {
  CImageFilter image;
  EXPECT_EQ(image.Create(SobelX3, 4), 1);
  CRowHelpers helpers(0);
  helpers.End();
}

}  // namespace
