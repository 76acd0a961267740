/*
 * Tests the bitmap record on its own: its zeroed initial state, the values it derives from colour
 * code, width and stride, the deep copy made by its copy constructor, and its release, directly or
 * through BitmapHolder. Heap records are held in Record, whose deleter passes them to
 * ReleaseBitmapData. Records built in place or on the stack never get a pixel buffer here.
 */
#include "zup_Filter/bitmap/BitmapData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

#include "TestHost.h"
#include "zup_Filter/bitmap/BitmapHolder.h"

namespace {

using zup_test::MakePatternRecord;

struct RecordDeleter {
  void operator()(BitmapData* record) const { ReleaseBitmapData(record); }
};
using Record = std::unique_ptr<BitmapData, RecordDeleter>;

// All 256 entries are filled whatever count says, so comparing whole palettes also covers those
// past Count. Entry 200 becomes 200, 55 and 120, the last being 1400 modulo 256.
void FillPalette(BitmapData* record, uint32_t count) {
  record->Palette.Count = count;
  for (int i = 0; i < 256; ++i) {
    record->Palette.Entries[i].first = static_cast<uint8_t>(i);
    record->Palette.Entries[i].second = static_cast<uint8_t>(255 - i);
    record->Palette.Entries[i].third = static_cast<uint8_t>(i * 7);
  }
  record->PaletteAux = 0xA5A5A5A5u;
}

TEST(BitmapDataLayout, DefaultRecordIsAllZero) {
  alignas(BitmapData) unsigned char block[sizeof(BitmapData)];
  // Filled with a nonzero byte first, so the zeros checked below must come from the construction
  // and not from memory that was already clear.
  std::memset(block, 0xAB, sizeof block);
  BitmapData* record = ::new (block) BitmapData();
  EXPECT_EQ(record->Width, 0u);
  EXPECT_EQ(record->Height, 0u);
  EXPECT_EQ(record->Stride, 0u);
  EXPECT_EQ(record->ColorType, 0);
  EXPECT_EQ(record->Pixels, nullptr);
  EXPECT_EQ(record->Resolution, 0u);
  EXPECT_EQ(record->Palette.Count, 0u);
  const unsigned char* entries = reinterpret_cast<const unsigned char*>(record->Palette.Entries);
  for (size_t i = 0; i < sizeof record->Palette.Entries; ++i) ASSERT_EQ(entries[i], 0) << i;
  EXPECT_EQ(record->PaletteAux, 0u);
  EXPECT_EQ(record->GetPalette()->GetEntry(2), &record->Palette.Entries[2]);
  // The storage is the local array, so the record is destroyed by hand and never deleted.
  record->~BitmapData();
}

TEST(BitmapDataLayout, BitsPerPixelFollowTheColourCode) {
  const uint32_t expected[] = {32, 32, 32, 24, 24, 8, 1, 0, 8, 0, 0};
  for (int32_t code = -1; code < 11; ++code) {
    BitmapData record;
    record.ColorType = code;
    // The colour code is the index into expected, so -1 has to be kept away from the array.
    EXPECT_EQ(record.GetBpp(), code < 0 ? 0u : expected[code]) << "code " << code;
  }
}

// The pixel bytes are Width times bits per pixel, divided by 8 and rounded down. RGB at width 9
// fills 27 of 28 bytes, which gives 1 + 1 = 2; BW at width 9 counts as 1 byte of 4, which gives 3
// + 1 = 4. Code 7 has 0 bits, so its whole stride of 5 counts and the result is 6.
TEST(BitmapDataLayout, PaddingIsOneMoreThanThePadBytes) {
  struct Case {
    int32_t code;
    uint32_t width, stride, padding;
  } cases[] = {
      {ColorTypeRGB, 4, 12, 1},  {ColorTypeRGB, 9, 28, 2},  {ColorTypeRGB, 11, 36, 4},
      {ColorTypeRGB, 10, 32, 3}, {ColorTypeGray, 5, 8, 4},  {ColorTypeIndexed, 3, 3, 1},
      {0, 2, 8, 1},              {ColorTypeBW, 9, 4, 4},    {7, 3, 5, 6},
  };
  for (const Case& c : cases) {
    BitmapData record;
    record.ColorType = c.code;
    record.Width = c.width;
    record.Stride = c.stride;
    EXPECT_EQ(record.GetPadding(), c.padding) << c.code << " " << c.width << " " << c.stride;
  }
}

TEST(BitmapDataDuplicate, IndexedKeepsPaletteAndSeparateEqualPixels) {
  Record source(MakePatternRecord(ColorTypeIndexed, 5, 3, 8, 1));
  source->Resolution = 300;
  FillPalette(source.get(), 17);
  Record copy(new BitmapData(*source));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Width, 5u);
  EXPECT_EQ(copy->Height, 3u);
  EXPECT_EQ(copy->Stride, 8u);
  EXPECT_EQ(copy->ColorType, ColorTypeIndexed);
  EXPECT_EQ(copy->Resolution, 300u);
  EXPECT_EQ(std::memcmp(&copy->Palette, &source->Palette, sizeof(Palette)), 0);
  EXPECT_EQ(copy->PaletteAux, 0xA5A5A5A5u);
  ASSERT_NE(copy->Pixels, source->Pixels);
  EXPECT_EQ(std::memcmp(copy->Pixels, source->Pixels, 3 * 8), 0);  // padding included
  // Byte 7 is the last pad byte of row 0; changing it in the copy must leave the source alone.
  copy->Pixels[7] ^= 0xFF;
  EXPECT_NE(copy->Pixels[7], source->Pixels[7]);
}

