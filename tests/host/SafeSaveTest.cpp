// Saves through a temporary file: a failing save keeps the target and leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "ImageFileIo.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TestPlatform.h"

namespace zup_test {
namespace {

// Wine's text for ERROR_DISK_FULL (Windows's own differs), as zup-host shows it.
const char kDiskFullOnWindows[] = "Disk full";

class SafeSaveTest : public testing::Test {
 protected:
  // The Image packs its rows, 64 * 3 = 192 bytes each, while the start of a row in the Picture
  // comes from Row(y), so the copy goes row by row.
  void SetUp() override {
    ImageFailure failure;
    Image image = MakePatternImage(64, 48, 3, 7);
    ASSERT_TRUE(AllocatePicture(image.width, image.height, 3, &picture_, &failure));
    for (uint32_t y = 0; y < image.height; ++y) {
      std::copy_n(&image.pixels[size_t{y} * image.width * 3], image.width * 3, picture_.Row(y));
    }
  }
  void TearDown() override {
    // The write limit is not held by the fixture, so it would carry over into the next test.
    // TearDown also runs after a failed ASSERT.
    host_platform::FailWritesAfter(-1);
    ReleasePicture(&picture_);
  }

  // Directory order is unspecified, so the names are sorted to let tests compare whole lists. A
  // temporary file left in the folder shows up here whatever its name is.
  std::vector<std::string> FolderContent() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  bool Save(const std::string& name, std::string* message) const {
    ImageFailure failure;
    bool saved = SaveImageFile(picture_, folder_.File(name).c_str(), *FormatNamed("png"),
                               SaveOptions{}, &failure);
    *message = failure.text;
    return saved;
  }

  TempFolder folder_{"zup_save_"};
  Picture picture_;
};

// A disk that fills up at several points of the file: the first write, the middle, the end.
TEST_F(SafeSaveTest, AFullDiskKeepsTheExistingTargetAndLeavesNoTemporaryFile) {
  WriteWholeFile(folder_.File("out.png"), "the picture of yesterday");
  // The largest room has to stay below the size of the PNG, or the save would succeed. The 64 * 48
  // * 3 = 9216 samples carry four bits of noise each, about 4608 bytes that deflate cannot squeeze
  // out.
  for (long long room : {0LL, 100LL, 4000LL}) {
    host_platform::FailWritesAfter(room);
    std::string message;
    EXPECT_FALSE(Save("out.png", &message)) << room;
    EXPECT_EQ(message, OnWindows() ? kDiskFullOnWindows : "No space left on device") << room;
    EXPECT_EQ(ReadWholeFile(folder_.File("out.png")), "the picture of yesterday") << room;
    EXPECT_EQ(FolderContent(), std::vector<std::string>{"out.png"}) << room;
    EXPECT_FALSE(Save("new.png", &message)) << room;
    EXPECT_EQ(FolderContent(), std::vector<std::string>{"out.png"}) << room;
  }
}

TEST_F(SafeSaveTest, ACompleteSaveReplacesTheTargetKeepingItsModeAndFollowsLinks) {
  if (OnWindows()) GTEST_SKIP() << "Windows files have no mode bits, and its links need a right";
  WriteWholeFile(folder_.File("out.png"), "old");
  // A new file gets 0644 under a umask of 022, and mkstemp gives 0600, so a mode that is not
  // carried over shows.
  const auto mode = std::filesystem::perms(0640);
  std::filesystem::permissions(folder_.File("out.png"), mode);
  std::filesystem::create_symlink("out.png", folder_.File("link.png"));
  std::string message;
  ASSERT_TRUE(Save("link.png", &message)) << message;
  // is_symlink looks at the link itself: a save that replaced link.png instead of its target would
  // leave a regular file here and "old" in out.png.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.File("link.png")));
  EXPECT_EQ(ReadImage(folder_.File("out.png")).width, 64u);
  EXPECT_EQ(std::filesystem::status(folder_.File("out.png")).permissions(), mode);
  EXPECT_EQ(FolderContent(), (std::vector<std::string>{"link.png", "out.png"}));
}

// What a signal handler calls when the process ends in the middle of a save.
TEST_F(SafeSaveTest, RemoveUnfinishedSaveTakesAwayTheTemporaryFileOfTheRunningSave) {
  if (OnWindows()) GTEST_SKIP() << "Windows removes an open file when its last handle closes";
  host_platform::Save save;
  ASSERT_TRUE(host_platform::BeginSave(folder_.File("out.png").c_str(), &save));
  ASSERT_TRUE(host_platform::WriteAll(save.file, "part", 4));
  // Only the temporary file exists so far, as out.png was never made. Its name is left to the
  // platform code, so just the count is checked.
  EXPECT_EQ(FolderContent().size(), 1u);
  host_platform::RemoveUnfinishedSave();
  EXPECT_TRUE(FolderContent().empty());
  host_platform::AbandonSave(&save);
}

// A batch checks and saves several files of one folder at once: no check or save meets
// another's files, and none of them is left behind.
TEST_F(SafeSaveTest, ChecksAndSavesOnSeveralThreadsAtOnceKeepToTheirOwnFiles) {
  constexpr int kThreads = 8, kRounds = 25;
  // Each thread writes only its own element and the vector keeps its size, so no lock is needed.
  // The main thread reads the texts after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      const std::string name = "out" + std::to_string(t) + ".png";
      const std::string target = folder_.File(name);
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
        std::string message;
        if (uint32_t code = host_platform::CheckSaveTarget(target.c_str())) {
          failures[t] = "check: system error " + std::to_string(code);
        } else if (!Save(name, &message)) {
          failures[t] = "save: " + message;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The names are built in sorted order, as FolderContent returns them. That holds up to ten
  // threads: "out10.png" would sort before "out2.png".
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    expected.push_back("out" + std::to_string(t) + ".png");
  }
  EXPECT_EQ(FolderContent(), expected);
}

}  // namespace
}  // namespace zup_test
