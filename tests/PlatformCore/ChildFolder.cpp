// ChildFolder.cpp - temporary folders with a copy of the diagnostics child program.
#include "ChildFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

namespace fs = std::filesystem;

ChildFolder::ChildFolder(int depth, size_t name_length) {
  folder = root.Path();
  for (int i = 0; i < depth; ++i) folder += "/" + std::string(name_length, 'd');
  fs::create_directories(folder);
  fs::copy_file(ZUP_DIAGNOSTICS_CHILD, folder + "/diagnostics_child");
  fs::permissions(folder + "/diagnostics_child", fs::perms::owner_all);
}

ChildFolder::~ChildFolder() = default;

void ChildFolder::Write(const std::string& name, const std::string& content) const {
  zup_test::WriteWholeFile(folder + "/" + name, content);
}

std::string ChildFolder::Read(const std::string& name) const {
  return zup_test::ReadWholeFile(folder + "/" + name);
}

bool ChildFolder::Exists(const std::string& name) const { return fs::exists(folder + "/" + name); }

ChildRun ChildFolder::Run(const std::string& arguments) const {
  return RunScript("\"$CHILD\" " + arguments);
}

ChildRun ChildFolder::RunScript(const std::string& script) const {
  std::string command = "cd '" + folder + "' && CHILD=./diagnostics_child && { " + script +
                        "; } >child.out 2>child.err";
  int status = std::system(command.c_str());
  ChildRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read("child.out"), Read("child.err")};
  fs::remove(folder + "/child.out");
  fs::remove(folder + "/child.err");
  return run;
}
