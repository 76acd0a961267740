// Files as other tools write them, made in the test through the reference libraries or
// byte by byte: every variant the readers take comes out as the pixels it holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "CodecTestSupport.h"
#include "TestFiles.h"
#include "TestPlatform.h"

namespace zup_test {
namespace {

using ::testing::HasSubstr;

uint8_t Rounded16(uint32_t sample) { return static_cast<uint8_t>(std::lround(sample / 257.0)); }

// A 16-bit sample whose high byte and rounded value differ: truncation shows.
uint16_t Sample16(uint32_t x, uint32_t y, uint32_t c) {
  return static_cast<uint16_t>((x * 4099 + y * 997 + c * 15013) * 37 % 65536);
}

// --- PNG ------------------------------------------------------------------------------------

// value as size bytes, least significant first.
void Put(Bytes* b, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) b->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Bytes as LZW codes of 9 bits, least significant bit first (as GIF and old TIFF files store
// them), from an 8-bit alphabet: only literals, with a clear code before every 200, so the
// table never outgrows 9 bits.
Bytes LsbFirstLzw(const Bytes& data) {
  Bytes out;
  uint32_t pending = 0, bits = 0;
  auto put = [&](uint32_t code) {
    pending |= code << bits;
    for (bits += 9; bits >= 8; bits -= 8, pending >>= 8)
      out.push_back(static_cast<uint8_t>(pending));
  };
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 200 == 0) put(256);  // clear
    put(data[i]);
  }
  put(257);  // end of information
  if (bits > 0) out.push_back(static_cast<uint8_t>(pending));
  return out;
}

void AppendPng(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// rows are packed as the PNG stores them; palette for PNG_COLOR_TYPE_PALETTE.
Bytes WritePngFile(uint32_t width, uint32_t height, int depth, int colour_type, bool interlaced,
                   const std::vector<Bytes>& rows, const std::vector<png_color>& palette = {},
                   int transparent = -1) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, width, height, depth, colour_type,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (transparent >= 0) {
    png_byte alpha[256];
    std::memset(alpha, 255, sizeof alpha);
    alpha[transparent] = 0;
    png_set_tRNS(png, info, alpha, transparent + 1, nullptr);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (const Bytes& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(ImageVariantsTest, PngOfEveryDepthAndColourTypeReadsAsItsPixels) {
  const uint32_t w = 13, h = 9;
  // 16-bit colour and grey, interlaced or not: rounded to 8 bits.
  for (bool interlaced : {false, true}) {
    for (uint32_t channels : {1u, 3u}) {
      std::vector<Bytes> rows;
      Image expected{w, h, channels, {}};
      for (uint32_t y = 0; y < h; ++y) {
        Bytes row;
        for (uint32_t x = 0; x < w; ++x) {
          for (uint32_t c = 0; c < channels; ++c) {
            uint16_t v = Sample16(x, y, c);
            row.push_back(static_cast<uint8_t>(v >> 8));
            row.push_back(static_cast<uint8_t>(v));
            expected.pixels.push_back(Rounded16(v));
          }
        }
        rows.push_back(row);
      }
      Decoded d = Decode(WritePngFile(
          w, h, 16, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, interlaced, rows));
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.image.channels, channels);
      EXPECT_EQ(d.image.pixels, expected.pixels)
          << "16-bit, " << channels << " channels, interlaced " << interlaced;
    }
  }
  // A 4-bit palette with a transparent entry: colour, the entry's own colour kept.
  std::vector<png_color> palette;
  for (int i = 0; i < 16; ++i)
    palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i),
                       static_cast<png_byte>(i * 7)});
  std::vector<Bytes> rows;
  Image expected{w, h, 3, {}};
  for (uint32_t y = 0; y < h; ++y) {
    Bytes row((w + 1) / 2, 0);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t index = (x + 3 * y) % 16;
      row[x / 2] |= static_cast<uint8_t>(index << (x % 2 ? 0 : 4));
      expected.pixels.insert(expected.pixels.end(),
                             {palette[index].red, palette[index].green, palette[index].blue});
    }
    rows.push_back(row);
  }
  Decoded d = Decode(WritePngFile(w, h, 4, PNG_COLOR_TYPE_PALETTE, true, rows, palette, 5));
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.image.pixels, expected.pixels) << "palette";
  // 1-bit grey, grey with alpha, colour with alpha: alpha dropped.
  rows.clear();
  Image bits{w, h, 1, {}};
  for (uint32_t y = 0; y < h; ++y) {
    Bytes row((w + 7) / 8, 0);
    for (uint32_t x = 0; x < w; ++x) {
      bool on = (x * y + x) % 3 == 0;
      if (on) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      bits.pixels.push_back(on ? 255 : 0);
    }
    rows.push_back(row);
  }
  d = Decode(WritePngFile(w, h, 1, PNG_COLOR_TYPE_GRAY, false, rows));
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.image.pixels, bits.pixels) << "1-bit grey";
  for (uint32_t channels : {2u, 4u}) {
    Image source = MakePatternImage(w, h, channels, 3);
    rows.clear();
    Image without{w, h, channels - 1, {}};
    for (uint32_t y = 0; y < h; ++y) {
      rows.emplace_back(source.pixels.begin() + y * w * channels,
                        source.pixels.begin() + (y + 1) * w * channels);
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c + 1 < channels; ++c) without.pixels.push_back(source.At(x, y, c));
    }
    d = Decode(WritePngFile(w, h, 8,
                            channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA,
                            false, rows));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.image.channels, channels - 1);
    EXPECT_EQ(d.image.pixels, without.pixels) << channels << " channels with alpha";
  }
}

