// consumer.cpp - a program of someone else's that uses the installed library: it filters two
// small images with CImageFilter, band by band, and compares every byte with the expected one.
// Built out of tree against an installed prefix, once through find_package and once through
// pkg-config; it exits 0 when every byte matches.
#include <zup_Filter/filter/ImageFilter.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint8_t kPad = 0xEE;  // what the pad bytes of the destination hold before and after

struct Image {
  uint32_t width, height, bpp, align;
  uint32_t stride;              // the bytes of a row with its pad bytes
  std::vector<uint8_t> pixels;  // the rows without their pad bytes
};

// The rows of image, each padded to the stride with pad.
std::vector<uint8_t> Padded(const Image& image, uint8_t pad) {
  uint32_t stride = image.stride, row = image.width * image.bpp / 8;
  std::vector<uint8_t> bytes(stride * image.height, pad);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < row; ++x) bytes[y * stride + x] = image.pixels[y * row + x];
  return bytes;
}

// Filters source in bands of two rows; false when a call fails.
bool FilterInBands(CImageFilter& filter, const Image& source, std::vector<uint8_t>* out) {
  std::vector<uint8_t> input = Padded(source, 0);
  uint32_t stride = source.stride, written = 0;
  for (uint32_t y = 0; y < source.height; y += 2) {
    uint32_t rows = source.height - y < 2 ? source.height - y : 2;
    uint32_t bytes = filter.Apply(source.width, rows, source.bpp, input.data() + y * stride,
                                  y == 0 ? FirstBand : NextBand, out->data() + written);
    if (bytes == kApplyFailed) return false;
    written += bytes;
  }
  return filter.Apply(source.width, 0, source.bpp, nullptr, FinalRows, out->data() + written) !=
         kApplyFailed;
}

bool Check(const char* name, CImageFilter& filter, const Image& source, const Image& expected) {
  uint32_t stride = RowStride(source.width, source.bpp, source.align);
  if (stride != source.stride) {
    std::printf("%s: RowStride is %u, expected %u\n", name, stride, source.stride);
    return false;
  }
  std::vector<uint8_t> out(stride * source.height, kPad);
  if (!FilterInBands(filter, source, &out)) {
    std::printf("%s: Apply failed\n", name);
    return false;
  }
  std::vector<uint8_t> want = Padded(expected, kPad);
  for (size_t i = 0; i < want.size(); ++i) {
    if (out[i] != want[i]) {
      std::printf("%s: byte %zu is %u, expected %u\n", name, i, unsigned{out[i]},
                  unsigned{want[i]});
      return false;
    }
  }
  std::printf("%s: %zu bytes as expected\n", name, want.size());
  return true;
}

// SobelX3 from the catalogue on a grey image whose rows are padded to 4 bytes.
bool CheckGrey() {
  const Image source{6, 4, 8, 4, 8, {10, 20, 40, 80, 160, 250,
                                  0, 0, 0, 255, 255, 255,
                                  255, 128, 64, 32, 16, 8,
                                  7, 7, 200, 7, 7, 200}};
  const Image expected{6, 4, 8, 4, 8, {10, 38, 0, 0, 0, 250,
                                    0, 255, 0, 0, 0, 255,
                                    255, 255, 65, 162, 0, 8,
                                    7, 0, 224, 255, 0, 200}};
  CImageFilter filter;
  return filter.Create(SobelX3, 4) == 1 && Check("grey SobelX3", filter, source, expected);
}

// A kernel of the caller's own (an emboss, weight 3) on a colour image with 8-byte rows.
bool CheckColour() {
  const int32_t emboss[] = {-2, -1, 0, -1, 1, 1, 0, 1, 2};
  const Image source{4, 3, 24, 8, 16, {0, 0, 0, 50, 100, 150, 200, 250, 10, 30, 60, 90,
                                   255, 255, 255, 1, 2, 3, 90, 80, 70, 0, 128, 255,
                                   12, 34, 56, 78, 90, 12, 34, 56, 78, 90, 12, 34}};
  const Image expected{4, 3, 24, 8, 16, {0, 0, 0, 127, 137, 51, 0, 32, 73, 30, 60, 90,
                                     255, 255, 255, 0, 0, 0, 1, 0, 52, 0, 128, 255,
                                     12, 34, 56, 0, 0, 0, 56, 0, 56, 90, 12, 34}};
  CImageFilter filter;
  return filter.Create(3, 3, 0, emboss, 8) == 1 && Check("colour emboss", filter, source, expected);
}

}  // namespace

int main() {
  bool grey = CheckGrey();
  bool colour = CheckColour();
  return grey && colour ? 0 : 1;
}
