/*
 * Finds a format in one table, by content, name or path, and wraps its decoder and encoder in the
 * steps common to all formats. DecodeImage goes from FormatOfContent through the entry's decode to
 * SettlePicture and then, unless 16 bits are kept, to 8-bit samples. EncodeImage settles the
 * depth, hands the encoder a picture of that depth and keeps the bytes only on success. An encoder
 * built on a row writer goes through EncodeByRows, whose MemorySink writes into the caller's
 * EncodedBytes at its shared position.
 */
#include "ImageFormats.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ExifBlock.h"
#include "FormatCodecs.h"
#include "SampleDepth.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/TextCase.h"

namespace {

// Png becomes &kPngFormat, so a name added to the list needs an entry of that name to link.
#define ZUP_FORMAT_ADDRESS(Name) &k##Name##Format,
const ImageFormat* const kFormats[] = {ZUP_IMAGE_FORMATS(ZUP_FORMAT_ADDRESS)};
#undef ZUP_FORMAT_ADDRESS

// True when name is one of the space-separated words.
bool HasWord(const char* words, const char* name) {
  // With "jpg jpeg jpe" the first turn compares 3 characters, then steps over them and the space
  // to "jpeg".
  while (*words != '\0') {
    size_t length = std::strcspn(words, " ");
    if (text::SameIgnoringCase(words, length, name)) return true;
    words += length;
    words += std::strspn(words, " ");
  }
  return false;
}

}  // namespace