// The PNG with the data of its first IDAT chunk edited, its length and checksum made to fit.
Bytes WithIdatData(const Bytes& png, const std::function<void(Bytes*)>& edit) {
  size_t at = 8;
  while (std::memcmp(&png[at + 4], "IDAT", 4) != 0)
    at += 12 + (png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
  uint32_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  Bytes data(png.begin() + at + 8, png.begin() + at + 8 + length);
  edit(&data);
  Bytes chunk = {'I', 'D', 'A', 'T'};
  chunk.insert(chunk.end(), data.begin(), data.end());
  Bytes out(png.begin(), png.begin() + at);
  uint32_t crc = Crc32(chunk.data(), chunk.size());
  for (uint32_t v : {static_cast<uint32_t>(data.size())})
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  out.insert(out.end(), png.begin() + at + 12 + length, png.end());
  return out;
}

// libpng only warns about a pixel stream that goes wrong after the last row; the rows are
// whole, but the file is damaged all the same.
TEST(ImageVariantsTest, PngWhosePixelStreamIsDamagedAfterItsLastRowIsRefused) {
  const Bytes png = Encode("png", MakePatternImage(23, 11, 3, 8));
  ASSERT_TRUE(Decode(WithIdatData(png, [](Bytes*) {})).ok);
  const struct {
    const char* what;
    std::function<void(Bytes*)> edit;
  } cases[] = {
      {"checksum of the stream", [](Bytes* data) { data->back() ^= 0x01; }},
      {"data after the stream's end",
       [](Bytes* data) {
         data->insert(data->end(), {1, 2, 3, 4});
       }},
  };
  for (const auto& c : cases) {
    Decoded d = Decode(WithIdatData(png, c.edit));
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_THAT(d.message, HasSubstr("PNG: IDAT")) << c.what;
  }
}

// The chunks around the pixels are skipped, not read: a whole text chunk changes nothing,
// and a palette suggestion claiming two gigabytes in a short file is a short file (the
// image_png fuzz seeds keep the input that made the reader allocate what it claimed).
TEST(ImageVariantsTest, PngChunksBesideThePixelsAreSkippedWhateverTheyClaim) {
  const Image image = MakePatternImage(5, 4, 3, 8);
  const Bytes png = Encode("png", image);
  auto withChunk = [&png](const char* type, uint32_t length, const Bytes& data) {
    Bytes chunk;
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<uint8_t>(length >> (8 * i)));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uint32_t crc = Crc32(chunk.data() + 4, chunk.size() - 4);
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Bytes out(png.begin(), png.begin() + 33);  // the signature and IHDR
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
  };
  Decoded text = Decode(withChunk("tEXt", 9, {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'}));
  ASSERT_TRUE(text.ok) << text.message;
  EXPECT_EQ(text.image.pixels, Decode(png).image.pixels);
  Bytes huge = withChunk("sPLT", 0x7fffff00u, {'a', 0, 8});
  huge.resize(60);
  Decoded d = Decode(huge);
  EXPECT_FALSE(d.ok);
  EXPECT_THAT(d.message, HasSubstr("PNG")) << d.message;
}

// --- JPEG -----------------------------------------------------------------------------------

// A JPEG of width x height from rows of components samples in in_space, written progressive
// or not; CMYK is stored inverted with an Adobe marker, as such files usually are.
Bytes WriteJpegFile(uint32_t width, uint32_t height, int components, J_COLOR_SPACE in_space,
                    bool progressive, const std::function<void(uint32_t, uint8_t*)>& fill) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = in_space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 98, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(size_t{width} * components);
  while (cinfo.next_scanline < height) {
    fill(cinfo.next_scanline, row.data());
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&cinfo, &pointer, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

TEST(ImageVariantsTest, ProgressiveAndCmykJpegsReadAsColour) {
  const uint32_t w = 48, h = 32;
  // Four flat blocks: red, white, black, blue.
  const uint8_t colours[4][3] = {{255, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 255}};
  auto block = [&](uint32_t x, uint32_t y) { return (x < w / 2 ? 0 : 1) + (y < h / 2 ? 0 : 2); };
  Image expected{w, h, 3, {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      expected.pixels.insert(expected.pixels.end(), colours[block(x, y)], colours[block(x, y)] + 3);
  Bytes progressive = WriteJpegFile(w, h, 3, JCS_RGB, true, [&](uint32_t y, uint8_t* row) {
    for (uint32_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, colours[block(x, y)], 3);
  });
  Bytes cmyk = WriteJpegFile(w, h, 4, JCS_CMYK, false, [&](uint32_t y, uint8_t* row) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* rgb = colours[block(x, y)];
      uint8_t k = 255 - std::max({rgb[0], rgb[1], rgb[2]});
      for (int c = 0; c < 3; ++c)
        row[4 * x + c] =
            k == 255 ? 255 : static_cast<uint8_t>(255 - (255 - rgb[c] - k) * 255 / (255 - k));
      row[4 * x + 3] = static_cast<uint8_t>(255 - k);  // inverted, as with an Adobe marker
    }
  });
  for (const Bytes* file : {&progressive, &cmyk}) {
    Decoded d = Decode(*file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.image.channels, 3u);
    EXPECT_LT(MeanDifference(d.image, expected), 3.0) << (file == &cmyk ? "CMYK" : "progressive");
  }
  Bytes cut(progressive.begin(), progressive.begin() + progressive.size() * 2 / 3);
  EXPECT_THAT(Decode(cut).message, HasSubstr("JPEG: "));
}

// The file as libjpeg reads it at its defaults (accurate integer transform, smooth
// upsampling of the subsampled colour): what other libjpeg-based tools see.
Image DecodeWithLibjpegDefaults(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  Image image{
      cinfo.output_width, cinfo.output_height, static_cast<uint32_t>(cinfo.output_components), {}};
  image.pixels.resize(size_t{image.width} * image.height * image.channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &image.pixels[size_t{cinfo.output_scanline} * image.width * image.channels];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return image;
}

TEST(ImageVariantsTest, JpegSamplesEqualWhatLibjpegReadsAtItsDefaults) {
  const uint32_t w = 61, h = 45;  // not a whole number of blocks
  const Image photo = MakePatternImage(w, h, 3, 11);
  for (int components : {3, 1}) {
    for (bool progressive : {false, true}) {
      Bytes file = WriteJpegFile(w, h, components, components == 3 ? JCS_RGB : JCS_GRAYSCALE,
                                 progressive, [&](uint32_t y, uint8_t* row) {
                                   for (uint32_t x = 0; x < w; ++x)
                                     for (int c = 0; c < components; ++c)
                                       row[x * components + c] = photo.At(x, y, c);
                                 });
      Decoded d = Decode(file);
      ASSERT_TRUE(d.ok) << d.message;
      EXPECT_EQ(d.image.channels, static_cast<uint32_t>(components));
      EXPECT_EQ(d.image.pixels, DecodeWithLibjpegDefaults(file).pixels)
          << components << " components, progressive " << progressive;
    }
  }
}

// --- TIFF -----------------------------------------------------------------------------------

struct TiffCase {
  const char* what;
  uint16_t bits, samples, photometric, compression;
  uint32_t tile;  // 0: strips
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool big_endian = false;
  uint32_t rows_per_strip = 8;
};

// The sample of pixel (x, y), channel c, stored at bits; what it reads as. JPEG gets smooth
// gradients, where its error (and that of subsampled colour) is small.
uint32_t TiffSample(const TiffCase& t, uint32_t x, uint32_t y, uint32_t c) {
  if (t.compression == COMPRESSION_JPEG) return x * 2 + y * 3 + c * 40;
  if (t.bits == 8) return (x * 29 + y * 7 + c * 80) % 256;
  return Sample16(x, y, c) >> (16 - t.bits);
}

// A sample of bits as 8 bits, rounded to nearest.
uint8_t TiffEight(uint32_t sample, uint32_t bits) {
  return static_cast<uint8_t>(std::lround(sample * 255.0 / ((1u << bits) - 1)));
}

// Writes sample v of bits at sample index i of a stored row: 16 bits in the machine's order
// (libtiff stores them in the file's), 8 as bytes, other depths packed high bit first.
void PutTiffSample(uint8_t* row, size_t i, uint32_t bits, uint32_t v) {
  if (bits == 16) {
    uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(row + 2 * i, &s, 2);
    return;
  }
  for (uint32_t b = 0; b < bits; ++b) {
    size_t bit = i * bits + b;
    if (v >> (bits - 1 - b) & 1) row[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
  }
}

Bytes WriteTiffFile(const TiffCase& t, uint32_t width, uint32_t height, int pages) {
  TempFolder folder("zup_tiff_");
  std::string path = folder.File("made.tif");
  TIFF* tif = TIFFOpen(path.c_str(), t.big_endian ? "wb" : "wl");
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    uint16_t unassociated_alpha = EXTRASAMPLE_UNASSALPHA;
    bool alpha = t.samples == 2 || (t.samples == 4 && t.photometric != PHOTOMETRIC_SEPARATED);
    if (alpha) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &unassociated_alpha);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, t.orientation);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    if (t.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 98);
    // Stored as YCbCr with subsampled colour, as image tools write JPEG in TIFF; given as RGB.
    if (t.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    auto put = [&](uint8_t* row, uint32_t at, uint32_t x, uint32_t y) {
      for (uint32_t c = 0; c < t.samples; ++c) {
        PutTiffSample(row, size_t{at} * t.samples + c, t.bits,
                      page == 0 ? TiffSample(t, x, y, c) : 0);
      }
    };
    if (t.tile) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
      size_t row_bytes = (size_t{t.tile} * t.samples * t.bits + 7) / 8;
      Bytes tile(t.tile * row_bytes);
      for (uint32_t ty = 0; ty < height; ty += t.tile) {
        for (uint32_t tx = 0; tx < width; tx += t.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t y = ty; y < std::min(height, ty + t.tile); ++y)
            for (uint32_t x = tx; x < std::min(width, tx + t.tile); ++x)
              put(&tile[(y - ty) * row_bytes], x - tx, x, y);
          TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
        }
      }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.rows_per_strip);
      Bytes row((size_t{width} * t.samples * t.bits + 7) / 8);
      for (uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < width; ++x) put(row.data(), x, x, y);
        TIFFWriteScanline(tif, row.data(), y, 0);
      }
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  std::string bytes = ReadWholeFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

// What a case reads as: grey, colour, or CMYK made colour at the file's depth (each ink
// takes its share of what black leaves), rounded to 8 bits.
Image ExpectedTiff(const TiffCase& t, uint32_t w, uint32_t h) {
  const bool cmyk = t.photometric == PHOTOMETRIC_SEPARATED;
  const uint32_t channels = t.samples < 3 ? 1 : 3;
  const double top = (1u << t.bits) - 1;
  Image expected{w, h, channels, {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t v = TiffSample(t, x, y, c);
        if (cmyk)
          v = static_cast<uint32_t>(std::lround((top - v) * (top - TiffSample(t, x, y, 3)) / top));
        uint8_t eight = TiffEight(v, t.bits);
        expected.pixels.push_back(t.photometric == PHOTOMETRIC_MINISWHITE ? 255 - eight : eight);
      }
  return expected;
}

TEST(ImageVariantsTest, TiffStripsTilesDepthsAndCompressionsReadAsTheFirstPage) {
  const TiffCase cases[] = {
      {"8-bit colour, strips, none", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0},
      {"16-bit colour, strips, LZW", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0},
      {"16-bit grey, tiles, Deflate", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 16},
      {"8-bit colour, tiles, LZW", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 16},
      {"8-bit grey, white is zero", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0},
      {"8-bit colour, JPEG", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 0},
      {"8-bit YCbCr, tiles, JPEG", 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, 16},
      // Alpha, not multiplied into the colour: dropped, the colour read as stored.
      {"8-bit colour and alpha, strips, Deflate", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
       0},
      {"16-bit colour and alpha, tiles, none", 16, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, 16},
      {"12-bit grey and alpha, strips, LZW", 12, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0},
      {"12-bit colour, tiles, Deflate, big-endian", 12, 3, PHOTOMETRIC_RGB,
       COMPRESSION_ADOBE_DEFLATE, 16, ORIENTATION_TOPLEFT, true},
      {"16-bit colour, big-endian", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0,
       ORIENTATION_TOPLEFT, true},
      {"8-bit CMYK, strips, LZW", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, 0},
      {"16-bit CMYK, tiles, none", 16, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, 16},
      {"16-bit grey, one strip, Deflate", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
       0, ORIENTATION_TOPLEFT, false, 21},
  };
  const uint32_t w = 37, h = 21;
  for (const TiffCase& t : cases) {
    Image expected = ExpectedTiff(t, w, h);
    Decoded d = Decode(WriteTiffFile(t, w, h, 2));
    ASSERT_TRUE(d.ok) << t.what << ": " << d.message;
    EXPECT_EQ(d.image.channels, expected.channels) << t.what;
    if (t.compression == COMPRESSION_JPEG) {
      EXPECT_LT(MeanDifference(d.image, expected), 4.0) << t.what;
    } else {
      EXPECT_EQ(d.image.pixels, expected.pixels) << t.what;
    }
  }
}

// Samples of 1 to 16 bits, packed across bytes where the depth is not 8 or 16, scaled to 8.
TEST(ImageVariantsTest, TiffGreyAndColourOfEveryDepthFrom1To16ReadAsTheirSamples) {
  const uint32_t w = 13, h = 9;
  for (uint16_t bits = 1; bits <= 16; ++bits) {
    const TiffCase cases[] = {
        {"grey, strips, LZW", bits, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0},
        {"grey, white is zero", bits, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0},
        {"colour, tiles", bits, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 16},
    };
    for (const TiffCase& t : cases) {
      Decoded d = Decode(WriteTiffFile(t, w, h, 1));
      ASSERT_TRUE(d.ok) << bits << "-bit " << t.what << ": " << d.message;
      EXPECT_EQ(d.image.pixels, ExpectedTiff(t, w, h).pixels) << bits << "-bit " << t.what;
    }
  }
}

// Palettes of 16-bit colours, and of 8-bit colours in the 16-bit words as old files store
// them (no entry over 255).
TEST(ImageVariantsTest, TiffPaletteReadsAsItsColours) {
  const uint32_t w = 5, h = 3;
  for (uint16_t bits : {4, 8}) {
    const bool eight_bit_entries = bits == 8;
    const size_t entries = size_t{1} << bits;
    std::vector<uint16_t> map[3];
    for (int c = 0; c < 3; ++c)
      for (size_t i = 0; i < entries; ++i)
        map[c].push_back(
            static_cast<uint16_t>(eight_bit_entries ? (i * 7 + c * 50) % 256 : Sample16(i, 0, c)));
    TempFolder folder("zup_tiff_");
    std::string path = folder.File("palette.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    Bytes want;
    for (uint32_t y = 0; y < h; ++y) {
      Bytes row((w * bits + 7) / 8);
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t index = (x * 3 + y * 5 + 1) % entries;
        PutTiffSample(row.data(), x, bits, index);
        for (int c = 0; c < 3; ++c) {
          want.push_back(eight_bit_entries ? static_cast<uint8_t>(map[c][index])
                                           : Rounded16(map[c][index]));
        }
      }
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    std::string file = ReadWholeFile(path);
    Decoded d = Decode(Bytes(file.begin(), file.end()));
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.image.channels, 3u);
    EXPECT_EQ(d.image.pixels, want) << bits << " bits";
  }
}

// A bilevel page of 17000 x 16000 in one Group 4 strip (a 272 MB grey picture, a 1.1 GB
// raster as libtiff's RGBA reader would decode the strip): it loads, in little more memory
// than the picture, since its rows are decoded one at a time.
TEST(ImageVariantsTest, TiffPageInOneHugeStripLoadsInTheMemoryOfItsPicture) {
  const uint32_t w = 17000, h = 16000;
  // A black run of 100 pixels on each row, white is zero, as fax pages are stored.
  auto black_from = [](uint32_t y) { return (y * 7919u) % (w - 100); };
  TempFolder folder("zup_tiff_");
  std::string path = folder.File("fax.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  Bytes row(w / 8 + 1);
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = black_from(y); x < black_from(y) + 100; ++x)
      PutTiffSample(row.data(), x, 1, 1);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
  std::string file = ReadWholeFile(path);
  ASSERT_LT(file.size(), size_t{1} << 20);
  const uint64_t before = PeakMemoryKib();
  Picture picture;
  ImageFailure failure;
  ASSERT_TRUE(
      DecodeImage(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &picture, &failure))
      << failure.text;
  const uint64_t after = PeakMemoryKib();
  const uint64_t picture_kib = uint64_t{picture.stride} * picture.height >> 10;
  // The process's peak grows by the picture and some working memory, not by a decoded strip.
  EXPECT_LT(after - before, picture_kib + picture_kib / 2);
  EXPECT_EQ(picture.channels, 1u);
  for (uint32_t y = 0; y < h; y += 997) {
    const uint8_t* pixels = picture.Row(y);
    uint32_t from = black_from(y);
    for (uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(pixels[x], x >= from && x < from + 100 ? 0 : 255) << x << "," << y;
    }
  }
  ReleasePicture(&picture);
}

// A TIFF of one 16 x 4 grey page whose one strip is data, written byte by byte: the
// directory's entries (tag, type, count, value) as given, then the strip's offset and size.
Bytes TiffBytes(std::vector<std::array<uint32_t, 4>> entries, const Bytes& data) {
  Bytes file = {'I', 'I', 42, 0};
  Put(&file, static_cast<uint32_t>(8 + data.size() + data.size() % 2), 4);
  file.insert(file.end(), data.begin(), data.end());
  if (data.size() % 2) file.push_back(0);
  entries.push_back({273, 4, 1, 8});
  entries.push_back({279, 4, 1, static_cast<uint32_t>(data.size())});
  std::sort(entries.begin(), entries.end());
  Put(&file, static_cast<uint32_t>(entries.size()), 2);
  for (const auto& e : entries)
    Put(&file, e[0], 2), Put(&file, e[1], 2), Put(&file, e[2], 4), Put(&file, e[3], 4);
  Put(&file, 0, 4);
  return file;
}

std::vector<std::array<uint32_t, 4>> GreyPageEntries(uint32_t compression) {
  return {{256, 3, 1, 16},
          {257, 3, 1, 4},
          {258, 3, 1, 8},
          {259, 3, 1, compression},
          {262, 3, 1, PHOTOMETRIC_MINISBLACK},
          {277, 3, 1, 1},
          {278, 3, 1, 4}};
}

// libtiff's messages fail a load by what they say: notices of an old encoding it still
// reads, and of a tag it skips, do not; missing or damaged pixels do, warning or not.
TEST(ImageVariantsTest, TiffMessagesFailALoadOnlyWhenPixelsAreMissingOrDamaged) {
  Bytes grey(64);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 4);
  Image photo{48, 32, 3, {}};  // smooth, as photos are, where JPEG's error is small
  for (uint32_t y = 0; y < photo.height; ++y)
    for (uint32_t x = 0; x < photo.width; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        photo.pixels.push_back(static_cast<uint8_t>(40 + x * 2 + y * 3 + c * 30));
  Bytes jpeg =
      WriteJpegFile(photo.width, photo.height, 3, JCS_RGB, false, [&](uint32_t y, uint8_t* row) {
        std::memcpy(row, &photo.pixels[size_t{y} * photo.width * 3], photo.width * 3);
      });
  auto old_jpeg = TiffBytes({{256, 3, 1, photo.width},
                             {257, 3, 1, photo.height},
                             {258, 3, 1, 8},
                             {259, 3, 1, 6},
                             {262, 3, 1, PHOTOMETRIC_YCBCR},
                             {277, 3, 1, 3},
                             {278, 3, 1, photo.height},
                             {513, 4, 1, 8},
                             {514, 4, 1, static_cast<uint32_t>(jpeg.size())}},
                            jpeg);
  auto entries_with_tag_0 = GreyPageEntries(COMPRESSION_NONE);
  entries_with_tag_0.push_back(
      {0, 0, 1, 5});  // a tag of no type: libtiff reports an error and goes on
  Bytes old_lzw = LsbFirstLzw(grey);
  const struct {
    const char* what;
    Bytes file;
  } read[] = {
      {"an unknown tag 0 of no type", TiffBytes(entries_with_tag_0, grey)},
      {"old-style LZW", TiffBytes(GreyPageEntries(COMPRESSION_LZW), old_lzw)},
  };
  for (const auto& r : read) {
    Decoded d = Decode(r.file);
    ASSERT_TRUE(d.ok) << r.what << ": " << d.message;
    EXPECT_EQ(d.image.pixels, grey) << r.what;
  }
  Decoded d = Decode(old_jpeg);
  ASSERT_TRUE(d.ok) << "old-style JPEG: " << d.message;
  EXPECT_LT(MeanDifference(d.image, photo), 3.0);

  // A new-style JPEG strip with an end of image in its middle: libjpeg warns of corrupt data.
  TiffCase jpeg_case{"JPEG", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 0};
  jpeg_case.rows_per_strip = 64;
  Bytes damaged_jpeg = WriteTiffFile(jpeg_case, 64, 64, 1);
  damaged_jpeg[8 + 600] = 0xff, damaged_jpeg[8 + 601] = 0xd9;
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } refused[] = {
      {"old-style LZW cut short",
       TiffBytes(GreyPageEntries(COMPRESSION_LZW), Bytes(old_lzw.begin(), old_lzw.begin() + 30)),
       "LZWDecode"},
      {"a damaged JPEG strip", damaged_jpeg, "Corrupt JPEG data"},
  };
  for (const auto& r : refused) {
    Decoded d = Decode(r.file);
    EXPECT_FALSE(d.ok) << r.what;
    EXPECT_THAT(d.message, HasSubstr(r.message)) << r.what;
  }
}

// Stored 3 x 2, "a b c" over "d e f": each orientation shows it as a picture of its own.
TEST(ImageVariantsTest, TiffOrientationIsAppliedOnLoad) {
  const struct {
    uint16_t orientation;
    uint32_t width;
    std::vector<int> shown;  // the stored pixels (a = 0 to f = 5), row by row as shown
  } cases[] = {
      {ORIENTATION_TOPLEFT, 3, {0, 1, 2, 3, 4, 5}},
      {ORIENTATION_BOTLEFT, 3, {3, 4, 5, 0, 1, 2}},   // upside down
      {ORIENTATION_RIGHTTOP, 2, {3, 0, 4, 1, 5, 2}},  // turned a quarter right
      {ORIENTATION_LEFTBOT, 2, {2, 5, 1, 4, 0, 3}},   // turned a quarter left
  };
  for (uint16_t bits : {8, 16}) {  // 16-bit grey has a reader of its own
    for (const auto& c : cases) {
      TiffCase t{"grey", bits, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, c.orientation};
      Decoded d = Decode(WriteTiffFile(t, 3, 2, 1));
      ASSERT_TRUE(d.ok) << d.message;
      Bytes want;
      for (int i : c.shown) {
        uint32_t v = TiffSample(t, i % 3, i / 3, 0);
        want.push_back(bits == 16 ? Rounded16(v) : static_cast<uint8_t>(v));
      }
      EXPECT_EQ(d.image.width, c.width) << bits << " bits, orientation " << c.orientation;
      EXPECT_EQ(d.image.pixels, want) << bits << " bits, orientation " << c.orientation;
    }
  }
}

// A 1 x 1 grey picture of 16 bits in one tile of 32768 x 24576 (1.5 GiB decoded), the file
// written byte by byte: refused before the block is allocated, not after. The tile stays
// below 2 GiB so that a 32-bit build's libtiff can size it too and leaves the refusal to us.
TEST(ImageVariantsTest, TiffBlockOverTheLimitIsRefusedUnallocated) {
  const uint32_t entries[][3] = {// tag, type (3 short, 4 long), value
                                 {256, 3, 1}, {257, 3, 1}, {258, 3, 16},    {259, 3, 1},
                                 {262, 3, 1}, {277, 3, 1}, {322, 4, 32768}, {323, 4, 24576},
                                 {324, 4, 8}, {325, 4, 2}};
  Bytes file = {'I', 'I', 42, 0, 10, 0, 0, 0, 0, 0};  // the header, then 2 bytes of pixel
  auto put = [&file](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  put(sizeof entries / sizeof entries[0], 2);
  for (const auto& e : entries) {
    put(e[0], 2), put(e[1], 2), put(1, 4), put(e[2], 4);
  }
  put(0, 4);
  Decoded d = Decode(file);
  EXPECT_FALSE(d.ok);
  EXPECT_THAT(d.message, HasSubstr("too large")) << d.message;
}

// --- WebP -----------------------------------------------------------------------------------

TEST(ImageVariantsTest, WebpWithAlphaReadsAsItsColour) {
  const uint32_t w = 19, h = 7;
  Image rgba = MakePatternImage(w, h, 4, 9), rgb{w, h, 3, {}};
  for (size_t i = 0; i < rgba.pixels.size(); ++i) {
    if (i % 4 == 3) {
      rgba.pixels[i] = static_cast<uint8_t>(1 + i % 200);  // seen, so kept exactly
    } else {
      rgb.pixels.push_back(rgba.pixels[i]);
    }
  }
  uint8_t* encoded = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.pixels.data(), w, h, w * 4, &encoded);
  ASSERT_GT(size, 0u);
  Decoded d = Decode(Bytes(encoded, encoded + size));
  WebPFree(encoded);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.image.channels, 3u);
  EXPECT_EQ(d.image.pixels, rgb.pixels);
}

// --- GIF ------------------------------------------------------------------------------------

int AppendGif(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// A 20 x 12 screen with background entry 1 and two frames; the first, 8 x 5 at (3, 2),
// interlaced, has its own colour table.
Bytes WriteGifFile() {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  GifColorType screen_colours[2] = {{0, 0, 0}, {10, 200, 30}};
  ColorMapObject* screen = GifMakeMapObject(2, screen_colours);
  EGifPutScreenDesc(gif, 20, 12, 8, 1, screen);
  GifColorType frame_colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}};
  ColorMapObject* local = GifMakeMapObject(4, frame_colours);
  EGifPutImageDesc(gif, 3, 2, 8, 5, true, local);
  // Interlaced rows go in the order of the passes: 0, 4 / - / 2 / 1, 3.
  for (int row : {0, 4, 2, 1, 3}) {
    GifPixelType line[8];
    for (int x = 0; x < 8; ++x) line[x] = static_cast<GifPixelType>((x + row) % 4);
    EGifPutLine(gif, line, 8);
  }
  // giflib drops its copy of the previous frame's table, unfreed, when a frame has none:
  // the second frame names one too.
  EGifPutImageDesc(gif, 0, 0, 20, 12, false, screen);
  GifPixelType zeros[20] = {};
  for (int row = 0; row < 12; ++row) EGifPutLine(gif, zeros, 20);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(screen);
  GifFreeMapObject(local);
  return out;
}

TEST(ImageVariantsTest, GifReadsItsFirstFrameOnTheScreen) {
  const Bytes gif = WriteGifFile();
  Decoded d = Decode(gif);
  ASSERT_TRUE(d.ok) << d.message;
  ASSERT_EQ(d.image.width, 20u);
  ASSERT_EQ(d.image.height, 12u);
  const uint8_t frame[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {90, 90, 90}};
  for (uint32_t y = 0; y < 12; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      bool inside = x >= 3 && x < 11 && y >= 2 && y < 7;
      const uint8_t background[3] = {10, 200, 30};
      const uint8_t* want = inside ? frame[(x - 3 + y - 2) % 4] : background;
      for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(d.image.At(x, y, c), want[c]) << x << "," << y;
    }
  }
  Bytes cut(gif.begin(), gif.begin() + 40);
  EXPECT_THAT(Decode(cut).message, HasSubstr("GIF: "));
  Bytes huge = gif;
  huge[6] = huge[7] = huge[8] = huge[9] = 0xff;  // a 65535 x 65535 screen
  EXPECT_THAT(Decode(huge).message, HasSubstr("image too large"));
}

