// VectorRows.cpp - placeholder until the vectorised row filter lands.
#include "zup_Filter/filter/VectorRows.h"

namespace filter {

RowFilter SelectVectorRowFilter(const KernelView&) { return nullptr; }

}  // namespace filter
