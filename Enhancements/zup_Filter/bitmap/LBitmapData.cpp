// LBitmapData.cpp - the bitmap script type: fetching, wrapping, methods and method lists.
#include "zup_Filter/bitmap/LBitmapData.h"

#include <cstring>
#include <new>

#include "zup_Filter/ScriptNumbers.h"
#include "zup_Filter/SizeArithmetic.h"
#include "zup_Filter/plugin/Reports.h"

// --- Fetching and wrapping ----------------------------------------------------------------

BitmapHolder* checkLBitmapData(lua_State* L, int index) {
  // Hosts' scripts match these texts: a value that is no userdata gets the argument error
  // "userdata expected, got table"; only a userdata of another type gets the type's name,
  // "LBitmapData expected, got userdata", which luaL_checkudata raises itself (it never
  // answers null).
  luaL_checktype(L, index, LUA_TUSERDATA);
  return static_cast<BitmapHolder*>(luaL_checkudata(L, index, LBITMAPDATA_TYPE));
}

BitmapHolder* toLBitmapData(lua_State* L, int index) {
  void* block = lua_touserdata(L, index);
  if (block == nullptr) luaL_typerror(L, index, LBITMAPDATA_TYPE);
  return static_cast<BitmapHolder*>(block);
}

namespace {

// Parks the new value in the registry between the protected call and its caller's stack.
char g_pushed_key;

struct PushRequest {
  BitmapData* record;
};

// Runs protected: every step that may raise comes before the holder takes the record.
int pushProtected(lua_State* L) {
  auto* request = static_cast<PushRequest*>(lua_touserdata(L, 1));
  lua_getfield(L, LUA_REGISTRYINDEX, LBITMAPDATA_TYPE);    // request mt
  void* block = lua_newuserdata(L, sizeof(BitmapHolder));  // request mt ud
  lua_pushlightuserdata(L, &g_pushed_key);                 // request mt ud key
  lua_pushvalue(L, -2);                                    // request mt ud key ud
  lua_rawset(L, LUA_REGISTRYINDEX);                        // request mt ud
  new (block) BitmapHolder(request->record);
  request->record = nullptr;
  lua_insert(L, -2);        // request ud mt
  lua_setmetatable(L, -2);  // request ud
  return 0;
}

}  // namespace

// The engine raises when it has no memory; the record must not leak then, so the userdata
// is made in a protected call and the record released when that call fails.
void* pushLBitmapData(lua_State* L, BitmapData* record) {
  if (record == nullptr) return nullptr;
  PushRequest request{record};
  if (lua_cpcall(L, pushProtected, &request) != 0) {  // message
    lua_pop(L, 1);                                    //
    ReleaseBitmapData(request.record);
    return nullptr;
  }
  lua_pushlightuserdata(L, &g_pushed_key);  // key
  lua_rawget(L, LUA_REGISTRYINDEX);         // ud
  lua_pushlightuserdata(L, &g_pushed_key);  // ud key
  lua_pushnil(L);                           // ud key nil
  lua_rawset(L, LUA_REGISTRYINDEX);         // ud
  return lua_touserdata(L, -1);
}

// --- Methods ------------------------------------------------------------------------------