// A 4 x 2 screen and a frame 3 wide at (left, 0), neither with a colour table; a frame that
// runs past the screen's right and bottom edges shows what lies on the screen.
TEST(ImageVariantsTest, GifWithoutAColourTableShowsItsIndicesAsGreyLevels) {
  const struct {
    uint8_t left, height;
    Bytes indices;
    uint8_t grey[2][4];  // the screen outside the frame is black
  } cases[] = {{1, 2, {0, 7, 128, 255, 1, 64}, {{0, 0, 7, 128}, {0, 255, 1, 64}}},
               {2, 3, {0, 7, 128, 255, 1, 64, 9, 9, 9}, {{0, 0, 0, 7}, {0, 0, 255, 1}}}};
  for (const auto& c : cases) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0, 0, 0};
    gif.insert(gif.end(), {0x2c, c.left, 0, 0, 0, 3, 0, c.height, 0, 0, 8});
    Bytes codes = LsbFirstLzw(c.indices);
    gif.push_back(static_cast<uint8_t>(codes.size()));
    gif.insert(gif.end(), codes.begin(), codes.end());
    gif.insert(gif.end(), {0, 0x3b});
    Decoded d = Decode(gif);
    ASSERT_TRUE(d.ok) << d.message;
    ASSERT_EQ(d.image.channels, 3u);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 4; ++x) {
        for (uint32_t k = 0; k < 3; ++k) {
          EXPECT_EQ(d.image.At(x, y, k), c.grey[y][x]) << int{c.left} << ": " << x << "," << y;
        }
      }
    }
  }
}

