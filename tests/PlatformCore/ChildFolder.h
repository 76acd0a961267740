// ChildFolder.h - a temporary folder holding a copy of the diagnostics child program, so a
// test decides what lies beside the executable ("Debug.ini", "ROVero.log") and runs it.
#pragma once

#include <string>

#include "TestFiles.h"

struct ChildRun {
  int status;       // exit status of the shell command
  std::string out;  // standard output
  std::string err;  // standard error: the debugger output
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
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

  // Runs the child with arguments (shell words) inside the folder.
  ChildRun Run(const std::string& arguments) const;
  // Runs a shell script inside the folder; "$CHILD" names the child program.
  ChildRun RunScript(const std::string& script) const;

 private:
  zup_test::TempFolder root{"zup_diagnostics_"};
  std::string folder;  // where the child lies
};
