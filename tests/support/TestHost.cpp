/*
 * Runs script text in a Lua state and brings results, errors and CallBack texts back to C++ for
 * checking. The state's allocator and the CallBack closure both hold a pointer to the host object,
 * which is how static functions reach its failure switch and its report list. Run and Eval restore
 * the stack height they found, so calls can follow each other freely. Bitmap records are built
 * apart from the host and pass into script ownership through SetBitmap.
 */
#include "TestHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BitmapTypeRegistration.h"
#include "zup_Filter/bitmap/LBitmapData.h"

namespace zup_test {

namespace {

// Lua calls this for an error raised outside a protected call, for instance by direct use of L()
// in a test, and would exit the process if it returned.
int Panic(lua_State* L) {
  std::fprintf(stderr, "unprotected script error: %s\n", lua_tostring(L, -1));
  std::abort();
}

std::string CancelName() {
  char name[260];
  platform::CancelSignalName(name, sizeof name, platform::ProcessId());
  return name;
}

// One value of the stack, as Eval shows it.
std::string Render(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TSTRING: {
      // lua_tostring turns a number into a string in place, so it works on a copy and the original
      // value keeps its type.
      lua_pushvalue(L, index);
      std::string text = lua_tostring(L, -1);
      lua_pop(L, 1);
      return text;
    }
    case LUA_TTABLE: {
      std::string text = "{";
      // Just the sequence part 1..count is shown; entries under other keys do not appear.
      int count = static_cast<int>(lua_objlen(L, index));
      for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, index, i);
        // The element's absolute index is passed on, because a relative one such as -1 would point
        // elsewhere once the nested call pushes values.
        text += (i > 1 ? ", " : "") + Render(L, lua_gettop(L));
        lua_pop(L, 1);
      }
      return text + "}";
    }
    default: return lua_typename(L, lua_type(L, index));
  }
}

}  // namespace

TestHost::TestHost() {
  L_ = lua_newstate(Allocate, this);
  lua_atpanic(L_, Panic);
  luaL_openlibs(L_);
  RegisterBitmapType(L_, LBitmapData_methods, LBitmapData_meta);
  // The host pointer becomes upvalue 1 of the closure, where RecordCallBack looks for it.
  lua_pushlightuserdata(L_, this);
  lua_pushcclosure(L_, RecordCallBack, 1);
  lua_setfield(L_, LUA_GLOBALSINDEX, "CallBack");
}

TestHost::~TestHost() {
  // lua_close runs the finalizers of the remaining values, and these may still need memory.
  fail_allocations_ = false;
  lua_close(L_);
  platform::DestroyNamedSignal(cancel_);
}

void* TestHost::Allocate(void* host, void* block, size_t old_size, size_t new_size) {
  if (new_size == 0) {
    std::free(block);
    return nullptr;
  }
  // Lua relies on shrinking a block never to fail, so just growth is refused. A new block counts
  // as growth from 0 when old_size is 0.
  if (static_cast<TestHost*>(host)->fail_allocations_ && new_size > old_size) return nullptr;
  return std::realloc(block, new_size);
}

int TestHost::RecordCallBack(lua_State* L) {
  auto* host = static_cast<TestHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  const char* text = lua_tostring(L, 1);
  host->reports_.push_back(text ? text : "<not a string>");
  return 0;
}

testing::AssertionResult TestHost::Run(const std::string& chunk) {
  // A failed load or call leaves one message above this height, while a successful call with 0
  // results leaves nothing.
  const int height = lua_gettop(L_);
  int status = luaL_loadstring(L_, chunk.c_str());
  if (status == 0) status = lua_pcall(L_, 0, 0, 0);
  if (status == 0) return testing::AssertionSuccess();
  const char* message = lua_tostring(L_, -1);
  testing::AssertionResult failure = testing::AssertionFailure()
                                     << (message ? message : "(no message)") << "\n in: " << chunk;
  // The message text belongs to the Lua string on the stack, so it is popped after being copied
  // into failure.
  lua_settop(L_, height);
  return failure;
}

