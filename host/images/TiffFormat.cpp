// TIFF through libtiff: the first page, any layout and compression its RGBA reader takes
// (strips or tiles; none, LZW, Deflate, JPEG and more; 1 to 16 bits). Written with Deflate.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FormatCodecs.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

constexpr size_t kBandBytes = size_t{16} << 20;  // the RGBA raster read at a time

// A file in memory for libtiff's client interface: read from bytes, or written into out.
struct TiffStream {
  const uint8_t* bytes = nullptr;  // reading
  size_t size = 0;
  size_t position = 0;
  EncodedBytes* out = nullptr;  // writing
  ImageFailure* failure = nullptr;
  bool reading_pixels = false;  // warnings from here on mean damaged data
};

TiffStream* StreamOf(thandle_t handle) { return static_cast<TiffStream*>(handle); }

tmsize_t ReadTiff(thandle_t handle, void* buffer, tmsize_t count) {
  TiffStream* s = StreamOf(handle);
  if (count < 0) return -1;
  const uint8_t* data = s->out ? s->out->bytes.data() : s->bytes;
  size_t size = s->out ? s->out->bytes.size() : s->size;
  size_t position = s->out ? s->out->position : s->position;
  size_t n = position < size ? std::min(size - position, static_cast<size_t>(count)) : 0;
  if (n > 0) std::memcpy(buffer, data + position, n);
  (s->out ? s->out->position : s->position) += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteTiff(thandle_t handle, void* buffer, tmsize_t count) {
  TiffStream* s = StreamOf(handle);
  if (s->out == nullptr || count < 0 || !s->out->Write(buffer, static_cast<size_t>(count))) return -1;
  return count;
}

toff_t SeekTiff(thandle_t handle, toff_t offset, int whence) {
  TiffStream* s = StreamOf(handle);
  size_t& position = s->out ? s->out->position : s->position;
  uint64_t base = whence == SEEK_CUR ? position
                  : whence == SEEK_END ? (s->out ? s->out->bytes.size() : s->size)
                                       : 0;
  uint64_t target = base + offset;
  if (target < base || target > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  position = static_cast<size_t>(target);
  return target;
}

int CloseTiff(thandle_t) { return 0; }

toff_t SizeOfTiff(thandle_t handle) {
  TiffStream* s = StreamOf(handle);
  return s->out ? s->out->bytes.size() : s->size;
}

int MapTiff(thandle_t, void**, toff_t*) { return 0; }
void UnmapTiff(thandle_t, void*, toff_t) {}

// The first error is the one that says why; later ones follow from it.
int OnTiffError(TIFF*, void* handle, const char* module, const char* format, va_list arguments) {
  TiffStream* s = StreamOf(handle);
  if (s->failure->text[0] != '\0') return 1;
  char text[200];
  std::vsnprintf(text, sizeof text, format, arguments);
  Fail(s->failure, "TIFF: %s%s%s", module ? module : "", module ? ": " : "", text);
  return 1;
}

// Warnings while the directory is read are about tags this reader has no use for; once the
// pixels are read, a warning means missing or damaged data.
int OnTiffWarning(TIFF* tif, void* handle, const char* module, const char* format,
                  va_list arguments) {
  if (!StreamOf(handle)->reading_pixels) return 1;
  return OnTiffError(tif, handle, module, format, arguments);
}

TIFF* OpenTiff(TiffStream* stream, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, stream);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, stream);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixelBytes));
  TIFF* tif = TIFFClientOpenExt("image", mode, stream, ReadTiff, WriteTiff, SeekTiff, CloseTiff,
                                SizeOfTiff, MapTiff, UnmapTiff, options);
  TIFFOpenOptionsFree(options);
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

// Rows of the RGBA raster read at a time: whole strips or tiles, about kBandBytes.
uint32_t BandRows(TIFF* tif, const TIFFRGBAImage& image) {
  uint32_t unit = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  }
  unit = std::max<uint32_t>(1, std::min(unit, image.height));
  size_t want = std::max<size_t>(1, kBandBytes / (size_t{image.width} * 4) / unit) * unit;
  return static_cast<uint32_t>(std::min<size_t>(want, image.height));
}

