// Filter.cpp - the Filter script function: reads the filter, duplicates the bitmap and has
// the band loop filter the duplicate.
//
// Lua errors are longjmps that skip C++ destructors, so every call that can raise (the
// bitmap check) comes before anything is owned; the owning work after it makes no such call
// (reports and the wrapping of the result never raise) and catches every C++ exception
// itself.
#include "zup_Filter/plugin/Filter.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/ScriptNumbers.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/bitmap/LBitmapData.h"
#include "zup_Filter/filter/ImageFilter.h"
#include "zup_Filter/plugin/BandLoop.h"
#include "zup_Filter/plugin/CancelCheck.h"
#include "zup_Filter/plugin/CancelRequest.h"
#include "zup_Filter/plugin/Reports.h"

namespace {

// The script's filter argument.
struct FilterArgument {
  int32_t filterType = -1;  // catalogue number; -1 for the table form
  int32_t size = 0;         // kernel edge length of the table form
  int32_t weight = 0;       // divisor of the table form
  int coefficients = 0;     // stack index of the table form's coefficient table; 0 for none
};

struct RecordRelease {
  void operator()(BitmapData* record) const { ReleaseBitmapData(record); }
};
using OwnedRecord = std::unique_ptr<BitmapData, RecordRelease>;

// A script number as a signed 32-bit value, truncated toward zero: numbers beyond the range
// saturate instead of wrapping into a small size or weight, and NaN and non-numbers read as 0.
int32_t toInt32(lua_State* L, int index) {
  return numbers::Saturate<int32_t>(lua_tonumber(L, index));
}

// Reads {size, weight, {coefficients}} at the top of the stack. On success the entry of the
// coefficient table is left on the stack and its index noted; false when the table has
// fewer than three entries or its third is no table.
bool readFilterTable(lua_State* L, FilterArgument* filter) {
  lua_pushnil(L);                          // ftable nil
  if (lua_next(L, -2) == 0) return false;  // ftable key1 size
  filter->size = toInt32(L, -1);
  lua_settop(L, -2);                       // ftable key1
  if (lua_next(L, -2) == 0) return false;  // ftable key2 weight
  filter->weight = toInt32(L, -1);
  lua_settop(L, -2);                                // ftable key2
  if (lua_next(L, -2) == 0) return false;           // ftable key3 coefficients
  if (lua_type(L, -1) != LUA_TTABLE) return false;  // ftable key3 other
  filter->coefficients = lua_gettop(L);
  return true;
}

// Reads the filter argument at the top of the stack: a catalogue number (a number, or a
// string that converts to one) or a kernel table. False for anything else.
bool readFilterArgument(lua_State* L, FilterArgument* filter) {
  if (lua_isnumber(L, -1)) {
    filter->filterType = toInt32(L, -1);
    return true;
  }
  return lua_type(L, -1) == LUA_TTABLE && readFilterTable(L, filter);
}

// A record whose rows can be filtered without leaving its pixel buffer: rows at least as
// long as their pixels, and pixels wherever the rows hold bytes.
bool isUsableRecord(const BitmapData& record) {
  size_t bytes = 0;
  return record.Stride >= sizes::PixelRowBytes(record.Width, record.GetBpp()) &&
         record.GetPixelBytes(&bytes) && (record.Pixels != nullptr || bytes == 0);
}

// Rows per band: a fiftieth of the image, or the whole image when that is under 8 rows, but
// never fewer than the h rows that the engine's first band needs (a table kernel above
// 17 x 17 on an image of 400 rows or more).
int32_t bandRowsFor(uint32_t height, uint32_t half) {
  int32_t rows = static_cast<int32_t>(std::floor(static_cast<double>(height) / 50.0));
  if (rows < 8) rows = static_cast<int32_t>(height);
  if (static_cast<uint32_t>(rows) < half && half <= height) rows = static_cast<int32_t>(half);
  return rows;
}

// The distance at which the engine walks source's rows when aligned by its padding: Stride
// for rows padded to a multiple of 1, 2, 4 or 8 bytes, less for some other paddings. Where
// the rule gives nothing the engine refuses the bands itself (or they hold no bytes), so
// Stride stands.
uint32_t engineStride(const BitmapData& source) {
  const uint32_t stride = RowStride(source.Width, source.GetBpp(), source.GetPadding());
  return stride != 0 ? stride : source.Stride;
}

// Copies bytes of each of to's rows from the same row of from, or from from's last row once
// from has no more; to's other bytes stay as they are. bytes fits in both strides.
void copyRows(const BitmapData& from, BitmapData* to, size_t bytes) {
  if (bytes == 0) return;
  for (uint32_t y = 0; y < to->Height; ++y) {
    const uint32_t row = y < from.Height ? y : from.Height - 1;
    std::memcpy(to->Pixels + size_t{y} * to->Stride, from.Pixels + size_t{row} * from.Stride,
                bytes);
  }
}

// A copy of source with rows rows at stride (at most source's): the first stride bytes of
// each of its rows, then its last row repeated. Null without memory.
BitmapData* copyImage(const BitmapData& source, uint32_t rows, uint32_t stride) {
  size_t bytes = 0;
  if (!sizes::RowBytes(rows, stride, &bytes)) return nullptr;
  OwnedRecord copy(new BitmapData());
  if (!copy) return nullptr;
  copy->Width = source.Width;
  copy->Height = rows;
  copy->Stride = stride;
  copy->ColorType = source.ColorType;
  copy->Resolution = source.Resolution;
  copy->Pixels = static_cast<uint8_t*>(platform::SharedAlloc(bytes > 0 ? bytes : 1));
  if (!copy->Pixels) return nullptr;
  copyRows(source, copy.get(), stride);
  return copy.release();
}

// Sets the filter up from the argument, with the bitmap's padding as the row alignment. The
// result is not examined: a filter left without a kernel fails its first band.
void setUpFilter(CImageFilter& engine, const FilterArgument& filter, const int32_t* values,
                 size_t count, uint32_t align) {
  if (filter.filterType > 0) {
    engine.Create(static_cast<SystemFilter>(filter.filterType), align);
    return;
  }
  // Too few coefficients count as none, so that Create never reads past the values read.
  const auto size = static_cast<uint32_t>(filter.size);
  size_t needed = 0;
  if (!sizes::Multiply<size_t>(size, size, &needed) || count < needed) values = nullptr;
  engine.Create(static_cast<uint32_t>(filter.size), static_cast<uint32_t>(filter.weight), 0, values,
                align);
}

// How the engine sees a source. It walks rows at the stride of its alignment rule and needs
// at least h rows; a source whose layout gives it neither is staged into a copy that does.
struct EngineLayout {
  uint32_t stride;  // bytes between the rows the engine walks
  uint32_t rows;    // rows it filters: the source's, or h when the source has fewer
  bool restride;    // stride is not the source's: the result keeps the source's own rows
};

EngineLayout engineLayoutFor(const BitmapData& source, uint32_t half) {
  const uint32_t stride = engineStride(source);
  const uint32_t height = source.Height;
  return EngineLayout{stride, height > 0 && height < half ? half : height, stride != source.Stride};
}

// Copies the pad bytes at the end of each of to's rows from the same row of from, which has
// at least as many rows at the same stride.
void copyPadBytes(const BitmapData& from, BitmapData* to) {
  const uint64_t pixels = sizes::PixelRowBytes(to->Width, to->GetBpp());
  if (to->Stride <= pixels) return;
  const auto start = static_cast<size_t>(pixels);
  const size_t pad = to->Stride - start;
  for (uint32_t y = 0; y < to->Height; ++y) {
    const size_t at = size_t{y} * to->Stride + start;
    std::memcpy(to->Pixels + at, from.Pixels + at, pad);
  }
}

// The filtered record in the layout of source, with the source's pad bytes, which the engine
// leaves alone: filtered itself cut back to the source's rows, or, when the engine walked
// another stride, restored (the source's record alone) with the filtered pixels copied into
// its rows. Takes over both.
BitmapData* restoreLayout(const BitmapData& source, BitmapData* filtered, BitmapData* restored) {
  BitmapData* result = filtered;
  if (restored != nullptr) {
    copyRows(*filtered, restored, sizes::PixelRowBytes(source.Width, source.GetBpp()));
    ReleaseBitmapData(filtered);
    result = restored;
  }
  result->Height = source.Height;
  copyPadBytes(source, result);
  return result;
}

// Filters source into a new record with the kernel the argument and values describe (values
// is taken over). Null after a cancel or a failed band, which the band loop has reported,
// and when there is no memory for the output, which is left to the caller to report.
BitmapData* filterRecord(lua_State* L, const BitmapData& source, const BitmapHolder& input,
                         const FilterArgument& filter, int32_t* values, size_t count) noexcept {
  std::unique_ptr<int32_t[]> kernel(values);
  try {
    // Set up: the engine, and the layout in which it sees the source.
    BandFilter engine;
    setUpFilter(engine, filter, kernel.get(), count, source.GetPadding());
    kernel.reset();
    const uint32_t half = engine.GetHalf();
    const EngineLayout layout = engineLayoutFor(source, half);
    // The record that gets the result back in the source's stride, made before any work.
    OwnedRecord restored;
    if (layout.restride) {
      // Null without memory; throws "memory full".
      restored.reset(new BitmapData(source, BitmapData::kRecordOnly));
      if (!restored) return nullptr;
    }

    // Stage the source for the engine if its layout needs it.
    OwnedRecord staged;
    if (layout.restride || layout.rows != source.Height) {
      staged.reset(copyImage(source, layout.rows, layout.stride));
      if (!staged) return nullptr;
    }
    const BitmapData& engineInput = staged ? *staged : source;

    // Duplicate: the band loop filters the engine's input into it. Only what the bands will
    // not write is copied, so that each page of the pixels is first touched by the thread
    // that filters into it. Null without memory for the record; throws "memory full"
    // without memory for its pixels.
    BitmapData* filtered = bandsWritePixels(engine, engineInput)
                               ? new BitmapData(engineInput, BitmapData::kRecordOnly)
                               : new BitmapData(engineInput);
    if (!filtered) return nullptr;

    // Band loop: on a cancel or a failed band it has released filtered and reported.
    BandLoopShared shared =
        startBandLoop(engineInput, filtered, bandRowsFor(engineInput.Height, half));
    runBandLoop(L, engine, &filtered, engineInput, input, &shared);
    if (!shared.succeeded) return nullptr;

    // Restore the layout of the source.
    return restoreLayout(source, filtered, restored.release());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

int32_t* readKernelValues(lua_State* L, size_t* count) {
  *count = 0;
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_settop(L, -2);  // popped as the table would be
    return nullptr;
  }
  try {
    std::deque<int32_t> values;
    lua_pushnil(L);  // table nil
    // lua_next cannot raise here: every key handed back is one it gave, unchanged.
    while (lua_next(L, -2) != 0) {      // table key value
      if (!lua_isnumber(L, -1)) break;  // table key value: the stop keeps the pair
      values.push_back(toInt32(L, -1));
      lua_settop(L, -2);  // table key
    }                     // table, or table key value after a stop
    lua_settop(L, -2);    // nothing, or table key
    if (values.empty()) return nullptr;
    const size_t n = values.size();
    int32_t* array = new int32_t[n];
    for (size_t i = 0; i < n; ++i) {
      array[i] = values.back();
      values.pop_back();
    }
    *count = n;
    return array;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int Filter(lua_State* L) {
  const int top = lua_gettop(L);  // the filter is the last argument, the bitmap before it
  FilterArgument filter;
  if (top == 0 || !readFilterArgument(L, &filter)) {
    reportFailWith(L, "Filter", "wrong filter type");
    return 0;
  }
  // A lone filter argument leaves no bitmap: the argument error names the missing one, not
  // a value that reading the kernel table pushed.
  if (top == 1) lua_settop(L, 1);
  BitmapHolder* holder = checkLBitmapData(L, top > 1 ? top - 1 : 2);
  const int32_t colorType = holder->GetColorType();
  if (colorType != ColorTypeRGB && colorType != ColorTypeGray) {
    reportFailWith(L, "Filter", "Only RGB or Gray images supported.");
    return 0;
  }
  const BitmapData& source = *holder->GetRecord();
  if (!isUsableRecord(source)) {
    reportFail(L, "Filter");
    return 0;
  }

  int32_t* values = nullptr;
  size_t count = 0;
  if (filter.coefficients != 0) {
    const int height = lua_gettop(L);       // ... coefficients
    lua_pushvalue(L, filter.coefficients);  // ... coefficients coefficients
    values = readKernelValues(L, &count);   // ... coefficients, or more after a stop
    lua_settop(L, height);                  // ... coefficients
  }

  forgetCancelRequest();
  BitmapData* output = filterRecord(L, source, *holder, filter, values, count);
  // Without script memory for the new value the record is released and nothing pushed.
  if (output == nullptr || pushLBitmapData(L, output) == nullptr) {  // ... bitmap
    reportFail(L, "Filter");
    return 0;
  }
  reportOK(L, "Filter");
  return 1;
}
