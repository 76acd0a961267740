// TIFF through libtiff: the first page, in strips or tiles, under any compression libtiff
// decodes. Grey, palette, RGB and CMYK samples of 1 to 16 bits are read here, strips a row
// at a time; YCbCr, colour in separate planes, CIELab and the rest go through libtiff's RGBA
// reader. Written with Deflate, strip by strip, as BigTIFF when the file could pass 4 GB. The
// profile, EXIF, XMP and IPTC both ways (TiffMetadata.h). Files go back and forth, so the row
// reader and writer take a source and a sink that can seek; the row reader takes upright
// pages without alpha whose metadata libtiff reads (not EXIF or IPTC, which are read from the
// whole file).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "FormatCodecs.h"
#include "SampleDepth.h"
#include "TiffMetadata.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr size_t kBandBytes = size_t{16} << 20;  // the RGBA raster read at a time

// What the reader is doing, which decides what libtiff's messages mean.
enum class TiffStage { kOpening, kOpen, kPixels };

// A file for libtiff's client interface: read from a source, or written into a sink; either
// can move back and forth. Writes also keep the header, and the end of the file from
// tail_start on, where the first directory goes, for the EXIF that follows it.
struct TiffStream {
  ByteSource* source = nullptr;  // reading
  ByteSink* sink = nullptr;      // writing
  uint64_t position = 0;         // libtiff's
  uint64_t at = 0;               // the source's or sink's
  uint64_t size = 0;
  ImageFailure* failure = nullptr;
  TiffStage stage = TiffStage::kOpen;
  ImageFailure opening_error;  // the first error while the directory was read
  ImageFailure moving;         // why a move failed, which libtiff reports in its words
  uint8_t header[16] = {};
  bool keep_tail = false;
  uint64_t tail_start = 0;
  std::vector<uint8_t> tail;
};

TiffStream* StreamOf(thandle_t handle) { return static_cast<TiffStream*>(handle); }

// Moves the source or sink to libtiff's position when it is elsewhere.
bool CatchUp(TiffStream* s) {
  if (s->at == s->position) return true;
  s->moving.text[0] = '\0';
  const bool moved = s->source ? s->source->Seek(s->position, &s->moving)
                               : s->sink->Seek(s->position, s->failure);
  if (moved) s->at = s->position;
  return moved;
}

tmsize_t ReadTiff(thandle_t handle, void* buffer, tmsize_t count) {
  TiffStream* s = StreamOf(handle);
  if (s->source == nullptr || count < 0 || !CatchUp(s)) return -1;
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < static_cast<size_t>(count)) {
    const long got = s->source->Read(bytes + done, static_cast<size_t>(count) - done, &s->moving);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  s->position += done;
  s->at = s->position;
  return static_cast<tmsize_t>(done);
}

// Copies what a write puts in the header, and from tail_start on when that is kept.
void KeepWritten(TiffStream* s, const uint8_t* bytes, uint64_t count) {
  const uint64_t start = s->position, end = start + count;
  for (uint64_t i = start; i < std::min<uint64_t>(end, sizeof s->header); ++i) {
    s->header[i] = bytes[i - start];
  }
  if (!s->keep_tail || end <= s->tail_start) return;
  const uint64_t from = std::max(start, s->tail_start);
  const size_t offset = static_cast<size_t>(from - s->tail_start);
  const size_t taken = static_cast<size_t>(end - from);
  if (s->tail.size() < offset + taken) s->tail.resize(offset + taken);
  std::memcpy(s->tail.data() + offset, bytes + (from - start), taken);
}

tmsize_t WriteTiff(thandle_t handle, void* buffer, tmsize_t count) {
  TiffStream* s = StreamOf(handle);
  if (s->sink == nullptr || count < 0 || !CatchUp(s)) return -1;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  try {
    KeepWritten(s, bytes, static_cast<uint64_t>(count));
  } catch (const std::bad_alloc&) {
    Fail(s->failure, "not enough memory");
    return -1;
  }
  if (!s->sink->Write(bytes, static_cast<size_t>(count), s->failure)) return -1;
  s->position += static_cast<uint64_t>(count);
  s->at = s->position;
  s->size = std::max(s->size, s->position);
  return count;
}

toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
  TiffStream* s = StreamOf(handle);
  uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : 0;
  uint64_t target = base + offset;
  if (target < base || target > (uint64_t{1} << 62)) return static_cast<toff_t>(-1);
  s->position = target;
  return target;
}

int CloseTiff(thandle_t) { return 0; }

toff_t SizeOfTiff(thandle_t handle) { return StreamOf(handle)->size; }

