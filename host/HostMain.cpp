// HostMain.cpp - zup-host: runs a Lua 5.1 filter script with the zup_Filter plug-in.
//
//   zup-host [--plugin PATH] [--quiet] SCRIPT [ARG...]
//
// The script runs in a stock Lua 5.1 state with the standard libraries, the plug-in's
// Filter, the "LBitmapData" type built from the plug-in's lists, and the host's own
// LoadBitmap, SaveBitmap, CheckSavePath, Catalogue and CallBack. Exit status: 0 when the
// script ends, 1 when it raises an error, 2 for a usage error or a plug-in that cannot be
// loaded.
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "BitmapTypeRegistration.h"
#include "CancelOnInterrupt.h"
#include "ConsoleReport.h"
#include "HostPlatform.h"
#include "FilterFileScript.h"
#include "ImageFiles.h"
#include "InstalledFiles.h"
#include "PluginModule.h"
#include "ScriptCatalogue.h"

namespace {

const char kProgram[] = "zup-host";

const char kUsage[] =
    "usage: zup-host [--plugin PATH] [--quiet] SCRIPT [ARG...]\n"
    "Runs the Lua 5.1 script SCRIPT (- for standard input) with the zup_Filter plug-in;\n"
    "a SCRIPT that is no file here is looked for among the installed ones (filter.lua).\n"
    "The script gets ARG... as arg[1], arg[2], ... and as ...\n"
    "\n"
    "  --plugin PATH  load the plug-in from PATH (default: beside zup-host, else installed)\n"
    "  --quiet        report nothing but failures\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Scripts get Filter(bitmap, filter), LoadBitmap(path), SaveBitmap(bitmap, path),\n"
    "FilterFile(input, output, filters) and CallBack(text). Ctrl-C cancels the running\n"
    "filter; a second Ctrl-C stops the script.\n";

enum class Outcome { Finished, ScriptFailed, UsageError, PluginFailed };

// Every exit status of the program.
int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::Finished:
      return 0;
    case Outcome::ScriptFailed:
      return 1;
    case Outcome::UsageError:
    case Outcome::PluginFailed:
      return 2;
  }
  return 1;
}

struct Options {
  const char* plugin = nullptr;  // null: the default beside the executable
  bool quiet = false;
  bool help = false;
  bool version = false;
  int script = 0;  // index of SCRIPT in argv; 0 when none was given
};

// Everything the protected main needs, and what it found.
struct Run {
  int argc;
  char** argv;
  const Options* options;
  const PluginModule* plugin;
  Outcome outcome;
};

void PrintMessage(const char* message) {
  ClearProgressBar();  // a script stopped in the middle of a filter leaves its bar
  std::fprintf(stderr, "%s: %s\n", kProgram, message);
  std::fflush(stderr);
}

// Options come before SCRIPT; everything after it belongs to the script.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (std::strcmp(word, "--") == 0) {
      if (i + 1 == argc) break;
      options->script = i + 1;
      return true;
    }
    if (word[0] != '-' || std::strcmp(word, "-") == 0) {
      options->script = i;
      return true;
    }
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
      options->help = true;
      return true;
    }
    if (std::strcmp(word, "--version") == 0) {
      options->version = true;
      return true;
    }
    if (std::strcmp(word, "--quiet") == 0) {
      options->quiet = true;
    } else if (std::strcmp(word, "--plugin") == 0 && i + 1 < argc) {
      options->plugin = argv[++i];
    } else {
      std::fprintf(stderr, "%s: unknown option or missing value: %s\n", kProgram, word);
      return false;
    }
  }
  std::fprintf(stderr, "%s: no script given\n", kProgram);
  return false;
}

// Writes the error message on top of the stack with the program's name, and pops it.
int Report(lua_State* L, int status) {
  if (status != 0 && !lua_isnil(L, -1)) {
    const char* message = lua_tostring(L, -1);
    PrintMessage(message ? message : "(error object is not a string)");
    lua_pop(L, 1);
  }
  return status;
}

