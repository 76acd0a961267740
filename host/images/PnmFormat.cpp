// PNM, read and written here: P1 to P6, plain (text) or raw, any maximum value up to 65535;
// a maximum over 255 is read as 16 bits. Written raw with a maximum of 255, or 65535 for 16
// bits: PGM for grey, PPM for colour, PNM as either.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "FormatCodecs.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr uint32_t kMaxValue = 65535;

bool IsSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The header's bytes in memory.
struct PnmReader {
  const uint8_t* bytes;
  size_t size;
  size_t position;

  bool AtEnd() const { return position >= size; }
  uint8_t Peek() const { return bytes[position]; }
  void Advance() { ++position; }
};

// The header's bytes from a streamed file, one byte looked ahead.
struct PnmStreamReader {
  ByteSource* source;
  ImageFailure* read_failure;  // where a failed read leaves its reason
  int next = -2;               // the byte looked at; -1 at the end; -2 before the first

  bool AtEnd() {
    if (next == -2) Advance();
    return next < 0;
  }
  uint8_t Peek() { return static_cast<uint8_t>(next); }
  void Advance() {
    uint8_t byte = 0;
    next = source->Read(&byte, 1, read_failure) == 1 ? byte : -1;
  }
};

// Skips white space and comments ('#' to the end of the line).
template <typename Reader>
void SkipSpace(Reader* in) {
  while (!in->AtEnd()) {
    if (in->Peek() == '#') {
      while (!in->AtEnd() && in->Peek() != '\n' && in->Peek() != '\r') in->Advance();
    } else if (IsSpace(in->Peek())) {
      in->Advance();
    } else {
      return;
    }
  }
}

// A decimal number of at most max; digits only, as many as the caller asks (0: any).
template <typename Reader>
bool Number(Reader* in, uint32_t max, uint32_t* value, ImageFailure* failure, int digits = 0) {
  SkipSpace(in);
  if (in->AtEnd()) return Fail(failure, "PNM: the file is truncated");
  uint64_t v = 0;
  int taken = 0;
  while (!in->AtEnd() && in->Peek() >= '0' && in->Peek() <= '9' &&
         (digits == 0 || taken < digits)) {
    v = v * 10 + (in->Peek() - '0');
    in->Advance();
    ++taken;
    if (v > max) return Fail(failure, "PNM: a number is over %u", max);
  }
  if (taken == 0) return Fail(failure, "PNM: a number was expected");
  *value = static_cast<uint32_t>(v);
  return true;
}

// The header after "Pn": the size and the maximum (1 for the bit kinds).
template <typename Reader>
bool ReadHeader(Reader* in, bool bits, uint32_t* width, uint32_t* height, uint32_t* max,
                ImageFailure* failure) {
  *max = 1;
  if (!Number(in, UINT32_MAX, width, failure) || !Number(in, UINT32_MAX, height, failure) ||
      (!bits && !Number(in, kMaxValue, max, failure))) {
    return false;
  }
  return *max != 0 || Fail(failure, "PNM: the maximum value is 0");
}

bool RecognisePnm(const uint8_t* bytes, size_t size) {
  return size >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' &&
         std::strchr(" \t\n\r\v\f#", bytes[2]) != nullptr && bytes[2] != '\0';
}

// The bits a sample of a picture of that maximum value keeps.
uint32_t BitsOf(uint32_t max) { return max >= 256 ? 16 : 8; }

// Sample i of out: value of the file's maximum scaled to the picture's 8 or 16 bits.
void PutScaled(uint32_t value, uint32_t max, uint8_t* out, size_t i) {
  const uint32_t top = max >= 256 ? 65535 : 255;
  const uint32_t scaled = max == top ? value : (value * top + max / 2) / max;
  if (top == 255) {
    out[i] = static_cast<uint8_t>(scaled);
    return;
  }
  const auto sample = static_cast<uint16_t>(scaled);
  std::memcpy(out + 2 * i, &sample, 2);
}

// One row of the raw samples of P5 and P6: one byte each, or two, most significant first.
bool ConvertRawRow(const uint8_t* p, size_t samples, uint32_t max, uint8_t* out,
                   ImageFailure* failure) {
  const bool wide = max >= 256;
  for (size_t i = 0; i < samples; ++i) {
    uint32_t value = wide ? Big16(p + 2 * i) : p[i];
    if (value > max) return Fail(failure, "PNM: a sample is over the maximum %u", max);
    PutScaled(value, max, out, i);
  }
  return true;
}

