/* ForeignHost.c - a host that knows the plug-in only from its published binary contract.
 *
 * It includes none of the plug-in's headers: the record layout, the exported names and the
 * metatable rules are written out here as a host written elsewhere would write them. It
 * loads the library given as its argument, registers the bitmap type from the exported
 * lists, filters a bitmap by number and by table, and checks every pixel of both results.
 * It does so as a host that drops its plug-in between scripts would: first it loads the
 * library only to register it and unloads it, then it loads, filters and unloads it again
 * round after round (the second argument, 1 by default); the plug-in's threads must not
 * outlive its code. Exit status 0 when all holds.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "ForeignHostSystem.h"

typedef struct {
  uint8_t first, second, third;
} Entry;

typedef struct {
  uint32_t Width;
  uint32_t Height;
  uint32_t Stride;
  int32_t ColorType;
  uint8_t* Pixels;
  uint32_t Resolution;
  uint32_t PaletteCount;
  Entry PaletteEntries[256];
  uint32_t PaletteAux;
} Record;

_Static_assert(sizeof(void*) != 8 || sizeof(Record) == 808, "64-bit record layout");
_Static_assert(sizeof(void*) != 8 || offsetof(Record, Resolution) == 24, "64-bit record layout");
_Static_assert(sizeof(void*) != 4 || sizeof(Record) == 800, "32-bit record layout");
_Static_assert(sizeof(void*) != 4 || offsetof(Record, Resolution) == 20, "32-bit record layout");
_Static_assert(sizeof(void*) != 4 || offsetof(Record, PaletteAux) == 796, "32-bit record layout");

enum { kWidth = 9, kHeight = 7, kStride = 28 }; /* colour rows of 27 bytes, one pad byte */

static int failures = 0;

static void check(int ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "ForeignHost: %s\n", what);
  ++failures;
}

static char reports[4096];

static int callBack(lua_State* L) {
  strncat(reports, luaL_checkstring(L, 1), sizeof reports - strlen(reports) - 2);
  strcat(reports, ";");
  return 0;
}

typedef struct {
  int k[3][3];
  int weight;
} Kernel;

static const Kernel kMeanCross = {{{0, 1, 0}, {1, 1, 1}, {0, 1, 0}}, 5}; /* catalogue 21 */
static const Kernel kSmooth = {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16};

/* The kernel over the source, rows beyond the edge repeated, the first and last pixel of
 * each row copied. The kernels here never leave 0 ... 255. */
static uint8_t expected(const Record* source, const Kernel* kernel, int x, int y, int c) {
  if (x == 0 || x == kWidth - 1) return source->Pixels[y * kStride + x * 3 + c];
  int sum = 0;
  for (int i = 0; i < 3; ++i) {
    int row = y + i - 1;
    if (row < 0) row = 0;
    if (row > kHeight - 1) row = kHeight - 1;
    for (int j = 0; j < 3; ++j) {
      sum += kernel->k[i][j] * source->Pixels[row * kStride + (x + j - 1) * 3 + c];
    }
  }
  return (uint8_t)(sum / kernel->weight);
}

static Record* newRecord(void) {
  Record* record = hostSharedAlloc(sizeof *record);
  record->Width = kWidth;
  record->Height = kHeight;
  record->Stride = kStride;
  record->ColorType = 3;
  record->Resolution = 72;
  record->Pixels = hostSharedAlloc(kHeight * kStride);
  for (int i = 0; i < kHeight * kStride; ++i) record->Pixels[i] = (uint8_t)(i * 37 + i / 5);
  return record;
}

static void pushBitmap(lua_State* L, Record* record) {
  Record** block = lua_newuserdata(L, sizeof(Record*));
  *block = record;
  luaL_getmetatable(L, "LBitmapData");
  lua_setmetatable(L, -2);
}

static void checkResult(lua_State* L, const Record* source, const Kernel* kernel,
                        const char* name) {
  lua_getglobal(L, name);
  Record** block = lua_touserdata(L, -1);
  check(block != NULL && *block != NULL, "Filter returned no bitmap");
  if (block != NULL && *block != NULL) {
    const Record* result = *block;
    check(result->Width == kWidth && result->Height == kHeight && result->Stride == kStride &&
              result->ColorType == 3 && result->Resolution == 72,
          "the result's shape differs from the input's");
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
          check(result->Pixels[y * kStride + x * 3 + c] == expected(source, kernel, x, y, c),
                "a filtered pixel differs");
        }
      }
      check(result->Pixels[y * kStride + 27] == source->Pixels[y * kStride + 27],
            "a padding byte changed");
    }
  }
  lua_pop(L, 1);
}

/* One script state's life with the library at path: register the bitmap type and the
 * plug-in, and filter when asked to. 0 when it went as expected. */
static int useLibrary(const char* path, int filter) {
  void* library = hostLoadLibrary(path);
  if (library == NULL) return 1;
  int (*registerInEngine)(lua_State*) =
      (int (*)(lua_State*))hostSymbol(library, "register_in_engine");
  const luaL_Reg* methods = hostSymbol(library, "LBitmapData_methods");
  const luaL_Reg* meta = hostSymbol(library, "LBitmapData_meta");
  if (registerInEngine == NULL || methods == NULL || meta == NULL) {
    fprintf(stderr, "ForeignHost: an export is missing\n");
    return 1;
  }

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_newmetatable(L, "LBitmapData"); /* mt */
  luaL_register(L, NULL, meta);        /* mt */
  lua_newtable(L);                     /* mt methods */
  luaL_register(L, NULL, methods);     /* mt methods */
  lua_setfield(L, -2, "__index");      /* mt */
  lua_pop(L, 1);                       /* */
  lua_register(L, "CallBack", callBack);
  check(registerInEngine(L) == 0, "register_in_engine did not answer 0");

  if (filter) {
    reports[0] = '\0';
    Record* source = newRecord();
    pushBitmap(L, source);
    lua_setglobal(L, "b");
    const char* script =
        "byNumber = Filter(b, 21)\n"
        "byTable = Filter(b, {3, 16, {1, 2, 1, 2, 4, 2, 1, 2, 1}})\n"
        "shape = b:Width() .. 'x' .. b:Height() .. ' ' .. b:Stride() .. ' ' .. b:Bpp()\n";
    if (luaL_dostring(L, script) != 0) {
      fprintf(stderr, "ForeignHost: %s\n", lua_tostring(L, -1));
      return 1;
    }
    checkResult(L, source, &kMeanCross, "byNumber");
    checkResult(L, source, &kSmooth, "byTable");
    lua_getglobal(L, "shape");
    check(strcmp(lua_tostring(L, -1), "9x7 28 24") == 0, "the bitmap methods answer wrongly");
    lua_pop(L, 1);
    check(strcmp(reports, "Filter:OK;Filter:OK;") == 0, "unexpected report texts");
  }

  lua_close(L); /* the collector releases every record through the plug-in */
  hostUnloadLibrary(library);
  return 0;
}

int main(int argc, char** argv) {
  const int rounds = argc == 3 ? atoi(argv[2]) : 1;
  if (argc < 2 || argc > 3 || rounds < 1) {
    fprintf(stderr, "usage: %s path/to/the/plug-in [rounds]\n", argv[0]);
    return 2;
  }
  if (useLibrary(argv[1], 0) != 0) return 1;
  for (int round = 0; round < rounds; ++round) {
    if (useLibrary(argv[1], 1) != 0) return 1;
  }
  if (failures == 0) printf("ForeignHost: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
