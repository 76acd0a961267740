// VectorRows.h - the vectorised row filter.
#pragma once

#include "zup_Filter/filter/FilterRows.h"

namespace filter {

// A vectorised row filter for the kernel, giving exactly the values of the scalar one for the
// same symmetry flag; null when the build forces the scalar path (ZUP_SCALAR), the processor
// lacks the instructions, or the kernel is too large for it.
RowFilter SelectVectorRowFilter(const KernelView& kernel, bool symmetric);

}  // namespace filter