namespace {

// The last argument's absolute index, so that argument errors name the right argument;
// 1 on an empty stack, where the check then finds no value.
int lastArgument(lua_State* L) {
  int top = lua_gettop(L);
  return top > 0 ? top : 1;
}

// Width, Height, Stride, Resolution, Padding, Bpp: nothing for a deleted bitmap.
template <uint32_t (BitmapData::*Query)() const>
int queryMethod(lua_State* L) {
  const BitmapData* record = checkLBitmapData(L, 1)->GetRecord();
  if (record == nullptr) return 0;
  lua_pushnumber(L, (record->*Query)());
  return 1;
}

// IsRGB, IsGray, IsIndexed, IsBW: nothing for a deleted bitmap.
template <int32_t Code>
int isColorTypeMethod(lua_State* L) {
  const BitmapData* record = checkLBitmapData(L, 1)->GetRecord();
  if (record == nullptr) return 0;
  lua_pushboolean(L, record->GetColorType() == Code);
  return 1;
}

int Delete(lua_State* L) {
  checkLBitmapData(L, lastArgument(L))->Release();
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// Only the receiver's valid palette entries count, and never more than the 256 there are.
bool samePalette(const Palette& receiver, const Palette& other) {
  uint32_t count = receiver.GetCount() < 256 ? receiver.GetCount() : 256;
  for (uint32_t i = 0; i < count; ++i) {
    if (*receiver.GetEntry(i) != *other.GetEntry(i)) return false;
  }
  return true;
}

bool sameBitmap(const BitmapData& receiver, const BitmapData& other) {
  if (receiver.GetWidth() != other.GetWidth()) return false;
  if (receiver.GetHeight() != other.GetHeight()) return false;
  if (receiver.GetStride() != other.GetStride()) return false;
  if (receiver.GetResolution() != other.GetResolution()) return false;
  if (receiver.GetColorType() != other.GetColorType()) return false;
  if (receiver.GetColorType() == ColorTypeIndexed &&
      !samePalette(*receiver.GetPalette(), *other.GetPalette())) {
    return false;
  }
  std::size_t bytes = 0;
  if (!receiver.GetPixelBytes(&bytes)) return false;
  if (bytes == 0 || receiver.GetPixels() == other.GetPixels()) return true;
  if (receiver.GetPixels() == nullptr || other.GetPixels() == nullptr) return false;
  return std::memcmp(receiver.GetPixels(), other.GetPixels(), bytes) == 0;
}

int IsEqual(lua_State* L) {
  const BitmapData* other = checkLBitmapData(L, lastArgument(L))->GetRecord();
  lua_pop(L, 1);
  const BitmapData* receiver = nullptr;
  if (other != nullptr) {
    receiver = checkLBitmapData(L, lastArgument(L))->GetRecord();
    lua_pop(L, 1);
  }
  if (other == nullptr || receiver == nullptr) {
    reportError(L, "IsEqual", "No image");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, sameBitmap(*receiver, *other));
  return 1;
}

struct Color {
  uint8_t component[3];
};

// A pixel's column and row.
struct Point {
  uint32_t x;
  uint32_t y;
};

// The script's coordinates x and y, each truncated toward zero, as a point of the bitmap;
// false for a point outside it (NaN and the infinities included).
bool insideImage(const BitmapData& record, lua_Number x, lua_Number y, Point* point) {
  return numbers::Truncate(x, &point->x) && numbers::Truncate(y, &point->y) &&
         point->x < record.GetWidth() && point->y < record.GetHeight();
}

// The bytes of its row that pixel x occupies: how many there are (none for the formats that
// are only carried) and, in *first, where they start: after the whole bytes of the x pixels
// before it.
uint32_t pixelBytes(const BitmapData& record, uint32_t x, uint64_t* first) {
  *first = sizes::PixelRowBytes(x, record.GetBpp());
  switch (record.GetColorType()) {
    case ColorTypeRGB:
      return 3;
    case ColorTypeGray:
    case ColorTypeIndexed:
    case ColorTypeBW:
      return 1;
    default:
      return 0;
  }
}

Color readColor(const BitmapData& record, const uint8_t* pixel, uint32_t x) {
  switch (record.GetColorType()) {
    case ColorTypeRGB:
      return Color{{pixel[0], pixel[1], pixel[2]}};
    case ColorTypeGray:
      return Color{{pixel[0], pixel[0], pixel[0]}};
    case ColorTypeBW: {
      uint8_t value = (pixel[0] >> (7 - x % 8)) & 1 ? 255 : 0;
      return Color{{value, value, value}};
    }
    case ColorTypeIndexed: {
      const PaletteEntry& entry = *record.GetPalette()->GetEntry(pixel[0]);
      return Color{{entry.first, entry.second, entry.third}};
    }
    default:
      return Color{{0, 0, 0}};
  }
}

// Finds the point at the script's coordinates x and y and the bytes of its pixel, or answers
// why it cannot be read: points outside the bitmap, or beyond the bytes its rows hold, are
// reported, never read.
const char* locatePixel(const BitmapData& record, lua_Number x, lua_Number y, Point* point,
                        const uint8_t** pixel) {
  if (!insideImage(record, x, y, point)) return "Point outside the image";
  uint64_t first = 0;
  const uint32_t count = pixelBytes(record, point->x, &first);
  if (count == 0) return nullptr;  // nothing to read: the colour is black
  if (record.GetPixels() == nullptr) return "No image";
  size_t rowStart = 0;
  if (first + count > record.GetStride() ||
      !sizes::RowBytes(point->y, record.GetStride(), &rowStart)) {
    return "Point outside the image";
  }
  *pixel = record.GetPixels() + rowStart + first;
  return nullptr;
}

int GetColor(lua_State* L) {
  const lua_Number y = luaL_checknumber(L, lastArgument(L));
  lua_pop(L, 1);
  const lua_Number x = luaL_checknumber(L, lastArgument(L));
  lua_pop(L, 1);
  const BitmapData* record = checkLBitmapData(L, lastArgument(L))->GetRecord();
  lua_pop(L, 1);
  Point point{0, 0};
  const uint8_t* pixel = nullptr;
  const char* problem = record != nullptr ? locatePixel(*record, x, y, &point, &pixel) : "No image";
  if (problem != nullptr) {
    reportError(L, "GetColor", problem);
    return 0;
  }
  Color color = readColor(*record, pixel, point.x);
  lua_createtable(L, 0, 0);
  for (int k = 0; k < 3; ++k) {
    lua_pushnumber(L, color.component[k]);
    lua_rawseti(L, -2, k + 1);
  }
  return 1;
}

// Clears the holder as it releases, so that a second call (a script may call __gc
// itself) finds it empty. A script may also hand it any value: one that is no userdata gets
// the type's error from toLBitmapData, and a userdata of another type is refused rather than
// taken for a holder.
int LBitmapData_gc(lua_State* L) {
  toLBitmapData(L, 1);
  checkLBitmapData(L, 1)->Release();
  return 0;
}

int LBitmapData_tostring(lua_State* L) {
  lua_pushfstring(L, "LBitmapData: %p", lua_touserdata(L, 1));
  return 1;
}

}  // namespace

extern "C" {

const luaL_Reg LBitmapData_methods[] = {
    {"Width", queryMethod<&BitmapData::GetWidth>},
    {"Height", queryMethod<&BitmapData::GetHeight>},
    {"Padding", queryMethod<&BitmapData::GetPadding>},
    {"Stride", queryMethod<&BitmapData::GetStride>},
    {"Bpp", queryMethod<&BitmapData::GetBpp>},
    {"Resolution", queryMethod<&BitmapData::GetResolution>},
    {"Delete", Delete},
    {"IsEqual", IsEqual},
    {"IsRGB", isColorTypeMethod<ColorTypeRGB>},
    {"IsGray", isColorTypeMethod<ColorTypeGray>},
    {"IsIndexed", isColorTypeMethod<ColorTypeIndexed>},
    {"IsBW", isColorTypeMethod<ColorTypeBW>},
    {"GetColor", GetColor},
    {nullptr, nullptr},
};

const luaL_Reg LBitmapData_meta[] = {
    {"__gc", LBitmapData_gc},
    {"__tostring", LBitmapData_tostring},
    {nullptr, nullptr},
};

}  // extern "C"
