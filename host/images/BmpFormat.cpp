// BMP, read and written here: 1, 4 and 8 bits with a colour table (grey when the table is
// all grey), 16 and 32 bits plain or with bit fields (and an alpha mask), 24 bits. Written as
// 24-bit colour or 8-bit grey, or 32-bit colour and alpha, bottom row first as the format
// wants.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "FormatCodecs.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr uint32_t kPlain = 0, kBitFields = 3;

struct BmpLayout {
  uint32_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue and alpha (0: none) for 16 and 32 bits
  const uint8_t* table = nullptr;  // colour table of 1 to 8 bits
  uint32_t table_entries = 0;
  uint32_t entry_bytes = 4;
  size_t pixels = 0;     // offset of the rows in the file
  size_t row_bytes = 0;  // bytes of a stored row, padded to 4
};

// The 18 bytes are the file header and the 4-byte header size after it, which ReadHeader reads
// before it checks any length.
bool RecogniseBmp(const uint8_t* bytes, size_t size) { return size >= 18 && StartsWith(bytes, size, "BM", 2); }

// One channel of a bit-field pixel, scaled to 8 bits.
uint8_t FieldValue(uint32_t pixel, uint32_t mask) {
  // Counting the trailing zeros of 0 is undefined, so an absent channel is answered first.
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t value = (pixel & mask) >> shift, top = mask >> shift;
  int bits = 32 - __builtin_clz(top);
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  // Scales with rounding, so the field's top value becomes 255. For mask 0x03e0 the shift is 5 and
  // top is 31: a value of 16 gives (4080 + 15) / 31 = 132.
  return static_cast<uint8_t>((value * 255 + top / 2) / top);
}

bool ReadHeader(const uint8_t* bytes, size_t size, BmpLayout* layout, ImageFailure* failure) {
  uint32_t header = Little32(bytes + kFileHeader);
  if (header != 12 && header < kInfoHeader) return Fail(failure, "BMP: unknown header size %u", header);
  if (size < kFileHeader + header) return Fail(failure, "BMP: the file is truncated");
  const uint8_t* h = bytes + kFileHeader;
  uint32_t compression = kPlain, used = 0;
  int64_t height = 0;
  if (header == 12) {
    layout->width = Little16(h + 4);
    height = Little16(h + 6);
    layout->bits = Little16(h + 10);
    layout->entry_bytes = 3;
  } else {
    layout->width = Little32(h + 4);
    height = static_cast<int32_t>(Little32(h + 8));
    layout->bits = Little16(h + 14);
    compression = Little32(h + 16);
    used = Little32(h + 32);
  }
  if (static_cast<int32_t>(layout->width) <= 0 || height == 0 || height == INT32_MIN) {
    return Fail(failure, "BMP: bad image size");
  }
  layout->top_down = height < 0;
  layout->height = static_cast<uint32_t>(height < 0 ? -height : height);
  uint32_t b = layout->bits;
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
    return Fail(failure, "BMP: %u bits per pixel are not supported", b);
  }
  if (compression != kPlain && !(compression == kBitFields && (b == 16 || b == 32))) {
    return Fail(failure, "BMP: compression %u is not supported", compression);
  }
  size_t table = kFileHeader + header;
  if (compression == kBitFields) {
    // The masks follow a 40-byte header and sit inside the longer ones.
    size_t at = header == kInfoHeader ? table : kFileHeader + kInfoHeader;
    if (size < at + 12) return Fail(failure, "BMP: the file is truncated");
    for (int c = 0; c < 3; ++c) layout->masks[c] = Little32(bytes + at + 4 * c);
    if (header == kInfoHeader) table += 12;
    // Headers of 56 bytes and more hold an alpha mask after the colour's.
    if (header >= kInfoHeader + 16) layout->masks[3] = Little32(bytes + at + 12);
  } else if (b == 16) {
    layout->masks[0] = 0x7c00, layout->masks[1] = 0x03e0, layout->masks[2] = 0x001f;
  } else if (b == 32) {
    layout->masks[0] = 0xff0000, layout->masks[1] = 0xff00, layout->masks[2] = 0xff;
  }
  // The rows are wherever the file header says, even inside the colour table as some
  // writers put them; only the header itself is never pixels.
  layout->pixels = Little32(bytes + 10);
  if (layout->pixels < table) {
    return Fail(failure, "BMP: the pixel data offset %zu points into the header", layout->pixels);
  }
  if (b <= 8) {
    // The table ends where the rows begin, whatever size the header gives it.
    uint32_t entries = used != 0 && used < (1u << b) ? used : 1u << b;
    size_t end = std::min(size, layout->pixels);
    uint32_t present = static_cast<uint32_t>((end - table) / layout->entry_bytes);
    layout->table = bytes + table;
    layout->table_entries = entries < present ? entries : present;
  }
  uint64_t row_bits = uint64_t{layout->width} * b;
  layout->row_bytes = static_cast<size_t>((row_bits + 31) / 32 * 4);
  return true;
}