int MapTiff(thandle_t, void**, toff_t*) { return 0; }
void UnmapTiff(thandle_t, void*, toff_t) {}

// Errors while the directory is read are about tags that libtiff then skips; they say why
// only when the file cannot be opened at all. Once it is open, the first error is the one
// that says why a step failed.
int OnTiffError(TIFF*, void* handle, const char* module, const char* format, va_list arguments) {
  TiffStream* s = StreamOf(handle);
  ImageFailure* kept = s->stage == TiffStage::kOpening ? &s->opening_error : s->failure;
  if (kept->text[0] != '\0') return 1;
  char text[200];
  std::vsnprintf(text, sizeof text, format, arguments);
  Fail(kept, "TIFF: %s%s%s", module ? module : "", module ? ": " : "", text);
  return 1;
}

// Notices that libtiff reads an old encoding, or mends a tag, and still decodes every pixel.
bool IsReadableNotice(const char* text) {
  static const char* const kNotices[] = {
      "Old-style LZW codes",
      "old-style JPEG compression",
      "assuming subsampling inside JPEG data is correct",
  };
  for (const char* notice : kNotices) {
    if (std::strstr(text, notice) != nullptr) return true;
  }
  return false;
}

// Warnings before the pixels are about tags this reader skips or libtiff mends. While the
// pixels are decoded, a warning means missing or damaged data, unless it is one of the
// notices above.
int OnTiffWarning(TIFF* tif, void* handle, const char* module, const char* format,
                  va_list arguments) {
  if (StreamOf(handle)->stage != TiffStage::kPixels) return 1;
  char text[200];
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(text, sizeof text, format, copy);
  va_end(copy);
  if (IsReadableNotice(text)) return 1;
  return OnTiffError(tif, handle, module, format, arguments);
}

TIFF* OpenTiff(TiffStream* stream, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, stream);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, stream);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixelBytes));
  stream->stage = TiffStage::kOpening;
  TIFF* tif = TIFFClientOpenExt("image", mode, stream, ReadTiff, WriteTiff, SeekTiff, CloseTiff,
                                SizeOfTiff, MapTiff, UnmapTiff, options);
  TIFFOpenOptionsFree(options);
  stream->stage = TiffStage::kOpen;
  if (tif == nullptr) *stream->failure = stream->opening_error;
  return tif;
}

bool RecogniseTiff(const uint8_t* bytes, size_t size) {
  return StartsWith(bytes, size, "II*\0", 4) || StartsWith(bytes, size, "MM\0*", 4) ||
         StartsWith(bytes, size, "II+\0", 4) || StartsWith(bytes, size, "MM\0+", 4);
}

bool IsGrey(TIFF* tif) {
  uint16_t photometric = 0, samples = 1, extra = 0;
  uint16_t* extra_types = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
  return (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
         samples - extra == 1;
}

// --- Samples read by this reader -------------------------------------------------------------

// How the stored samples of a page become the picture's pixels: grey, palette, colour or
// CMYK of 1 to 16 bits, the samples of a pixel together. The first extra sample, when it is
// alpha, becomes the picture's opacity; colour that alpha was multiplied into is divided
// back out, so that colour and opacity mean what they mean in every other format.
struct SampleLayout {
  uint32_t bits = 8;     // per sample
  uint32_t samples = 1;  // per pixel, extra samples included
  uint32_t inks = 1;     // samples that make the colour: 1 grey or palette index, 3 RGB, 4 CMYK
  uint32_t top = 255;    // the largest sample, 2^bits - 1
  bool white_is_zero = false;
  bool palette = false;
  bool has_alpha = false;      // the sample after the inks is alpha
  bool associated = false;     // and the colour is multiplied by it
  bool wide = false;           // 16-bit grey, colour or CMYK: the picture keeps 16 bits
  std::vector<uint8_t> eight;    // each sample value from 0 to top as 8 bits, rounded
  std::vector<uint8_t> colours;  // the palette as red, green, blue for each index
};

// The palette as 8-bit colours. Old files store 8-bit entries in its 16-bit words: when no
// entry passes 255, the entries are taken as 8 bits, as libtiff's own reader does.
bool ReadPalette(TIFF* tif, SampleLayout* layout) {
  uint16_t* map[3] = {nullptr, nullptr, nullptr};
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2])) return false;
  size_t entries = size_t{layout->top} + 1;
  bool eight_bit = true;
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < entries; ++i) eight_bit = eight_bit && map[c][i] < 256;
  }
  layout->colours.resize(entries * 3);
  for (size_t i = 0; i < entries; ++i) {
    for (int c = 0; c < 3; ++c) {
      layout->colours[i * 3 + c] = eight_bit ? static_cast<uint8_t>(map[c][i]) : EightBits(map[c][i]);
    }
  }
  layout->palette = true;
  return true;
}

