// The engine from outside, as a hostile native caller drives it: the input is a sequence
// of Create calls (catalogue numbers in and out of range, own kernels of any size, a
// description, failing memory), edits of the description through GetFilterInfo, and Apply
// calls of any width, depth, stage and band length, with or without buffers, through Apply and
// through Apply16 (16-bit samples, exact sums, against the reference's 16-bit form).
//
// A model of the engine's contract runs beside it and predicts every answer: which calls
// are refused, how many bytes a band writes, and every byte of each written row from the
// plain reference filter over the rows the bands have handed over so far. Destination
// buffers sit between guard bytes and start filled with a marker, so a refused call that
// writes anything, a pad byte written, or a row written past the band is seen.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ReferenceFilter.h"
#include "zup_Filter/filter/FilterMemory.h"
#include "zup_Filter/filter/FilterRows.h"
#include "zup_Filter/filter/ImageFilter.h"
#include "zup_Filter/filter/RowRunner.h"

namespace {

constexpr uint32_t kFailed = 4294967295u;
constexpr size_t kGuard = 64;
// Calls whose buffers would pass this are not made: the fuzzer looks for faults of logic,
// not for how much memory the machine has.
constexpr uint64_t kMaxBufferBytes = 1u << 20;
// The most taps of one call that the engine and the reference check sum: a second or two.
constexpr uint64_t kMaxReferenceTaps = uint64_t{1} << 24;
constexpr uint32_t kMaxOwnSize = 25;

[[noreturn]] void Fail(const char* what, uint64_t a = 0, uint64_t b = 0) {
  std::fprintf(stderr, "engine differs from its model: %s (%llu, %llu)\n", what,
               static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  std::abort();
}

// ZUP_FUZZ_TRACE=1 prints every call, to turn a finding into a unit test.
void Trace(const char* format, ...) {
  static const bool on = std::getenv("ZUP_FUZZ_TRACE") != nullptr;
  if (!on) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

struct Geometry {
  uint32_t width, bpp, half, stride;
  bool operator==(const Geometry& o) const {
    return width == o.width && bpp == o.bpp && half == o.half && stride == o.stride;
  }
};

// What the engine's contract says the object holds.
struct Model {
  uint32_t createdSize = 0;  // size of the description block the last successful Create made
  uint32_t align = 1;
  bool carrying = false;
  Geometry carry{};
  std::vector<uint8_t> seen;  // the rows handed over since the first band, at carry.stride
  uint32_t seenRows = 0;
};

// The stride rule of the header: false where a term overflows 32 bits or align is 0.
bool StrideFor(uint32_t width, uint32_t bpp, uint32_t align, uint32_t* stride) {
  uint32_t bits = 0, unit = 0, rounded = 0;
  if (align == 0 || __builtin_mul_overflow(width, bpp, &bits) ||
      __builtin_mul_overflow(align, 8u, &unit) || __builtin_add_overflow(bits, unit - 1, &rounded)) {
    return false;
  }
  *stride = (rounded & ~(unit - 1)) >> 3;
  return true;
}

bool Evaluable(uint32_t size) { return size >= 3 && size % 2 == 1; }

// The kernel whose plain evaluation gives what the engine writes for the current
// description (h at most 35, as any image of 70 pixels allows). A description edited to an
// unevaluable size filters its inner samples to 0 and copies its h border pixels. A kernel
// that Create found symmetric keeps being summed by its top-left quarter and its middle row
// and column, whatever the edits did to the coefficients mirrored from them.
zup_test::Kernel ReferenceKernel(const tagFILTERINFO& info, bool symmetric) {
  const uint32_t n = info.size;
  if (!Evaluable(n)) {
    const uint32_t size = 2 * ((n - 1) / 2) + 1;
    return zup_test::Kernel{size, 1, 0, std::vector<int32_t>(size_t{size} * size, 0)};
  }
  zup_test::Kernel kernel{n, static_cast<int32_t>(info.weight), static_cast<int32_t>(info.add),
                          std::vector<int32_t>(size_t{n} * n)};
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t si = symmetric ? std::min(i, n - 1 - i) : i;
      const uint32_t sj = symmetric ? std::min(j, n - 1 - j) : j;
      kernel.coefficients[size_t{i} * n + j] = info.data[size_t{si} * n + sj];
    }
  }
  return kernel;
}

// The row paths this processor runs, said once: those it lacks are named as skipped.
const std::vector<filter::RowPath>& RunningPaths() {
  static const std::vector<filter::RowPath> running = [] {
    std::vector<filter::RowPath> paths;
    for (filter::RowPath path : filter::kAllRowPaths) {
      const bool runs = filter::RowPathRuns(path);
      std::fprintf(stderr, "engine fuzz: %s row path %s\n", filter::RowPathName(path),
                   runs ? "runs" : "skipped: this processor or build lacks it");
      if (runs) paths.push_back(path);
    }
    return paths;
  }();
  return running;
}

class Session {
 public:
  explicit Session(FuzzedDataProvider& in) : in_(in) {}
  ~Session() {
    filter::InjectAllocationFault(-1);
    filter::ForceRowRunner(filter::RowRunnerChoice::kDefault);
    filter::UnforceRowPath();
  }

