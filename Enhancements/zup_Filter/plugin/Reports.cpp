// Reports.cpp - report texts to the host's CallBack.
#include "zup_Filter/plugin/Reports.h"

#include <cstddef>
#include <cstdio>
#include <initializer_list>

#include "zup_Filter/BoundedString.h"

int32_t lastReportedPercent = 0;

namespace {

// Report texts and the chunk that carries them are composed in buffers of this size.
constexpr std::size_t kTextRoom = 2000;

void appendToChunk(char* chunk, const char* text) {
  if (AppendBounded(chunk, text, kTextRoom) < kTextRoom) return;
  std::fputs("String too long\n", stderr);
  std::fflush(stderr);
}

// Joins the pieces with bounded appends, then hands the text to CallBack.
void sendText(lua_State* L, std::initializer_list<const char*> pieces) {
  char text[kTextRoom] = "";
  for (const char* piece : pieces) AppendBounded(text, piece, kTextRoom);
  runCallBack(L, text);
}

}  // namespace

// The text goes between the quotes as it is: every text of the plug-in is made of fixed
// words, function names and decimal numbers. A text too long for the chunk leaves it
// unfinished, so it does not compile and nothing reaches CallBack.
void runCallBack(lua_State* L, const char* text) {
  const int height = lua_gettop(L);
  char chunk[kTextRoom] = "CallBack('";
  appendToChunk(chunk, text);
  appendToChunk(chunk, "')");
  if (luaL_loadstring(L, chunk) == 0) {  // chunk
    lua_pcall(L, 0, LUA_MULTRET, 0);     // results or message
  }                                      // message of a failed compile
  lua_settop(L, height);                 //
}

void reportOK(lua_State* L, const char* name) { sendText(L, {name, ":OK"}); }

void reportFail(lua_State* L, const char* name) { sendText(L, {name, ":FAIL"}); }

void reportFalse(lua_State* L, const char* name) { sendText(L, {name, ":FALSE"}); }

void reportFailWith(lua_State* L, const char* name, const char* message) {
  sendText(L, {name, ":FAIL", " - ", message});
}

void reportError(lua_State* L, const char* name, const char* message) {
  sendText(L, {"Error in function ", name, " - ", message});
}

// A repeated percentage sends nothing. The name is an argument of the format, never part
// of it.
void reportPercent(lua_State* L, const char* name, int32_t percent) {
  if (percent == lastReportedPercent) return;
  char text[kTextRoom];
  std::snprintf(text, sizeof text, "%s:%%%d", name, static_cast<int>(percent));
  runCallBack(L, text);
  lastReportedPercent = percent;
}
