// FormatCodecs.h - the entries of the format table, one file each, and what they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FormatTable.h"
#include "ImageFormats.h"

// kPngFormat, kJpegFormat, ...: each defined in its format's file.
#define ZUP_DECLARE_FORMAT(Name) extern const ImageFormat k##Name##Format;
ZUP_IMAGE_FORMATS(ZUP_DECLARE_FORMAT)
#undef ZUP_DECLARE_FORMAT

// True when the file starts with the bytes of magic.
bool StartsWith(const uint8_t* bytes, size_t size, const char* magic, size_t magic_size);

// Little- and big-endian numbers at bytes (the caller has checked that they are there).
inline uint32_t Little16(const uint8_t* p) { return p[0] | p[1] << 8; }
inline uint32_t Little32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t Big16(const uint8_t* p) { return p[0] << 8 | p[1]; }
inline uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// An encoder's bytes into memory.
class MemorySink : public ByteSink {
 public:
  explicit MemorySink(EncodedBytes* out) : out_(out) {}
  bool Write(const void* data, size_t size, ImageFailure* failure) override;
  bool CanSeek() const override { return true; }
  bool Seek(uint64_t offset, ImageFailure* failure) override;

 private:
  EncodedBytes* out_;
};

// A file in memory for a row reader.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  long Read(void* buffer, size_t room, ImageFailure* failure) override;
  bool Size(uint64_t* size) override;
  bool Seek(uint64_t offset, ImageFailure* failure) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Encodes picture with a row writer: the whole-image encoder of a format that writes rows.
// With keeps_alpha, a picture's opacity goes to the writer in its rows (RowShape::alpha).
bool EncodeByRows(OpenRowWriter open, const Picture& picture, const SaveOptions& options,
                  EncodedBytes* out, ImageFailure* failure, bool keeps_alpha = false);

// Row y of a picture with opacity as each pixel's channels then its opacity, into out
// (width x (channels + 1) bytes).
void InterleaveAlpha(const Picture& picture, uint32_t y, uint8_t* out);

// True when a streamed image of that size can be handed on row by row: it has pixels and a
// row fits in memory. No limit on its height.
bool CheckRowShape(uint64_t width, uint64_t height, uint32_t channels, ImageFailure* failure);
// Whether a row reader may hold rows of width pixels of pixel_bytes each: up to the picture
// limit (PictureByteLimit), so that a short file that claims wide rows costs no memory; false
// with the reason otherwise.
bool CheckRowBytes(uint64_t width, uint64_t pixel_bytes, ImageFailure* failure);

// Reads exactly size bytes from source; false at a failure or the end of the file ("the file
// is truncated", after the format's name prefix).
bool ReadExactly(ByteSource* source, void* buffer, size_t size, const char* prefix,
                 ImageFailure* failure);

// Writers of the same numbers; false when out has no memory.
bool PutLittle16(EncodedBytes* out, uint32_t value);
bool PutLittle32(EncodedBytes* out, uint32_t value);

// A 16-bit sample as 8 bits, rounded to nearest.
inline uint8_t EightBits(uint32_t sample16) { return static_cast<uint8_t>((sample16 + 128) / 257); }

// The rows of picture as colour: grey rows are widened, colour rows are used as they are.
// For writers whose format holds no grey. Row gives a pointer valid until the next call.
class ColourRows {
 public:
  explicit ColourRows(const Picture& picture) : picture_(picture) {}
  ~ColourRows();
  // Null when there is no memory for the widened row.
  const uint8_t* Row(uint32_t y);

 private:
  const Picture& picture_;
  uint8_t* widened_ = nullptr;
};

// Turns a decoded picture by its orientation, its EXIF value or a TIFF's tag (the same
// eight values: 1 as stored, to 8; others leave it as it is). Its metadata goes with it.
bool ApplyOrientation(int orientation, Picture* picture, ImageFailure* failure);
