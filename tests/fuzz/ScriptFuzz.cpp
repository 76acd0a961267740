// The script face from outside, as a hostile script drives it: a Lua state with the bitmap
// type and Filter, bitmap records of any shape (colour type, size, stride, palette count,
// missing pixels), and statements built from the input: Filter with every kind of second
// argument, the methods with odd arguments, Delete twice, methods after Delete, __gc by
// hand, and CallBacks that raise, filter again, delete the input, collect garbage or cancel;
// and the Lua module's functions on the same bitmaps: encode and decode (of the encoded bytes
// and of bytes from the input), save and load, filter_file, cancel.
//
// Oracle: no sanitizer report and no leak (the state is closed after every input), and for
// each `r = Filter(b, argument)` made without a hostile CallBack: a result exactly when
// the argument and the record call for one, equal byte for byte to the reference filter.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "FilterReference.h"
#include "ImageFormats.h"
#include "SharedServices/Platform/Platform.h"
#include "zup_Filter/plugin/CancelCheck.h"
#include "zup_Filter/plugin/Reports.h"

extern "C" int luaopen_zup_Filter(lua_State* L);

namespace {

// The folder of the module's files: made once, each input's files removed after it.
std::string g_folder;
// The files of g_folder that the statements name, to read or to write.
const char* const kFiles[] = {"f.png", "f.bmp", "f.jpg", "f.tif", "g.png", "none.png"};

[[noreturn]] void Fail(const std::string& what, const std::string& script) {
  std::fprintf(stderr, "Filter differs from its reference: %s\n in: %s\n", what.c_str(),
               script.c_str());
  std::abort();
}

// The host's cancel semaphore, posted by the script function Cancel() and removed after
// every statement: while it exists, each band's cancel check waits for it.
platform::NamedSignal* g_cancel = nullptr;

std::string CancelName() {
  char name[260];
  platform::CancelSignalName(name, sizeof name, platform::ProcessId());
  return name;
}

void RemoveCancel() {
  platform::DestroyNamedSignal(g_cancel);
  g_cancel = nullptr;
}

int CancelFunction(lua_State*) {
  if (g_cancel == nullptr) g_cancel = platform::CreateNamedSignal(CancelName().c_str());
  platform::PostNamedSignal(g_cancel);
  return 0;
}

// NoMemory(f): runs f while every allocation that grows a block fails.
int NoMemoryFunction(lua_State* L) {
  auto* host = static_cast<zup_test::TestHost*>(lua_touserdata(L, lua_upvalueindex(1)));
  lua_settop(L, 1);
  host->FailEngineAllocations(true);
  const int status = lua_pcall(L, 0, 0, 0);
  host->FailEngineAllocations(false);
  lua_pushboolean(L, status == 0);
  return 1;
}

// The number narrowed as Filter reads a kernel value: saturated to 32 bits, NaN as 0,
// everything else cut toward zero.
int32_t Narrowed(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483649.0) return INT32_MIN;
  if (value >= 2147483648.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// A script value and what Filter makes of it.
struct Value {
  std::string text;
  bool isNumber = false;  // a number, or a string Lua converts to one
  double number = 0;
  bool isTable = false;
};

// What an argument describes: a kernel, nothing usable, or something whose reading the
// model does not follow (tables with keys of the hash part, whose order Lua chooses).
struct Argument {
  std::string text;
  bool known = true;
  bool kernel = false;
  zup_test::Kernel value;
};

class Script {
 public:
  explicit Script(FuzzedDataProvider& in) : in_(in) {}

  void Run() {
    lastReportedPercent = 0;  // progress reports depend on it: every input starts alike
    zup_test::FilterHost host;
    host_ = &host;
    lua_State* L = host.L();
    lua_register(L, "Cancel", CancelFunction);
    lua_pushcfunction(L, luaopen_zup_Filter);
    lua_call(L, 0, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "zf");
    Statement("folder = '" + g_folder + "/'");
    lua_pushlightuserdata(L, &host);
    lua_pushcclosure(L, NoMemoryFunction, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "NoMemory");
    host.SetBitmap("b", MakeRecord());
    if (in_.ConsumeBool()) host.SetBitmap("c", MakeRecord());
    // The CallBack that the statements turn hostile by setting mode.
    Statement(
        "local record = CallBack\n"
        "mode, depth = 0, 0\n"
        "CallBack = function(text)\n"
        "  record(text)\n"
        "  if mode == 1 then error('raised by CallBack')\n"
        "  elseif mode == 2 and depth < 2 then\n"
        "    depth = depth + 1; inner = Filter(b, 17); depth = depth - 1\n"
        "  elseif mode == 3 then b:Delete()\n"
        "  elseif mode == 4 then collectgarbage('collect')\n"
        "  elseif mode == 5 then Cancel()\n"
        "  elseif mode == 6 then b = nil; r = nil; collectgarbage('collect')\n"
        "  elseif mode == 7 then getmetatable(b).__gc(b)\n"
        "  elseif mode == 8 then zf.cancel()\n"
        "  end\n"
        "end\n");
    for (int i = 0; i < 12 && in_.remaining_bytes() > 0; ++i) OneStatement();
    host_ = nullptr;
    RemoveCancel();
    RemoveFiles();
  }

  // The files the statements may have made, so that every input starts without them.
  static void RemoveFiles() {
    for (const char* name : kFiles) {
      std::remove((g_folder + "/" + name).c_str());
    }
  }

 private:
  // --- Records --------------------------------------------------------------------------

  BitmapData* MakeRecord() {
    static const int32_t kTypes[] = {
        ColorTypeRGB, ColorTypeGray, ColorTypeBW, ColorTypeIndexed, 0, 7, -1};
    const int32_t type = in_.ConsumeIntegralInRange(0, 3) != 0
                             ? (in_.ConsumeBool() ? ColorTypeRGB : ColorTypeGray)
                             : kTypes[in_.ConsumeIntegralInRange(0, 6)];
    const bool huge = in_.ConsumeIntegralInRange(0, 15) == 0;
    const uint32_t width =
        huge ? in_.ConsumeIntegral<uint32_t>() : in_.ConsumeIntegralInRange(0, 40);
    const uint32_t height =
        huge ? in_.ConsumeIntegral<uint32_t>() : in_.ConsumeIntegralInRange(0, 40);
    const uint32_t bytes = type == ColorTypeRGB ? 3 : 1;
    uint32_t stride = width * bytes;
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        stride = in_.ConsumeIntegral<uint32_t>();
        break;
      case 1:
        stride = stride > 0 ? stride - 1 : 0;
        break;
      case 2:
      case 3:
        stride += in_.ConsumeIntegralInRange(1, 9);
        break;
      case 4:
        stride = (stride + 3) & ~3u;
        break;
      default:
        break;
    }
    const bool missing = in_.ConsumeIntegralInRange(0, 15) == 0;
    const uint64_t room = uint64_t{height} * stride;
    BitmapData* record;
    if (missing || room > (1u << 18)) {
      record = new BitmapData();
      record->Width = width;
      record->Height = height;
      record->Stride = stride;
      record->ColorType = type;
    } else {
      record =
          zup_test::MakePatternRecord(type, width, height, stride, in_.ConsumeIntegral<uint32_t>());
    }
    if (std::getenv("ZUP_FUZZ_TRACE") != nullptr) {
      std::fprintf(stderr, "record: type %d, %u x %u, stride %u, pixels %s\n", type, width, height,
                   stride, record->Pixels ? "present" : "missing");
    }
    record->Resolution = in_.ConsumeIntegral<uint8_t>();
    record->Palette.Count = in_.ConsumeIntegralInRange(0, 300);
    for (uint32_t i = 0; i < 256; ++i) {
      record->Palette.Entries[i].first = static_cast<uint8_t>(i * 7);
      record->Palette.Entries[i].third = static_cast<uint8_t>(i);
    }
    return record;
  }

  // --- Values ---------------------------------------------------------------------------

  Value Number() {
    static const char* const kOdd[] = {"0/0",  "1/0",   "-1/0", "2^31", "2^32", "-2^31", "-2^31-1",
                                       "2^53", "1e300", "0.5",  "17.9", "-0.5", "2^31-1"};
    static const double kOddValue[] = {
        NAN,           INFINITY,      -INFINITY,          2147483648.0, 4294967296.0,
        -2147483648.0, -2147483649.0, 9007199254740992.0, 1e300,        0.5,
        17.9,          -0.5,          2147483647.0};
    Value v;
    v.isNumber = true;
    if (in_.ConsumeIntegralInRange(0, 5) == 0) {
      const size_t i = in_.ConsumeIntegralInRange<size_t>(0, 12);
      v.text = std::string("(") + kOdd[i] + ")";
      v.number = kOddValue[i];
      return v;
    }
    const int32_t n = in_.ConsumeIntegralInRange(0, 7) == 0 ? in_.ConsumeIntegral<int32_t>()
                                                            : in_.ConsumeIntegralInRange(-5, 60);
    v.text = "(" + std::to_string(n) + ")";
    v.number = n;
    return v;
  }

  Value Other() {
    static const char* const kTexts[] = {"'3'",  "' 7 '", "'0x10'", "'abc'", "''",   "nil",
                                         "true", "{}",    "b",      "print", "{{}}", "'1e1'"};
    static const double kNumbers[] = {3, 7, 16, 0, 0, 0, 0, 0, 0, 0, 0, 10};
    const size_t i = in_.ConsumeIntegralInRange<size_t>(0, 11);
    Value v;
    v.text = kTexts[i];
    v.isNumber = i < 3 || i == 11;
    v.number = kNumbers[i];
    v.isTable = i == 7 || i == 10;
    return v;
  }

  Value AnyValue() { return in_.ConsumeIntegralInRange(0, 3) != 0 ? Number() : Other(); }

  // A kernel size: mostly a small odd one, since those give results.
  Value Size() {
    if (in_.ConsumeIntegralInRange(0, 3) == 0) return AnyValue();
    const int32_t n = 3 + 2 * in_.ConsumeIntegralInRange(0, 3);
    return Value{std::to_string(n), true, static_cast<double>(n), false};
  }

  // {size, weight, {coefficients}} in the many shapes a script can give it.
  Argument Table() {
    Argument a;
    if (in_.ConsumeIntegralInRange(0, 7) == 0) {
      // Keys of the hash part: traversal order is Lua's choice.
      a.known = false;
      static const char* const kShapes[] = {
          "{[1]=3, [2]=1, [3]={1,2,3,4,5,6,7,8,9}}", "{size=3, weight=1, {1,2,3}}",
          "{3, 1, {[9]=1, [1]=2, x=3}}", "{[2]=1, [1]=3, [3]={0,0,0,0,1,0,0,0,0}}",
          "{3, 1, setmetatable({}, {__index=function() return 1 end})}"};
      a.text = kShapes[in_.ConsumeIntegralInRange(0, 4)];
      return a;
    }
    const Value size = Size();
    const Value weight = in_.ConsumeIntegralInRange(0, 3) == 0 ? AnyValue() : Number();
    // A nil among the first entries moves the others up: not followed.
    a.known = size.text != "nil" && weight.text != "nil";
    const int32_t n = Narrowed(size.number);
    const int32_t w = Narrowed(weight.number);

    // The coefficient table: mostly numbers, enough of them, now and then a hole, a string
    // or a value that stops the reading.
    std::vector<std::string> items;
    std::vector<int32_t> read;
    bool stopped = false;
    const uint64_t wanted = n > 0 && n < 16 ? uint64_t(n) * n : 9;
    const size_t count = in_.ConsumeIntegralInRange<size_t>(0, 3) == 0
                             ? in_.ConsumeIntegralInRange<size_t>(0, wanted + 2)
                             : wanted;
    for (size_t i = 0; i < count; ++i) {
      switch (in_.ConsumeIntegralInRange(0, 19)) {
        case 0:
          items.push_back("nil");
          break;  // a hole: skipped
        case 1:
          items.push_back("'x'");
          stopped = true;
          break;
        case 2:
          items.push_back("'4'");
          if (!stopped) read.push_back(4);
          break;
        case 3:
          items.push_back("{}");
          stopped = true;
          break;
        case 4: {
          const Value v = Number();
          items.push_back(v.text);
          if (!stopped) read.push_back(Narrowed(v.number));
          break;
        }
        default: {
          const int32_t v = in_.ConsumeIntegralInRange(-9, 9);
          items.push_back(std::to_string(v));
          if (!stopped) read.push_back(v);
        }
      }
    }
    std::string coefficients = "{";
    for (size_t i = 0; i < items.size(); ++i) coefficients += (i ? ", " : "") + items[i];
    coefficients += "}";

    // The three entries, now and then with one missing, a hole, the table elsewhere or extras.
    switch (in_.ConsumeIntegralInRange(0, 9)) {
      case 0:
        a.text = "{" + size.text + ", " + weight.text + "}";
        return a;
      case 1:
        a.text = "{" + size.text + ", " + weight.text + ", " + AnyValue().text + "}";
        return a;  // the third is no table (a table Other() gives reads as no kernel)
      case 2:
        a.text = "{" + size.text + ", nil, " + weight.text + ", " + coefficients + "}";
        break;  // the traversal skips the hole
      case 3:
        a.text = "{" + coefficients + ", " + size.text + ", " + weight.text + "}";
        return a;
      case 4:
        a.text = "{" + size.text + ", " + weight.text + ", " + coefficients + ", 99, 'x'}";
        break;
      default:
        a.text = "{" + size.text + ", " + weight.text + ", " + coefficients + "}";
    }
    // Size and weight read as numbers (0 for what is none); the values come last first.
    const uint32_t s = static_cast<uint32_t>(size.isNumber ? n : 0);
    if (!size.isNumber || s < 3 || s % 2 == 0 || read.size() < uint64_t{s} * s) {
      return a;
    }
    a.kernel = true;
    const int32_t weightRead = weight.isNumber ? w : 0;
    a.value = zup_test::TableKernel(s, weightRead == 0 ? 1 : weightRead, read);
    return a;
  }

  Argument FilterArgument() {
    Argument a;
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
      case 2: {
        const Value v = in_.ConsumeIntegralInRange(0, 3) != 0 ? Number() : Other();
        a.text = v.text;
        if (v.isNumber) {
          const int32_t number = Narrowed(v.number);
          if (number > 0 && number <= Gauss9C) {
            a.kernel = true;
            a.value = CatalogueKernel(number);
          }
        }
        return a;
      }
      default:
        return Table();
    }
  }

