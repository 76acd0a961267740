// ChildFolder.h - a temporary folder holding a copy of the diagnostics child program, so a
// test decides what lies beside the executable ("Debug.ini", "ROVero.log") and runs it.
#pragma once

#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestPlatform.h"

struct ChildRun {
  int status;       // exit status of the child
  std::string out;  // standard output
  std::string err;  // the debugger output
};

class ChildFolder {
 public:
  // A new folder under the test's temporary directory, below extra nested folders when
  // depth > 0 (each named with name_length characters).
  explicit ChildFolder(int depth = 0, size_t name_length = 0);
  ~ChildFolder();
  ChildFolder(const ChildFolder&) = delete;
  ChildFolder& operator=(const ChildFolder&) = delete;

  const std::string& Path() const { return folder; }
  // The path of name inside the folder.
  std::string File(const std::string& name) const;
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

  // Runs the child with arguments inside the folder, or the copy of it named program.
  ChildRun Run(const std::vector<std::string>& arguments) const;
  ChildRun RunCopy(const std::string& program, const std::vector<std::string>& arguments) const;
  // A copy of the child named program, beside it.
  void CopyChild(const std::string& program) const;

 private:
  zup_test::TempFolder root{"zup_diagnostics_"};
  std::string folder;  // where the child lies
};
