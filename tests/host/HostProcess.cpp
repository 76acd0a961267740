// HostProcess.cpp - what the two systems' child processes share.
#include "HostProcess.h"

namespace zup_test {

std::string HostPath() { return ZUP_TEST_HOST_PATH; }

std::string SourcePath(const std::string& relative) {
  return std::string(ZUP_TEST_SOURCE_DIR) + "/" + relative;
}

HostResult RunHost(const std::vector<std::string>& arguments) {
  return HostProcess(arguments).Wait();
}

}  // namespace zup_test