TEST(BitmapDataDuplicate, OtherCodesDropThePalette) {
  for (int32_t code : {0, 1, 2, 3, 4, 5, 6, 7, 9, -1}) {
    // The buffer's size is Stride times Height, 24 bytes here, so the pixels are copied even for
    // codes with 0 bits per pixel.
    Record source(MakePatternRecord(code, 4, 2, 12, 2));
    FillPalette(source.get(), 256);
    Record copy(new BitmapData(*source));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->ColorType, code);
    EXPECT_EQ(copy->Palette.Count, 0u) << code;
    EXPECT_EQ(copy->PaletteAux, 0u) << code;
    const Palette empty;
    EXPECT_EQ(std::memcmp(&copy->Palette, &empty, sizeof(Palette)), 0) << code;
    EXPECT_EQ(std::memcmp(copy->Pixels, source->Pixels, 2 * 12), 0) << code;
  }
}

// Fails before the source's pixels are touched; the half-made block is released (the
// sanitizer build proves that nothing leaks).
TEST(BitmapDataDuplicate, UnallocatableBufferThrowsMemoryFull) {
  BitmapData source;
  source.ColorType = ColorTypeRGB;
  // Three bytes times 0x55555555 is exactly 0xFFFFFFFF, so a row fills its stride and only the
  // size of the whole buffer, nearly 2^64 bytes, is out of reach.
  source.Width = 0x55555555u;
  source.Height = 0xFFFFFFFFu;
  source.Stride = 0xFFFFFFFFu;
  const char* caught = nullptr;
  try {
    BitmapData* copy = new BitmapData(source);
    ReleaseBitmapData(copy);
  } catch (char* text) {
    caught = text;
  }
  ASSERT_NE(caught, nullptr);
  EXPECT_STREQ(caught, "memory full");
  // The exception is a char*, which a handler for void* catches too, through pointer conversion.
  EXPECT_THROW(delete new BitmapData(source), void*);
  EXPECT_EQ(source.Pixels, nullptr);
}

TEST(BitmapHolderTest, ReleaseEmptiesTheHolder) {
  BitmapHolder holder(MakePatternRecord(ColorTypeGray, 2, 2, 4, 3));
  EXPECT_EQ(holder.GetColorType(), ColorTypeGray);
  holder.Release();
  EXPECT_EQ(holder.GetRecord(), nullptr);
  EXPECT_EQ(holder.GetColorType(), -1);
  holder.Release();
  ReleaseBitmapData(nullptr);
}

}  // namespace
