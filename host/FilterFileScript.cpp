#include "FilterFileScript.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "FileFilter.h"
#include "ImageFiles.h"
#include "SharedServices/Platform/Platform.h"

namespace {

// The readers of the filters list read it raw, so that nothing raises while the C++ values
// that a raise would skip are alive; each answers false with the reason.

bool IsWhole32(lua_Number number) {
  return number == std::floor(number) && number >= -2147483648.0 && number < 2147483648.0;
}

bool ReadNumberField(lua_State* L, int index, const char* name, int32_t fallback, int32_t* value,
                     std::string* reason) {
  lua_pushstring(L, name);
  lua_rawget(L, index);
  bool ok = true;
  if (lua_isnil(L, -1)) {
    *value = fallback;
  } else if (lua_type(L, -1) == LUA_TNUMBER && IsWhole32(lua_tonumber(L, -1))) {
    *value = static_cast<int32_t>(lua_tonumber(L, -1));
  } else {
    *reason = std::string("its ") + name + " is no 32-bit whole number";
    ok = false;
  }
  lua_pop(L, 1);
  return ok;
}

bool ReadKernelTable(lua_State* L, int index, StepKernel* kernel, std::string* reason) {
  int32_t size = 0;
  if (!ReadNumberField(L, index, "size", 0, &size, reason) ||
      !ReadNumberField(L, index, "weight", 1, &kernel->weight, reason) ||
      !ReadNumberField(L, index, "add", 0, &kernel->add, reason)) {
    return false;
  }
  if (size < 3 || size % 2 == 0 || size > 65535) {
    *reason = "its size must be odd and at least 3";
    return false;
  }
  kernel->size = static_cast<uint32_t>(size);
  const size_t count = size_t{kernel->size} * kernel->size;
  if (lua_objlen(L, index) != count) {
    *reason = "it needs " + std::to_string(count) + " coefficients, has " +
              std::to_string(lua_objlen(L, index));
    return false;
  }
  kernel->data.resize(count);
  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i + 1));
    const bool whole = lua_type(L, -1) == LUA_TNUMBER && IsWhole32(lua_tonumber(L, -1));
    kernel->data[i] = whole ? static_cast<int32_t>(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 1);
    if (!whole) {
      *reason = "coefficient " + std::to_string(i + 1) + " is no 32-bit whole number";
      return false;
    }
  }
  return true;
}

// The kernel of a catalogue number, name or kernel table at index.
bool ReadFilter(lua_State* L, int index, StepKernel* kernel, std::string* reason) {
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: {
      const lua_Number number = lua_tonumber(L, index);
      if (IsWhole32(number) && CatalogueStepKernel(static_cast<int32_t>(number), kernel))
        return true;
      *reason = "no catalogue number (0 to 49)";
      return false;
    }
    case LUA_TSTRING:
      if (NamedStepKernel(lua_tostring(L, index), kernel)) return true;
      *reason = std::string("no catalogue name: '") + lua_tostring(L, index) + "'";
      return false;
    case LUA_TTABLE:
      return ReadKernelTable(L, index, kernel, reason);
    default:
      *reason = "a catalogue number or name, or a kernel table, expected";
      return false;
  }
}

// The filters list at index; false with the reason.
bool ReadFilters(lua_State* L, int index, std::vector<StepKernel>* kernels, std::string* reason) {
  const size_t count = lua_objlen(L, index);
  kernels->resize(count);
  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i + 1));
    const int top = lua_gettop(L);
    const bool ok = ReadFilter(L, top, &(*kernels)[i], reason);
    lua_settop(L, top - 1);
    if (!ok) {
      *reason = "filter " + std::to_string(i + 1) + ": " + *reason;
      return false;
    }
  }
  return true;
}

// The progress as the plug-in's reports show it: "FilterFile:%N" to the global CallBack. A
// CallBack that raises an error is left out of it from then on.
struct ScriptHooks {
  lua_State* L;
  bool callback_failed = false;

  void Send(const char* text) {
    if (callback_failed) return;
    lua_pushliteral(L, "CallBack");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (!lua_isfunction(L, -1)) {
      lua_pop(L, 1);
      return;
    }
    lua_pushstring(L, text);
    if (lua_pcall(L, 1, 0, 0) != 0) {
      lua_pop(L, 1);
      callback_failed = true;
    }
  }
};

void ShowProgress(void* context, int percent) {
  char text[32];
  std::snprintf(text, sizeof text, "FilterFile:%%%d", percent);
  static_cast<ScriptHooks*>(context)->Send(text);
}

// The host's cancel signal, as the plug-in's filters take it.
bool CancelRequested(void*) {
  char name[260];
  platform::CancelSignalName(name, sizeof name, platform::ProcessId());
  return platform::TakeNamedSignal(name, 0);
}

// The work, with everything it owns inside: on return only the message is left to push.
bool Run(lua_State* L, const char* input, const char* output, const SaveOptions& options,
         const char* format_name, std::string* message, bool* bad_filters) {
  FileFilterJob job;
  job.input = input;
  job.output = output;
  job.options = options;
  job.format_name = format_name;
  if (!ReadFilters(L, 3, &job.kernels, message)) {
    *bad_filters = true;
    return false;
  }
  ScriptHooks script{L};
  FileFilterHooks hooks;
  hooks.progress = ShowProgress;
  hooks.stop = CancelRequested;
  hooks.context = &script;
  const char* where = nullptr;
  ImageFailure failure;
  if (FilterImageFile(job, hooks, &where, &failure)) {
    script.Send("FilterFile:OK");
    return true;
  }
  *message = std::string(where) + ": " + failure.text;
  return false;
}

}  // namespace

int FilterFileFunction(lua_State* L) {
  const char* input = luaL_checkstring(L, 1);
  const char* output = luaL_checkstring(L, 2);
  luaL_checktype(L, 3, LUA_TTABLE);
  SaveOptions options;
  const char* format_name = nullptr;
  ImageFailure failure;
  if (!ReadSaveOptions(L, 4, &options, &format_name, &failure)) {
    lua_pushnil(L);
    lua_pushfstring(L, "%s: %s", output, failure.text);
    return 2;
  }
  bool bad_filters = false;
  bool done = false;
  {
    std::string message;
    try {
      done = Run(L, input, output, options, format_name, &message, &bad_filters);
    } catch (const std::bad_alloc&) {
      message = std::string(input) + ": not enough memory";
    }
    if (!done) lua_pushstring(L, message.c_str());
  }
  if (done) {
    lua_pushboolean(L, 1);
    return 1;
  }
  if (bad_filters) return luaL_argerror(L, 3, lua_tostring(L, -1));
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

void OpenFilterFile(lua_State* L) { lua_register(L, "FilterFile", FilterFileFunction); }
