/*
 * Moves whole image files between a path, or the standard streams for "-", and memory, leaving the
 * pixel formats themselves to DecodeImage and EncodeImage. A load gathers all bytes first, closes
 * the file and then decodes; a save encodes first and opens its target afterwards. CheckSavePlace
 * picks the format that SaveImageFile is then given, so it runs before a save. Each step answers
 * false after putting its reason into the caller's ImageFailure.
 */
#include "ImageFileIo.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "HostPlatform.h"

namespace {

// Larger files are refused before they are read to the end: an image within the pixel limit
// has no need of them, and a device that never ends (/dev/zero) must not take all memory.
constexpr uint64_t kMaxFileBytes = kMaxPixelBytes * 2;
constexpr size_t kReadChunk = size_t{1} << 20;

bool IsStandard(const char* path) { return std::strcmp(path, "-") == 0; }

bool ReadAll(host_platform::File file, std::vector<uint8_t>* bytes, ImageFailure* failure) {
  for (;;) {
    // Tested before each read, so bytes can pass the limit by less than one chunk.
    if (bytes->size() >= kMaxFileBytes) {
      return Fail(failure, "the file is larger than %llu MiB",
                  static_cast<unsigned long long>(kMaxFileBytes >> 20));
    }
    size_t old_size = bytes->size();
    bytes->resize(old_size + kReadChunk);
    long got = host_platform::Read(file, bytes->data() + old_size, kReadChunk);
    if (got < 0) return FailWithSystem(failure, host_platform::LastError());
    // A read may bring less than a chunk, so the unfilled tail is cut off before the next one
    // appends. A file of 2.5 MiB can arrive as 1, 1 and 0.5 MiB; the read of 0 bytes after that
    // cuts its whole chunk and ends the loop.
    bytes->resize(old_size + static_cast<size_t>(got));
    if (got == 0) return true;
  }
}

// The first words of the formats that can be written, for a message.
void ListWritable(char* text, size_t room) {
  text[0] = '\0';
  for (const ImageFormat* format : AllFormats()) {
    if (format->encode == nullptr) continue;
    size_t used = std::strlen(text);
    // The length up to the first space, or of all of words if it has none: 3 for "jpg jpeg", so
    // that "%.*s" prints "jpg".
    int word = static_cast<int>(std::strcspn(format->words, " "));
    // snprintf cuts the text to fit and ends it with a null, so used stays below room and room -
    // used never wraps.
    std::snprintf(text + used, room - used, "%s%.*s", used ? ", " : "", word, format->words);
  }
}

}  // namespace

bool LoadImageFile(const char* path, Picture* picture, ImageFailure* failure, bool keep_16_bits) {
  *picture = Picture{};
  host_platform::File file =
      IsStandard(path) ? host_platform::StandardInput() : host_platform::OpenForReading(path);
  if (file == host_platform::kNoFile) return FailWithSystem(failure, host_platform::LastError());
  bool read = false;
  std::vector<uint8_t> bytes;
  // Growing bytes can throw; catching it here lets the file still be closed below.
  try {
    read = ReadAll(file, &bytes, failure);
  } catch (const std::bad_alloc&) {
    Fail(failure, "not enough memory");
  }
  host_platform::Close(file);
  return read && DecodeImage(bytes.data(), bytes.size(), picture, failure, keep_16_bits);
}

bool CheckSavePlace(const char* path, const char* format_name, const ImageFormat** format,
                    ImageFailure* failure) {
  // Said first: the system's words for it ("Access is denied") or a folder's lack of an
  // extension would not.
  if (!IsStandard(path) && host_platform::IsFolder(path)) {
    return Fail(failure, "is a folder, not a file");
  }
  const ImageFormat* chosen = format_name ? FormatNamed(format_name) : FormatOfPath(path);
  if (chosen == nullptr) {
    char known[128];
    ListWritable(known, sizeof known);
    if (format_name) return Fail(failure, "unknown format '%s' (known: %s)", format_name, known);
    if (IsStandard(path)) return Fail(failure, "standard output needs a format (%s)", known);
    return Fail(failure, "unknown file extension (known: %s)", known);
  }
  if (chosen->encode == nullptr)
    return Fail(failure, "%s files can be read but not written", chosen->name);
  // For "-" only the format is checked, which EncodeBitmap relies on.
  if (!IsStandard(path)) {
    uint32_t code = host_platform::CheckSaveTarget(path);
    if (code != 0) return FailWithSystem(failure, code);
  }
  *format = chosen;
  return true;
}

bool SaveImageFile(const Picture& picture, const char* path, const ImageFormat& format,
                   const SaveOptions& options, ImageFailure* failure) {
  EncodedBytes encoded;
  if (!EncodeImage(format, picture, options, &encoded, failure)) return false;
  const std::vector<uint8_t>& bytes = encoded.bytes;
  if (IsStandard(path)) {
    std::fflush(stdout);  // what the script printed before comes first
    if (!host_platform::WriteAll(host_platform::StandardOutput(), bytes.data(), bytes.size())) {
      return FailWithSystem(failure, host_platform::LastError());
    }
    return true;
  }
  host_platform::Save save;
  if (!host_platform::BeginSave(path, &save))
    return FailWithSystem(failure, host_platform::LastError());
  if (!host_platform::WriteAll(save.file, bytes.data(), bytes.size())) {
    // Taken before AbandonSave, whose own system calls could replace the code of the failed write.
    uint32_t code = host_platform::LastError();
    host_platform::AbandonSave(&save);
    return FailWithSystem(failure, code);
  }
  if (!host_platform::FinishSave(&save)) return FailWithSystem(failure, host_platform::LastError());
  return true;
}

bool FailWithSystem(ImageFailure* failure, uint32_t code) {
  host_platform::ErrorText(code, failure->text, sizeof failure->text);
  return false;
}
