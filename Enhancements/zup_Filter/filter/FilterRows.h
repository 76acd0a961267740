// FilterRows.h - filters the inner samples of one image row.
//
// A row filter computes count consecutive output samples in each of rows rows, the first
// centred on src; step is the distance of horizontally neighbouring samples of one channel
// (1 grey, 3 colour) and stride the row distance in both src and dst, so the samples of a
// 24-bit row's inner pixels are simply the next count bytes. It is chosen once per kernel and
// called once per run of rows, so whatever it prepares from the kernel is prepared once for
// all of them: no per-sample dispatch, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zup_Filter/filter/KernelEvaluation.h"

namespace filter {

using RowFilter = void (*)(const KernelView& kernel, const uint8_t* src, uint8_t* dst,
                           uint32_t count, uint32_t rows, ptrdiff_t step, ptrdiff_t stride);

// Writes count zero samples: the value of a description edited to an unevaluable size.
void FilterRowToZero(const KernelView& kernel, const uint8_t* src, uint8_t* dst, uint32_t count,
                     uint32_t rows, ptrdiff_t step, ptrdiff_t stride);

// The scalar evaluation of the kernel's kind: written-out 3 x 3, symmetric 3 x 3, the plain
// double loop, or the grouped sums of a symmetric kernel.
RowFilter SelectScalarRowFilter(const KernelView& kernel, bool symmetric);

// The fastest filter for the kernel on this machine: a vectorised one where the build allows
// it, the processor has it and the test seam does not force the scalar one, else the scalar
// one.
RowFilter SelectRowFilter(const KernelView& kernel, bool symmetric);

// Tests: kScalar makes SelectRowFilter answer the scalar filter, as a ZUP_SCALAR build does;
// kDefault undoes it.
enum class RowPathChoice { kDefault, kScalar };
void ForceRowPath(RowPathChoice choice);

}  // namespace filter
