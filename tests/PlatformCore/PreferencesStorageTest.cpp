/*
 * Checks how integers are read from an ini file, first with a file written into a temporary folder
 * and then with paths that lead to none. ReadInt answers twice: its return value tells whether the
 * key is present, and the output variable carries the number. The variable starts at 77, which no
 * key in the file holds, so an absent key shows up as a false result with 77 still in place.
 */
#include "SharedServices/Win/PlatformCore/PreferencesStorage.h"

#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "TestPlatform.h"

namespace {

using zup_test::TempFolder;

TEST(PreferencesStorage, ReadIntTellsAbsentKeysFromPresentOnes) {
  TempFolder folder("zup_preferences_");
  std::string path = folder.File("storage.ini");
  zup_test::WriteWholeFile(path, "[Numbers]\nFive=5\nZero=0\nSentinel=6844\nText=abc\nEmpty=\n");
  TPreferencesStorage<char> storage(path.c_str());
  struct Case {
    const char* section;
    const char* key;
    bool present;
    uint32_t value;
  } cases[] = {
      {"Numbers", "Five", true, 5},
      {"numbers", "FIVE", true, 5},
      {"Numbers", "Zero", true, 0},
      {"Numbers", "Sentinel", true, 6844},  // read twice, the same both times: present
      {"Numbers", "Text", true, 0},
      // An empty value: libinih reads it as 0, Windows's reader gives the default, as it
      // does for a missing key.
      {"Numbers", "Empty", !zup_test::OnWindows(), zup_test::OnWindows() ? 77u : 0u},
      {"Numbers", "Missing", false, 77},
      {"Missing", "Five", false, 77},
      {nullptr, "Five", false, 77},
      {"Numbers", nullptr, false, 77},
  };
  for (const Case& c : cases) {
    // Set anew for each case, or a number left by the previous key could pass for this one's.
    uint32_t value = 77;
    EXPECT_EQ(storage.ReadInt(c.section, c.key, &value), c.present)
        << (c.section ? c.section : "null") << "/" << (c.key ? c.key : "null");
    EXPECT_EQ(value, c.value) << (c.key ? c.key : "null");
  }
  // The key exists, yet without a place to put the number the answer is false.
  EXPECT_FALSE(storage.ReadInt("Numbers", "Five", nullptr));
}

TEST(PreferencesStorage, WithoutAFileNothingIsPresent) {
  TempFolder folder("zup_preferences_");
  std::string missing = folder.File("missing.ini");
  const char* paths[] = {nullptr, "", missing.c_str()};
  for (const char* path : paths) {
    TPreferencesStorage<char> storage(path);
    uint32_t value = 77;
    EXPECT_FALSE(storage.ReadInt("Numbers", "Five", &value));
    EXPECT_EQ(value, 77u);
  }
}

}  // namespace
