// TGA, read and written here: colour-mapped, true-colour and grey, plain or run-length
// encoded, in any corner order. Written plain, top row first, as 24-bit colour or 8-bit grey.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "FormatCodecs.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

// Turns TGA bytes into a Picture and a Picture into TGA bytes. ReadLayout reads the 18-byte header
// into a TgaLayout and finds where the pixels start; DecodeTga then walks the pixels in file
// order, unpacks runs, works out where each one belongs and has ConvertPixel write it there.
// ReadLayout checks neither the header's length nor its type and depth, so the bytes must already
// satisfy RecogniseTga. EncodeTga goes the other way, row by row into the output.
constexpr size_t kHeader = 18;
constexpr uint32_t kMaxSide = 65535;
// Bits of the descriptor byte. With neither set, the first stored pixel is the bottom left one.
constexpr uint8_t kTopFirst = 0x20, kRightFirst = 0x10;

// kRunLength is a bit added to one of the other values: 10 is run-length encoded true colour.
enum TgaType : uint8_t { kMapped = 1, kTrueColour = 2, kGrey = 3, kRunLength = 8 };

struct TgaLayout {
  uint32_t width, height;
  uint8_t type;  // without the run-length bit
  bool run_length;
  uint32_t pixel_bytes;  // stored bytes per pixel (or per index)
  uint32_t depth;        // stored bits per pixel
  const uint8_t* map;    // colour map of a mapped image
  uint32_t map_first, map_entries, map_bytes;
  uint8_t descriptor;
};

