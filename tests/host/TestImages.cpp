/*
 * Makes repeatable test pictures in 8 and 16 bits, stores and loads them as PNM, PNG or TIFF, and
 * runs the reference filters whose results tests can compare with. Pictures are packed rows of
 * interleaved samples, and the two depths take separate paths that share only the PNM header code.
 * The 16-bit writer picks the format by the end of the path, while the readers go by the first
 * bytes of the file. Writers return nothing and stay silent on failure, so a failed write shows
 * only when the file is read; a failed read gives a picture without samples.
 */
#include "TestImages.h"

#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace zup_test {

// The generator steps once for each sample, so equal arguments give equal pictures on every
// platform; its unsigned overflow is well defined.
Image MakePatternImage(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
  Image image{width, height, channels, std::vector<uint8_t>(size_t{width} * height * channels)};
  uint32_t state = seed;
  size_t i = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        // Two gradients and an offset for the channel, inverted on some of the 16 by 16 tiles. In
        // a 64 by 48 picture, x = 32, y = 24, c = 1 gives 127 + 64 + 60 = 251; the tile sum 2 + 1
        // = 3 divides by three, so it becomes 4.
        uint32_t value = (x * 255 / width + y * 128 / height + c * 60) % 256;
        if ((x / 16 + y / 16) % 3 == 0) value = 255 - value;
        // Adds noise of 0 to 15 from the top four bits, since the low bits of such a generator
        // repeat after short periods. Sums past 255 wrap: 250 + 10 gives 4.
        value = (value + (state >> 28)) % 256;
        image.pixels[i++] = static_cast<uint8_t>(value);
      }
    }
  }
  return image;
}

namespace {

// A new raw PGM (one channel) or PPM file at path with its header written; null when it
// cannot be made.
FILE* StartPnm(const std::string& path, uint32_t width, uint32_t height, uint32_t channels,
               unsigned max) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file != nullptr) {
    // One channel gives P5 and any other count P6, so callers must pass 1 or 3 for the header to
    // fit the samples. The caller also closes the file.
    std::fprintf(file, "P%c\n%u %u\n%u\n", channels == 1 ? '5' : '6', width, height, max);
  }
  return file;
}

// The samples of a raw PGM or PPM whose maximum is max, as WritePnm and WritePnm16 write it.
struct RawPnm {
  uint32_t width, height, channels;
  size_t count;            // of samples
  // Points into the string given to ParseRawPnm, which must outlive this struct.
  const uint8_t* samples;  // one byte each, or two most significant first past 255
};

// False for any other file, or one that is short.
bool ParseRawPnm(const std::string& bytes, unsigned max, RawPnm* pnm) {
  unsigned width = 0, height = 0, found = 0;
  char kind = 0;
  int header = 0;
  // %n stores the length of the header read so far and is not counted in the result, so 4 means a
  // full match. For "P6", "64 48" and "255" on three lines it is 12, and the single line break
  // after it puts the first sample at 13. A header with # comments does not match.
  if (std::sscanf(bytes.c_str(), "P%c %u %u %u%n", &kind, &width, &height, &found, &header) != 4 ||
      (kind != '5' && kind != '6') || found != max) {
    return false;
  }
  const uint32_t channels = kind == '5' ? 1 : 3;
  const size_t count = size_t{width} * height * channels, start = static_cast<size_t>(header) + 1;
  // A 64 by 48 P6 needs 9216 sample bytes at a maximum of 255 and 18432 at 65535. Bytes past that
  // are ignored.
  if (bytes.size() < start + count * (max > 255 ? 2 : 1)) return false;
  *pnm = RawPnm{width, height, channels, count,
                reinterpret_cast<const uint8_t*>(bytes.data()) + start};
  return true;
}

}  // namespace

void WritePnm(const std::string& path, const Image& image) {
  FILE* file = StartPnm(path, image.width, image.height, image.channels, 255);
  if (file == nullptr) return;
  std::fwrite(image.pixels.data(), 1, image.pixels.size(), file);
  std::fclose(file);
}

namespace {

// png.h's simplified interface knows the channel orders by these names.
uint32_t PngFormatOf(uint32_t channels) {
  static const uint32_t kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                      PNG_FORMAT_RGBA};
  // channels must be 1 to 4; the even counts are those with alpha.
  return kFormats[channels - 1];
}