  static zup_test::Kernel CatalogueKernel(int32_t number) {
    CImageFilter filter;
    filter.Create(static_cast<SystemFilter>(number), 1);
    const tagFILTERINFO* info = filter.GetFilterInfo();
    return zup_test::Kernel{info->size, static_cast<int32_t>(info->weight),
                            static_cast<int32_t>(info->add),
                            std::vector<int32_t>(info->data, info->data + info->size * info->size)};
  }

  // --- Statements -----------------------------------------------------------------------

  void Statement(const std::string& text) {
    // ZUP_FUZZ_TRACE=1 prints every statement, to turn a finding into a unit test.
    static const bool trace = std::getenv("ZUP_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "%s\n", text.c_str());
    (void)host_->Run(text);  // errors are an outcome like any other
    RemoveCancel();
  }

  std::string Name() {
    static const char* const kNames[] = {"b", "c", "r", "inner"};
    return kNames[in_.ConsumeIntegralInRange(0, 3)];
  }

  void OneStatement() {
    switch (in_.ConsumeIntegralInRange(0, 19)) {
      case 0:
      case 1:
      case 2:
      case 3:
        CheckedFilter();
        return;
      case 16:
      case 17:
      case 18:
      case 19:
        ModuleStatement();
        return;
      case 4: {
        static const char* const kForms[] = {
            "r = Filter(%s)",    "r = Filter()",      "r = Filter(b, %s, 7)", "r = Filter(c, %s)",
            "r = Filter(5, %s)", "r = Filter(%s, b)", "r = Filter(r, %s)",    "r = Filter(b, b)"};
        std::string form = kForms[in_.ConsumeIntegralInRange(0, 7)];
        const size_t at = form.find("%s");
        if (at != std::string::npos) form.replace(at, 2, FilterArgument().text);
        Statement(form);
        return;
      }
      case 5: {
        // Protected, so that the CallBack is the recording one again whatever Filter raises.
        const std::string mode = std::to_string(in_.ConsumeIntegralInRange(1, 8));
        const std::string filter = "r = Filter(" + Name() + ", " + FilterArgument().text + ")";
        Statement("mode = " + mode + "; pcall(function() " + filter + " end); mode = 0");
        return;
      }
      case 6: {
        static const char* const kMethods[] = {"Width",     "Height",     "Padding", "Stride",
                                               "Bpp",       "Resolution", "IsRGB",   "IsGray",
                                               "IsIndexed", "IsBW",       "Delete"};
        const std::string method = kMethods[in_.ConsumeIntegralInRange(0, 10)];
        Statement(in_.ConsumeBool() ? Name() + ":" + method + "()"
                                    : Name() + "." + method + "(" + AnyValue().text + ")");
        return;
      }
      case 7: {
        const std::string x = in_.ConsumeBool() ? Number().text : AnyValue().text;
        const std::string y = in_.ConsumeBool() ? Number().text : AnyValue().text;
        Statement("t = " + Name() + ":GetColor(" + x + ", " + y + ")");
        return;
      }
      case 8:
        Statement("t = " + Name() + ":IsEqual(" + (in_.ConsumeBool() ? Name() : AnyValue().text) +
                  ")");
        return;
      case 9:
        Statement("getmetatable(b).__gc(" + (in_.ConsumeBool() ? Name() : AnyValue().text) + ")");
        return;
      case 10:
        Statement(Name() + ":Delete(); " + Name() + ":Delete()");
        return;
      case 11:
        Statement("t = tostring(" + Name() + ")");
        return;
      case 12:
        Statement(Name() + " = " + Name() + "; collectgarbage('collect')");
        return;
      case 13:
        Statement(Name() + " = nil");
        return;
      case 14:
        Statement("NoMemory(function() r = Filter(" + Name() + ", " + FilterArgument().text +
                  ") end)");
        return;
      default:
        Statement("Cancel(); r = Filter(b, " + FilterArgument().text + ")");
        return;
    }
  }

  // --- The module -----------------------------------------------------------------------

  std::string Format() {
    static const char* const kFormats[] = {"png", "bmp", "jpg", "tif", "webp", "tga",
                                           "pgm", "ppm", "pnm", "gif", "x"};
    return kFormats[in_.ConsumeIntegralInRange(0, 10)];
  }

  std::string Options() {
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return "nil";
      case 1:
        return "{quality = " + Number().text + "}";
      case 2:
        return "{format = '" + Format() + "'}";
      default:
        return AnyValue().text;
    }
  }