// True, with the layout, for a page this reader takes; the others go to libtiff's RGBA
// reader (YCbCr, colour in separate planes, CIELab and the like, signed or floating samples,
// old-style JPEG, which decodes only in groups of rows).
bool PlanSamples(TIFF* tif, SampleLayout* layout) {
  uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  if (bits < 1 || bits > 16 || format != SAMPLEFORMAT_UINT || compression == COMPRESSION_OJPEG) {
    return false;
  }
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
      layout->inks = 1;
      break;
    case PHOTOMETRIC_RGB:
      layout->inks = 3;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (inkset != INKSET_CMYK) return false;
      layout->inks = 4;
      break;
    default:
      return false;
  }
  if (samples < layout->inks || (planar != PLANARCONFIG_CONTIG && samples > 1)) return false;
  layout->bits = bits;
  layout->samples = samples;
  layout->top = (1u << bits) - 1;
  layout->white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
  uint16_t extra = 0;
  uint16_t* extra_types = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types) && extra > 0 &&
      samples > layout->inks) {
    bool associated = extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
    layout->has_alpha = associated || extra_types[0] == EXTRASAMPLE_UNASSALPHA;
    // Multiplied into grey or RGB; a palette index or an ink is not a light to divide.
    layout->associated = associated && (photometric == PHOTOMETRIC_MINISBLACK ||
                                        photometric == PHOTOMETRIC_MINISWHITE ||
                                        photometric == PHOTOMETRIC_RGB);
  }
  if (photometric == PHOTOMETRIC_PALETTE && !ReadPalette(tif, layout)) return false;
  layout->wide = bits == 16 && !layout->palette;
  layout->eight.resize(size_t{layout->top} + 1);
  for (uint32_t v = 0; v <= layout->top; ++v) {
    layout->eight[v] = static_cast<uint8_t>((v * 255 + layout->top / 2) / layout->top);
  }
  return true;
}

// Sample index of a stored row: 8 and 16 bits as bytes and machine words (libtiff has put
// 16-bit samples in the machine's order), any other depth packed high bit first.
uint32_t SampleAt(const uint8_t* row, size_t index, uint32_t bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    uint16_t sample = 0;
    std::memcpy(&sample, row + index * 2, 2);
    return sample;
  }
  size_t bit = index * bits;
  const uint8_t* p = row + bit / 8;
  uint32_t skip = bit % 8, span = (skip + bits + 7) / 8;  // at most 3 bytes
  uint32_t window = 0;
  for (uint32_t i = 0; i < span; ++i) window = window << 8 | p[i];
  return (window >> (span * 8 - skip - bits)) & ((1u << bits) - 1);
}

// A sample with the alpha that was multiplied into it divided back out, rounded.
uint32_t Unmultiplied(uint32_t sample, uint32_t alpha, uint32_t top) {
  if (alpha == 0) return 0;
  return std::min(top, (sample * top + alpha / 2) / alpha);
}

// Sample i of the picture's row out: 8 bits, or 16 for a wide layout, from a value of the
// file's depth.
void PutSample(const SampleLayout& layout, uint8_t* out, size_t i, uint32_t value) {
  if (!layout.wide) {
    out[i] = layout.eight[value];
    return;
  }
  const auto sample = static_cast<uint16_t>(value);
  std::memcpy(out + 2 * i, &sample, 2);
}

// Pixels 0 to count - 1 of a stored row into out, the picture's row from the block's left,
// and their opacity into opacity (the alpha plane's row from there) when the page has it.
void PutSamples(const SampleLayout& layout, const uint8_t* stored, uint32_t count, uint8_t* out,
                uint8_t* opacity) {
  // Bytes of grey or colour as the picture holds them: the row as it is.
  if (layout.bits == 8 && !layout.palette && !layout.white_is_zero && !layout.has_alpha &&
      layout.inks != 4 && layout.samples == layout.inks) {
    std::memcpy(out, stored, size_t{count} * layout.inks);
    return;
  }
  const uint32_t top = layout.top;
  for (uint32_t x = 0; x < count; ++x) {
    size_t first = size_t{x} * layout.samples;
    uint32_t alpha = top;
    if (layout.has_alpha) {
      alpha = SampleAt(stored, first + layout.inks, layout.bits);
      opacity[x] = layout.eight[alpha];
    }
    auto sample = [&](uint32_t c) {
      uint32_t v = SampleAt(stored, first + c, layout.bits);
      return layout.associated ? Unmultiplied(v, alpha, top) : v;
    };
    if (layout.inks == 1) {
      uint32_t v = layout.palette ? SampleAt(stored, first, layout.bits) : sample(0);
      if (layout.palette) {
        std::memcpy(out + size_t{x} * 3, &layout.colours[size_t{v} * 3], 3);
      } else {
        PutSample(layout, out, x, layout.white_is_zero ? top - v : v);
      }
      continue;
    }
    if (layout.inks == 3) {
      for (uint32_t c = 0; c < 3; ++c) PutSample(layout, out, size_t{x} * 3 + c, sample(c));
      continue;
    }
    // CMYK at the file's depth: each ink takes its share of what black leaves.
    uint32_t white = top - SampleAt(stored, first + 3, layout.bits);
    for (uint32_t c = 0; c < 3; ++c) {
      uint32_t ink = top - SampleAt(stored, first + c, layout.bits);
      PutSample(layout, out, size_t{x} * 3 + c, (ink * white + top / 2) / top);
    }
  }
}

