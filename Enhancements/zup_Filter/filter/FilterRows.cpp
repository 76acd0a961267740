// FilterRows.cpp - the scalar row filters and the choice among all of them.
#include "zup_Filter/filter/FilterRows.h"

#include <atomic>
#include <cstring>

#include "zup_Filter/filter/VectorRows.h"

namespace filter {
namespace {

// Read each time a filter is selected, so a change reaches the next selection, while a pass that
// already holds its filter finishes with it.
std::atomic<RowPathChoice> forcedPath{RowPathChoice::kDefault};

using SumFunction = uint32_t (*)(const KernelView&, const uint8_t*, ptrdiff_t, ptrdiff_t);

// UnitWeight spares the division of kernels whose weight is 1, as most edge kernels have.
template <SumFunction Sum, bool UnitWeight>
void FilterRowWith(const KernelView& kernel, const uint8_t* src, uint8_t* dst, uint32_t count,
                   uint32_t rows, ptrdiff_t step, ptrdiff_t stride) {
  // As a template constant, the 1 lets the compiler drop the division from the loop below.
  const int32_t weight = UnitWeight ? 1 : kernel.weight;
  for (uint32_t r = 0; r < rows; ++r, src += stride, dst += stride) {
    for (uint32_t x = 0; x < count; ++x) {
      // x advances by single bytes while step reaches the neighbours, so with step 3 each colour
      // byte meets only bytes of its own channel.
      dst[x] = Finish(Sum(kernel, src + x, step, stride), weight, kernel.add);
    }
  }
}

template <SumFunction Sum>
RowFilter ForWeight(const KernelView& kernel) {
  return kernel.weight == 1 ? FilterRowWith<Sum, true> : FilterRowWith<Sum, false>;
}

}  // namespace

void FilterRowToZero(const KernelView&, const uint8_t*, uint8_t* dst, uint32_t count,
                     uint32_t rows, ptrdiff_t, ptrdiff_t stride) {
  // Clears count bytes a row, not the whole stride, so the bytes between the runs keep their
  // contents.
  for (uint32_t r = 0; r < rows; ++r, dst += stride) std::memset(dst, 0, count);
}

RowFilter SelectScalarRowFilter(const KernelView& kernel, bool symmetric) {
  if (kernel.size == 3)
    return symmetric ? ForWeight<SumSymmetric3>(kernel) : ForWeight<Sum3>(kernel);
  // symmetric must come from a real mirror test: the grouped sums read only the top-left quarter,
  // the middle row and column up to the centre, and take the other coefficients as equal.
  return symmetric ? ForWeight<SumSymmetric>(kernel) : ForWeight<SumPlain>(kernel);
}

RowFilter SelectRowFilter(const KernelView& kernel, bool symmetric) {
  const bool scalar = forcedPath.load(std::memory_order_relaxed) == RowPathChoice::kScalar;
  // A null answer means that no vector filter serves this kernel, which leads to the scalar choice
  // below.
  if (RowFilter vector = scalar ? nullptr : SelectVectorRowFilter(kernel, symmetric)) {
    return vector;
  }
  return SelectScalarRowFilter(kernel, symmetric);
}

void ForceRowPath(RowPathChoice choice) { forcedPath.store(choice); }

}  // namespace filter