  // Bytes of the input as a Lua string: a whole file to decode, now and then after a PNG's
  // or a PNM's first bytes, so that more of them reach a decoder.
  std::string Bytes() {
    static const char* const kStarts[] = {"", "\\137PNG\\r\\n\\26\\n", "P5 3 2 255 ",
                                          "P6\\n2 2\\n255\\n", "BM"};
    std::string text = "'";
    text += kStarts[in_.ConsumeIntegralInRange(0, 4)];
    for (uint8_t byte : in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange(0, 64))) {
      text += "\\" + std::to_string(byte);
    }
    return text + "'";
  }

  std::string File() {
    return "folder .. '" +
           std::string(kFiles[in_.ConsumeIntegralInRange<size_t>(0, std::size(kFiles) - 1)]) + "'";
  }

  void ModuleStatement() {
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0: {
        const std::string encode =
            "zf.encode(" + Name() + ", '" + Format() + "', " + Options() + ")";
        Statement("t = " + encode + "; if t then r = zf.decode(t) end");
        return;
      }
      case 1:
        Statement("r = zf.decode(" + Bytes() + ")");
        return;
      case 2:
        Statement("zf.save(" + Name() + ", " + File() + ", " + Options() + ")");
        return;
      case 3:
        Statement(Name() + " = zf.load(" + File() + ")");
        return;
      case 4:
        Statement("zf.filter_file(" + File() + ", " + File() + ", {" + FilterArgument().text +
                  "}, " + Options() + ")");
        return;
      case 5:
        Statement("zf.cancel(); r = zf.Filter(b, " + FilterArgument().text + ")");
        return;
      case 6:
        Statement("t = zf.catalogue[" + Number().text + "]");
        return;
      default:
        Statement("r = zf.Filter(" + Name() + ", " + FilterArgument().text + ")");
        return;
    }
  }

  // r = Filter(b, argument) with the recording CallBack: the result, where one is due,
  // against the reference over b as it is now.
  void CheckedFilter() {
    const Argument argument = FilterArgument();
    const std::string script = std::string("r = nil; r = ") + (in_.ConsumeBool() ? "zf." : "") +
                               "Filter(b, " + argument.text + ")";
    const BitmapData* input = host_->GetBitmap("b");
    std::vector<uint8_t> expected;
    bool due = false;
    BitmapData before;
    if (input != nullptr) {
      before.Width = input->Width;
      before.Height = input->Height;
      before.Stride = input->Stride;
      before.ColorType = input->ColorType;
      before.Resolution = input->Resolution;
      const uint64_t rowBytes = uint64_t{input->Width} * (input->ColorType == ColorTypeRGB ? 3 : 1);
      const uint64_t bytes = uint64_t{input->Height} * input->Stride;
      due = argument.known && argument.kernel &&
            (input->ColorType == ColorTypeRGB || input->ColorType == ColorTypeGray) &&
            input->Stride >= rowBytes && (input->Pixels != nullptr || bytes == 0);
      if (due && bytes > 0) expected = zup_test::ReferenceFilter(*input, argument.value);
    }
    host_->ClearReports();
    Statement(script);
    const BitmapData* result = host_->GetBitmap("r");
    const bool ok = !host_->Reports().empty() && host_->Reports().back() == "Filter:OK";
    if ((result != nullptr) != ok) {
      for (const std::string& report : host_->Reports())
        std::fprintf(stderr, "%s\n", report.c_str());
      Fail(result ? "a result without Filter:OK" : "Filter:OK without a result", script);
    }
    if (!argument.known) return;
    if (due && result == nullptr) Fail("no result where one is due", script);
    if (!due && result != nullptr) Fail("a result where none is due", script);
    if (result == nullptr) return;
    if (result->Width != before.Width || result->Height != before.Height ||
        result->Stride != before.Stride || result->ColorType != before.ColorType ||
        result->Resolution != before.Resolution) {
      Fail("the result's shape", script);
    }
    if (!expected.empty() && zup_test::PixelBytes(*result) != expected) Fail("pixels", script);
  }

  FuzzedDataProvider& in_;
  zup_test::FilterHost* host_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/zup-script-fuzz-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  g_folder = folder;
  std::atexit([] {
    Script::RemoveFiles();
    std::remove(g_folder.c_str());  // the folder, empty now
  });
  // Pictures the module decodes stay small, so that the many inputs that declare huge
  // pictures stay cheap.
  LimitPictureBytes(1 << 20);
  // Bands run one after another under the band lock: more threads only cost time.
  setenv("OMP_NUM_THREADS", "2", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Script(in).Run();
  return 0;
}
