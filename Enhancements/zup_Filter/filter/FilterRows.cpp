// FilterRows.cpp - the scalar row filters, the choice of the row path, and the row pass.
#include "zup_Filter/filter/FilterRows.h"

#include <atomic>
#include <cassert>
#include <cstring>

#include "zup_Filter/filter/FilterMemory.h"
#include "zup_Filter/filter/VectorRows.h"

namespace filter {
namespace {

constexpr int kUnforced = -1;
std::atomic<int> forcedPath{kUnforced};

using SumFunction = uint32_t (*)(const KernelView&, const uint8_t*, ptrdiff_t, ptrdiff_t);

// UnitWeight spares the division of kernels whose weight is 1, as most edge kernels have.
template <SumFunction Sum, bool UnitWeight>
void FilterRowWith(const RowPass& pass, const uint8_t* src, uint8_t* dst, uint32_t count,
                   uint32_t rows) {
  const KernelView& kernel = pass.kernel;
  const int32_t weight = UnitWeight ? 1 : kernel.weight;
  for (uint32_t r = 0; r < rows; ++r, src += pass.stride, dst += pass.stride) {
    for (uint32_t x = 0; x < count; ++x) {
      dst[x] = Finish(Sum(kernel, src + x, pass.step, pass.stride), weight, kernel.add);
    }
  }
}

template <SumFunction Sum>
RowFilter ForWeight(const KernelView& kernel) {
  return kernel.weight == 1 ? FilterRowWith<Sum, true> : FilterRowWith<Sum, false>;
}

// The scalar evaluation of the kernel's kind: written-out 3 x 3, symmetric 3 x 3, the plain
// double loop, or the grouped sums of a symmetric kernel.
RowFilter ScalarRowFilter(const KernelView& kernel, bool symmetric) {
  if (kernel.size == 3)
    return symmetric ? ForWeight<SumSymmetric3>(kernel) : ForWeight<Sum3>(kernel);
  return symmetric ? ForWeight<SumSymmetric>(kernel) : ForWeight<SumPlain>(kernel);
}

void FilterRowToZero(const RowPass& pass, const uint8_t*, uint8_t* dst, uint32_t count,
                     uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r, dst += pass.stride) std::memset(dst, 0, count);
}

RowFilter VectorRows(RowPath path) {
  switch (path) {
    case RowPath::kScalar:
      break;
    case RowPath::kAvx2:
      return kAvx2Rows;
    case RowPath::kAvx512:
      return kAvx512Rows;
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
  }
  return false;
#else
  return path == RowPath::kScalar;
#endif
}

RowPath FastestRowPath() {
  static const RowPath fastest = [] {
    for (RowPath path : {RowPath::kAvx512, RowPath::kAvx2}) {
      if (RowPathRuns(path)) return path;
    }
    return RowPath::kScalar;
  }();
  return fastest;
}

}  // namespace

RowPass::~RowPass() { ReleaseBlock(block); }

const char* RowPathName(RowPath path) {
  switch (path) {
    case RowPath::kScalar:
      return "scalar";
    case RowPath::kAvx2:
      return "AVX2";
    case RowPath::kAvx512:
      return "AVX-512";
  }
  return "unknown";
}

bool RowPathRuns(RowPath path) {
  return (path == RowPath::kScalar || VectorRows(path) != nullptr) && ProcessorRuns(path);
}

RowPath ChosenRowPath() {
  const int forced = forcedPath.load(std::memory_order_relaxed);
  return forced == kUnforced ? FastestRowPath() : static_cast<RowPath>(forced);
}

void PrepareRowPass(const KernelView& kernel, bool symmetric, ptrdiff_t step, ptrdiff_t stride,
                    RowPath path, RowPass* pass) {
  pass->kernel = kernel;
  pass->symmetric = symmetric;
  pass->step = step;
  pass->stride = stride;
  pass->path = RowPath::kScalar;
  pass->scalar = ScalarRowFilter(kernel, symmetric);
  pass->filter = pass->scalar;
  if (path == RowPath::kScalar || !CollectTaps(pass)) return;
  pass->path = path;
  pass->filter = VectorRows(path);
}

void PrepareZeroPass(ptrdiff_t stride, RowPass* pass) {
  pass->stride = stride;
  pass->path = RowPath::kScalar;
  pass->filter = FilterRowToZero;
  pass->scalar = FilterRowToZero;
}

void ForceRowPath(RowPath path) {
  assert(RowPathRuns(path));
  forcedPath.store(static_cast<int>(path));
}

void UnforceRowPath() { forcedPath.store(kUnforced); }

}  // namespace filter
