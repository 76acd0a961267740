// BitmapData.h - the bitmap record that the host and the plug-in share by pointer.
//
//   BitmapData* copy = new BitmapData(*source);  // null when there is no memory for the
//                                                // record; throws "memory full" (char*)
//                                                // when there is none for the pixels
//   uint32_t align = copy->GetPadding();         // row alignment for CImageFilter::Create
//   ReleaseBitmapData(copy);                     // pixels, then the record block
//
// Records and their pixel buffers live on the process-wide shared heap (the C heap on
// POSIX, GlobalAlloc with GPTR and GlobalFree on Windows), so either side may release what
// the other allocated; a record owns its Pixels. A duplicate carries the palette only for
// indexed bitmaps. Row y starts at byte y x Stride of Pixels.
// The layout is fixed: see the checks at the end of this file.
#pragma once

#include <cstddef>
#include <cstdint>

// Pixel formats that this library reads; other codes are only carried.
enum ColorTypeCode : int32_t {
  ColorTypeRGB = 3,      // 24 bits: three bytes per pixel
  ColorTypeGray = 5,     // 8 bits: one grey byte per pixel
  ColorTypeBW = 6,       // 1 bit: the leftmost pixel is the byte's most significant bit
  ColorTypeIndexed = 8,  // 8 bits: an index into the palette
};

struct PaletteEntry {
  uint8_t first;
  uint8_t second;
  uint8_t third;

  PaletteEntry() : first(0), second(0), third(0) {}
  bool operator==(const PaletteEntry& other) const;
  bool operator!=(const PaletteEntry& other) const { return !(*this == other); }
};

struct Palette {
  uint32_t Count;                // valid entries, 0 to 256
  PaletteEntry Entries[256];     // always 256, whatever Count says

  Palette();
  uint32_t GetCount() const { return Count; }
  const PaletteEntry* GetEntry(uint32_t index) const { return &Entries[index]; }
};

struct BitmapData {
  uint32_t Width;        // pixels per row
  uint32_t Height;       // rows
  uint32_t Stride;       // bytes from one row to the next, padding included
  int32_t ColorType;     // pixel format code
  uint8_t* Pixels;       // Height x Stride bytes on the shared heap, owned
  uint32_t Resolution;   // carried and compared, never interpreted
  ::Palette Palette;     // colour table of indexed bitmaps
  uint32_t PaletteAux;   // belongs with the palette; carried, never read

  // The record block comes from the shared heap: null when there is no memory.
  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* block) noexcept;

  BitmapData();                          // all fields zero, no pixels
  BitmapData(const BitmapData& source);  // duplicates; throws "memory full" (char*)
  // A duplicate of the record alone: the fields and palette of a copy, and a pixel buffer
  // of the same size whose bytes are left as they come, for a caller that writes every one
  // of them. Throws as the copy does.
  enum RecordOnly { kRecordOnly };
  BitmapData(const BitmapData& source, RecordOnly);
  BitmapData& operator=(const BitmapData&) = delete;
  ~BitmapData();                         // releases Pixels

  uint32_t GetWidth() const { return Width; }
  uint32_t GetHeight() const { return Height; }
  uint32_t GetStride() const { return Stride; }
  int32_t GetColorType() const { return ColorType; }
  uint8_t* GetPixels() const { return Pixels; }
  uint32_t GetResolution() const { return Resolution; }
  const ::Palette* GetPalette() const { return &Palette; }
  uint32_t GetBpp() const;      // bits per pixel from ColorType
  uint32_t GetPadding() const;  // pad bytes per row plus 1
  // Height x Stride, the size of the pixel buffer; false when it does not fit in size_t.
  bool GetPixelBytes(std::size_t* bytes) const;
};

// Deletes a record: its pixel buffer, then its block. Null is ignored.
void ReleaseBitmapData(BitmapData* record);

// The 800-byte record of the 32-bit DLL, which hosts built elsewhere share by pointer; the
// 64-bit build's wider Pixels moves the fields after it.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(BitmapData) == 800, "record layout");
static_assert(offsetof(BitmapData, Pixels) == 16, "record layout");
static_assert(offsetof(BitmapData, Resolution) == 20, "record layout");
static_assert(offsetof(BitmapData, Palette) == 24, "record layout");
static_assert(offsetof(BitmapData, PaletteAux) == 796, "record layout");
#else
static_assert(sizeof(BitmapData) == 808, "record layout");
static_assert(offsetof(BitmapData, Pixels) == 16, "record layout");
static_assert(offsetof(BitmapData, Resolution) == 24, "record layout");
static_assert(offsetof(BitmapData, Palette) == 28, "record layout");
static_assert(offsetof(BitmapData, PaletteAux) == 800, "record layout");
#endif
static_assert(offsetof(BitmapData, Width) == 0 && offsetof(BitmapData, Height) == 4 &&
                  offsetof(BitmapData, Stride) == 8 && offsetof(BitmapData, ColorType) == 12,
              "record layout");
static_assert(sizeof(PaletteEntry) == 3 && sizeof(Palette) == 772, "palette layout");