// Decides between one channel and three for the whole picture. A table with no entries counts as
// grey, and its pixels then all read as black.
bool GreyTable(const BmpLayout& layout) {
  if (layout.bits > 8) return false;
  for (uint32_t i = 0; i < layout.table_entries; ++i) {
    const uint8_t* e = layout.table + size_t{i} * layout.entry_bytes;
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}

// The stored row's pixel x as grey or red, green, blue, and its opacity into opacity when
// the pixels have an alpha mask.
void ReadPixel(const BmpLayout& layout, const uint8_t* row, uint32_t x, uint32_t channels, uint8_t* out,
               uint8_t* opacity) {
  uint32_t b = layout.bits;
  if (b <= 8) {
    uint32_t per_byte = 8 / b, shift = 8 - b * (x % per_byte + 1);
    uint32_t index = (row[x / per_byte] >> shift) & ((1u << b) - 1);
    uint8_t bgr[3] = {0, 0, 0};  // an index past the table reads as black
    if (index < layout.table_entries) std::memcpy(bgr, layout.table + size_t{index} * layout.entry_bytes, 3);
    if (channels == 1) {
      out[0] = bgr[0];
      return;
    }
    out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
    return;
  }
  if (b == 24) {
    const uint8_t* p = row + size_t{x} * 3;
    out[0] = p[2], out[1] = p[1], out[2] = p[0];
    return;
  }
  uint32_t pixel = b == 16 ? Little16(row + size_t{x} * 2) : Little32(row + size_t{x} * 4);
  for (int c = 0; c < 3; ++c) out[c] = FieldValue(pixel, layout.masks[c]);
  if (opacity != nullptr) *opacity = FieldValue(pixel, layout.masks[3]);
}

// A stored row's pixels into out, channels each, and their opacity into opacity when it is
// given.
void ReadRowPixels(const BmpLayout& layout, const uint8_t* row, uint32_t channels, uint8_t* out,
                   uint8_t* opacity) {
  for (uint32_t x = 0; x < layout.width; ++x) {
    ReadPixel(layout, row, x, channels, out + size_t{x} * channels,
              opacity != nullptr ? opacity + x : nullptr);
  }
}

bool DecodeBmp(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  BmpLayout layout;
  if (!ReadHeader(bytes, size, &layout, failure)) return false;
  uint32_t channels = GreyTable(layout) ? 1 : 3;
  if (!CheckPictureSize(layout.width, layout.height, channels, failure)) return false;
  size_t rows_bytes = 0, end = 0;
  if (!sizes::Multiply<size_t>(layout.row_bytes, layout.height, &rows_bytes) ||
      !sizes::Add(layout.pixels, rows_bytes, &end) || end > size) {
    return Fail(failure, "BMP: the file is truncated (%u rows of %zu bytes from offset %zu, in %zu bytes)",
                layout.height, layout.row_bytes, layout.pixels, size);
  }
  if (!AllocatePicture(layout.width, layout.height, channels, picture, failure) ||
      (layout.masks[3] != 0 && !AllocateAlpha(picture, failure))) {
    return false;
  }
  for (uint32_t r = 0; r < layout.height; ++r) {
    const uint8_t* row = bytes + layout.pixels + r * layout.row_bytes;
    uint32_t y = layout.top_down ? r : layout.height - 1 - r;
    ReadRowPixels(layout, row, channels, picture->Row(y),
                  picture->alpha != nullptr ? picture->AlphaRow(y) : nullptr);
  }
  return true;
}

// The file header and the first 40 bytes of an info header of header_bytes, bottom row
// first at 72 dpi, for a colour table of entries before image_bytes of rows; false without
// memory.
bool PutHeaders(EncodedBytes* out, uint32_t header_bytes, uint32_t entries, uint32_t width,
                uint32_t height, uint32_t bits, uint32_t compression, uint32_t image_bytes) {
  const uint32_t offset = kFileHeader + header_bytes + entries * 4;
  return out->Write("BM", 2) && PutLittle32(out, offset + image_bytes) && PutLittle32(out, 0) &&
         PutLittle32(out, offset) && PutLittle32(out, header_bytes) && PutLittle32(out, width) &&
         PutLittle32(out, height) && PutLittle16(out, 1) && PutLittle16(out, bits) &&
         PutLittle32(out, compression) && PutLittle32(out, image_bytes) && PutLittle32(out, 2835) &&
         PutLittle32(out, 2835) && PutLittle32(out, entries) && PutLittle32(out, 0);
}

// A picture with opacity: 32-bit blue, green, red, alpha with bit fields after a 108-byte
// header (the first that holds an alpha mask), grey widened to colour.
bool EncodeBmpWithAlpha(const Picture& picture, EncodedBytes* out, ImageFailure* failure) {
  constexpr uint32_t kAlphaHeader = 108;
  const uint32_t offset = kFileHeader + kAlphaHeader;
  const uint64_t image_bytes = uint64_t{picture.width} * 4 * picture.height;
  if (image_bytes > 0xffffffffu - offset) return Fail(failure, "BMP: the image is too large for the format");
  const uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  bool ok = PutHeaders(out, kAlphaHeader, 0, picture.width, picture.height, 32, kBitFields,
                       static_cast<uint32_t>(image_bytes));
  for (uint32_t mask : masks) ok = ok && PutLittle32(out, mask);
  ok = ok && PutLittle32(out, 0x73524742);  // "sRGB": no end points or gamma follow
  for (int i = 0; ok && i < 12; ++i) ok = PutLittle32(out, 0);
  ColourRows rows(picture);
  for (uint32_t r = picture.height; ok && r-- > 0;) {
    const uint8_t* rgb = rows.Row(r);
    const uint8_t* opacity = picture.AlphaRow(r);
    for (uint32_t x = 0; ok && rgb != nullptr && x < picture.width; ++x, rgb += 3) {
      const uint8_t pixel[4] = {rgb[2], rgb[1], rgb[0], opacity[x]};
      ok = out->Write(pixel, 4);
    }
    ok = ok && rgb != nullptr;
  }
  return ok ? true : Fail(failure, "not enough memory");
}

// --- Rows in and out ---------------------------------------------------------------------

// Bytes of stored rows read or written at a time.
constexpr size_t kRowBlockBytes = size_t{1} << 20;
// The most of a file's start that its header and colour table are read from: a header that
// says it is longer is read whole.
constexpr uint64_t kMostHeaderBytes = uint64_t{1} << 20;

// Rows read from the file a block at a time, from its end when they are stored bottom row
// first. Pictures with alpha are read whole.
class BmpRowReader : public RowReader {
 public:
  bool Open(ByteSource* source, ImageFailure* failure) {
    source_ = source;
    uint64_t size = 0;
    uint8_t start[kFileHeader + 4];
    if (!source->Size(&size) || !source->Seek(0, failure)) return Fail(failure, "%s", kNeedsWholeImage);
    if (!ReadExactly(source, start, sizeof start, "BMP: ", failure)) return false;
    // The header, the masks that may follow it and the colour table, zeros past the file's end.
    const uint64_t header_end = kFileHeader + uint64_t{Little32(start + kFileHeader)} + 12;
    const uint64_t wanted = std::max<uint64_t>(kFileHeader + kInfoHeader + 16, header_end + 256 * 4);
    if (wanted > kMostHeaderBytes) return Fail(failure, "%s", kNeedsWholeImage);
    try {
      header_.assign(static_cast<size_t>(wanted), 0);
    } catch (const std::bad_alloc&) {
      return Fail(failure, "not enough memory");
    }
    const size_t present = static_cast<size_t>(std::min<uint64_t>(size, wanted));
    if (!source->Seek(0, failure) ||
        !ReadExactly(source, header_.data(), present, "BMP: ", failure) ||
        !ReadHeader(header_.data(), static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX)),
                    &layout_, failure)) {
      return false;
    }
    if (layout_.masks[3] != 0) return Fail(failure, "%s", kNeedsWholeImage);
    shape_ = RowShape{layout_.width, layout_.height, GreyTable(layout_) ? 1u : 3u, false};
    if (!CheckRowShape(layout_.width, layout_.height, shape_.channels, failure)) return false;
    const uint64_t rows_bytes = uint64_t{layout_.row_bytes} * layout_.height;
    if (layout_.pixels + rows_bytes > size) {
      return Fail(failure, "BMP: the file is truncated (%u rows of %zu bytes from offset %zu, in %llu bytes)",
                  layout_.height, layout_.row_bytes, layout_.pixels,
                  static_cast<unsigned long long>(size));
    }
    block_rows_ = static_cast<uint32_t>(
        std::clamp<size_t>(kRowBlockBytes / layout_.row_bytes, 1, layout_.height));
    try {
      block_.resize(size_t{block_rows_} * layout_.row_bytes);
    } catch (const std::bad_alloc&) {
      return Fail(failure, "not enough memory");
    }
    return true;
  }

  bool ReadRow(uint8_t* row, ImageFailure* failure) override {
    const uint32_t stored = layout_.top_down ? y_ : layout_.height - 1 - y_;
    if (y_ == 0 || stored < first_ || stored >= first_ + block_rows_) {
      // The block that holds the stored row and those that come after it here.
      first_ = layout_.top_down ? stored : stored + 1 - std::min(stored + 1, block_rows_);
      const uint32_t rows = std::min(block_rows_, layout_.height - first_);
      if (!source_->Seek(layout_.pixels + uint64_t{first_} * layout_.row_bytes, failure) ||
          !ReadExactly(source_, block_.data(), size_t{rows} * layout_.row_bytes, "BMP: ", failure)) {
        return false;
      }
    }
    const uint8_t* in = block_.data() + size_t{stored - first_} * layout_.row_bytes;
    ReadRowPixels(layout_, in, shape_.channels, row, nullptr);
    ++y_;
    return true;
  }

 private:
  ByteSource* source_ = nullptr;
  std::vector<uint8_t> header_;  // the layout's colour table points into it
  BmpLayout layout_;
  std::vector<uint8_t> block_;  // stored rows first_ to first_ + block_rows_ - 1
  uint32_t block_rows_ = 0, first_ = 0, y_ = 0;
};