bool DepthFits(uint8_t type, uint32_t depth) {
  if (type == kMapped) return depth == 8 || depth == 16;
  if (type == kGrey) return depth == 8 || depth == 16;  // 16: grey and alpha
  return depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

// There is no signature at the start to look for, so the header fields are tested against each
// other instead.
bool RecogniseTga(const uint8_t* b, size_t size) {
  if (size < kHeader || b[1] > 1) return false;
  uint8_t type = b[2] & ~kRunLength;
  // Only 1 to 3 and 9 to 11 pass; 0 and 8 are caught by the lower bound.
  if ((b[2] & ~(kRunLength | 3)) != 0 || type < kMapped || type > kGrey) return false;
  if ((type == kMapped) != (b[1] == 1) || (b[17] & 0xc0) != 0) return false;
  return Little16(b + 12) > 0 && Little16(b + 14) > 0 && DepthFits(type, b[16]);
}

// Red, green, blue of a 15- or 16-bit true-colour value (1-5-5-5, little-endian).
void FiveBits(uint32_t value, uint8_t* out) {
  for (int c = 0; c < 3; ++c) {
    uint32_t v = (value >> (10 - 5 * c)) & 31;
    // Adding 15, half of 31 rounded down, rounds to nearest: 16 gives 4095 / 31 = 132, and 31
    // gives 255.
    out[c] = static_cast<uint8_t>((v * 255 + 15) / 31);
  }
}

void TrueColour(const uint8_t* p, uint32_t bytes, uint8_t* out) {
  if (bytes == 2) {
    FiveBits(Little16(p), out);
    return;
  }
  // Colour is stored blue first. The fourth byte of a 32-bit pixel is ignored.
  out[0] = p[2], out[1] = p[1], out[2] = p[0];
}

// The alpha of a stored colour of bytes (a pixel or a map entry): the fourth byte of 32
// bits, the top bit of 16, the second byte of 16-bit grey.
uint8_t AlphaOf(const uint8_t* p, uint32_t bytes, bool grey) {
  if (bytes == 4 || grey) return p[bytes - 1];
  return (Little16(p) & 0x8000) ? 255 : 0;
}

// Whether the pixels carry alpha: the header gives them attribute bits, and the stored
// colours have room for them.
bool HasAlpha(const TgaLayout& t) {
  uint32_t bytes = t.type == kMapped ? t.map_bytes : t.pixel_bytes;
  return (t.descriptor & 0x0f) != 0 && (bytes == 4 || bytes == 2);
}

// One stored pixel as the picture's grey or red, green, blue, and its opacity when the
// picture has it.
void ConvertPixel(const TgaLayout& t, const uint8_t* p, uint8_t* out, uint8_t* opacity) {
  if (t.type == kGrey) {
    out[0] = p[0];
    if (opacity != nullptr) *opacity = AlphaOf(p, t.pixel_bytes, true);
    return;
  }
  if (t.type == kTrueColour) {
    TrueColour(p, t.pixel_bytes, out);
    if (opacity != nullptr) *opacity = AlphaOf(p, t.pixel_bytes, false);
    return;
  }
  uint32_t index = t.pixel_bytes == 2 ? Little16(p) : p[0];
  if (index < t.map_first || index - t.map_first >= t.map_entries) {
    std::memset(out, 0, 3);  // an index outside the map reads as opaque black
    if (opacity != nullptr) *opacity = 255;
    return;
  }
  const uint8_t* entry = t.map + size_t{index - t.map_first} * t.map_bytes;
  TrueColour(entry, t.map_bytes, out);
  if (opacity != nullptr) *opacity = AlphaOf(entry, t.map_bytes, false);
}

bool ReadLayout(const uint8_t* b, size_t size, TgaLayout* t, size_t* position,
                ImageFailure* failure) {
  t->width = Little16(b + 12);
  t->height = Little16(b + 14);
  t->type = b[2] & ~kRunLength;
  t->run_length = (b[2] & kRunLength) != 0;
  t->depth = b[16];
  t->pixel_bytes = (t->depth + 7) / 8;
  t->descriptor = b[17];
  t->map = nullptr;
  t->map_first = Little16(b + 3);
  t->map_entries = Little16(b + 5);
  t->map_bytes = (b[7] + 7u) / 8;
  *position = kHeader + b[0];
  if (b[1] == 1) {
    if (t->type == kMapped && b[7] != 15 && b[7] != 16 && b[7] != 24 && b[7] != 32) {
      return Fail(failure, "TGA: %u-bit colour map entries are not supported", b[7]);
    }
    size_t map_size = size_t{t->map_entries} * t->map_bytes;
    if (*position > size || size - *position < map_size)
      return Fail(failure, "TGA: the file is truncated");
    t->map = b + *position;
    *position += map_size;
  }
  if (*position > size) return Fail(failure, "TGA: the file is truncated");
  return true;
}

bool DecodeTga(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  TgaLayout t;
  size_t position = 0;
  if (!ReadLayout(bytes, size, &t, &position, failure)) return false;
  uint32_t channels = t.type == kGrey ? 1 : 3;
  if (!AllocatePicture(t.width, t.height, channels, picture, failure) ||
      (HasAlpha(t) && !AllocateAlpha(picture, failure))) {
    return false;
  }
  uint64_t count = uint64_t{t.width} * t.height;
  uint32_t left_in_packet = 0;
  bool repeat = false;
  const uint8_t* pixel = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    if (!t.run_length || left_in_packet == 0) {
      if (t.run_length) {
        if (position >= size) return Fail(failure, "TGA: the file is truncated");
        uint8_t packet = bytes[position++];
        repeat = (packet & 0x80) != 0;
        left_in_packet = (packet & 0x7f) + 1u;
      }
      pixel = nullptr;
    }
    if (pixel == nullptr || !repeat) {
      if (size - position < t.pixel_bytes) return Fail(failure, "TGA: the file is truncated");
      pixel = bytes + position;
      position += t.pixel_bytes;
    }
    if (t.run_length) --left_in_packet;
    uint32_t row = static_cast<uint32_t>(i / t.width), column = static_cast<uint32_t>(i % t.width);
    uint32_t y = (t.descriptor & kTopFirst) ? row : t.height - 1 - row;
    uint32_t x = (t.descriptor & kRightFirst) ? t.width - 1 - column : column;
    uint8_t* opacity = picture->alpha != nullptr ? picture->AlphaRow(y) + x : nullptr;
    ConvertPixel(t, pixel, picture->Row(y) + size_t{x} * channels, opacity);
  }
  return true;
}