// A raw PGM or PPM as WritePnm writes it; an Image with no pixels for anything else.
Image ReadPnm(const std::string& bytes) {
  RawPnm pnm;
  if (!ParseRawPnm(bytes, 255, &pnm)) return Image{};
  return Image{pnm.width, pnm.height, pnm.channels,
               std::vector<uint8_t>(pnm.samples, pnm.samples + pnm.count)};
}

}  // namespace

void WritePng(const std::string& path, const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PngFormatOf(image.channels);
  // A row stride of 0 tells libpng that the rows are packed, as they are in an Image.
  png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
}

Image ReadImage(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // One letter is enough to tell PNM from PNG, whose first byte is 0x89. A file that cannot be
  // opened gives an empty string, which libpng then refuses.
  if (bytes.rfind("P", 0) == 0) return ReadPnm(bytes);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return Image{};
  // Only one or three channels come out. Alpha is removed by blending over what the buffer holds,
  // which the vector has zeroed, so over black. The format must be set before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  uint32_t channels = (png.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  png.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  Image image{png.width, png.height, channels, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return Image{};
  return image;
}

Image16 MakePatternImage16(uint32_t width, uint32_t height, uint32_t channels, uint32_t seed) {
  Image16 image{width, height, channels, std::vector<uint16_t>(size_t{width} * height * channels)};
  uint32_t state = seed;
  for (uint16_t& sample : image.samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<uint16_t>(state >> 16);
  }
  // A smooth run along the first row, as a gradient that 8 bits would band.
  for (uint32_t x = 0; x < width; ++x) {
    // Only the first channel is set: 1000, 1007, 1014 and so on. One step of 8 bits spans 257, so
    // about 37 neighbours would share a value. Past x = 9219 the run wraps around.
    image.samples[size_t{x} * channels] = static_cast<uint16_t>(x * 7 + 1000);
  }
  return image;
}

namespace {

bool EndsWith(const std::string& text, const char* end) {
  const size_t length = std::strlen(end);
  // Without the length test, the subtraction would wrap for a short text and compare would throw.
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

void WriteTiff16(const std::string& path, const Image16& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return;
  const bool colour = image.channels >= 3;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.channels);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Two and four channels end in alpha, which TIFF must be told of as an extra sample;
  // unassociated means that the colours are not multiplied by it.
  if (image.channels % 2 == 0) {
    uint16_t unassociated = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &unassociated);
  }
  std::vector<uint16_t> row(size_t{image.width} * image.channels);
  for (uint32_t y = 0; y < image.height; ++y) {
    // libtiff takes a non-const buffer and may change it while encoding, so it gets a copy of the
    // row.
    std::memcpy(row.data(), &image.samples[y * row.size()], row.size() * 2);
    TIFFWriteScanline(tif, row.data(), y, 0);
  }
  TIFFClose(tif);
}

Image16 ReadTiff16(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return Image16{};
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // Size and channels are filled in even if the samples are refused below, so callers tell a
  // failure by the empty samples.
  Image16 image{width, height, samples, {}};
  // Keeps TIFFReadScanline from writing past its row. Ten RGB pixels need 60 bytes; a file with
  // separate planes has scanlines of 20 and is refused.
  if (bits == 16 && TIFFScanlineSize(tif) == static_cast<tmsize_t>(size_t{width} * samples * 2)) {
    image.samples.resize(size_t{width} * height * samples);
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, &image.samples[size_t{y} * width * samples], y, 0) != 1) {
        // One unreadable row drops them all, so a picture is never half read.
        image.samples.clear();
        break;
      }
    }
  }
  TIFFClose(tif);
  return image;
}

