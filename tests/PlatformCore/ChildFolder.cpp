// ChildFolder.cpp - temporary folders with a copy of the diagnostics child program.
#include "ChildFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The child's file name as the build made it ("diagnostics_child", with ".exe" on Windows).
const std::string kChild = fs::path(ZUP_DIAGNOSTICS_CHILD).filename().string();
}  // namespace

ChildFolder::ChildFolder(int depth, size_t name_length) {
  fs::path path = root.Path();
  // Each level adds a separator and name_length characters, so ChildFolder(3, 100) adds 3 * 101 =
  // 303 to the path; a depth of 0 leaves the root itself.
  for (int i = 0; i < depth; ++i) path /= std::string(name_length, 'd');
  folder = path.string();
  fs::create_directories(folder);
  CopyChild(kChild);
}

ChildFolder::~ChildFolder() = default;

std::string ChildFolder::File(const std::string& name) const {
  return (fs::path(folder) / name).string();
}

void ChildFolder::CopyChild(const std::string& program) const {
  // Without copy options an existing target is an error and throws, so each name can be copied
  // into a folder once.
  fs::copy_file(ZUP_DIAGNOSTICS_CHILD, File(program));
  fs::permissions(File(program), fs::perms::owner_all);
}

void ChildFolder::Write(const std::string& name, const std::string& content) const {
  zup_test::WriteWholeFile(File(name), content);
}

std::string ChildFolder::Read(const std::string& name) const {
  return zup_test::ReadWholeFile(File(name));
}

// True for a folder of that name as well as for a file.
bool ChildFolder::Exists(const std::string& name) const { return fs::exists(File(name)); }

ChildRun ChildFolder::Run(const std::vector<std::string>& arguments) const {
  return RunCopy(kChild, arguments);
}

ChildRun ChildFolder::RunCopy(const std::string& program,
                              const std::vector<std::string>& arguments) const {
  zup_test::ProgramRun run = zup_test::RunProgram(folder, File(program), arguments);
  // Filled by position, so the order must stay that of ChildRun's fields; the debugger output goes
  // into err.
  return {run.status, run.out, run.debug};
}