  void Run() {
    // The rows of every band on the calling thread, or handed to the engine's workers
    // however few they are; each row by one of the row paths this processor runs: every
    // runner and row path must give the same bytes.
    const std::vector<filter::RowPath>& paths = RunningPaths();
    const int choice = in_.ConsumeIntegralInRange(0, 2 * static_cast<int>(paths.size()) - 1);
    filter::ForceRowRunner((choice & 1) != 0 ? filter::RowRunnerChoice::kSerial
                                             : filter::RowRunnerChoice::kSplitAlways);
    filter::ForceRowPath(paths[static_cast<size_t>(choice / 2)]);
    for (int step = 0; step < 24 && in_.remaining_bytes() > 0; ++step) {
      switch (in_.ConsumeIntegralInRange(0, 10)) {
        case 0: case 1: CreateOwn(false); break;
        case 2: CreateOwn(true); break;
        case 3: CreateCatalogue(); break;
        case 4: Recreate(); break;
        case 5: Edit(); break;
        default: Apply(); break;
      }
    }
  }

 private:
  uint32_t Align() {
    static const uint32_t kOdd[] = {0, 16, 64, 0x20000000u, 0xFFFFFFFFu};
    if (in_.ConsumeIntegralInRange(0, 7) == 0) return kOdd[in_.ConsumeIntegralInRange(0, 4)];
    return in_.ConsumeIntegralInRange<uint32_t>(1, 9);
  }

  int32_t Coefficient() {
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0: return in_.ConsumeIntegral<int32_t>();
      case 1: return 0;
      default: return in_.ConsumeIntegralInRange(-40, 40);
    }
  }

  uint32_t Weight() {
    switch (in_.ConsumeIntegralInRange(0, 5)) {
      case 0: return 0;
      case 1: return in_.ConsumeIntegral<uint32_t>();
      case 2: return static_cast<uint32_t>(in_.ConsumeIntegralInRange(-20, -1));
      default: return in_.ConsumeIntegralInRange<uint32_t>(1, 300);
    }
  }

  // Arms a fault for the next call now and then: the first allocation fails.
  bool ArmFault() {
    if (in_.ConsumeIntegralInRange(0, 15) != 0) return false;
    filter::InjectAllocationFault(0);
    return true;
  }

  // A successful Create: new kernel, no carried rows.
  void Created(uint32_t size, uint32_t align) {
    model_.createdSize = size;
    model_.align = align;
    model_.carrying = false;
  }

  void Dropped(uint32_t align) {
    model_.createdSize = 0;
    model_.align = align;
    model_.carrying = false;
  }