// --- BMP, TGA, PNM byte by byte ---------------------------------------------------------------

// A BMP with a 40-byte header (bit fields after it when masks are given), palette entries,
// and stored rows, bottom first unless top_down.
Bytes BmpFile(int32_t width, int32_t height, int bits, const std::vector<uint32_t>& palette,
              const std::vector<uint32_t>& masks, const std::vector<Bytes>& rows) {
  Bytes b = {'B', 'M'};
  uint32_t offset = 14 + 40 + 4 * (palette.size() + masks.size());
  Put(&b, 0, 4), Put(&b, 0, 4), Put(&b, offset, 4);
  Put(&b, 40, 4), Put(&b, static_cast<uint32_t>(width), 4),
      Put(&b, static_cast<uint32_t>(height), 4);
  Put(&b, 1, 2), Put(&b, bits, 2), Put(&b, masks.empty() ? 0 : 3, 4);
  Put(&b, 0, 4), Put(&b, 0, 4), Put(&b, 0, 4), Put(&b, palette.size(), 4), Put(&b, 0, 4);
  for (uint32_t m : masks) Put(&b, m, 4);
  for (uint32_t p : palette) Put(&b, p, 4);
  for (const Bytes& row : rows) {
    b.insert(b.end(), row.begin(), row.end());
    b.insert(b.end(), (4 - row.size() % 4) % 4, 0);
  }
  return b;
}