// Error handler of the script: the message with a traceback.
int Traceback(lua_State* L) {
  if (!lua_isstring(L, 1)) return 1;  // keep a non-string error object as it is
  lua_getfield(L, LUA_GLOBALSINDEX, "debug");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return 1;
  }
  lua_getfield(L, -1, "traceback");
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushinteger(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// Calls the function below its narg arguments with the traceback handler, catching Ctrl-C
// while it runs.
int DoCall(lua_State* L, int narg) {
  int base = lua_gettop(L) - narg;
  lua_pushcfunction(L, Traceback);
  lua_insert(L, base);
  CatchInterrupts(L);
  int status = lua_pcall(L, narg, 0, base);
  ReleaseInterrupts(L);
  lua_remove(L, base);
  if (status != 0) lua_gc(L, LUA_GCCOLLECT, 0);
  return status;
}

// The global arg as the stock interpreter lays it out: arg[0] the script, arg[1]... its
// arguments, the program and its options at negative indices. The script's arguments are
// also left on the stack; returns their count.
int PushArguments(lua_State* L, int argc, char** argv, int script) {
  int narg = argc - (script + 1);
  luaL_checkstack(L, narg + 3, "too many arguments to script");
  for (int i = script + 1; i < argc; ++i) lua_pushstring(L, argv[i]);
  lua_createtable(L, narg, script + 1);
  for (int i = 0; i < argc; ++i) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - script);
  }
  lua_setfield(L, LUA_GLOBALSINDEX, "arg");
  return narg;
}

// register_in_engine announces itself on standard output. That line goes to standard error
// (nowhere with --quiet), so that standard output is the script's alone: a script may write
// an image there.
int RegisterPlugin(lua_State* L, lua_CFunction register_in_engine, bool quiet) {
  using host_platform::OutputTarget;
  int saved_output = host_platform::RedirectStandardOutput(quiet ? OutputTarget::Nowhere
                                                                 : OutputTarget::StandardError);
  lua_pushcfunction(L, register_in_engine);
  int status = lua_pcall(L, 0, 0, 0);
  host_platform::RestoreStandardOutput(saved_output);
  return status;
}

// The real work, protected: every Lua error that is not the script's lands in main.
int ProtectedMain(lua_State* L) {
  Run* run = static_cast<Run*>(lua_touserdata(L, 1));
  const Options& options = *run->options;
  run->outcome = Outcome::ScriptFailed;
  lua_gc(L, LUA_GCSTOP, 0);  // no collection while the libraries are opened
  luaL_openlibs(L);
  lua_gc(L, LUA_GCRESTART, 0);
  RegisterBitmapType(L, run->plugin->methods, run->plugin->meta);
  OpenImageFiles(L);
  OpenFilterFile(L);
  PushCatalogue(L);
  lua_setfield(L, LUA_GLOBALSINDEX, "Catalogue");
  OpenConsoleReport(L, options.quiet);
  if (Report(L, RegisterPlugin(L, run->plugin->register_in_engine, options.quiet)) != 0) return 0;
  RememberFilter(L);

  const char* script = run->argv[options.script];
  int narg = PushArguments(L, run->argc, run->argv, options.script);
  int status = LoadScript(L, script);
  lua_insert(L, -(narg + 1));
  if (status == 0) {
    status = DoCall(L, narg);
  } else {
    lua_pop(L, narg);
  }
  if (Report(L, status) == 0) run->outcome = Outcome::Finished;
  return 0;
}

Outcome RunScript(int argc, char** argv, const Options& options) {
  PluginModule plugin;
  char error[1024];
  if (!LoadPluginModule(options.plugin, &plugin, error, sizeof error)) {
    std::fprintf(stderr, "%s: cannot load the plug-in: %s\n", kProgram, error);
    return Outcome::PluginFailed;
  }
  lua_State* L = luaL_newstate();
  if (L == nullptr) {
    PrintMessage("cannot create the Lua state: not enough memory");
    return Outcome::ScriptFailed;
  }
  Run run{argc, argv, &options, &plugin, Outcome::ScriptFailed};
  Report(L, lua_cpcall(L, ProtectedMain, &run));
  lua_close(L);
  return run.outcome;
}

}  // namespace

int main(int argc, char** argv) {
  host_platform::KeepStandardStreamsBinary();
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return ExitStatus(Outcome::UsageError);
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return ExitStatus(Outcome::Finished);
  }
  if (options.version) {
    std::printf("%s %s (%s)\n", kProgram, ZUP_HOST_VERSION, LUA_RELEASE);
    return ExitStatus(Outcome::Finished);
  }
  if (!WatchInterrupts()) PrintMessage("warning: Ctrl-C cannot cancel filters");
  return ExitStatus(RunScript(argc, argv, options));
}
