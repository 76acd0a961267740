// CapturePolicy.h - a printing policy for tests that keeps every text it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CapturePolicy {
  static std::vector<std::string>& Printed() {
    static std::vector<std::string> printed;
    return printed;
  }
  static const char*& LineEnding() {
    static const char* ending = "\r\n";
    return ending;
  }

  void SetLevel(uint32_t level) { active = level != 0; }
  bool IsActive() const { return active; }
  const char* GetLineEnding() const { return LineEnding(); }
  bool Print(const char* text) {
    Printed().push_back(text);
    return true;
  }

  bool active = true;
};