TEST(ImageVariantsTest, BmpOfEveryDepthReadsAsItsPixels) {
  // 3 x 2 pixels, stored bottom row first: the top row is red, green, blue; the bottom row
  // white, black, grey.
  const Image expected{
      3, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128}};
  const std::vector<uint32_t> palette = {0xff0000, 0x00ff00, 0x0000ff,
                                         0xffffff, 0x000000, 0x808080};
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"4-bit", BmpFile(3, 2, 4, palette, {}, {{0x34, 0x50}, {0x01, 0x20}})},
      {"8-bit", BmpFile(3, 2, 8, palette, {}, {{3, 4, 5}, {0, 1, 2}})},
      {"24-bit top down",
       BmpFile(3, -2, 24, {}, {},
               {{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 128, 128, 128}})},
      {"32-bit", BmpFile(3, 2, 32, {}, {},
                         {{255, 255, 255, 0, 0, 0, 0, 0, 128, 128, 128, 0},
                          {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}})},
      {"32-bit bit fields", BmpFile(3, 2, 32, {}, {0xff000000, 0xff0000, 0xff00},
                                    {{0, 255, 255, 255, 0, 0, 0, 0, 0, 128, 128, 128},
                                     {0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}})},
      {"16-bit 5-6-5", BmpFile(3, 2, 16, {}, {0xf800, 0x07e0, 0x001f},
                               {{0xff, 0xff, 0, 0, 0x10, 0x84}, {0, 0xf8, 0xe0, 0x07, 0x1f, 0}})},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.file);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    Image want = expected;
    if (std::string(c.what) == "16-bit 5-6-5") {  // 16 of 31 and 32 of 63, rounded
      want.pixels[15] = 132, want.pixels[16] = 130, want.pixels[17] = 132;
    }
    EXPECT_EQ(d.image.pixels, want.pixels) << c.what;
  }
  // 1 bit with a black and white table reads as grey.
  Decoded bits = Decode(BmpFile(10, 1, 1, {0x000000, 0xffffff}, {}, {{0b10110000, 0b01000000}}));
  ASSERT_TRUE(bits.ok) << bits.message;
  EXPECT_EQ(bits.image.channels, 1u);
  EXPECT_EQ(bits.image.pixels, (Bytes{255, 0, 255, 255, 0, 0, 0, 0, 0, 255}));
  Bytes cut = BmpFile(3, 2, 24, {}, {}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}});
  EXPECT_EQ(Decode(cut).message,
            "BMP: the file is truncated (2 rows of 12 bytes from offset 54, in 66 bytes)");
}