// The bytes a stored row of width pixels takes.
uint64_t StoredRowBytes(const SampleLayout& layout, uint32_t width) {
  return (uint64_t{width} * layout.samples * layout.bits + 7) / 8;
}

// A stored row of a page in strips, which libtiff decodes as it is asked for, so that a
// page in one strip costs a row rather than the whole strip decoded.
class StripRow {
 public:
  ~StripRow() { std::free(row_); }
  bool Start(TIFF* tif, const SampleLayout& layout, uint32_t width, ImageFailure* failure) {
    const tmsize_t row_bytes = TIFFScanlineSize(tif);
    if (row_bytes <= 0 || static_cast<uint64_t>(row_bytes) < StoredRowBytes(layout, width)) {
      return Fail(failure, "TIFF: bad row size");
    }
    // Extra samples can make a stored row far larger than the picture's.
    if (static_cast<uint64_t>(row_bytes) > PictureByteLimit()) {
      return Fail(failure, "TIFF: image too large to read in one piece");
    }
    // Zeros where a damaged strip decodes short, so that such a row reads the same each time.
    row_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(row_bytes), 1));
    return row_ != nullptr || Fail(failure, "not enough memory");
  }
  // Row y into out, its opacity into opacity when the page has it.
  bool Read(TIFF* tif, const SampleLayout& layout, uint32_t y, uint32_t width, uint8_t* out,
            uint8_t* opacity, const ImageFailure* failure) {
    if (TIFFReadScanline(tif, row_, y, 0) != 1 || failure->text[0] != '\0') return false;
    PutSamples(layout, row_, width, out, opacity);
    return true;
  }

 private:
  uint8_t* row_ = nullptr;
};

bool ReadStripRows(TIFF* tif, const SampleLayout& layout, Picture* picture, ImageFailure* failure) {
  StripRow row;
  bool read = row.Start(tif, layout, picture->width, failure);
  for (uint32_t y = 0; read && y < picture->height; ++y) {
    read = row.Read(tif, layout, y, picture->width, picture->Row(y),
                    picture->alpha ? picture->AlphaRow(y) : nullptr, failure);
  }
  return read;
}

// The tiles of a page, read one at a time into the rows where they lie.
class TileRows {
 public:
  ~TileRows() { std::free(tile_); }
  uint32_t TileHeight() const { return tile_height_; }

  bool Start(TIFF* tif, const SampleLayout& layout, ImageFailure* failure) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width_);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height_);
    const tmsize_t tile_bytes = TIFFTileSize(tif);
    row_bytes_ = TIFFTileRowSize(tif);
    uint64_t needed = 0;
    if (tile_width_ == 0 || tile_height_ == 0 || tile_bytes <= 0 || row_bytes_ <= 0 ||
        static_cast<uint64_t>(row_bytes_) < StoredRowBytes(layout, tile_width_) ||
        !sizes::Multiply<uint64_t>(static_cast<uint64_t>(row_bytes_), tile_height_, &needed) ||
        static_cast<uint64_t>(tile_bytes) < needed) {
      return Fail(failure, "TIFF: bad tile size");
    }
    // The tile's size is the file's word alone (a tile may be far larger than the picture).
    if (static_cast<uint64_t>(tile_bytes) > PictureByteLimit()) {
      return Fail(failure, "TIFF: image too large to read in one piece");
    }
    tile_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(tile_bytes), 1));
    return tile_ != nullptr || Fail(failure, "not enough memory");
  }

  // The row of tiles from row top of the page into band, whose rows are the page's from top.
  bool Read(TIFF* tif, const SampleLayout& layout, uint32_t top, const Picture& band,
            const ImageFailure* failure) {
    for (uint32_t left = 0; left < band.width; left += tile_width_) {
      if (TIFFReadTile(tif, tile_, left, top, 0, 0) < 0 || failure->text[0] != '\0') return false;
      const uint32_t count = std::min(tile_width_, band.width - left);
      for (uint32_t r = 0; r < std::min(tile_height_, band.height); ++r) {
        uint8_t* out = band.Row(r) + size_t{left} * band.PixelBytes();
        uint8_t* opacity = band.alpha ? band.AlphaRow(r) + left : nullptr;
        PutSamples(layout, tile_ + size_t{r} * static_cast<size_t>(row_bytes_), count, out, opacity);
      }
    }
    return true;
  }

 private:
  uint32_t tile_width_ = 0, tile_height_ = 0;
  tmsize_t row_bytes_ = 0;
  uint8_t* tile_ = nullptr;
};

