#include "FilterFileScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "FileBatch.h"
#include "FileFilter.h"
#include "ImageFiles.h"
#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/plugin/CancelRequest.h"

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

// A cancel asked for in the process (the Lua module's zf.cancel) or the host's cancel
// signal, as the plug-in's filters take them.
bool CancelRequested(void*) {
  if (takeCancelRequest()) return true;
  char name[260];
  platform::CancelSignalName(name, sizeof name, platform::ProcessId());
  return platform::TakeNamedSignal(name, 0);
}

// The jobs of the list at index 1 (FilterFiles) or of the two paths there (FilterFile). The
// paths are copied into paths: a CallBack may change the list while the jobs run.
bool ReadJobs(lua_State* L, bool list, const FileFilterJob& common, std::deque<std::string>* paths,
              std::vector<FileFilterJob>* jobs, std::string* reason) {
  auto add = [&](const char* input, const char* output) {
    paths->emplace_back(input);
    const char* kept_input = paths->back().c_str();
    paths->emplace_back(output);
    jobs->push_back(common);
    jobs->back().input = kept_input;
    jobs->back().output = paths->back().c_str();
  };
  if (!list) {
    add(lua_tostring(L, 1), lua_tostring(L, 2));
    return true;
  }
  const size_t count = lua_objlen(L, 1);
  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, 1, static_cast<int>(i + 1));
    const bool pair = lua_type(L, -1) == LUA_TTABLE;
    if (pair) {
      lua_rawgeti(L, -1, 1);
      lua_rawgeti(L, -2, 2);
    }
    const bool ok = pair && lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING;
    if (ok) add(lua_tostring(L, -2), lua_tostring(L, -1));
    lua_settop(L, pair ? -4 : -2);
    if (!ok) {
      *reason = "job " + std::to_string(i + 1) + ": no table {input, output}";
      return false;
    }
  }
  return true;
}

// The options' field name at index, one of two words: *second tells whether it is the
// second (none or nil: the first, the default); false with the reason for another value.
bool ReadChoice(lua_State* L, int index, const char* name, const char* first, const char* second,
                bool* is_second, ImageFailure* failure) {
  *is_second = false;
  if (lua_type(L, index) != LUA_TTABLE) return true;  // ReadSaveOptions has told what it is
  lua_getfield(L, index, name);
  const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
  const bool given = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!given || (text != nullptr && std::strcmp(text, first) == 0)) return true;
  *is_second = text != nullptr && std::strcmp(text, second) == 0;
  return *is_second || Fail(failure, "%s must be \"%s\" or \"%s\"", name, first, second);
}

// The options' edges at index: "copy" as the engine leaves them (the default), or "extend".
bool ReadEdges(lua_State* L, int index, EdgeColumns* edges, ImageFailure* failure) {
  bool extend = false;
  if (!ReadChoice(L, index, "edges", "copy", "extend", &extend, failure)) return false;
  *edges = extend ? EdgeColumns::Extended : EdgeColumns::Copied;
  return true;
}

// The options' alpha at index: "filter", as the colour is (the default), or "keep".
bool ReadAlphaPlane(lua_State* L, int index, AlphaPlane* alpha, ImageFailure* failure) {
  bool keep = false;
  if (!ReadChoice(L, index, "alpha", "filter", "keep", &keep, failure)) return false;
  *alpha = keep ? AlphaPlane::Kept : AlphaPlane::Filtered;
  return true;
}

// The work, with everything it owns inside: on return only the answers are left to push.
// False with *reason for a mistake of the script's; else *failures holds each job's answer.
bool Run(lua_State* L, bool list, const SaveOptions& options, const char* format_name,
         EdgeColumns edges, AlphaPlane alpha, std::vector<std::string>* failures,
         std::string* reason, int* argument) {
  FileFilterJob common;
  common.options = options;
  common.format_name = format_name;
  common.edges = edges;
  common.alpha = alpha;
  std::vector<FileFilterJob> jobs;
  *argument = list ? 2 : 3;
  if (!ReadFilters(L, *argument, &common.kernels, reason)) return false;
  *argument = 1;
  std::deque<std::string> paths;
  if (!ReadJobs(L, list, common, &paths, &jobs, reason)) return false;
  ScriptHooks script{L};
  FileFilterHooks hooks;
  hooks.progress = ShowProgress;
  hooks.stop = CancelRequested;
  hooks.context = &script;
  forgetCancelRequest();
  if (list) {
    RunFileJobs(jobs, hooks, failures);
  } else {
    // One file on this thread: its progress and cancel checks come between its blocks of
    // rows, and a CallBack that takes its time holds the work up meanwhile.
    const char* where = nullptr;
    ImageFailure failure;
    const bool done = FilterImageFile(jobs[0], hooks, &where, &failure);
    failures->assign(1, done ? std::string() : std::string(where) + ": " + failure.text);
  }
  if (std::all_of(failures->begin(), failures->end(),
                  [](const std::string& f) { return f.empty(); })) {
    script.Send("FilterFile:OK");
  }
  return true;
}

// FilterFile's answer, true or nil and the reason, or FilterFiles' list of true or the reason
// for each job.
void PushAnswers(lua_State* L, bool list, const std::vector<std::string>& failures) {
  if (!list) {
    if (failures[0].empty()) {
      lua_pushboolean(L, 1);
    } else {
      lua_pushnil(L);
      lua_pushstring(L, failures[0].c_str());
    }
    return;
  }
  lua_createtable(L, static_cast<int>(failures.size()), 0);
  for (size_t i = 0; i < failures.size(); ++i) {
    if (failures[i].empty()) {
      lua_pushboolean(L, 1);
    } else {
      lua_pushstring(L, failures[i].c_str());
    }
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
}

// FilterFile and FilterFiles: the filters list and the options at first and first + 1.
int FilterFiles(lua_State* L, bool list) {
  const int first = list ? 2 : 3;
  luaL_checktype(L, first, LUA_TTABLE);
  SaveOptions options;
  const char* format_name = nullptr;
  ImageFailure failure;
  EdgeColumns edges = EdgeColumns::Copied;
  AlphaPlane alpha = AlphaPlane::Filtered;
  const bool options_read = ReadSaveOptions(L, first + 1, &options, &format_name, &failure) &&
                            ReadEdges(L, first + 1, &edges, &failure) &&
                            ReadAlphaPlane(L, first + 1, &alpha, &failure);
  const int top = lua_gettop(L);
  bool mistake = false;
  int argument = first + 1;
  {
    std::vector<std::string> failures;
    std::string reason;
    try {
      if (!options_read && list) {
        mistake = true;
        reason = failure.text;
      } else if (!options_read) {
        failures.push_back(std::string(lua_tostring(L, 2)) + ": " + failure.text);
      } else {
        mistake = !Run(L, list, options, format_name, edges, alpha, &failures, &reason, &argument);
      }
    } catch (const std::bad_alloc&) {
      failures.assign(1, "not enough memory");
    }
    lua_settop(L, top);
    if (mistake) {
      lua_pushstring(L, reason.c_str());
    } else {
      PushAnswers(L, list, failures);
    }
  }
  if (mistake) return luaL_argerror(L, argument, lua_tostring(L, -1));
  return lua_gettop(L) - top;
}

}  // namespace

int FilterFileFunction(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  return FilterFiles(L, false);
}

int FilterFilesFunction(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  return FilterFiles(L, true);
}

void OpenFilterFile(lua_State* L) {
  lua_register(L, "FilterFile", FilterFileFunction);
  lua_register(L, "FilterFiles", FilterFilesFunction);
}
