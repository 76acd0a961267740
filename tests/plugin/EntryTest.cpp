// The plug-in as a host loads it: the shared library's entry point on a prepared state.
#include <gtest/gtest.h>

#include <string>

#include "FilterReference.h"
#include "TestHost.h"
#include "TestPlatform.h"

namespace {

using RegisterFunction = int (*)(lua_State*);

// The entry point of the built plug-in; the library stays loaded for the process.
RegisterFunction LoadEntryPoint() {
  std::string error;
  void* library = zup_test::LoadLibraryFile(ZUP_TEST_PLUGIN, &error);
  EXPECT_NE(library, nullptr) << error;
  if (library == nullptr) return nullptr;
  return reinterpret_cast<RegisterFunction>(zup_test::LibrarySymbol(library, "register_in_engine"));
}

TEST(RegisterInEngine, TwiceLeavesOneWorkingFilterAndPrintsTheLineTwice) {
  const RegisterFunction registerInEngine = LoadEntryPoint();
  ASSERT_NE(registerInEngine, nullptr);
  zup_test::TestHost host;
  lua_pushstring(host.L(), "below");
  testing::internal::CaptureStdout();
  EXPECT_EQ(registerInEngine(host.L()), 0);
  EXPECT_EQ(registerInEngine(host.L()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "registered - Filter plug-in\nregistered - Filter plug-in\n");
  EXPECT_EQ(lua_gettop(host.L()), 1);
  lua_settop(host.L(), 0);

  EXPECT_EQ(host.Eval("type(Filter)"), "function");
  BitmapData* input = zup_test::MakePatternRecord(ColorTypeRGB, 7, 9, 24, 1);
  host.SetBitmap("b", input);
  ASSERT_TRUE(host.Run("r = Filter(b, 4)"));
  ASSERT_NE(host.GetBitmap("r"), nullptr);
  EXPECT_EQ(zup_test::PixelBytes(*host.GetBitmap("r")),
            zup_test::ReferenceFilter(*input, zup_test::CatalogueKernel(4)));
  EXPECT_EQ(host.Reports().back(), "Filter:OK");
}

}  // namespace