bool ReadTiles(TIFF* tif, const SampleLayout& layout, Picture* picture, ImageFailure* failure) {
  TileRows tiles;
  bool read = tiles.Start(tif, layout, failure);
  for (uint32_t top = 0; read && top < picture->height; top += tiles.TileHeight()) {
    Picture band;
    band.width = picture->width;
    band.height = std::min(tiles.TileHeight(), picture->height - top);
    band.channels = picture->channels;
    band.bits = picture->bits;
    band.stride = picture->stride;
    band.pixels = picture->Row(top);
    band.alpha = picture->alpha ? picture->AlphaRow(top) : nullptr;
    band.alpha_stride = picture->alpha_stride;
    read = tiles.Read(tif, layout, top, band, failure);
  }
  return read;
}

bool ReadSamples(TIFF* tif, const SampleLayout& layout, Picture* picture, ImageFailure* failure) {
  bool read = TIFFIsTiled(tif) ? ReadTiles(tif, layout, picture, failure)
                               : ReadStripRows(tif, layout, picture, failure);
  if (!read && failure->text[0] == '\0') Fail(failure, "TIFF: cannot read the pixels");
  return read;
}

// --- Pages through libtiff's RGBA reader ------------------------------------------------------

// libtiff's RGBA reader multiplies the colour by an alpha that is not already in it; alpha
// is dropped here, so the colour is read as it is stored, as from every other format. The
// reader keeps the stored colour for alpha it takes as already multiplied in. (A refusal
// of the change goes to the error handler, which fails the read.)
void KeepStoredColour(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* types = nullptr;
  uint16_t kept[16];
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) || count == 0 || count > 16) return;
  for (uint16_t i = 0; i < count; ++i) {
    kept[i] = types[i] == EXTRASAMPLE_UNASSALPHA ? EXTRASAMPLE_ASSOCALPHA : types[i];
  }
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, kept);
}

// Rows of the RGBA raster read at a time: whole strips or tiles, about kBandBytes. A strip
// larger than that is read in bands of a multiple of 16 rows (libtiff decodes the strip from
// its start for each, and subsampled colour keeps its groups of rows whole).
uint32_t BandRows(TIFF* tif, const TIFFRGBAImage& image) {
  uint32_t unit = 0;
  bool tiled = TIFFIsTiled(tif);
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  unit = std::max<uint32_t>(1, std::min(unit, image.height));
  size_t fit = std::max<size_t>(1, kBandBytes / (size_t{image.width} * 4));
  if (!tiled && unit > fit) unit = static_cast<uint32_t>(std::max<size_t>(16, fit / 16 * 16));
  size_t want = std::max<size_t>(1, fit / unit) * unit;
  return static_cast<uint32_t>(std::min<size_t>(want, image.height));
}

bool ReadPixels(TIFF* tif, TIFFRGBAImage* image, Picture* picture, ImageFailure* failure) {
  uint32_t band = BandRows(tif, *image);
  size_t raster_bytes = 0;
  if (!sizes::Multiply<size_t>(size_t{picture->width} * 4, band, &raster_bytes) ||
      raster_bytes > PictureByteLimit()) {
    return Fail(failure, "TIFF: image too large to read in one piece");
  }
  auto* raster = static_cast<uint32_t*>(std::malloc(raster_bytes));
  if (raster == nullptr) return Fail(failure, "not enough memory");
  // The rows as stored, top first (libtiff's reader flips but never turns).
  image->req_orientation = image->orientation;
  bool read = true;
  for (uint32_t top = 0; read && top < picture->height; top += band) {
    uint32_t rows = std::min(band, picture->height - top);
    image->row_offset = static_cast<int>(top);
    image->col_offset = 0;
    read = TIFFRGBAImageGet(image, raster, picture->width, rows) != 0 && failure->text[0] == '\0';
    for (uint32_t r = 0; read && r < rows; ++r) {
      const uint32_t* in = raster + size_t{r} * picture->width;
      uint8_t* out = picture->Row(top + r);
      for (uint32_t x = 0; x < picture->width; ++x) {
        if (picture->channels == 1) {
          out[x] = static_cast<uint8_t>(TIFFGetR(in[x]));
          continue;
        }
        out[3 * x] = static_cast<uint8_t>(TIFFGetR(in[x]));
        out[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(in[x]));
        out[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(in[x]));
      }
    }
  }
  std::free(raster);
  if (!read && failure->text[0] == '\0') Fail(failure, "TIFF: cannot read the pixels");
  return read;
}

