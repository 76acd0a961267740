// FilterRows.cpp - the scalar row filters and the choice among all of them.
#include "zup_Filter/filter/FilterRows.h"

#include "zup_Filter/filter/VectorRows.h"

namespace filter {
namespace {

template <uint32_t (*Sum)(const KernelView&, const uint8_t*, ptrdiff_t, ptrdiff_t)>
void FilterRowWith(const KernelView& kernel, const uint8_t* src, uint8_t* dst, uint32_t count,
                   ptrdiff_t step, ptrdiff_t stride) {
  for (uint32_t x = 0; x < count; ++x) {
    dst[x] = Finish(Sum(kernel, src + x, step, stride), kernel.weight, kernel.add);
  }
}

}  // namespace

RowFilter SelectScalarRowFilter(const KernelView& kernel, bool symmetric) {
  if (kernel.size == 3) return symmetric ? FilterRowWith<SumSymmetric3> : FilterRowWith<Sum3>;
  return symmetric ? FilterRowWith<SumSymmetric> : FilterRowWith<SumPlain>;
}

RowFilter SelectRowFilter(const KernelView& kernel, bool symmetric) {
  if (RowFilter vector = SelectVectorRowFilter(kernel)) return vector;
  return SelectScalarRowFilter(kernel, symmetric);
}

}  // namespace filter
