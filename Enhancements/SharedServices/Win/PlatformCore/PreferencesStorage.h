// PreferencesStorage.h - a small reader of whole-number values from an INI file.
//
//     TPreferencesStorage<char> storage("/opt/app/Debug.ini");
//     uint32_t level = 0;
//     if (storage.ReadInt("Modules", "ImageProcessing", &level)) { /* key present */ }
//
// Section and key names match without regard to letter case. The file is read key by key,
// never held open; a missing file, section or key reads as absent. The path is copied on
// the heap at construction (std::bad_alloc when that fails).
#pragma once

#include "SharedServices/Platform/Platform.h"

#include <cstdint>
#include <cstring>

// The character-type-specific primitives of the storage.
template <class Char>
struct PreferencesStorageTraits;

template <>
struct PreferencesStorageTraits<char> {
  static size_t StringLength(const char* text) { return std::strlen(text); }
  static void StringCopy(char* destination, const char* source) {
    std::strcpy(destination, source);
  }
  // The whole number under [section] key=, or fallback when it is absent.
  static uint32_t ReadProfileInt(const char* section, const char* key, uint32_t fallback,
                                 const char* file_name) {
    return platform::ReadIniUInt(file_name, section, key, fallback);
  }
};

template <class Char, class Traits = PreferencesStorageTraits<Char>>
class TPreferencesStorage {
 public:
  // Copies path; a null path gives a storage that reads nothing.
  explicit TPreferencesStorage(const Char* path) : file_name(nullptr) {
    if (path == nullptr) return;
    file_name = new Char[Traits::StringLength(path) + 1];
    Traits::StringCopy(file_name, path);
  }
  virtual ~TPreferencesStorage() { delete[] file_name; }
  TPreferencesStorage(const TPreferencesStorage&) = delete;
  TPreferencesStorage& operator=(const TPreferencesStorage&) = delete;

  // True with *output set when [section] key= is present; false with *output untouched
  // otherwise. A present key whose value does not begin with a number reads as 0.
  bool ReadInt(const Char* section, const Char* key, uint32_t* output) const {
    if (file_name == nullptr || file_name[0] == 0) return false;
    if (section == nullptr || key == nullptr || output == nullptr) return false;
    // The reader only answers a value or the fallback, so an absent key is told apart by
    // two fallbacks: a value equal to the first is read again with the second.
    uint32_t value = Traits::ReadProfileInt(section, key, kAbsentMark, file_name);
    if (value == kAbsentMark) {
      value = Traits::ReadProfileInt(section, key, 0, file_name);
      if (value == 0) return false;
    }
    *output = value;
    return true;
  }

 private:
  static constexpr uint32_t kAbsentMark = 6844;  // 0x1ABC

  Char* file_name;  // heap copy of the INI file's path, owned; null for a null path
};