std::string TestHost::Eval(const std::string& expression) {
  const int height = lua_gettop(L_);
  std::string chunk = "return " + expression;
  int status = luaL_loadstring(L_, chunk.c_str());
  if (status == 0) status = lua_pcall(L_, 0, LUA_MULTRET, 0);
  std::string text;
  if (status != 0) {
    text = std::string("error: ") + lua_tostring(L_, -1);
  } else {
    // The results lie above the old height: from height 0, "1, 2" puts values at 1 and 2 and gives
    // the text "1, 2".
    for (int i = height + 1; i <= lua_gettop(L_); ++i) {
      text += (i > height + 1 ? ", " : "") + Render(L_, i);
    }
  }
  lua_settop(L_, height);
  return text;
}

void TestHost::SetBitmap(const char* name, BitmapData* record) {
  // The wrapped value is left on top of the stack, where lua_setfield below takes it.
  if (pushLBitmapData(L_, record) == nullptr) {
    ADD_FAILURE() << "could not wrap the bitmap " << name;
    return;
  }
  lua_setfield(L_, LUA_GLOBALSINDEX, name);
}

BitmapData* TestHost::GetBitmap(const char* name) {
  lua_getfield(L_, LUA_GLOBALSINDEX, name);
  void* block = lua_touserdata(L_, -1);
  BitmapData* record = nullptr;
  if (block != nullptr && lua_getmetatable(L_, -1)) {
    luaL_getmetatable(L_, LBITMAPDATA_TYPE);
    // Comparing metatables proves that the block is an LBitmapData before the cast; another
    // userdata yields null.
    if (lua_rawequal(L_, -1, -2)) record = static_cast<BitmapHolder*>(block)->GetRecord();
    // Both metatables go. This stays inside the if because lua_getmetatable pushes nothing when
    // there is none.
    lua_pop(L_, 2);
  }
  lua_pop(L_, 1);
  return record;
}

void TestHost::CreateCancelSignal() {
  // A later call keeps the semaphore and its current count.
  if (cancel_ != nullptr) return;
  std::string name = CancelName();
  // A semaphore left behind by a crashed run of the same process id starts over at 0.
  platform::DestroyNamedSignal(platform::CreateNamedSignal(name.c_str()));
  cancel_ = platform::CreateNamedSignal(name.c_str());
  ASSERT_NE(cancel_, nullptr) << "cannot create " << name;
}

void TestHost::PostCancel() {
  CreateCancelSignal();
  ASSERT_TRUE(platform::PostNamedSignal(cancel_));
}

namespace {

BitmapData* NewRecord(int32_t color_type, uint32_t width, uint32_t height, uint32_t stride) {
  BitmapData* record = new BitmapData();
  record->Width = width;
  record->Height = height;
  record->Stride = stride;
  record->ColorType = color_type;
  // Widening height first keeps the product from wrapping: 65536 x 65536 would be 0 in 32 bits.
  record->Pixels = static_cast<uint8_t*>(platform::SharedAlloc(size_t(height) * stride));
  return record;
}

}  // namespace

BitmapData* MakeRecord(int32_t color_type, uint32_t width, uint32_t height, uint32_t stride,
                       std::initializer_list<uint8_t> pixels) {
  BitmapData* record = NewRecord(color_type, width, height, stride);
  size_t room = size_t(height) * stride;
  // Pixels beyond the buffer are dropped; with 8 bytes of room and 3 values, 3 are copied.
  size_t count = pixels.size() < room ? pixels.size() : room;
  if (count > 0) std::memcpy(record->Pixels, pixels.begin(), count);
  return record;
}

BitmapData* MakePatternRecord(int32_t color_type, uint32_t width, uint32_t height,
                              uint32_t stride, uint32_t seed) {
  BitmapData* record = NewRecord(color_type, width, height, stride);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size_t(height) * stride; ++i) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on every platform. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    record->Pixels[i] = static_cast<uint8_t>(state >> 24);
  }
  return record;
}

}  // namespace zup_test