bool OpenBmpReader(ByteSource* source, std::unique_ptr<RowReader>* reader, ImageFailure* failure) {
  auto opened = std::unique_ptr<BmpRowReader>(new (std::nothrow) BmpRowReader);
  if (opened == nullptr) return Fail(failure, "not enough memory");
  if (!opened->Open(source, failure)) return false;
  *reader = std::move(opened);
  return true;
}

// 24-bit colour or 8-bit grey with its table of greys. The rows come top first and go where
// the format keeps them, from the end: a block of them, turned over, at a time.
class BmpRowWriter : public RowWriter {
 public:
  bool Open(const RowShape& shape, ByteSink* sink, ImageFailure* failure) {
    if (!sink->CanSeek()) return Fail(failure, "%s", kNeedsWholeImage);
    sink_ = sink;
    shape_ = shape;
    const bool grey = shape.channels == 1;
    const uint32_t table_bytes = grey ? 256 * 4 : 0;
    offset_ = kFileHeader + kInfoHeader + table_bytes;
    // Stored rows are padded to 4 bytes.
    row_bytes_ = (size_t{shape.width} * shape.channels + 3) / 4 * 4;
    const uint64_t image_bytes = uint64_t{row_bytes_} * shape.height;
    if (image_bytes > 0xffffffffu - offset_) {
      return Fail(failure, "BMP: the image is too large for the format");
    }
    EncodedBytes header;
    bool ok = PutHeaders(&header, kInfoHeader, grey ? 256 : 0, shape.width, shape.height,
                         grey ? 8 : 24, kPlain, static_cast<uint32_t>(image_bytes));
    for (uint32_t i = 0; ok && i < table_bytes / 4; ++i) {
      const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                static_cast<uint8_t>(i), 0};
      ok = header.Write(entry, 4);
    }
    block_rows_ = static_cast<uint32_t>(std::clamp<size_t>(kRowBlockBytes / row_bytes_, 1, shape.height));
    try {
      block_.assign(size_t{block_rows_} * row_bytes_, 0);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) return Fail(failure, "not enough memory");
    return sink->Write(header.bytes.data(), header.bytes.size(), failure);
  }

  bool WriteRow(const uint8_t* row, ImageFailure* failure) override {
    // Row y_ goes block_rows_ - 1 - in_block_ from the block's start: the last row stored
    // first.
    uint8_t* stored = block_.data() + size_t{block_rows_ - 1 - in_block_} * row_bytes_;
    const size_t used = size_t{shape_.width} * shape_.channels;
    std::memcpy(stored, row, used);
    for (uint32_t x = 0; shape_.channels == 3 && x < shape_.width; ++x) {
      std::swap(stored[3 * x], stored[3 * x + 2]);
    }
    ++y_;
    ++in_block_;
    return (in_block_ < block_rows_ && y_ < shape_.height) || Flush(failure);
  }

  bool Finish(ImageFailure* failure) override {
    return (in_block_ == 0 || Flush(failure)) &&
           sink_->Seek(offset_ + uint64_t{row_bytes_} * shape_.height, failure);
  }

 private:
  // The block's rows, y_ - in_block_ to y_ - 1, at the end of the block turned over, go
  // where the last of them, the lowest, is stored.
  bool Flush(ImageFailure* failure) {
    const uint32_t rows = in_block_;
    in_block_ = 0;
    const uint64_t lowest = shape_.height - y_;
    return sink_->Seek(offset_ + lowest * row_bytes_, failure) &&
           sink_->Write(block_.data() + size_t{block_rows_ - rows} * row_bytes_,
                        size_t{rows} * row_bytes_, failure);
  }

  ByteSink* sink_ = nullptr;
  RowShape shape_;
  uint32_t offset_ = 0;
  size_t row_bytes_ = 0;
  std::vector<uint8_t> block_;
  uint32_t block_rows_ = 0, in_block_ = 0, y_ = 0;
};

bool OpenBmpWriter(const RowShape& shape, const ImageMetadata&, const SaveOptions&, ByteSink* sink,
                   std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  if (shape.alpha) return Fail(failure, "%s", kNeedsWholeImage);
  auto opened = std::unique_ptr<BmpRowWriter>(new (std::nothrow) BmpRowWriter);
  if (opened == nullptr) return Fail(failure, "not enough memory");
  if (!opened->Open(shape, sink, failure)) return false;
  *writer = std::move(opened);
  return true;
}

bool EncodeBmp(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
               ImageFailure* failure) {
  if (picture.alpha != nullptr) return EncodeBmpWithAlpha(picture, out, failure);
  return EncodeByRows(OpenBmpWriter, picture, options, out, failure);
}

}  // namespace

const ImageFormat kBmpFormat = {"BMP",     "bmp dib", RecogniseBmp,  DecodeBmp,
                                EncodeBmp, true,      OpenBmpReader, OpenBmpWriter};