bool ReadThroughRgba(TIFF* tif, uint32_t width, uint32_t height, Picture* picture,
                     TiffStream* stream, ImageFailure* failure) {
  KeepStoredColour(tif);
  char reason[1024] = "";
  TIFFRGBAImage image;
  if (!TIFFRGBAImageOK(tif, reason) || !TIFFRGBAImageBegin(&image, tif, 1, reason)) {
    return Fail(failure, "TIFF: %s", reason);
  }
  bool decoded = AllocatePicture(width, height, IsGrey(tif) ? 1 : 3, picture, failure);
  if (decoded) {
    stream->stage = TiffStage::kPixels;
    decoded = ReadPixels(tif, &image, picture, failure);
  }
  TIFFRGBAImageEnd(&image);
  return decoded;
}

bool DecodeTiff(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  failure->text[0] = '\0';
  MemorySource source(bytes, size);
  TiffStream stream;
  stream.source = &source;
  stream.size = size;
  stream.failure = failure;
  TIFF* tif = OpenTiff(&stream, "rm");
  if (tif == nullptr) return failure->text[0] != '\0' ? false : Fail(failure, "TIFF: cannot open");
  uint32_t width = 0, height = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  SampleLayout layout;
  bool decoded = false;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    Fail(failure, "TIFF: no image size");
  } else if (PlanSamples(tif, &layout)) {
    uint32_t channels = layout.inks == 1 && !layout.palette ? 1 : 3;
    if (AllocatePicture(width, height, channels, picture, failure, layout.wide ? 16 : 8) &&
        (!layout.has_alpha || AllocateAlpha(picture, failure))) {
      stream.stage = TiffStage::kPixels;
      decoded = ReadSamples(tif, layout, picture, failure);
    }
  } else {
    decoded = ReadThroughRgba(tif, width, height, picture, &stream, failure);
  }
  // The rows as stored, top first: the orientation is applied here, all eight of them.
  decoded = decoded && ApplyOrientation(orientation, picture, failure);
  if (decoded && !ReadTiffMetadata(tif, bytes, size, &picture->metadata)) {
    decoded = Fail(failure, "not enough memory");
  }
  TIFFClose(tif);
  return decoded;
}

// --- Rows in and out ---------------------------------------------------------------------

// True when the file's first directory holds a tag whose metadata the whole-image reader
// takes from the file's bytes. Such a file is read whole; a file whose directory cannot be
// read here is left to libtiff to judge.
bool HasFileMetadata(ByteSource* source) {
  ImageFailure unread;
  ImageFailure* failure = &unread;
  uint8_t header[8];
  uint64_t size = 0;
  if (!source->Size(&size) || size < 8 || !source->Seek(0, failure) ||
      !ReadExactly(source, header, 8, "TIFF: ", failure)) {
    return false;
  }
  const bool big = header[0] == 'M';
  if (Big16(header + 2) != (big ? 42u : 0x2a00u)) return false;  // BigTIFF holds none we read
  const uint64_t first = big ? Big32(header + 4) : Little32(header + 4);
  uint8_t count[2];
  if (first + 2 > size || !source->Seek(first, failure) ||
      !ReadExactly(source, count, 2, "TIFF: ", failure)) {
    return false;
  }
  const uint32_t entries = big ? Big16(count) : Little16(count);
  if (first + 2 + uint64_t{entries} * 12 > size) return false;
  std::vector<uint8_t> table(size_t{entries} * 12);
  if (!ReadExactly(source, table.data(), table.size(), "TIFF: ", failure)) return false;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* entry = table.data() + size_t{i} * 12;
    if (IsTiffFileMetadataTag(big ? Big16(entry) : Little16(entry))) return true;
  }
  return false;
}