bool ReadRawSamples(PnmReader* in, uint32_t max, Picture* picture, ImageFailure* failure) {
  uint32_t sample_bytes = max < 256 ? 1 : 2;
  size_t row = 0, all = 0;
  if (!sizes::Multiply<size_t>(size_t{picture->width} * picture->channels, sample_bytes, &row) ||
      !sizes::Multiply<size_t>(row, picture->height, &all) || in->size - in->position < all) {
    return Fail(failure, "PNM: the file is truncated");
  }
  for (uint32_t y = 0; y < picture->height; ++y) {
    if (!ConvertRawRow(in->bytes + in->position + y * row,
                       size_t{picture->width} * picture->channels, max, picture->Row(y), failure)) {
      return false;
    }
  }
  return true;
}

// The text samples of P2 and P3, and of P1 with max 1 (1 is black there).
bool ReadTextSamples(PnmReader* in, uint32_t max, bool bits, Picture* picture,
                     ImageFailure* failure) {
  for (uint32_t y = 0; y < picture->height; ++y) {
    uint8_t* out = picture->Row(y);
    for (size_t i = 0; i < size_t{picture->width} * picture->channels; ++i) {
      uint32_t value = 0;
      if (!Number(in, max, &value, failure, bits ? 1 : 0)) return false;
      PutScaled(bits ? (value ? 0 : 1) : value, max, out, i);
    }
  }
  return true;
}

