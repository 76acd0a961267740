// FilterRows.cpp - the scalar row filters, the choice of the row path, and the row pass.
#include "zup_Filter/filter/FilterRows.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "zup_Filter/filter/FilterMemory.h"
#include "zup_Filter/filter/VectorRows.h"

namespace filter {
namespace {

// Turns a kernel and a row layout into a RowPass, and supplies the scalar filters that such a pass
// can run. PrepareRowPass first installs a scalar filter instantiated for the sample type, kernel
// size, symmetry and weight, then puts a vector filter in front of it where the path and the
// kernel allow one. Callers afterwards go through pass.filter, so these choices are made once per
// pass and not per sample. The path normally comes from ChosenRowPath, which reads forcedPath, a
// process-wide override, before falling back on the fastest path found. The coefficient helpers
// answer for the kernel as the sums see it, mirrored when it was set up as symmetric.
constexpr int kUnforced = -1;
std::atomic<int> forcedPath{kUnforced};

template <class Sample>
using SumFunction = SumOf<Sample> (*)(const KernelView&, const Sample*, ptrdiff_t, ptrdiff_t);

// UnitWeight spares the division of kernels whose weight is 1, as most edge kernels have.
// The rows hold Samples (16-bit ones where they start: every stride of Apply16 is even).
template <class Sample, SumFunction<Sample> Sum, bool UnitWeight>
void FilterRowWith(const RowPass& pass, const uint8_t* src, uint8_t* dst, uint32_t count,
                   uint32_t rows) {
  const KernelView& kernel = pass.kernel;
  const int32_t weight = UnitWeight ? 1 : kernel.weight;
  // The pass measures in bytes but Sample pointers move in samples: 16-bit colour has a step of 6
  // bytes, which is 3 here. Casting sizeof to ptrdiff_t keeps the division signed.
  const ptrdiff_t step = pass.step / static_cast<ptrdiff_t>(sizeof(Sample));
  const ptrdiff_t stride = pass.stride / static_cast<ptrdiff_t>(sizeof(Sample));
  for (uint32_t r = 0; r < rows; ++r, src += pass.stride, dst += pass.stride) {
    const auto* in = reinterpret_cast<const Sample*>(src);
    auto* out = reinterpret_cast<Sample*>(dst);
    for (uint32_t x = 0; x < count; ++x) {
      out[x] = Finish(Sum(kernel, in + x, step, stride), weight, kernel.add);
    }
  }
}

template <class Sample, SumFunction<Sample> Sum>
RowFilter ForWeight(const KernelView& kernel) {
  // The weight is tested here, once per pass. A weight of -1 still needs the dividing version.
  return kernel.weight == 1 ? FilterRowWith<Sample, Sum, true> : FilterRowWith<Sample, Sum, false>;
}

// The scalar evaluation of the kernel's kind: written-out 3 x 3, symmetric 3 x 3, the plain
// double loop, or the grouped sums of a symmetric kernel.
template <class Sample>
RowFilter ScalarRowFilter(const KernelView& kernel, bool symmetric) {
  if (kernel.size == 3) {
    return symmetric ? ForWeight<Sample, SumSymmetric3<Sample>>(kernel)
                     : ForWeight<Sample, Sum3<Sample>>(kernel);
  }
  return symmetric ? ForWeight<Sample, SumSymmetric<Sample>>(kernel)
                   : ForWeight<Sample, SumPlain<Sample>>(kernel);
}

template <class Sample>
void FilterRowToZero(const RowPass& pass, const uint8_t*, uint8_t* dst, uint32_t count,
                     uint32_t rows) {
  // Only the count samples of each row are cleared, so 5 samples of 16 bits clear 10 bytes and the
  // rest of the stride keeps its contents.
  for (uint32_t r = 0; r < rows; ++r, dst += pass.stride) {
    std::memset(dst, 0, size_t{count} * sizeof(Sample));
  }
}

// Null means there are no vector rows for the path; RowPathRuns relies on this to rule out paths
// the build does not have.
RowFilter VectorRows(RowPath path) {
  switch (path) {
    case RowPath::kScalar:
      break;
    case RowPath::kAvx2:
      return kAvx2Rows;
    case RowPath::kAvx512:
      return kAvx512Rows;
    case RowPath::kAvx512Dot:
      return kAvx512DotRows;
  }
  return nullptr;
}

// The 16-bit rows of a path: the AVX-512 ones serve its dot-product path too.
RowFilter VectorRows16(RowPath path) {
  switch (path) {
    case RowPath::kScalar:
      break;
    case RowPath::kAvx2:
      return kAvx2Rows16;
    case RowPath::kAvx512:
    case RowPath::kAvx512Dot:
      return kAvx512Rows16;
  }
  return nullptr;
}

bool ProcessorRuns(RowPath path) {
#if defined(__x86_64__) || defined(__i386__)
  switch (path) {
    case RowPath::kScalar:
      return true;
    case RowPath::kAvx2:
      return __builtin_cpu_supports("avx2");
    case RowPath::kAvx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw");
    // The dot-product path needs all of AVX-512 because PrepareRowPass falls back on kAvx512Rows
    // when CollectDotTaps refuses a kernel, and its 16-bit rows are the AVX-512 ones.
    case RowPath::kAvx512Dot:
      return ProcessorRuns(RowPath::kAvx512) && __builtin_cpu_supports("avx512vnni") &&
             __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#else
  return path == RowPath::kScalar;
#endif
}

RowPath FastestRowPath() {
  static const RowPath fastest = [] {
    // The order matters: a processor that runs the dot products also passes the AVX2 test, so the
    // most demanding path is tried first. The static result is worked out once, even with several
    // threads calling.
    for (RowPath path : {RowPath::kAvx512Dot, RowPath::kAvx512, RowPath::kAvx2}) {
      if (RowPathRuns(path)) return path;
    }
    return RowPath::kScalar;
  }();
  return fastest;
}

}  // namespace

RowPass::~RowPass() {
  // Either pointer may still be null, which ReleaseBlock ignores. Copying a RowPass is deleted, so
  // no two passes release the same block.
  ReleaseBlock(block);
  ReleaseBlock(dotBlock);
}

const char* RowPathName(RowPath path) {
  switch (path) {
    case RowPath::kScalar:
      return "scalar";
    case RowPath::kAvx2:
      return "AVX2";
    case RowPath::kAvx512:
      return "AVX-512";
    case RowPath::kAvx512Dot:
      return "AVX-512 VNNI";
  }
  return "unknown";
}

bool RowPathRuns(RowPath path) {
  // VectorRows gives null for the scalar path as well, hence its separate test.
  return (path == RowPath::kScalar || VectorRows(path) != nullptr) && ProcessorRuns(path);
}

RowPath ChosenRowPath() {
  // Relaxed order is enough because the number publishes no other data. A pass records its path
  // when prepared, so forcing another one affects later passes only.
  const int forced = forcedPath.load(std::memory_order_relaxed);
  return forced == kUnforced ? FastestRowPath() : static_cast<RowPath>(forced);
}

void PrepareRowPass(const KernelView& kernel, bool symmetric, ptrdiff_t step, ptrdiff_t stride,
                    RowPath path, RowPass* pass, Samples samples) {
  const bool words = samples == Samples::k16Bit;
  // CollectTaps is handed nothing but the pass, so the kernel and layout are stored first. The
  // scalar filter is installed before any vector attempt, which leaves a usable pass at every
  // early return below.
  pass->kernel = kernel;
  pass->samples = samples;
  pass->symmetric = symmetric;
  pass->step = step;
  pass->stride = stride;
  pass->path = RowPath::kScalar;
  pass->scalar = words ? ScalarRowFilter<uint16_t>(kernel, symmetric)
                       : ScalarRowFilter<uint8_t>(kernel, symmetric);
  pass->filter = pass->scalar;
  if (words) {
    // The 16-bit rows sum in 32-bit lanes: kernels whose sums could pass them stay scalar.
    const RowFilter vector = VectorRows16(path);
    if (vector == nullptr || !CollectTaps(pass) || !Taps16Fit(pass)) return;
    pass->path = path;
    pass->filter = vector;
    return;
  }
  if (path == RowPath::kScalar || !CollectTaps(pass)) return;
  pass->path = path;
  pass->filter = VectorRows(path);
  // Kernels the dot products do not suit, and a pass without memory for their table, keep
  // the grouped sums of AVX-512.
  if (path == RowPath::kAvx512Dot && !CollectDotTaps(pass)) pass->filter = kAvx512Rows;
}

void PrepareZeroPass(ptrdiff_t stride, RowPass* pass, Samples samples) {
  pass->stride = stride;
  pass->samples = samples;
  pass->path = RowPath::kScalar;
  pass->filter = samples == Samples::k16Bit ? FilterRowToZero<uint16_t> : FilterRowToZero<uint8_t>;
  // Rows too short for a vector go through scalar, so it has to write zeros too.
  pass->scalar = pass->filter;
}

int32_t CoefficientAt(const KernelView& kernel, bool symmetric, uint32_t i, uint32_t j) {
  const uint32_t n = kernel.size;
  if (symmetric) {
    // Each index folds onto the nearer edge: with n = 5, tap (4, 1) reads (0, 1) and tap (3, 2)
    // reads (1, 2). Both indices must be below n, or the unsigned subtraction wraps.
    i = std::min(i, n - 1 - i);
    j = std::min(j, n - 1 - j);
  }
  return static_cast<int32_t>(kernel.coefficients[size_t{i} * n + j]);
}

uint64_t CoefficientMagnitude(const KernelView& kernel, bool symmetric, uint64_t most) {
  const uint32_t n = kernel.size;
  uint64_t magnitude = 0;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t c = CoefficientAt(kernel, symmetric, i, j);
      // Widening comes before the absolute value because the magnitude of INT32_MIN, 2^31, does
      // not fit in 32 signed bits.
      magnitude += static_cast<uint64_t>(std::llabs(int64_t{c}));
      // Stopping here also bounds the total: it passes most by no more than one coefficient, 2^31,
      // so it cannot wrap for the limit used below.
      if (magnitude > most) return magnitude;
    }
  }
  return magnitude;
}

bool SumsExactIn64Bits(const KernelView& kernel, bool symmetric) {
  // |sum| <= sum of |coefficient| x 65535, and |257 x add| < 2^40.
  constexpr uint64_t kMostMagnitude = (uint64_t{INT64_MAX} - (uint64_t{1} << 40)) / 65535;
  // The limit is slightly above 2^47. A 255 x 255 kernel has 65025 taps of at most 2^31 each and
  // so fits whatever its coefficients; from 257 x 257 on, the coefficients decide.
  return CoefficientMagnitude(kernel, symmetric, kMostMagnitude) <= kMostMagnitude;
}

void ForceRowPath(RowPath path) {
  assert(RowPathRuns(path));
  forcedPath.store(static_cast<int>(path));
}

void UnforceRowPath() { forcedPath.store(kUnforced); }

}  // namespace filter