// Pages stored upright, without alpha, read by this reader's samples (not libtiff's RGBA
// reader), whose metadata libtiff reads: the rest is read whole.
class TiffRowReader : public RowReader {
 public:
  ~TiffRowReader() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  bool Open(ByteSource* source, ImageFailure* failure) {
    failure->text[0] = '\0';
    if (!source->Size(&stream_.size) || HasFileMetadata(source) ||
        !source->Seek(0, failure)) {
      return Fail(failure, "%s", kNeedsWholeImage);
    }
    stream_.source = source;
    stream_.failure = failure;
    tif_ = OpenTiff(&stream_, "rm");
    if (tif_ == nullptr) return failure->text[0] != '\0' ? false : Fail(failure, "TIFF: cannot open");
    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height)) {
      return Fail(failure, "TIFF: no image size");
    }
    const bool upright = orientation < ORIENTATION_TOPRIGHT || orientation > ORIENTATION_LEFTBOT;
    if (!upright || !PlanSamples(tif_, &layout_) || layout_.has_alpha) {
      return Fail(failure, "%s", kNeedsWholeImage);
    }
    shape_ = RowShape{width, height, layout_.inks == 1 && !layout_.palette ? 1u : 3u, false};
    shape_.bits = layout_.wide ? 16 : 8;
    row_bytes_ = size_t{width} * shape_.channels * (shape_.bits / 8);
    if (!CheckRowShape(width, height, shape_.channels * (shape_.bits / 8), failure)) return false;
    if (!ReadTiffTagBlocks(tif_, &metadata_)) return Fail(failure, "not enough memory");
    stream_.stage = TiffStage::kPixels;
    return TIFFIsTiled(tif_) ? StartTiles(failure) : strip_.Start(tif_, layout_, width, failure);
  }

  bool ReadRow(uint8_t* row, ImageFailure* failure) override {
    failure->text[0] = '\0';
    stream_.failure = failure;
    bool read = false;
    if (!TIFFIsTiled(tif_)) {
      read = strip_.Read(tif_, layout_, y_, shape_.width, row, nullptr, failure);
    } else {
      read = (y_ < band_top_ + band_.height || ReadTileRow(failure));
      if (read) std::memcpy(row, band_.Row(y_ - band_top_), row_bytes_);
    }
    ++y_;
    if (!read && failure->text[0] == '\0') Fail(failure, "TIFF: cannot read the pixels");
    return read;
  }

 private:
  // The rows of a row of tiles, which the tiles' decoding hands out at once.
  bool StartTiles(ImageFailure* failure) {
    if (!tiles_.Start(tif_, layout_, failure)) return false;
    const uint32_t rows = std::min(tiles_.TileHeight(), shape_.height);
    const uint64_t bytes = uint64_t{row_bytes_} * rows;
    if (bytes > PictureByteLimit()) return Fail(failure, "TIFF: image too large to read in one piece");
    try {
      band_rows_.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
      return Fail(failure, "not enough memory");
    }
    band_.width = shape_.width;
    band_.channels = shape_.channels;
    band_.bits = shape_.bits;
    band_.stride = static_cast<uint32_t>(row_bytes_);
    band_.pixels = band_rows_.data();
    band_top_ = 0;
    band_.height = 0;
    return true;
  }

  bool ReadTileRow(ImageFailure* failure) {
    band_top_ = y_;
    band_.height = std::min(tiles_.TileHeight(), shape_.height - y_);
    return tiles_.Read(tif_, layout_, band_top_, band_, failure);
  }

  TiffStream stream_;
  TIFF* tif_ = nullptr;
  SampleLayout layout_;
  StripRow strip_;
  TileRows tiles_;
  size_t row_bytes_ = 0;
  std::vector<uint8_t> band_rows_;
  Picture band_;  // a view of band_rows_: the rows from band_top_ on
  uint32_t band_top_ = 0, y_ = 0;
};

bool OpenTiffReader(ByteSource* source, std::unique_ptr<RowReader>* reader, ImageFailure* failure) {
  auto opened = std::unique_ptr<TiffRowReader>(new (std::nothrow) TiffRowReader);
  if (opened == nullptr) return Fail(failure, "not enough memory");
  if (!opened->Open(source, failure)) return false;
  *reader = std::move(opened);
  return true;
}

// Classic TIFF's offsets reach 4 GiB: a file that could pass that is written as BigTIFF. The
// bound is Deflate's worst case over the samples, each strip's offset and count, and the
// metadata with room to spare.
bool NeedsBigTiff(const RowShape& shape, const ImageMetadata& metadata) {
  const double samples = static_cast<double>(shape.width) * shape.height *
                         (shape.channels + (shape.alpha ? 1 : 0));
  const double blocks = static_cast<double>(metadata.icc.size() + metadata.exif.size() +
                                            metadata.xmp.size() + metadata.iptc.size());
  const double bound = samples * 1.01 + shape.height * 16.0 + blocks * 2 + (1 << 20);
  return bound > 4294967295.0;
}