// The packed bits of P4: eight pixels a byte, rows padded to a byte, 1 is black.
bool ReadRawBits(PnmReader* in, Picture* picture, ImageFailure* failure) {
  size_t row = (size_t{picture->width} + 7) / 8, all = 0;
  if (!sizes::Multiply<size_t>(row, picture->height, &all) || in->size - in->position < all) {
    return Fail(failure, "PNM: the file is truncated");
  }
  for (uint32_t y = 0; y < picture->height; ++y) {
    const uint8_t* p = in->bytes + in->position + y * row;
    uint8_t* out = picture->Row(y);
    for (uint32_t x = 0; x < picture->width; ++x) out[x] = (p[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return true;
}

bool DecodePnm(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  PnmReader in{bytes, size, 2};
  char kind = static_cast<char>(bytes[1]);
  bool bits = kind == '1' || kind == '4';
  uint32_t width = 0, height = 0, max = 1;
  if (!ReadHeader(&in, bits, &width, &height, &max, failure)) return false;
  uint32_t channels = kind == '3' || kind == '6' ? 3 : 1;
  if (!AllocatePicture(width, height, channels, picture, failure, BitsOf(max))) return false;
  if (kind <= '3') return ReadTextSamples(&in, max, bits, picture, failure);
  // One white-space character ends the header of the raw kinds.
  if (in.AtEnd() || !IsSpace(bytes[in.position]))
    return Fail(failure, "PNM: the file is truncated");
  ++in.position;
  return kind == '4' ? ReadRawBits(&in, picture, failure)
                     : ReadRawSamples(&in, max, picture, failure);
}

// Raw P5 (grey) or P6 (colour, grey rows widened) with a maximum of 255, or of 65535 for
// 16-bit rows, whose samples go most significant byte first.
class PnmRowWriter : public RowWriter {
 public:
  PnmRowWriter(const RowShape& shape, char kind, ByteSink* sink)
      : shape_(shape), kind_(kind), sink_(sink) {}

  bool Start(ImageFailure* failure) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "P%c\n%u %u\n%u\n", kind_, shape_.width,
                               shape_.height, shape_.bits == 16 ? 65535u : 255u);
    return sink_->Write(header, static_cast<size_t>(length), failure);
  }

  bool WriteRow(const uint8_t* row, ImageFailure* failure) override {
    const uint32_t sample = shape_.bits / 8;
    const uint32_t copies = kind_ == '6' && shape_.channels == 1 ? 3 : 1;
    const size_t samples = size_t{shape_.width} * shape_.channels;
    if (copies == 1 && sample == 1) return sink_->Write(row, samples, failure);
    if (!widened_) widened_.reset(new (std::nothrow) uint8_t[samples * copies * sample]);
    if (!widened_) return Fail(failure, "not enough memory");
    uint8_t* out = widened_.get();
    for (size_t i = 0; i < samples; ++i) {
      uint8_t bytes[2] = {row[i * sample], 0};
      if (sample == 2) {
        uint16_t value = 0;
        std::memcpy(&value, row + 2 * i, 2);
        bytes[0] = static_cast<uint8_t>(value >> 8);
        bytes[1] = static_cast<uint8_t>(value);
      }
      for (uint32_t c = 0; c < copies; ++c, out += sample) std::memcpy(out, bytes, sample);
    }
    return sink_->Write(widened_.get(), samples * copies * sample, failure);
  }

  bool Finish(ImageFailure*) override { return true; }

 private:
  RowShape shape_;
  char kind_;
  ByteSink* sink_;
  std::unique_ptr<uint8_t[]> widened_;
};

bool OpenWriter(char kind, const RowShape& shape, ByteSink* sink,
                std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  auto* pnm = new (std::nothrow) PnmRowWriter(shape, kind, sink);
  writer->reset(pnm);
  return (pnm != nullptr || Fail(failure, "not enough memory")) && pnm->Start(failure);
}

bool OpenPgmWriter(const RowShape& shape, const ImageMetadata&, const SaveOptions&, ByteSink* sink,
                   std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  if (shape.channels != 1) return Fail(failure, "PGM holds grey images only (save colour as PPM)");
  return OpenWriter('5', shape, sink, writer, failure);
}

bool OpenPpmWriter(const RowShape& shape, const ImageMetadata&, const SaveOptions&, ByteSink* sink,
                   std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  return OpenWriter('6', shape, sink, writer, failure);
}

bool OpenPnmWriter(const RowShape& shape, const ImageMetadata&, const SaveOptions&, ByteSink* sink,
                   std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  return OpenWriter(shape.channels == 1 ? '5' : '6', shape, sink, writer, failure);
}

bool EncodePgm(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
               ImageFailure* failure) {
  return EncodeByRows(OpenPgmWriter, picture, options, out, failure);
}

bool EncodePpm(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
               ImageFailure* failure) {
  return EncodeByRows(OpenPpmWriter, picture, options, out, failure);
}

bool EncodePnm(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
               ImageFailure* failure) {
  return EncodeByRows(OpenPnmWriter, picture, options, out, failure);
}

// The raw kinds P5 and P6 row by row; the text and bit kinds are read whole.
class PnmRowReader : public RowReader {
 public:
  explicit PnmRowReader(ByteSource* source) : source_(source) {}

  bool Open(ImageFailure* failure) {
    char magic[2];
    if (!ReadExactly(source_, magic, 2, "PNM: ", failure)) return false;
    if (magic[1] != '5' && magic[1] != '6') return Fail(failure, "%s", kNeedsWholeImage);
    PnmStreamReader in{source_, failure};
    uint32_t width = 0, height = 0;
    if (!ReadHeader(&in, false, &width, &height, &max_, failure)) return false;
    // One white-space character ends the header; it is the byte looked at.
    if (in.AtEnd() || !IsSpace(in.Peek())) return Fail(failure, "PNM: the file is truncated");
    shape_ = RowShape{width, height, magic[1] == '6' ? 3u : 1u};
    shape_.bits = BitsOf(max_);
    if (!CheckRowShape(width, height, shape_.channels * (shape_.bits / 8), failure)) return false;
    samples_ = size_t{width} * shape_.channels;
    raw_.reset(new (std::nothrow) uint8_t[samples_ * (max_ < 256 ? 1 : 2)]);
    return raw_ != nullptr || Fail(failure, "not enough memory");
  }

  bool ReadRow(uint8_t* row, ImageFailure* failure) override {
    return ReadExactly(source_, raw_.get(), samples_ * (max_ < 256 ? 1 : 2), "PNM: ", failure) &&
           ConvertRawRow(raw_.get(), samples_, max_, row, failure);
  }

 private:
  ByteSource* source_;
  uint32_t max_ = 255;
  size_t samples_ = 0;
  std::unique_ptr<uint8_t[]> raw_;
};

bool OpenPnmReader(ByteSource* source, std::unique_ptr<RowReader>* reader, ImageFailure* failure) {
  auto* pnm = new (std::nothrow) PnmRowReader(source);
  reader->reset(pnm);
  return (pnm != nullptr || Fail(failure, "not enough memory")) && pnm->Open(failure);
}

}  // namespace

// One reader for the three: the file's own header says which kind it is.
const ImageFormat kPnmFormat = {"PNM", "pnm",         RecognisePnm,  DecodePnm, EncodePnm,
                                true,  OpenPnmReader, OpenPnmWriter, true};
const ImageFormat kPgmFormat = {"PGM", "pgm",         nullptr,       DecodePnm, EncodePgm,
                                false, OpenPnmReader, OpenPgmWriter, true};
const ImageFormat kPpmFormat = {"PPM", "ppm",         nullptr,       DecodePnm, EncodePpm,
                                true,  OpenPnmReader, OpenPpmWriter, true};