void PutAt(Bytes* b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The rows are read at the file header's offset wherever it points; a colour table that
// the header makes longer ends where they begin.
TEST(ImageVariantsTest, BmpRowsAreReadAtTheOffsetTheHeaderGives) {
  const size_t kOffset = 10, kUsed = 46, kTable = 54;
  // Black and white, then rows whose bytes would be two more colours (1, 0, 3) and (0, 1, 1)
  // if the table ran on for the four entries the header declares.
  Bytes inside = BmpFile(3, 2, 8, {0x000000, 0xffffff}, {}, {{1, 0, 3}, {0, 1, 1}});
  PutAt(&inside, kUsed, 4);
  // Four bytes that are neither table nor rows before the rows.
  Bytes gap = BmpFile(3, 2, 8, {0x000000, 0xffffff}, {}, {{9, 9, 9}, {1, 0, 3}, {0, 1, 1}});
  PutAt(&gap, kOffset, kTable + 8 + 4);
  for (const Bytes* file : {&inside, &gap}) {
    Decoded d = Decode(*file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.image.channels, 1u);
    // Bottom row first; an index past the table reads as black.
    EXPECT_EQ(d.image.pixels, (Bytes{0, 255, 255, 255, 0, 0})) << (file == &gap ? "gap" : "inside");
  }
  const struct {
    uint32_t offset;
    const char* message;
  } refused[] = {
      {20, "BMP: the pixel data offset 20 points into the header"},
      {kTable + 8 + 4,
       "BMP: the file is truncated (2 rows of 4 bytes from offset 66, in 70 bytes)"},
      {0xfffffff0,
       "BMP: the file is truncated (2 rows of 4 bytes from offset 4294967280, in 70 bytes)"},
  };
  for (const auto& r : refused) {
    Bytes file = inside;
    PutAt(&file, kOffset, r.offset);
    EXPECT_EQ(Decode(file).message, r.message);
  }
}

Bytes TgaFile(uint8_t type, uint8_t depth, uint8_t descriptor, uint16_t width, uint16_t height,
              const Bytes& map, uint8_t map_bits, const Bytes& data) {
  Bytes b = {0, static_cast<uint8_t>(map.empty() ? 0 : 1), type};
  Put(&b, 0, 2), Put(&b, map.empty() ? 0 : static_cast<uint32_t>(map.size() / (map_bits / 8)), 2);
  b.push_back(map.empty() ? 0 : map_bits);
  Put(&b, 0, 2), Put(&b, 0, 2), Put(&b, width, 2), Put(&b, height, 2);
  b.push_back(depth), b.push_back(descriptor);
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(ImageVariantsTest, TgaPlainRunLengthMappedAndGreyReadAsTheirPixels) {
  // 3 x 2: top row red, green, blue; bottom row white, white, black.
  const Bytes colour = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes file;
    Bytes pixels;
  } cases[] = {
      {"plain, bottom first",
       TgaFile(2, 24, 0, 3, 2, {}, 0,
               {255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0}),
       colour},
      // A run of two whites and a raw black, then a raw packet of three, top row first.
      {"run-length, top first",
       TgaFile(10, 24, 0x20, 3, 2, {}, 0,
               {0x02, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0x81, 255, 255, 255, 0x00, 0, 0, 0}),
       colour},
      {"mapped",
       TgaFile(1, 8, 0x20, 3, 2, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0}, 24,
               {0, 1, 2, 3, 3, 4}),
       colour},
      {"16-bit",
       TgaFile(2, 16, 0x20, 3, 2, {}, 0,
               {0x00, 0x7c, 0xe0, 0x03, 0x1f, 0x00, 0xff, 0x7f, 0xff, 0x7f, 0, 0}),
       colour},
      {"grey, run-length, right to left",
       TgaFile(11, 8, 0x30, 3, 2, {}, 0, {0x82, 7, 0x02, 1, 2, 3}),
       {7, 7, 7, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.file);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    EXPECT_EQ(d.image.pixels, c.pixels) << c.what;
  }
  Bytes cut = TgaFile(10, 24, 0, 3, 2, {}, 0, {0x82, 0, 0, 255, 0x02, 1, 2});
  EXPECT_EQ(Decode(cut).message, "TGA: the file is truncated");
}

// --- Alpha ----------------------------------------------------------------------------------

// A 3 x 2 picture with alpha in every format that holds it: its colour (or grey) as it is
// stored, and its opacity as a plane of its own, turned with the pixels.
TEST(ImageVariantsTest, AlphaIsReadAsAnOpacityPlaneBesideTheColour) {
  const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  const Bytes opacity = {0, 64, 128, 192, 255, 1};
  Bytes rgba, grey_alpha;
  for (int i = 0; i < 6; ++i) {
    rgba.insert(rgba.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], opacity[i]});
    grey_alpha.insert(grey_alpha.end(), {rgb[3 * i], opacity[i]});
  }
  const Bytes grey = {255, 0, 0, 10, 40, 70};
  auto rows = [](const Bytes& b, size_t row) {
    return std::vector<Bytes>{Bytes(b.begin(), b.begin() + row), Bytes(b.begin() + row, b.end())};
  };
  std::vector<png_color> palette;
  for (int i = 0; i < 6; ++i) palette.push_back({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
  // TIFF: unassociated alpha, and alpha multiplied into the colour (divided back out).
  auto tiff = [](uint16_t samples, uint16_t photometric, uint16_t extra, const Bytes& pixels) {
    TempFolder folder("zup_tiff_");
    std::string path = folder.File("alpha.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    for (uint32_t y = 0; y < 2; ++y) {
      Bytes row(pixels.begin() + y * 3 * samples, pixels.begin() + (y + 1) * 3 * samples);
      TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    std::string file = ReadWholeFile(path);
    return Bytes(file.begin(), file.end());
  };
  Bytes premultiplied = rgba;
  for (size_t i = 0; i < premultiplied.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      premultiplied[i + c] = static_cast<uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255);
  Bytes unmultiplied = rgb;  // what division gives back: exact where the alpha kept enough
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) {
      uint32_t a = opacity[i], v = premultiplied[4 * i + c];
      unmultiplied[3 * i + c] =
          static_cast<uint8_t>(a == 0 ? 0 : std::min(255u, (v * 255 + a / 2) / a));
    }
  uint8_t* webp = nullptr;
  size_t webp_size = WebPEncodeLosslessRGBA(rgba.data(), 3, 2, 12, &webp);
  Bytes webp_file(webp, webp + webp_size);
  WebPFree(webp);
  // TGA 32-bit (8 attribute bits), stored blue, green, red, alpha, top row first.
  Bytes bgra = rgba;
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  // BMP with a 124-byte header and an alpha mask, bottom row first.
  Bytes bmp = {'B', 'M'};
  Put(&bmp, 0, 4), Put(&bmp, 0, 4), Put(&bmp, 14 + 124, 4);
  Put(&bmp, 124, 4), Put(&bmp, 3, 4), Put(&bmp, 2, 4), Put(&bmp, 1, 2), Put(&bmp, 32, 2),
      Put(&bmp, 3, 4);
  Put(&bmp, 24, 4), Put(&bmp, 2835, 4), Put(&bmp, 2835, 4), Put(&bmp, 0, 4), Put(&bmp, 0, 4);
  Put(&bmp, 0xff0000, 4), Put(&bmp, 0xff00, 4), Put(&bmp, 0xff, 4), Put(&bmp, 0xff000000, 4);
  bmp.resize(14 + 124, 0);
  bmp.insert(bmp.end(), bgra.begin() + 12, bgra.end());
  bmp.insert(bmp.end(), bgra.begin(), bgra.begin() + 12);
  const struct {
    const char* what;
    Bytes file;
    Bytes pixels;
  } cases[] = {
      {"PNG colour", WritePngFile(3, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, rows(rgba, 12)), rgb},
      {"PNG grey, interlaced",
       WritePngFile(3, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, true, rows(grey_alpha, 6)), grey},
      {"TIFF colour", tiff(4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, rgba), rgb},
      {"TIFF grey", tiff(2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, grey_alpha), grey},
      {"TIFF colour, alpha multiplied in",
       tiff(4, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA, premultiplied), unmultiplied},
      {"WebP", webp_file, rgb},
      {"TGA", TgaFile(2, 32, 0x28, 3, 2, {}, 0, bgra), rgb},
      {"BMP", bmp, rgb},
  };
  for (const auto& c : cases) {
    Decoded d = Decode(c.file);
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    Bytes pixels = d.image.pixels;
    // libwebp's lossless writer is free to change the colour under full transparency.
    if (std::string(c.what) == "WebP")
      std::copy(c.pixels.begin(), c.pixels.begin() + 3, pixels.begin());
    EXPECT_EQ(pixels, c.pixels) << c.what;
    EXPECT_EQ(d.alpha.pixels, opacity) << c.what;
  }
  // A palette with transparency entries: each index's own opacity.
  Decoded indexed = Decode(
      WritePngFile(3, 2, 8, PNG_COLOR_TYPE_PALETTE, false, {{0, 1, 2}, {3, 4, 5}}, palette, 2));
  ASSERT_TRUE(indexed.ok) << indexed.message;
  EXPECT_EQ(indexed.image.pixels, rgb);
  EXPECT_EQ(indexed.alpha.pixels, (Bytes{255, 255, 0, 255, 255, 255}));
  // Turned a quarter right with the pixels: column by column, bottom row first.
  Bytes turned_file = tiff(2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, grey_alpha);
  {
    // The orientation tag (274) of the file libtiff wrote: set to 6 in place.
    TempFolder folder("zup_tiff_");
    std::string path = folder.File("turned.tif");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(turned_file.data(), 1, turned_file.size(), f);
    std::fclose(f);
    TIFF* tif = TIFFOpen(path.c_str(), "r+");
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    TIFFRewriteDirectory(tif);
    TIFFClose(tif);
    std::string file = ReadWholeFile(path);
    turned_file.assign(file.begin(), file.end());
  }
  Decoded turned = Decode(turned_file);
  ASSERT_TRUE(turned.ok) << turned.message;
  EXPECT_EQ(turned.image.pixels, (Bytes{10, 255, 40, 0, 70, 0}));
  EXPECT_EQ(turned.alpha.pixels, (Bytes{192, 0, 255, 64, 1, 128}));
  // Pictures without alpha have no plane: 32-bit TGA with no attribute bits, plain 24-bit.
  EXPECT_TRUE(Decode(TgaFile(2, 32, 0x20, 3, 2, {}, 0, bgra)).alpha.pixels.empty());
  EXPECT_TRUE(
      Decode(WritePngFile(3, 2, 8, PNG_COLOR_TYPE_RGB, false, rows(rgb, 9))).alpha.pixels.empty());
}

TEST(ImageVariantsTest, PnmOfEveryKindReadsAsItsPixels) {
  struct Case {
    const char* what;
    std::string file;
    uint32_t channels;
    Bytes pixels;
  } cases[] = {
      {"P1", "P1\n# a comment\n4 2\n1 0 1 0\n0011", 1, {0, 255, 0, 255, 255, 255, 0, 0}},
      {"P2 with max 1000", "P2 2 2 1000\n0 500\n1000 999\n", 1, {0, 128, 255, 255}},
      {"P3", "P3\n2 1\n15\n15 0 0  0 15 7\n", 3, {255, 0, 0, 0, 255, 119}},
      {"P4", std::string("P4\n10 2\n\xb0\x40\xff\xc0", 12), 1, {0,   255, 0, 0, 255, 255, 255,
                                                                255, 255, 0, 0, 0,   0,   0,
                                                                0,   0,   0, 0, 0,   0}},
      {"P5 16-bit", std::string("P5 3 1 65535\n\x12\xff\x00\x80\xff\xff", 19), 1, {19, 0, 255}},
      {"P6", std::string("P6 1 1 255\n\x01\x02\x03", 14), 3, {1, 2, 3}},
      {"P6 16-bit", std::string("P6 1 1 65535\n\x01\x81\x01\x82\xfe\xff", 19), 3, {1, 2, 254}},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(Bytes(c.file.begin(), c.file.end()));
    ASSERT_TRUE(d.ok) << c.what << ": " << d.message;
    EXPECT_EQ(d.image.channels, c.channels) << c.what;
    EXPECT_EQ(d.image.pixels, c.pixels) << c.what;
  }
  for (const char* bad :
       {"P2 2 1 255\n1 256\n", "P2 2 1 255\n1", "P5 2 2 255\n\x01\x02", "P6 99999999999 1 255\n"}) {
    std::string text = bad;
    EXPECT_FALSE(Decode(Bytes(text.begin(), text.end())).ok) << bad;
  }
}

}  // namespace
}  // namespace zup_test
