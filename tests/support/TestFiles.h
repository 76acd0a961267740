// TestFiles.h - a temporary folder of the test's own, and whole files read and written.
//
//   zup_test::TempFolder folder("zup_host_");     // a new folder, removed with its content
//   zup_test::WriteWholeFile(folder.File("in.ini"), "[Modules]\n");
//   std::string text = zup_test::ReadWholeFile(folder.File("out.log"));
#pragma once

#include <string>

namespace zup_test {

class TempFolder {
 public:
  // A new empty folder under the system's temporary directory, its name prefix followed by
  // random characters, so test processes running side by side never share one.
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();  // removes the folder and everything in it
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's full path, symbolic links resolved.
  const std::string& Path() const { return path_; }
  // The path of name inside the folder, joined with the system's own separator.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// The bytes of the file at path; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file at path with content.
void WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace zup_test