// Deflate strips, written as the rows come; the directory and the EXIF's directories after
// them, at the end.
class TiffRowWriter : public RowWriter {
 public:
  ~TiffRowWriter() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  bool Open(const RowShape& shape, const ImageMetadata& metadata, ByteSink* sink,
            ImageFailure* failure) {
    failure->text[0] = '\0';
    if (!sink->CanSeek()) return Fail(failure, "%s", kNeedsWholeImage);
    shape_ = shape;
    metadata_ = &metadata;
    big_ = NeedsBigTiff(shape, metadata);
    stream_.sink = sink;
    stream_.failure = failure;
    char mode[4] = {'w', TiffWriteMode(metadata)[1], big_ ? '8' : '\0', '\0'};
    tif_ = OpenTiff(&stream_, mode);
    if (tif_ == nullptr) return failure->text[0] != '\0' ? false : Fail(failure, "TIFF: cannot create");
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, shape.width);
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, shape.height);
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, shape.bits);
    const uint32_t samples = shape.channels + (shape.alpha ? 1 : 0);
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, samples);
    uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
    if (shape.alpha) TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC,
                 shape.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
    SetTiffMetadata(tif_, metadata);
    row_bytes_ = size_t{shape.width} * samples * (shape.bits / 8);
    row_.reset(new (std::nothrow) uint8_t[row_bytes_]);
    return row_ != nullptr || Fail(failure, "not enough memory");
  }

  bool WriteRow(const uint8_t* row, ImageFailure* failure) override {
    stream_.failure = failure;
    // The codec may change the row it is given, so it gets a copy.
    std::memcpy(row_.get(), row, row_bytes_);
    if (TIFFWriteScanline(tif_, row_.get(), y_++, 0) == 1 && failure->text[0] == '\0') return true;
    return failure->text[0] != '\0' ? false : Fail(failure, "TIFF: cannot write");
  }

  bool Finish(ImageFailure* failure) override {
    stream_.failure = failure;
    bool written = TIFFFlushData(tif_) == 1;
    // The directory goes at the end, where the EXIF's directories follow it.
    stream_.tail_start = stream_.size;
    stream_.keep_tail = !metadata_->exif.empty() && !big_;
    written = written && TIFFFlush(tif_) == 1 && failure->text[0] == '\0';
    TIFFClose(tif_);
    tif_ = nullptr;
    if (written && stream_.keep_tail) written = AppendExif(failure);
    if (!written && failure->text[0] == '\0') Fail(failure, "TIFF: cannot write");
    return written && failure->text[0] == '\0';
  }

 private:
  bool AppendExif(ImageFailure* failure) {
    const uint8_t* header = stream_.header;
    const uint64_t first = header[0] == 'M' ? Big32(header + 4) : Little32(header + 4);
    try {
      if (!AppendTiffExif(*metadata_, first, static_cast<size_t>(stream_.tail_start),
                          &stream_.tail)) {
        return Fail(failure, "not enough memory");
      }
    } catch (const std::bad_alloc&) {
      return Fail(failure, "not enough memory");
    }
    return stream_.sink->Seek(stream_.tail_start, failure) &&
           stream_.sink->Write(stream_.tail.data(), stream_.tail.size(), failure);
  }

  TiffStream stream_;
  TIFF* tif_ = nullptr;
  RowShape shape_;
  const ImageMetadata* metadata_ = nullptr;
  bool big_ = false;
  size_t row_bytes_ = 0;
  std::unique_ptr<uint8_t[]> row_;
  uint32_t y_ = 0;
};

bool OpenTiffWriter(const RowShape& shape, const ImageMetadata& metadata, const SaveOptions&,
                    ByteSink* sink, std::unique_ptr<RowWriter>* writer, ImageFailure* failure) {
  auto opened = std::unique_ptr<TiffRowWriter>(new (std::nothrow) TiffRowWriter);
  if (opened == nullptr) return Fail(failure, "not enough memory");
  if (!opened->Open(shape, metadata, sink, failure)) return false;
  *writer = std::move(opened);
  return true;
}

bool EncodeTiff(const Picture& picture, const SaveOptions& options, EncodedBytes* out,
                ImageFailure* failure) {
  return EncodeByRows(OpenTiffWriter, picture, options, out, failure, true);
}

}  // namespace

const ImageFormat kTiffFormat = {"TIFF",     "tif tiff", RecogniseTiff,  DecodeTiff,    EncodeTiff,
                                 true,       OpenTiffReader, OpenTiffWriter, true};