  void CreateOwn(bool fromDescription) {
    static const uint32_t kHuge[] = {32769, 65535, 0x80000001u, 0xFFFFFFFFu, 0x80000000u};
    uint32_t size = in_.ConsumeIntegralInRange(0, 5) == 0
                        ? kHuge[in_.ConsumeIntegralInRange(0, 4)]
                        : in_.ConsumeIntegralInRange<uint32_t>(0, kMaxOwnSize);
    const uint32_t weight = Weight();
    const uint32_t add = in_.ConsumeBool() ? 0 : static_cast<uint32_t>(Coefficient());
    const bool null = in_.ConsumeIntegralInRange(0, 15) == 0;
    const uint32_t align = Align();
    const size_t count = size <= kMaxOwnSize ? size_t{size} * size : 1;
    // The description is laid out as a caller lays it out: header, then every coefficient.
    std::vector<int32_t> block(3 + (count > 0 ? count : 1));
    for (size_t i = 0; i < count; ++i) block[3 + i] = Coefficient();
    auto* info = reinterpret_cast<tagFILTERINFO*>(block.data());
    info->size = size;
    info->weight = weight;
    info->add = add;
    const bool fault = ArmFault();

    Trace("Create(size=%u, weight=%d, add=%d, %s, align=%u)%s\n", size,
          static_cast<int>(weight), static_cast<int>(add), null ? "null" : "data", align,
          fault ? " without memory" : "");
    for (size_t i = 0; i < count; ++i) Trace(" %d", info->data[i]);
    Trace("\n");
    int result;
    if (fromDescription) {
      result = filter_.Create(null ? nullptr : info, align);
    } else {
      result = filter_.Create(size, weight, add, null ? nullptr : info->data, align);
    }
    filter::InjectAllocationFault(-1);

    const bool refused = size < 3 || size % 2 == 0 || size > kMaxOwnSize;
    if (fromDescription && null) {
      if (result != 0) Fail("Create(null description)");
      return;  // nothing changes, the alignment neither
    }
    if (refused || null) {
      if (result != 0) Fail("Create of a refused size", size);
      model_.align = align;  // the kernel and its carried rows stay
      return;
    }
    if (fault) {
      if (result != 0) Fail("Create without memory");
      Dropped(align);
      return;
    }
    if (result != 1) Fail("Create", size);
    Created(size, align);
    CheckDescription(size, weight == 0 ? 1 : weight, add, info->data);
  }

  void CheckDescription(uint32_t size, uint32_t weight, uint32_t add, const int32_t* data) {
    const tagFILTERINFO* info = filter_.GetFilterInfo();
    if (info == nullptr || info->size != size || info->weight != weight || info->add != add ||
        std::memcmp(info->data, data, size_t{size} * size * sizeof(int32_t)) != 0) {
      Fail("description after Create", size);
    }
  }

  void CreateCatalogue() {
    const int32_t number = in_.ConsumeIntegralInRange(0, 7) == 0
                               ? in_.ConsumeIntegral<int32_t>()
                               : in_.ConsumeIntegralInRange(-3, 52);
    const uint32_t align = Align();
    const bool fault = ArmFault();
    Trace("Create(filter %d, align=%u)%s\n", number, align, fault ? " without memory" : "");
    const int result = filter_.Create(static_cast<SystemFilter>(number), align);
    filter::InjectAllocationFault(-1);
    if (number == NoFilter) {
      if (result != 1) Fail("Create(NoFilter)");
      return;  // changes nothing
    }
    if (number < 0 || number > Gauss9C) {
      if (result != 0) Fail("Create of an undefined number", static_cast<uint32_t>(number));
      return;
    }
    if (fault) {
      if (result != 0) Fail("Create without memory");
      Dropped(align);
      return;
    }
    const tagFILTERINFO* info = filter_.GetFilterInfo();
    if (result != 1 || info == nullptr) Fail("Create of a catalogue number", number);
    Created(info->size, align);
  }

  // Create from the object's own description, whose block goes in the call.
  void Recreate() {
    const tagFILTERINFO* info = filter_.GetFilterInfo();
    if (info == nullptr) return;
    const uint32_t size = info->size;
    if (Evaluable(size) && size > model_.createdSize) return;  // more than the block holds
    const uint32_t weight = info->weight;
    const uint32_t add = info->add;
    const std::vector<int32_t> data(info->data, info->data + (Evaluable(size) ? size * size : 0));
    const uint32_t align = Align();
    const bool fault = ArmFault();
    Trace("Create(GetFilterInfo(), align=%u)%s\n", align, fault ? " without memory" : "");
    const int result = filter_.Create(info, align);
    filter::InjectAllocationFault(-1);
    model_.align = align;
    if (!Evaluable(size)) {
      if (result != 0) Fail("Create of an edited refused size", size);
      return;
    }
    if (fault) {
      if (result != 0) Fail("Create without memory");
      Dropped(align);
      return;
    }
    if (result != 1) Fail("Create from its own description", size);
    Created(size, align);
    CheckDescription(size, weight == 0 ? 1 : weight, add, data.data());
  }

