// The module logger's preferences, read in a child process from the "Debug.ini" that lies
// beside its executable.
#include "ChildFolder.h"

#include <gtest/gtest.h>

namespace {

// The child prints what it read as one line, which is compared whole. Flags come out as 0 or 1, so
// ShowModule=2 and ShowTime=6844 both print 1, while the level passes through as written: 6844
// stays 6844. Text that is no number, such as "on", reads as 0, and section and key names match in
// either case.
TEST(ModulePreferences, ReadFromDebugIniBesideTheExecutable) {
  struct Case {
    const char* debug_ini;  // null: no file
    const char* expected;
  } cases[] = {
      {nullptr, "level=0 time=0 module=0 thread=0 result=1\n"},
      {"[Other]\nKey=1\n", "level=0 time=0 module=0 thread=0 result=1\n"},
      {"[Modules]\nImageProcessing=3\n[Format]\nShowTime=1\n", "level=3 time=1 module=0 thread=0 result=1\n"},
      {"[modules]\nimageprocessing=2\n[format]\nshowtime=1\nshowmodule=1\nshowthread=1\n",
       "level=2 time=1 module=1 thread=1 result=1\n"},
      {"[Modules]\nOtherModule=3\n", "level=0 time=0 module=0 thread=0 result=1\n"},
      {"[Format]\nShowModule=2\n", "level=0 time=0 module=1 thread=0 result=1\n"},
      {"[Format]\nShowTime=1\nShowThread=0\n", "level=0 time=1 module=0 thread=0 result=1\n"},
      {"[Format]\nShowTime=6844\n", "level=0 time=1 module=0 thread=0 result=1\n"},
      {"[Modules]\nImageProcessing=6844\n", "level=6844 time=0 module=0 thread=0 result=1\n"},
      {"[Modules]\nImageProcessing=on\n", "level=0 time=0 module=0 thread=0 result=1\n"},
      {"[Modules]\nImageProcessing=3\n[Format]\nShowModule=1\n", "level=3 time=0 module=1 thread=0 result=1\n"},
  };
  for (const Case& c : cases) {
    ChildFolder folder;
    if (c.debug_ini != nullptr) folder.Write("Debug.ini", c.debug_ini);
    ChildRun run = folder.Run({"prefs"});
    EXPECT_EQ(run.status, 0);
    // The fallback text keeps a null pointer out of the stream when the case has no file.
    EXPECT_EQ(run.out, c.expected) << (c.debug_ini ? c.debug_ini : "no Debug.ini");
  }
}

// An argument after "prefs" picks the module whose key is read. Both runs share one file: Scanner
// finds its own 1 rather than the 3 above it, and Printer, which has no key, gets level 0.
TEST(ModulePreferences, EachModuleHasItsOwnLevel) {
  ChildFolder folder;
  folder.Write("Debug.ini", "[Modules]\nImageProcessing=3\nScanner=1\n");
  EXPECT_EQ(folder.Run({"prefs", "Scanner"}).out, "level=1 time=0 module=0 thread=0 result=1\n");
  EXPECT_EQ(folder.Run({"prefs", "Printer"}).out, "level=0 time=0 module=0 thread=0 result=1\n");
}

}  // namespace
