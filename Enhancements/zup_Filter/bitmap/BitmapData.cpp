// BitmapData.cpp - the shared bitmap record: its memory, duplication and derived values.
#include "zup_Filter/bitmap/BitmapData.h"

#include <cstring>

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/SizeArithmetic.h"

namespace {

// The one exception of the library: a duplicate whose pixel buffer cannot be allocated.
char g_memory_full[] = "memory full";

}  // namespace

bool PaletteEntry::operator==(const PaletteEntry& other) const {
  return first == other.first && second == other.second && third == other.third;
}

Palette::Palette() : Count(0), Entries() {}

void* BitmapData::operator new(std::size_t bytes) noexcept { return platform::SharedAlloc(bytes); }

void BitmapData::operator delete(void* block) noexcept { platform::SharedFree(block); }

BitmapData::BitmapData()
    : Width(0), Height(0), Stride(0), ColorType(0), Pixels(nullptr), Resolution(0), Palette(),
      PaletteAux(0) {}

// The palette travels only with indexed bitmaps; every other copy starts with an empty one.
BitmapData::BitmapData(const BitmapData& source) : BitmapData(source, kRecordOnly) {
  std::size_t bytes = 0;
  source.GetPixelBytes(&bytes);  // it fitted for the buffer
  if (bytes == 0) return;
  if (source.Pixels != nullptr) {
    std::memcpy(Pixels, source.Pixels, bytes);
  } else {
    std::memset(Pixels, 0, bytes);
  }
}

BitmapData::BitmapData(const BitmapData& source, RecordOnly)
    : Width(source.Width), Height(source.Height), Stride(source.Stride),
      ColorType(source.ColorType), Pixels(nullptr), Resolution(source.Resolution), Palette(),
      PaletteAux(0) {
  if (source.ColorType == ColorTypeIndexed) {
    std::memcpy(&Palette, &source.Palette, sizeof Palette);
    PaletteAux = source.PaletteAux;
  }
  std::size_t bytes = 0;
  if (!source.GetPixelBytes(&bytes)) throw g_memory_full;
  Pixels = static_cast<uint8_t*>(platform::SharedAllocUnfilled(bytes));
  if (Pixels == nullptr) throw g_memory_full;
}

BitmapData::~BitmapData() { platform::SharedFree(Pixels); }

uint32_t BitmapData::GetBpp() const {
  static const uint8_t kBitsPerPixel[] = {32, 32, 32, 24, 24, 8, 1, 0, 8};
  if (ColorType < 0 || ColorType > ColorTypeIndexed) return 0;
  return kBitsPerPixel[ColorType];
}

// Unsigned 32-bit arithmetic throughout: 1 for a row without padding bytes.
uint32_t BitmapData::GetPadding() const { return Stride - (GetBpp() * Width) / 8 + 1; }

bool BitmapData::GetPixelBytes(std::size_t* bytes) const {
  return sizes::RowBytes(Height, Stride, bytes);
}

void ReleaseBitmapData(BitmapData* record) { delete record; }
