// BMP, read and written here: 1, 4 and 8 bits with a colour table (grey when the table is
// all grey), 16 and 32 bits plain or with bit fields (and an alpha mask), 24 bits. Written as
// 24-bit colour or 8-bit grey, or 32-bit colour and alpha, bottom row first as the format
// wants.
#include <algorithm>
#include <cstring>
#include <utility>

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

bool RecogniseBmp(const uint8_t* bytes, size_t size) { return size >= 18 && StartsWith(bytes, size, "BM", 2); }

// One channel of a bit-field pixel, scaled to 8 bits.
uint8_t FieldValue(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctz(mask);
  uint32_t value = (pixel & mask) >> shift, top = mask >> shift;
  int bits = 32 - __builtin_clz(top);
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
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
    uint8_t* out = picture->Row(y);
    uint8_t* opacity = picture->alpha != nullptr ? picture->AlphaRow(y) : nullptr;
    for (uint32_t x = 0; x < layout.width; ++x) {
      ReadPixel(layout, row, x, channels, out + size_t{x} * channels, opacity ? opacity + x : nullptr);
    }
  }
  return true;
}

// A picture with opacity: 32-bit blue, green, red, alpha with bit fields after a 108-byte
// header (the first that holds an alpha mask), grey widened to colour.
bool EncodeBmpWithAlpha(const Picture& picture, EncodedBytes* out, ImageFailure* failure) {
  constexpr uint32_t kAlphaHeader = 108;
  const uint32_t offset = kFileHeader + kAlphaHeader;
  const uint64_t image_bytes = uint64_t{picture.width} * 4 * picture.height;
  if (image_bytes > 0xffffffffu - offset) return Fail(failure, "BMP: the image is too large for the format");
  const uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  bool ok = out->Write("BM", 2) && PutLittle32(out, offset + static_cast<uint32_t>(image_bytes)) &&
            PutLittle32(out, 0) && PutLittle32(out, offset) && PutLittle32(out, kAlphaHeader) &&
            PutLittle32(out, picture.width) && PutLittle32(out, picture.height) &&
            PutLittle16(out, 1) && PutLittle16(out, 32) && PutLittle32(out, kBitFields) &&
            PutLittle32(out, static_cast<uint32_t>(image_bytes)) && PutLittle32(out, 2835) &&
            PutLittle32(out, 2835) && PutLittle32(out, 0) && PutLittle32(out, 0);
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

bool EncodeBmp(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  if (picture.alpha != nullptr) return EncodeBmpWithAlpha(picture, out, failure);
  bool grey = picture.channels == 1;
  uint32_t table_bytes = grey ? 256 * 4 : 0;
  uint32_t offset = kFileHeader + kInfoHeader + table_bytes;
  // Stored rows are padded to 4 bytes, as the picture's are.
  uint32_t image_bytes = picture.stride * picture.height;
  bool ok = out->Write("BM", 2) && PutLittle32(out, offset + image_bytes) && PutLittle32(out, 0) &&
            PutLittle32(out, offset) && PutLittle32(out, kInfoHeader) &&
            PutLittle32(out, picture.width) && PutLittle32(out, picture.height) &&
            PutLittle16(out, 1) && PutLittle16(out, grey ? 8 : 24) && PutLittle32(out, kPlain) &&
            PutLittle32(out, image_bytes) && PutLittle32(out, 2835) && PutLittle32(out, 2835) &&
            PutLittle32(out, grey ? 256 : 0) && PutLittle32(out, 0);
  for (uint32_t i = 0; ok && i < table_bytes / 4; ++i) {
    uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    ok = out->Write(entry, 4);
  }
  size_t used = size_t{picture.width} * picture.channels;
  for (uint32_t r = picture.height; ok && r-- > 0;) {
    size_t at = out->position;
    if (!(ok = out->Write(picture.Row(r), picture.stride))) break;
    uint8_t* stored = out->bytes.data() + at;
    std::memset(stored + used, 0, picture.stride - used);
    for (uint32_t x = 0; !grey && x < picture.width; ++x) std::swap(stored[3 * x], stored[3 * x + 2]);
  }
  return ok ? true : Fail(failure, "not enough memory");
}

}  // namespace

const ImageFormat kBmpFormat = {"BMP", "bmp dib", RecogniseBmp, DecodeBmp, EncodeBmp};