bool ReadPixels(TIFF* tif, TIFFRGBAImage* image, Picture* picture, ImageFailure* failure) {
  uint32_t band = BandRows(tif, *image);
  size_t raster_bytes = 0;
  if (!sizes::Multiply<size_t>(size_t{picture->width} * 4, band, &raster_bytes) ||
      raster_bytes > kMaxPixelBytes) {
    return Fail(failure, "TIFF: image too large to read in one piece");
  }
  auto* raster = static_cast<uint32_t*>(std::malloc(raster_bytes));
  if (raster == nullptr) return Fail(failure, "not enough memory");
  // The rows as stored, top first: the orientation is applied afterwards, all eight of them
  // (libtiff's reader flips but never turns).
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

// libtiff's RGBA reader keeps only the high byte of 16-bit grey: such images are read
// sample by sample here, strip by strip or tile by tile, and rounded.
bool IsGrey16(TIFF* tif) {
  uint16_t bits = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  return bits == 16 && planar == PLANARCONFIG_CONTIG && IsGrey(tif);
}

// Rows top to bottom of the block (a strip or a tile) whose decoded bytes are at block.
void PutGrey16(const uint8_t* block, uint32_t block_width, uint32_t left, uint32_t top,
               uint32_t rows, uint32_t samples, bool white_is_zero, Picture* picture) {
  for (uint32_t r = 0; r < rows && top + r < picture->height; ++r) {
    const uint8_t* in = block + size_t{r} * block_width * samples * 2;
    uint8_t* out = picture->Row(top + r);
    for (uint32_t x = 0; x < block_width && left + x < picture->width; ++x) {
      uint16_t sample = 0;
      std::memcpy(&sample, in + size_t{x} * samples * 2, 2);  // in the machine's order
      uint8_t grey = EightBits(sample);
      out[left + x] = white_is_zero ? 255 - grey : grey;
    }
  }
}

bool ReadGrey16(TIFF* tif, Picture* picture, ImageFailure* failure) {
  uint16_t samples = 1, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  bool tiled = TIFFIsTiled(tif);
  uint32_t block_width = picture->width, block_height = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_height);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &block_height);
    block_height = std::min(block_height, picture->height);
  }
  tmsize_t block_bytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  uint64_t needed = 0;
  if (block_width == 0 || block_height == 0 || block_bytes <= 0 ||
      !sizes::Multiply<uint64_t>(uint64_t{block_width} * block_height, samples * 2u, &needed) ||
      static_cast<uint64_t>(block_bytes) < needed) {
    return Fail(failure, "TIFF: bad strip or tile size");
  }
  // The block's size is the file's word alone (a tile may be far larger than the picture).
  if (static_cast<uint64_t>(block_bytes) > kMaxPixelBytes) {
    return Fail(failure, "TIFF: image too large to read in one piece");
  }
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(block_bytes)));
  if (block == nullptr) return Fail(failure, "not enough memory");
  bool white = photometric == PHOTOMETRIC_MINISWHITE, read = true;
  for (uint32_t top = 0; read && top < picture->height; top += block_height) {
    for (uint32_t left = 0; read && left < picture->width; left += block_width) {
      read = tiled ? TIFFReadTile(tif, block, left, top, 0, 0) >= 0
                   : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), block, block_bytes) >= 0;
      read = read && failure->text[0] == '\0';
      if (read) PutGrey16(block, block_width, left, top, block_height, samples, white, picture);
    }
  }
  std::free(block);
  if (!read && failure->text[0] == '\0') Fail(failure, "TIFF: cannot read the pixels");
  return read;
}

bool DecodeTiff(const uint8_t* bytes, size_t size, Picture* picture, ImageFailure* failure) {
  failure->text[0] = '\0';
  TiffStream stream;
  stream.bytes = bytes;
  stream.size = size;
  stream.failure = failure;
  TIFF* tif = OpenTiff(&stream, "rm");
  if (tif == nullptr) return failure->text[0] != '\0' ? false : Fail(failure, "TIFF: cannot open");
  KeepStoredColour(tif);
  char reason[1024] = "";
  TIFFRGBAImage image;
  uint32_t width = 0, height = 0;
  bool decoded = false;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
    Fail(failure, "TIFF: no image size");
  } else if (!TIFFRGBAImageOK(tif, reason) || !TIFFRGBAImageBegin(&image, tif, 1, reason)) {
    Fail(failure, "TIFF: %s", reason);
  } else {
    if (AllocatePicture(width, height, IsGrey(tif) ? 1 : 3, picture, failure)) {
      stream.reading_pixels = true;
      decoded = IsGrey16(tif) ? ReadGrey16(tif, picture, failure) : ReadPixels(tif, &image, picture, failure);
      decoded = decoded && ApplyOrientation(image.orientation, picture, failure);
    }
    TIFFRGBAImageEnd(&image);
  }
  TIFFClose(tif);
  return decoded;
}

bool EncodeTiff(const Picture& picture, const SaveOptions&, EncodedBytes* out, ImageFailure* failure) {
  failure->text[0] = '\0';
  TiffStream stream;
  stream.out = out;
  stream.failure = failure;
  TIFF* tif = OpenTiff(&stream, "w");
  if (tif == nullptr) return failure->text[0] != '\0' ? false : Fail(failure, "TIFF: cannot create");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, picture.channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, picture.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  // The codec may change the row it is given, so it gets a copy.
  size_t row_bytes = size_t{picture.width} * picture.channels;
  auto* row = static_cast<uint8_t*>(std::malloc(row_bytes));
  bool have_row = row != nullptr, written = have_row;
  for (uint32_t y = 0; written && y < picture.height; ++y) {
    std::memcpy(row, picture.Row(y), row_bytes);
    written = TIFFWriteScanline(tif, row, y, 0) == 1;
  }
  std::free(row);
  written = written && TIFFFlush(tif) == 1;
  TIFFClose(tif);
  if (!written && failure->text[0] == '\0') Fail(failure, have_row ? "TIFF: cannot write" : "not enough memory");
  return written && failure->text[0] == '\0';
}

}  // namespace

const ImageFormat kTiffFormat = {"TIFF", "tif tiff", RecogniseTiff, DecodeTiff, EncodeTiff};