void WritePng16(const std::string& path, const Image16& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  // Big-endian rows, as the file keeps them.
  std::vector<uint8_t> bytes(image.samples.size() * 2);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(image.samples[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(image.samples[i]);
  }
  std::vector<png_bytep> rows(image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    rows[y] = &bytes[size_t{y} * image.width * image.channels * 2];
  }
  // A libpng error jumps back here and skips to the cleanup. The vectors are built before this
  // point, so the jump passes over no destructor, and they outlive the write, which uses the row
  // pointers.
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 16, kTypes[image.channels - 1],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

Image16 ReadPng16(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Image16{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Image16* image = new Image16;  // outside the frame that a libpng error jumps out of
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    // Reads the whole file before any sample is taken over, so a damaged one jumps out with no
    // samples added. Other bit depths are left out too.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    if (png_get_bit_depth(png, info) == 16) {
      image->width = png_get_image_width(png, info);
      image->height = png_get_image_height(png, info);
      image->channels = png_get_channels(png, info);
      png_bytepp rows = png_get_rows(png, info);
      for (uint32_t y = 0; y < image->height; ++y) {
        for (size_t i = 0; i < size_t{image->width} * image->channels; ++i) {
          // Joins the big-endian pair, 0x12 and 0x34 giving 0x1234. The rows belong to libpng, so
          // they are copied before the read struct is destroyed.
          image->samples.push_back(static_cast<uint16_t>(rows[y][2 * i] << 8 | rows[y][2 * i + 1]));
        }
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  Image16 result = std::move(*image);
  delete image;
  return result;
}

void WritePnm16(const std::string& path, const Image16& image) {
  FILE* file = StartPnm(path, image.width, image.height, image.channels, 65535);
  if (file == nullptr) return;
  for (uint16_t sample : image.samples) {
    // Most significant byte first, as ReadPnm16 joins them again.
    std::fputc(sample >> 8, file);
    std::fputc(sample & 0xFF, file);
  }
  std::fclose(file);
}

Image16 ReadPnm16(const std::string& bytes) {
  RawPnm pnm;
  if (!ParseRawPnm(bytes, 65535, &pnm)) return Image16{};
  Image16 image{pnm.width, pnm.height, pnm.channels, std::vector<uint16_t>(pnm.count)};
  for (size_t i = 0; i < pnm.count; ++i) {
    image.samples[i] = static_cast<uint16_t>(pnm.samples[2 * i] << 8 | pnm.samples[2 * i + 1]);
  }
  return image;
}

}  // namespace

void WriteImage16(const std::string& path, const Image16& image) {
  // The ending must match exactly, in lower case; any other, ".tiff" included, gets a PNM.
  if (EndsWith(path, ".tif")) return WriteTiff16(path, image);
  if (EndsWith(path, ".png")) return WritePng16(path, image);
  WritePnm16(path, image);
}

Image16 ReadImage16(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.rfind("P", 0) == 0) return ReadPnm16(bytes);
  // PNG and TIFF are opened again by path through their libraries; the bytes serve only to tell
  // them apart. A missing file ends up in ReadTiff16, where TIFFOpen fails.
  if (bytes.rfind("\x89PNG", 0) == 0) return ReadPng16(path);
  return ReadTiff16(path);
}

Image16 ReferenceFilter16(const Image16& source, const Kernel& kernel) {
  // The copy gives the result its size and buffer, while the filter reads its neighbours from the
  // unchanged source. The row length passed below counts samples, not bytes: 64 RGB pixels make
  // 192.
  Image16 result = source;
  ReferenceFilterRows16(kernel,
                        {source.samples.data(), source.width, source.height,
                         source.width * source.channels, source.channels},
                        result.samples.data());
  return result;
}

Image EightBitImage(const Image16& image) {
  Image eight{image.width, image.height, image.channels,
              std::vector<uint8_t>(image.samples.size())};
  for (size_t i = 0; i < image.samples.size(); ++i) {
    // 65535 / 255 = 257, and adding 128 rounds to the nearest: 128 gives 0, 129 gives 1 and 65535
    // gives 255. The sum is an int, so it does not overflow.
    eight.pixels[i] = static_cast<uint8_t>((image.samples[i] + 128) / 257);
  }
  return eight;
}

Image ReferenceFilter(const Image& source, const Kernel& kernel) {
  // As in ReferenceFilter16, the copy is only the output buffer; filtering in place would read
  // neighbours already changed.
  Image result = source;
  ReferenceFilterRows(kernel,
                      {source.pixels.data(), source.width, source.height,
                       source.width * source.channels, source.channels},
                      result.pixels.data());
  return result;
}

}  // namespace zup_test