// Overwrites what lies at position and grows the file only past its end: in a file of 10 bytes, 3
// bytes written at 4 leave the size at 10 and position at 7. If position was moved past the end,
// resize fills the gap with zeros.
bool EncodedBytes::Write(const void* data, size_t size) {
  size_t end = 0;
  if (!sizes::Add(position, size, &end)) return false;
  try {
    if (end > bytes.size()) bytes.resize(end);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // memcpy may not be given a null pointer even for no bytes, which an empty vector or an empty
  // write can bring.
  if (size > 0) std::memcpy(bytes.data() + position, data, size);
  position += size;
  return true;
}

// The size is compared first, so that a file shorter than the signature is not read past its end.
bool StartsWith(const uint8_t* bytes, size_t size, const char* magic, size_t magic_size) {
  return size >= magic_size && std::memcmp(bytes, magic, magic_size) == 0;
}

// Shifts put the low byte first whatever the host's byte order: 0x1234 is written as 34 12. Bits
// above the 16th are dropped.
bool PutLittle16(EncodedBytes* out, uint32_t value) {
  uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return out->Write(bytes, sizeof bytes);
}

bool PutLittle32(EncodedBytes* out, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return out->Write(bytes, sizeof bytes);
}

ColourRows::~ColourRows() { std::free(widened_); }

// A colour row is the picture's own memory; a grey one is widened into a buffer that the next call
// overwrites, 200 becoming 200 200 200. Widening takes one byte a sample, so a grey picture must
// have 8 bits. Null means no memory for the buffer.
const uint8_t* ColourRows::Row(uint32_t y) {
  const uint8_t* row = picture_.Row(y);
  if (picture_.channels == 3) return row;
  if (widened_ == nullptr) widened_ = static_cast<uint8_t*>(std::malloc(size_t{picture_.width} * 3));
  if (widened_ == nullptr) return nullptr;
  for (uint32_t x = 0; x < picture_.width; ++x) std::memset(widened_ + size_t{x} * 3, row[x], 3);
  return widened_;
}

namespace {

// The EXIF of a decoded image without a JPEG segment's header, dropped when it is no TIFF
// structure, which is of no use to any reader; answers the orientation it gives (1 without).
int TakeExifOrientation(ImageMetadata* metadata) {
  std::string& exif = metadata->exif;
  exif.erase(0, ExifHeaderSize(reinterpret_cast<const uint8_t*>(exif.data()), exif.size()));
  // Taken after the erase, which moves the string's bytes.
  const auto* block = reinterpret_cast<const uint8_t*>(exif.data());
  if (!IsExifBlock(block, exif.size())) {
    exif.clear();
    return 1;
  }
  return ExifOrientation(block, exif.size());
}

// A decoded picture as it goes on: upright by its EXIF orientation whatever the format, and
// the EXIF saying so.
bool SettlePicture(Picture* picture, ImageFailure* failure) {
  if (!ApplyOrientation(TakeExifOrientation(&picture->metadata), picture, failure)) return false;
  if (!picture->metadata.exif.empty()) SettleExif(&picture->metadata.exif);
  return true;
}

}  // namespace

bool MemorySink::Write(const void* data, size_t size, ImageFailure* failure) {
  return out_->Write(data, size) || Fail(failure, "not enough memory");
}

bool MemorySink::Seek(uint64_t offset, ImageFailure* failure) {
  if (offset > SIZE_MAX) return Fail(failure, "not enough memory");
  // Only the position moves; the file grows at the next write.
  out_->position = static_cast<size_t>(offset);
  return true;
}

long MemorySource::Read(void* buffer, size_t room, ImageFailure*) {
  // The test of position_ keeps the unsigned subtraction from wrapping; 0 bytes tell the caller
  // that the data has ended.
  const size_t taken = position_ < size_ ? std::min(room, size_ - position_) : 0;
  if (taken > 0) std::memcpy(buffer, data_ + position_, taken);
  position_ += taken;
  return static_cast<long>(taken);
}

bool MemorySource::Size(uint64_t* size) {
  *size = size_;
  return true;
}

bool MemorySource::Seek(uint64_t offset, ImageFailure*) {
  // The minimum is taken in 64 bits, before the cast could cut a large offset short; past the end,
  // the next read gives 0.
  position_ = static_cast<size_t>(std::min<uint64_t>(offset, size_));
  return true;
}

bool SettleRowMetadata(ImageMetadata* metadata) {
  const int orientation = TakeExifOrientation(metadata);
  // Orientations 2 to 8 mirror or turn the picture, which rows handed on in file order cannot do.
  if (orientation >= 2 && orientation <= 8) return false;
  if (!metadata->exif.empty()) SettleExif(&metadata->exif);
  return true;
}

// For 8-bit samples and a picture that has an opacity plane; out takes width * (channels + 1)
// bytes. A pixel 10 20 30 with opacity 255 becomes 10 20 30 255.
void InterleaveAlpha(const Picture& picture, uint32_t y, uint8_t* out) {
  const uint32_t channels = picture.channels;
  const uint8_t* row = picture.Row(y);
  const uint8_t* opacity = picture.AlphaRow(y);
  for (uint32_t x = 0; x < picture.width; ++x, out += channels + 1) {
    std::memcpy(out, row + size_t{x} * channels, channels);
    out[channels] = opacity[x];
  }
}

bool EncodeByRows(OpenRowWriter open, const Picture& picture, const SaveOptions& options,
                  EncodedBytes* out, ImageFailure* failure, bool keeps_alpha) {
  MemorySink sink(out);
  // Declared after sink and so destroyed before it, since a writer may keep the sink's address.
  std::unique_ptr<RowWriter> writer;
  const bool alpha = keeps_alpha && picture.alpha != nullptr;
  RowShape shape{picture.width, picture.height, picture.channels, alpha};
  shape.bits = picture.bits;
  if (!open(shape, picture.metadata, options, &sink, &writer, failure)) return false;
  std::unique_ptr<uint8_t[]> interleaved;
  if (alpha) {
    // One row, reused for them all: 100 colour pixels with alpha at 16 bits take 100 * 4 * 2 = 800
    // bytes.
    interleaved.reset(new (std::nothrow) uint8_t[size_t{picture.width} * (picture.channels + 1) *
                                                 (picture.bits / 8)]);
    if (interleaved == nullptr) return Fail(failure, "not enough memory");
  }
  for (uint32_t y = 0; y < picture.height; ++y) {
    if (alpha && picture.bits == 16) {
      InterleaveAlpha16(picture.Row(y), picture.AlphaRow(y), picture.channels, picture.width,
                        interleaved.get());
    } else if (alpha) {
      InterleaveAlpha(picture, y, interleaved.get());
    }
    if (!writer->WriteRow(alpha ? interleaved.get() : picture.Row(y), failure)) return false;
  }
  // Needed for a complete file: JPEG's writer, for one, puts out its last partial chunk here.
  return writer->Finish(failure);
}

// A source may give fewer bytes than asked, so this reads on until size is met; 0 before then is a
// truncated file. A negative answer comes with the source's own reason in failure.
bool ReadExactly(ByteSource* source, void* buffer, size_t size, const char* prefix,
                 ImageFailure* failure) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const long got = source->Read(bytes, size, failure);
    if (got < 0) return false;
    if (got == 0) return Fail(failure, "%sthe file is truncated", prefix);
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool CheckRowBytes(uint64_t width, uint64_t pixel_bytes, ImageFailure* failure) {
  const uint64_t limit = PictureByteLimit();
  // Dividing the limit avoids a product that could overflow. With a limit of 100 bytes and 3 a
  // pixel, 33 pixels pass and 34 do not.
  if (pixel_bytes == 0 || width <= limit / pixel_bytes) return true;
  return Fail(failure, "image too large (rows of %llu pixels; a row may take %llu MiB)",
              static_cast<unsigned long long>(width), static_cast<unsigned long long>(limit >> 20));
}

// The width is bounded before it is multiplied, so width * channels cannot wrap in 64 bits. The
// quarter of size_t leaves a 32-bit host room for 4 bytes a sample.
bool CheckRowShape(uint64_t width, uint64_t height, uint32_t channels, ImageFailure* failure) {
  if (width == 0 || height == 0) return Fail(failure, "the image has no pixels");
  // Rows of up to 2^31 - 1 pixels, as PNG and TIFF hold them, whose bytes the engine's
  // 32-bit stride can walk.
  if (width > 0x7fffffff || height > 0xffffffff || width * channels > 0xfffffff0u ||
      width * channels > std::numeric_limits<size_t>::max() / 4) {
    return Fail(failure, "image too large (%llu x %llu pixels)",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
  }
  return CheckRowBytes(width, channels, failure);
}

const ImageFormat* FormatOfContent(const uint8_t* prefix, size_t size) {
  for (const ImageFormat* format : kFormats) {
    // Written-only entries have no recognise; the first match wins, so the table's order matters.
    if (format->recognise != nullptr && format->recognise(prefix, size)) return format;
  }
  return nullptr;
}

// The picture is overwritten without being released, so it must own no pixels on entry.
bool DecodeImage(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure,
                 bool keep_16_bits) {
  *picture = Picture{};
  if (size == 0) return Fail(failure, "the file is empty");
  const ImageFormat* format = FormatOfContent(bytes, size);
  if (format == nullptr) return Fail(failure, "unknown image format");
  bool decoded = false;
  try {
    decoded = format->decode(bytes, size, picture, failure);
  } catch (const std::bad_alloc&) {
    Fail(failure, "not enough memory");
  }
  if (decoded && SettlePicture(picture, failure) &&
      (keep_16_bits || ChangeSampleBits(picture, 8, failure))) {
    return true;
  }
  // A decoder may fail with its pixels already allocated, as GIF's does on a bad frame, and leaves
  // freeing them to this line.
  ReleasePicture(picture);
  return false;
}

uint32_t WrittenBits(const ImageFormat& format, uint32_t picture_bits, const SaveOptions& options,
                     ImageFailure* failure) {
  if (options.bits == 16 && !format.holds_16_bits) {
    Fail(failure, "%s files hold 8-bit samples only", format.name);
    return 0;
  }
  // An explicit depth wins. With 0, a 16-bit picture stays at 16 in a format that holds it and
  // goes to 8 in JPEG.
  if (options.bits != 0) return static_cast<uint32_t>(options.bits);
  return format.holds_16_bits ? picture_bits : 8;
}

bool EncodeImage(const ImageFormat& format, const Picture& picture, const SaveOptions& options,
                 EncodedBytes* out, ImageFailure* failure) {
  *out = EncodedBytes{};
  if (format.encode == nullptr) return Fail(failure, "%s files can be read but not written", format.name);
  const uint32_t bits = WrittenBits(format, picture.bits, options, failure);
  if (bits == 0) return false;
  // What the encoder is given: the picture's pixels and opacity, without the metadata for a
  // save that strips it, and the pixels copied at the depth written where that is not theirs.
  Picture view;
  // The view borrows the picture's memory and is never released; only changed owns pixels of its
  // own.
  view.width = picture.width, view.height = picture.height, view.channels = picture.channels;
  view.bits = picture.bits, view.stride = picture.stride, view.pixels = picture.pixels;
  view.alpha = picture.alpha, view.alpha_stride = picture.alpha_stride;
  Picture changed;
  if (bits != picture.bits) {
    if (!CopyAtBits(picture, bits, &changed, failure)) return false;
    view.bits = bits, view.stride = changed.stride, view.pixels = changed.pixels;
  }
  bool encoded = false;
  try {
    // Null pixels in changed mean that the depth was kept, so the picture itself can go to the
    // encoder without copying its metadata.
    const bool as_it_is = !options.strip && changed.pixels == nullptr;
    // Inside the try because copying these strings can throw for lack of memory.
    if (!options.strip && !as_it_is) view.metadata = picture.metadata;
    encoded = format.encode(as_it_is ? picture : view, options, out, failure);
  } catch (const std::bad_alloc&) {
    Fail(failure, "not enough memory");
  }
  ReleasePicture(&changed);
  if (!encoded) *out = EncodedBytes{};
  return encoded;
}

FormatList AllFormats() { return {kFormats, kFormats + sizeof kFormats / sizeof kFormats[0]}; }

const ImageFormat* FormatNamed(const char* name) {
  if (name[0] == '.') ++name;
  for (const ImageFormat* format : kFormats) {
    if (HasWord(format->words, name)) return format;
  }
  return nullptr;
}

const ImageFormat* FormatOfPath(const char* path) {
  const char* dot = std::strrchr(path, '.');
  // A separator after the last dot means that the dot belongs to a directory: "a.b/file" has no
  // extension.
  if (dot == nullptr || std::strpbrk(dot, "/\\") != nullptr) return nullptr;
  return FormatNamed(dot + 1);
}
