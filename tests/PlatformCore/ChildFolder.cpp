// ChildFolder.cpp - temporary folders with a copy of the diagnostics child program.
#include "ChildFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

ChildFolder::ChildFolder(int depth, size_t name_length) {
  std::string pattern = fs::temp_directory_path().string() + "/zup_diagnostics_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root = fs::canonical(pattern).string();
  folder = root;
  for (int i = 0; i < depth; ++i) folder += "/" + std::string(name_length, 'd');
  fs::create_directories(folder);
  fs::copy_file(ZUP_DIAGNOSTICS_CHILD, folder + "/diagnostics_child");
  fs::permissions(folder + "/diagnostics_child", fs::perms::owner_all);
}

ChildFolder::~ChildFolder() {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

void ChildFolder::Write(const std::string& name, const std::string& content) const {
  std::ofstream(folder + "/" + name, std::ios::binary) << content;
}

std::string ChildFolder::Read(const std::string& name) const { return ReadWhole(folder + "/" + name); }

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