// Rows into a plain TGA, top row first: 24-bit colour or 8-bit grey, or with opacity 32-bit
// colour or 16-bit grey, whose rows then carry it after each pixel.
class TgaRowWriter : public RowWriter {
 public:
  TgaRowWriter(const RowShape& shape, ByteSink* sink) : shape_(shape), sink_(sink) {}

  bool Start(ImageFailure* failure) {
    if (shape_.width > kMaxSide || shape_.height > kMaxSide) {
      return Fail(failure, "TGA holds at most %u x %u pixels", kMaxSide, kMaxSide);
    }
    const bool grey = shape_.channels == 1;
    pixel_bytes_ = shape_.channels + (shape_.alpha ? 1 : 0);
    uint8_t header[kHeader] = {};
    header[2] = grey ? kGrey : kTrueColour;
    header[12] = static_cast<uint8_t>(shape_.width),
    header[13] = static_cast<uint8_t>(shape_.width >> 8);
    header[14] = static_cast<uint8_t>(shape_.height),
    header[15] = static_cast<uint8_t>(shape_.height >> 8);
    header[16] = static_cast<uint8_t>(pixel_bytes_ * 8);
    header[17] = kTopFirst | (shape_.alpha ? 8 : 0);
    row_.reset(new (std::nothrow) uint8_t[size_t{shape_.width} * pixel_bytes_]);
    if (row_ == nullptr) return Fail(failure, "not enough memory");
    return sink_->Write(header, kHeader, failure);
  }

  bool WriteRow(const uint8_t* row, ImageFailure* failure) override {
    const size_t used = size_t{shape_.width} * pixel_bytes_;
    std::memcpy(row_.get(), row, used);
    for (uint32_t x = 0; shape_.channels == 3 && x < shape_.width; ++x) {
      std::swap(row_[pixel_bytes_ * x], row_[pixel_bytes_ * x + 2]);
    }
    return sink_->Write(row_.get(), used, failure);
  }

  // The footer of the format's second edition, without extension or developer areas.
  bool Finish(ImageFailure* failure) override {
    static const char kFooter[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    return sink_->Write(kFooter, sizeof kFooter, failure);
  }

 private:
  RowShape shape_;
  ByteSink* sink_;
  uint32_t pixel_bytes_ = 0;
  std::unique_ptr<uint8_t[]> row_;
};

bool OpenTgaWriter(const RowShape& shape, const ImageMetadata&, const SaveOptions&, ByteSink* sink,
                   std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  auto* tga = new (std::nothrow) TgaRowWriter(shape, sink);
  writer->reset(tga);
  return (tga != nullptr || Fail(failure, "not enough memory")) && tga->Start(failure);
}

bool EncodeTga(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
               ImageFailure* failure) {
  return EncodeByRows(OpenTgaWriter, picture, options, out, failure, true);
}

// A TGA stored top row first, plain or run-length encoded, row by row; one stored bottom
// row first, plain, from its end a block of rows at a time. With opacity, or run-length
// encoded bottom row first, it needs the whole image.
class TgaRowReader : public RowReader {
 public:
  explicit TgaRowReader(ByteSource* source) : source_(source) {}

  bool Open(ImageFailure* failure) {
    // The header, the image's ID and the colour map, which ReadLayout finds in memory.
    head_.resize(kHeader);
    if (!ReadExactly(source_, head_.data(), kHeader, "TGA: ", failure)) return false;
    const size_t id = head_[0];
    const size_t map = head_[1] == 1 ? size_t{Little16(&head_[5])} * ((head_[7] + 7u) / 8) : 0;
    head_.resize(kHeader + id + map);
    if (!ReadExactly(source_, head_.data() + kHeader, id + map, "TGA: ", failure)) return false;
    size_t position = 0;
    if (!ReadLayout(head_.data(), head_.size(), &t_, &position, failure)) return false;
    // Rows handed on carry no opacity: an image with alpha is taken whole, which keeps it.
    if (HasAlpha(t_)) return Fail(failure, "%s", kNeedsWholeImage);
    shape_ = RowShape{t_.width, t_.height, t_.type == kGrey ? 1u : 3u};
    if (!CheckRowShape(shape_.width, shape_.height, shape_.channels, failure)) return false;
    return (t_.descriptor & kTopFirst) != 0 || OpenFromEnd(failure);
  }

