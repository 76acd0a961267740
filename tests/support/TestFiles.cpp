/*
 * Gives a test a folder that lives as long as its object, and reads and writes whole files in
 * binary mode, so line ends pass unchanged.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestPlatform.h"

namespace fs = std::filesystem;

namespace zup_test {

TempFolder::TempFolder(const std::string& prefix) : path_(MakeTempFolder(prefix)) {
  if (path_.empty()) ADD_FAILURE() << "cannot create a temporary folder " << prefix << "...";
}

std::string TempFolder::File(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The overload with an error code reports failure without throwing, which would end the program
  // inside a destructor.
  fs::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace zup_test
