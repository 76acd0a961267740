// DiagnosticsChild.cpp - a small program that the diagnostics tests copy into a temporary
// folder and run there, because the folder of the executable decides where "Debug.ini" and
// "ROVero.log" are. Each command prints its findings on standard output:
//
//   prefs [module]              the preferences LoadModulePreferences gives
//   paths                       GetDebugIniPath() and GetLogFilePath(), one a line
//   lines COUNT TAG             COUNT lines "TAG i <padding>" through the module logger
//   threads COUNT TAG           COUNT threads make their first call of GetModuleLogger at
//                               once, each writing line "TAG i <padding>"; prints
//                               "loggers=N", the number of distinct loggers they got
//   file LEVEL FAULT TEXT...    a PrintingPolicyFile at LEVEL, FAULT (none, seek, write,
//                               short) injected, Print of each TEXT ("NULL": a null text);
//                               prints "print=0" or "print=1" for each
//   filter                      CImageFilter::Create of a 3 x 3 kernel, then of catalogue
//                               number 77; prints the kernel's address and both results
#include "SharedServices/Platform/Platform.h"
#include "SharedServices/Win/PlatformCore/Loggers.h"
#include "SharedServices/Win/PlatformCore/ModulePreferences.h"
#include "SharedServices/Win/PlatformCore/PrintingPolicyFile.h"
#include "zup_Filter/filter/ImageFilter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

int Prefs(const char* module_name) {
  uint32_t level = 77;
  bool show_time = true, show_module = true, show_thread = true;
  bool result = LoadModulePreferences(module_name, &level, &show_time, &show_module, &show_thread);
  std::printf("level=%u time=%d module=%d thread=%d result=%d\n", level, show_time, show_module,
              show_thread, result);
  return 0;
}

int Paths() {
  std::printf("%s\n", GetDebugIniPath());
  std::printf("%s\n", PrintingPolicyFile::GetLogFilePath());
  return 0;
}

int Lines(int count, const char* tag) {
  char padding[101];
  std::memset(padding, tag[0], 100);
  padding[100] = '\0';
  for (int i = 0; i < count; ++i) GetModuleLogger()->PrintLine("%s %d %s", tag, i, padding);
  return 0;
}

int Threads(int count, const char* tag) {
  char padding[101];
  std::memset(padding, tag[0], 100);
  padding[100] = '\0';
  std::atomic<bool> start{false};
  std::vector<AbstractLogger*> loggers(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      while (!start.load()) std::this_thread::yield();
      loggers[i] = GetModuleLogger();
      loggers[i]->PrintLine("%s %d %s", tag, i, padding);
    });
  }
  start.store(true);
  for (std::thread& thread : threads) thread.join();
  std::printf("loggers=%zu\n", std::set<AbstractLogger*>(loggers.begin(), loggers.end()).size());
  return 0;
}

platform::FileFault ParseFault(const char* name) {
  if (std::strcmp(name, "seek") == 0) return platform::FileFault::Seek;
  if (std::strcmp(name, "write") == 0) return platform::FileFault::Write;
  if (std::strcmp(name, "short") == 0) return platform::FileFault::ShortWrite;
  return platform::FileFault::None;
}

int File(uint32_t level, const char* fault, char** texts, int count) {
  PrintingPolicyFile log_file;
  log_file.SetLevel(level);
  platform::InjectFileFault(ParseFault(fault));
  for (int i = 0; i < count; ++i) {
    const char* text = std::strcmp(texts[i], "NULL") == 0 ? nullptr : texts[i];
    std::printf("print=%d\n", log_file.Print(text));
  }
  platform::InjectFileFault(platform::FileFault::None);
  return 0;
}

int Filter() {
  const int32_t kernel[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  CImageFilter filter;
  int own = filter.Create(3, 16, 0, kernel, 4);
  int unknown = filter.Create(static_cast<SystemFilter>(77), 4);
  std::printf("%p %d %d\n", static_cast<const void*>(kernel), own, unknown);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  if (std::strcmp(command, "prefs") == 0) return Prefs(argc > 2 ? argv[2] : "ImageProcessing");
  if (std::strcmp(command, "paths") == 0) return Paths();
  if (std::strcmp(command, "lines") == 0 && argc == 4) return Lines(std::atoi(argv[2]), argv[3]);
  if (std::strcmp(command, "threads") == 0 && argc == 4) return Threads(std::atoi(argv[2]), argv[3]);
  if (std::strcmp(command, "file") == 0 && argc >= 4) {
    return File(static_cast<uint32_t>(std::atoi(argv[2])), argv[3], argv + 4, argc - 4);
  }
  if (std::strcmp(command, "filter") == 0) return Filter();
  std::fprintf(stderr, "usage: %s prefs|paths|lines|threads|file|filter ...\n", argv[0]);
  return 2;
}