  bool ReadRow(uint8_t* row, ImageFailure* failure) override {
    if (!block_.empty()) return ReadRowFromEnd(row, failure);
    for (uint32_t column = 0; column < t_.width; ++column) {
      if (!t_.run_length || left_in_packet_ == 0) {
        if (t_.run_length) {
          uint8_t packet = 0;
          if (!ReadExactly(source_, &packet, 1, "TGA: ", failure)) return false;
          repeat_ = (packet & 0x80) != 0;
          left_in_packet_ = (packet & 0x7f) + 1u;
        }
        have_pixel_ = false;
      }
      if (!have_pixel_ || !repeat_) {
        if (!ReadExactly(source_, pixel_, t_.pixel_bytes, "TGA: ", failure)) return false;
        have_pixel_ = true;
      }
      if (t_.run_length) --left_in_packet_;
      const uint32_t x = (t_.descriptor & kRightFirst) ? t_.width - 1 - column : column;
      ConvertPixel(t_, pixel_, row + size_t{x} * shape_.channels, nullptr);
    }
    return true;
  }

 private:
  // Plain rows stored bottom row first are read a block at a time from the file's end; a
  // run-length encoded image, or a source that cannot seek, is taken whole.
  bool OpenFromEnd(ImageFailure* failure) {
    uint64_t size = 0;
    if (t_.run_length || !source_->Size(&size)) return Fail(failure, "%s", kNeedsWholeImage);
    row_bytes_ = size_t{t_.width} * t_.pixel_bytes;
    if (size < head_.size() || (size - head_.size()) / row_bytes_ < t_.height) {
      return Fail(failure, "TGA: the file is truncated");
    }
    block_rows_ =
        static_cast<uint32_t>(std::clamp<size_t>(kRowBlockBytes / row_bytes_, 1, t_.height));
    try {
      block_.resize(size_t{block_rows_} * row_bytes_);
    } catch (const std::bad_alloc&) {
      return Fail(failure, "not enough memory");
    }
    return true;
  }

  bool ReadRowFromEnd(uint8_t* row, ImageFailure* failure) {
    assert(y_ < t_.height);
    const uint32_t stored = t_.height - 1 - y_;  // rows in the order the file keeps them
    if (y_ == 0 || stored < first_) {
      // The block that ends with the stored row: the rows that come after it here.
      first_ = stored + 1 - std::min(stored + 1, block_rows_);
      if (!source_->Seek(head_.size() + uint64_t{first_} * row_bytes_, failure) ||
          !ReadExactly(source_, block_.data(), size_t{stored + 1 - first_} * row_bytes_,
                       "TGA: ", failure)) {
        return false;
      }
    }
    const uint8_t* in = block_.data() + size_t{stored - first_} * row_bytes_;
    for (uint32_t column = 0; column < t_.width; ++column) {
      const uint32_t x = (t_.descriptor & kRightFirst) ? t_.width - 1 - column : column;
      ConvertPixel(t_, in + size_t{column} * t_.pixel_bytes, row + size_t{x} * shape_.channels,
                   nullptr);
    }
    ++y_;
    return true;
  }

  static constexpr size_t kRowBlockBytes = size_t{1} << 20;  // stored bytes read at a time
  ByteSource* source_;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> block_;  // stored rows from first_, up to the last block's end
  size_t row_bytes_ = 0;
  uint32_t block_rows_ = 0, first_ = 0, y_ = 0;
  TgaLayout t_{};
  uint32_t left_in_packet_ = 0;
  bool repeat_ = false, have_pixel_ = false;
  uint8_t pixel_[4] = {};
};

bool OpenTgaReader(ByteSource* source, std::unique_ptr<RowReader>* reader, ImageFailure* failure) {
  auto* tga = new (std::nothrow) TgaRowReader(source);
  reader->reset(tga);
  return (tga != nullptr || Fail(failure, "not enough memory")) && tga->Open(failure);
}

}  // namespace

const ImageFormat kTgaFormat = {"TGA",     "tga", RecogniseTga,  DecodeTga,
                                EncodeTga, true,  OpenTgaReader, OpenTgaWriter};
