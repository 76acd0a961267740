// Reports.cpp - report texts to the host's CallBack.
#include "zup_Filter/plugin/Reports.h"

#include <charconv>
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
  char text[kTextRoom];
  text[0] = '\0';
  for (const char* piece : pieces) AppendBounded(text, piece, kTextRoom);
  runCallBack(L, text);
}

// The longest text the chunk holds whole: its buffer less "CallBack('", "')" and the end.
constexpr std::size_t kLongestText = kTextRoom - 13;

// Whether the chunk would hand CallBack the text exactly as it stands: it fits the chunk and
// holds nothing that ends the quoted string, escapes in it or breaks its line.
bool isPassedUnchanged(const char* text) {
  std::size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    const char c = text[length];
    if (c == '\'' || c == '\\' || c == '\n' || c == '\r') return false;
  }
  return length <= kLongestText;
}

// CallBack(text) as the chunk calls it: the global CallBack of the running thread, looked
// up as a script looks a global up, with the text (a light userdata) as its one argument and
// its results dropped. Runs protected, so an error anywhere only ends it. The stored caller
// holds the name as its upvalue, so that a report does not hash it again to find it among
// the state's strings; run unstored, it has no upvalue and makes the name itself.
int callCallBack(lua_State* L) {
  const char* text = static_cast<const char*>(lua_touserdata(L, 1));
  lua_pushvalue(L, lua_upvalueindex(1));  // text name
  if (lua_type(L, -1) == LUA_TSTRING) {
    lua_gettable(L, LUA_GLOBALSINDEX);  // text CallBack
  } else {
    lua_settop(L, 1);                               // text
    lua_getfield(L, LUA_GLOBALSINDEX, "CallBack");  // text CallBack
  }
  lua_pushstring(L, text);  // text CallBack "text"
  lua_call(L, 1, 0);        // text
  return 0;
}

// The registry key of callCallBack as a function of the state: made once, so that a report
// makes no function of its own.
char callerKey;

// Stores callCallBack, with the name "CallBack" as its upvalue, under callerKey; run
// protected.
int storeCaller(lua_State* L) {
  lua_pushlightuserdata(L, &callerKey);  // key
  lua_pushliteral(L, "CallBack");        // key name
  lua_pushcclosure(L, callCallBack, 1);  // key caller
  lua_rawset(L, LUA_REGISTRYINDEX);      //
  return 0;
}

// Pushes the state's caller; false, with nothing pushed, before it exists.
bool pushCaller(lua_State* L) {
  lua_pushlightuserdata(L, &callerKey);  // key
  lua_rawget(L, LUA_REGISTRYINDEX);      // caller, or nil
  if (lua_isfunction(L, -1)) return true;
  lua_settop(L, -2);  //
  return false;
}

// Runs callCallBack on text, protected; without memory to store the caller it runs unstored.
void callDirectly(lua_State* L, const char* text) {
  void* argument = const_cast<char*>(text);
  if (pushCaller(L) || (lua_cpcall(L, storeCaller, nullptr) == 0 && pushCaller(L))) {
    lua_pushlightuserdata(L, argument);  // caller text
    lua_pcall(L, 1, 0, 0);               // nothing, or the message
  } else {
    lua_cpcall(L, callCallBack, argument);  // nothing, or the message
  }
}

// Runs the chunk CallBack('text') itself. A text too long for the chunk leaves it
// unfinished, so it does not compile and nothing reaches CallBack.
void runChunk(lua_State* L, const char* text) {
  char chunk[kTextRoom] = "CallBack('";
  appendToChunk(chunk, text);
  appendToChunk(chunk, "')");
  if (luaL_loadstring(L, chunk) == 0) {  // chunk
    lua_pcall(L, 0, LUA_MULTRET, 0);     // results or message
  }                                      // message of a failed compile
}

}  // namespace

// The text goes between the quotes as it is: every text of the plug-in is made of fixed
// words, function names and decimal numbers. Such a text reaches CallBack directly, as the
// chunk would hand it over, without a chunk compiled for every report; any other text runs
// the chunk, whatever that makes of it.
void runCallBack(lua_State* L, const char* text) {
  const int height = lua_gettop(L);
  if (isPassedUnchanged(text)) {
    callDirectly(L, text);  // nothing, or a message
  } else {
    runChunk(L, text);  // results, or the message
  }
  lua_settop(L, height);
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

// A repeated percentage sends nothing. The name is copied as it stands, never read as a
// format.
void reportPercent(lua_State* L, const char* name, int32_t percent) {
  if (percent == lastReportedPercent) return;
  char number[12];  // "-2147483648" and its end
  *std::to_chars(number, number + sizeof number - 1, percent).ptr = '\0';
  sendText(L, {name, ":%", number});
  lastReportedPercent = percent;
}