  // Changes one field of the description in place, as a caller may.
  void Edit() {
    tagFILTERINFO* info = filter_.GetFilterInfo();
    if (info == nullptr) return;
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        static const uint32_t kSizes[] = {0, 1, 2, 4, 0xFFFFFFFFu};
        const uint32_t created = model_.createdSize;
        switch (in_.ConsumeIntegralInRange(0, 3)) {
          case 0: info->size = kSizes[in_.ConsumeIntegralInRange(0, 4)]; break;
          case 1: info->size = created + 2; break;
          default: info->size = 3 + 2 * in_.ConsumeIntegralInRange<uint32_t>(0, (created - 3) / 2);
        }
        break;
      }
      case 1: info->weight = Weight(); break;
      case 2: info->add = static_cast<uint32_t>(Coefficient()); break;
      default: {
        const size_t count = size_t{model_.createdSize} * model_.createdSize;
        info->data[in_.ConsumeIntegralInRange<size_t>(0, count - 1)] = Coefficient();
      }
    }
    Trace("edited: size=%u, weight=%d, add=%d,", info->size, static_cast<int>(info->weight),
          static_cast<int>(info->add));
    for (size_t i = 0; i < size_t{model_.createdSize} * model_.createdSize; ++i) {
      Trace(" %d", info->data[i]);
    }
    Trace("\n");
  }

  // The outcome the model predicts for an Apply call; false for a refusal.
  struct Prediction {
    Geometry geometry;
    uint32_t outRows;
    uint32_t written;
  };

  bool Predict(uint32_t width, uint32_t rows, uint32_t bpp, bool words, bool sourceNull,
               uint32_t stage, bool destinationNull, Prediction* p) const {
    const tagFILTERINFO* info = filter_.GetFilterInfo();
    const bool depth = words ? bpp == 16 || bpp == 48 : bpp == 8 || bpp == 24;
    // Kernels of up to kMaxOwnSize a side keep Apply16's sums far inside 64 bits.
    if (info == nullptr || !depth || stage > FinalRows) return false;
    // Edited to more coefficients than its block holds: every band is refused.
    if (Evaluable(info->size) && info->size > model_.createdSize) return false;
    const uint32_t half = (info->size - 1) / 2;
    uint32_t stride = 0;
    if (!StrideFor(width, bpp, model_.align, &stride) || width < 2 * uint64_t{half}) return false;
    p->geometry = Geometry{width, bpp, half, stride};
    switch (stage) {
      case FirstBand:
        if (sourceNull || rows < half) return false;
        p->outRows = rows - half;
        break;
      case NextBand:
        if (!model_.carrying || !(model_.carry == p->geometry)) return false;
        if (sourceNull && rows != 0) return false;
        p->outRows = rows;
        break;
      default:
        if (!model_.carrying || !(model_.carry == p->geometry)) return false;
        p->outRows = half;
    }
    uint32_t written = 0;
    if (__builtin_mul_overflow(p->outRows, stride, &written) || written == kFailed) return false;
    if (written != 0 && destinationNull) return false;
    p->written = written;
    return true;
  }

  void Apply() {
    static const uint32_t kWide[] = {0xFFFFFFFFu, 0x20000000u, 0x0AAAAAABu, 0x80000000u};
    static const uint32_t kDepths[] = {0, 1, 16, 32, 0xFFFFFFFFu};
    static const uint32_t kStages[] = {3, 0xFFFFFFFFu, 0x7FFFFFFFu};
    static const uint32_t kRows[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x10000u};
    const uint32_t width = in_.ConsumeIntegralInRange(0, 15) == 0
                               ? kWide[in_.ConsumeIntegralInRange(0, 3)]
                               : in_.ConsumeIntegralInRange<uint32_t>(0, 70);
    const uint32_t rows = in_.ConsumeIntegralInRange(0, 15) == 0
                              ? kRows[in_.ConsumeIntegralInRange(0, 2)]
                              : in_.ConsumeIntegralInRange<uint32_t>(0, 40);
    uint32_t bpp = in_.ConsumeIntegralInRange(0, 9) == 0 ? kDepths[in_.ConsumeIntegralInRange(0, 4)]
                                                         : (in_.ConsumeBool() ? 8 : 24);
    uint32_t stage = in_.ConsumeIntegralInRange(0, 2);
    if (in_.ConsumeIntegralInRange(0, 15) == 0) stage = kStages[in_.ConsumeIntegralInRange(0, 2)];
    const bool sourceNull = in_.ConsumeIntegralInRange(0, 15) == 0;
    const bool destinationNull = in_.ConsumeIntegralInRange(0, 15) == 0;
    const uint8_t marker = in_.ConsumeIntegral<uint8_t>();
    const uint32_t seed = in_.ConsumeIntegral<uint32_t>();
    // A quarter of the calls go to Apply16, told by bits already drawn so that the inputs
    // found before keep their meaning; its depths are twice Apply's.
    const bool words = (seed >> 30) == 0;
    if (words && (bpp == 8 || bpp == 24)) bpp *= 2;

    Prediction p{};
    const bool due = Predict(width, rows, bpp, words, sourceNull, stage, destinationNull, &p);
    // The source rows a caller hands over: rows x stride bytes of the stride the engine uses.
    uint32_t stride = 0;
    if (!StrideFor(width, bpp, model_.align, &stride)) stride = width;
    const uint64_t sourceBytes = stage == FinalRows || sourceNull ? 0 : uint64_t{rows} * stride;
    const uint64_t destinationBytes = due ? p.written : std::min<uint64_t>(sourceBytes, 4096);
    if (sourceBytes > kMaxBufferBytes || destinationBytes > kMaxBufferBytes) return;
    // Billions of rows of no bytes: the engine walks them all, in time beyond the fuzzer's.
    if (due && rows > kMaxBufferBytes) return;
    // The engine's scalar rows and the reference check sum every tap of every sample written,
    // each comparison traced for coverage: a call whose rows would keep them busy for longer
    // than an input may take (65536 rows of a 9 x 9 kernel took 12 to 30 s) is left out.
    const uint64_t side = 2 * uint64_t{p.geometry.half} + 1;
    if (due && uint64_t{p.outRows} * p.geometry.stride * side * side > kMaxReferenceTaps) return;

    std::vector<uint8_t> source(sourceBytes);
    uint32_t state = seed;
    for (uint8_t& byte : source) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    // A heap block of its own, so that AddressSanitizer sees a read past the band's rows.
    uint8_t* sourceBlock = nullptr;
    if (!sourceNull) {
      sourceBlock = static_cast<uint8_t*>(std::malloc(sourceBytes > 0 ? sourceBytes : 1));
      if (sourceBytes > 0) std::memcpy(sourceBlock, source.data(), sourceBytes);
    }
    std::vector<uint8_t> arena(destinationBytes + 2 * kGuard, marker);
    uint8_t* destination = destinationNull ? nullptr : arena.data() + kGuard;

    const bool fault = due && ArmFault();
    Trace("Apply%s(width=%u, rows=%u, bpp=%u, %s, stage=%u, %s)%s: expect %d\n",
          words ? "16" : "", width, rows, bpp, sourceNull ? "null" : "source", stage,
          destinationNull ? "null" : "dest", fault ? " without memory" : "",
          due ? static_cast<int>(p.written) : -1);
    // Both kinds of buffer start on a word: the heap's, and the arena's past its guard.
    const uint32_t result =
        words ? filter_.Apply16(width, rows, bpp, reinterpret_cast<const uint16_t*>(sourceBlock),
                                static_cast<FilterStage>(stage),
                                reinterpret_cast<uint16_t*>(destination))
              : filter_.Apply(width, rows, bpp, sourceBlock, static_cast<FilterStage>(stage),
                              destination);
    filter::InjectAllocationFault(-1);
    if (sourceBlock != nullptr && sourceBytes > 0 &&
        std::memcmp(sourceBlock, source.data(), sourceBytes) != 0) {
      Fail("Apply changed its source");
    }
    std::free(sourceBlock);

    if (!due || fault) {
      if (result != kFailed) Fail("Apply answered for a refused call", result, stage);
      for (uint8_t byte : arena) {
        if (byte != marker) Fail("a refused Apply wrote", width, rows);
      }
      return;
    }
    if (result != p.written) Fail("Apply's byte count", result, p.written);
    Advance(p, stage, rows, source);
    CheckOutput(p, arena, marker);
  }

  // The model takes the band's rows and notes which image rows the call emitted. After
  // the final rows a continuation goes on as if the last row went on h more times.
  void Advance(const Prediction& p, uint32_t stage, uint32_t rows,
               const std::vector<uint8_t>& source) {
    const Geometry& g = p.geometry;
    if (stage == FirstBand) {
      model_.seen = source;
      model_.seenRows = rows;
      model_.carry = g;
      model_.carrying = true;
      firstEmitted_ = 0;
      return;
    }
    firstEmitted_ = model_.seenRows - g.half;
    if (stage == NextBand) {
      model_.seen.insert(model_.seen.end(), source.begin(), source.end());
      model_.seenRows += rows;
      return;
    }
    for (uint32_t i = 0; i < g.half; ++i) {
      model_.seen.insert(model_.seen.end(), model_.seen.end() - g.stride, model_.seen.end());
    }
    model_.seenRows += g.half;
  }

  // Every written row against the reference over the rows seen so far; pad bytes and the
  // guards still hold the marker.
  void CheckOutput(const Prediction& p, const std::vector<uint8_t>& arena, uint8_t marker) {
    const Geometry& g = p.geometry;
    const uint32_t pixel = g.bpp / 8;
    const uint32_t rowBytes = g.width * pixel;
    for (size_t i = 0; i < kGuard; ++i) {
      if (arena[i] != marker || arena[kGuard + p.written + i] != marker) Fail("guard written");
    }
    if (g.stride == 0) return;  // rows of no bytes
    const zup_test::Kernel kernel =
        ReferenceKernel(*filter_.GetFilterInfo(), filter_.IsSymmetric() == 1);
    const zup_test::PixelRows image{model_.seen.data(), g.width, model_.seenRows, g.stride, pixel};
    // 16-bit rows: the seen bytes as the samples they are, the strides even.
    const bool words = g.bpp == 16 || g.bpp == 48;
    std::vector<uint16_t> samples(words ? model_.seen.size() / 2 : 0), row16(rowBytes / 2);
    if (!samples.empty()) std::memcpy(samples.data(), model_.seen.data(), samples.size() * 2);
    const zup_test::SampleRows16 image16{samples.data(), g.width, model_.seenRows, g.stride / 2,
                                         pixel / 2};
    std::vector<uint8_t> expected(rowBytes);
    for (uint32_t r = 0; r < p.outRows; ++r) {
      const uint8_t* row = arena.data() + kGuard + size_t{r} * g.stride;
      if (words) {
        zup_test::ReferenceFilterRow16(kernel, image16, firstEmitted_ + r, row16.data());
        std::memcpy(expected.data(), row16.data(), rowBytes);
      } else {
        zup_test::ReferenceFilterRow(kernel, image, firstEmitted_ + r, expected.data());
      }
      if (std::memcmp(row, expected.data(), rowBytes) != 0) {
        for (uint32_t b = 0; b < rowBytes; ++b) Trace(" %u/%u", row[b], expected[b]);
        Trace("\n");
        Fail("row", firstEmitted_ + r, g.width);
      }
      for (uint32_t b = rowBytes; b < g.stride; ++b) {
        if (row[b] != marker) Fail("pad byte written", r, b);
      }
    }
  }

  FuzzedDataProvider& in_;
  CImageFilter filter_;
  Model model_;
  uint32_t firstEmitted_ = 0;  // image row of the last call's first output row
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RunningPaths();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session(in).Run();
  return 0;
}
