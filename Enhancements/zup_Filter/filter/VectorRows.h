// VectorRows.h - the vector row filters and the taps they share.
#pragma once

#include "zup_Filter/filter/FilterRows.h"

namespace filter {

// Groups the nonzero taps of pass->kernel by coefficient for rows of pass->step and
// pass->stride, and chooses the lanes and division their sums need. A kernel set up as
// symmetric is summed as its grouped sums are: every tap takes the coefficient of its mirror
// image in the top-left quarter or the middle row or column. False when there is no memory.
bool CollectTaps(RowPass* pass);

// Packs pass->kernel's coefficients for the dot products of bytes (pass->dot), as the
// grouped sums read them. False for kernels too small to gain by them, for coefficients
// beyond a signed byte, and when there is no memory.
bool CollectDotTaps(RowPass* pass);

// True when every sum of pass->kernel over 16-bit samples, its quotient and that plus 257 x
// add stay within 32 signed bits, as the 16-bit vector rows sum them; then sets the division
// of the taps CollectTaps made for those sums.
bool Taps16Fit(RowPass* pass);

// 1 / weight in single precision, rounded away from zero: for every sum s of magnitude
// below 2^20, the product s x WeightReciprocal(weight), rounded to single precision and
// truncated, is s / weight truncated. weight is neither 0 nor 1.
float WeightReciprocal(int32_t weight);

// The vector row filters; each takes rows of fewer samples than one of its vectors to a
// narrower one or the pass's scalar filter. Null where the build has no such path.
extern const RowFilter kAvx2Rows;
extern const RowFilter kAvx512Rows;
// Rows of a pass with dot taps; narrow rows go to the AVX-512 filter.
extern const RowFilter kAvx512DotRows;
// Rows of 16-bit samples, of a pass whose sums fit 32 bits (Taps16Fit); rows of fewer
// samples than one vector go to the pass's scalar filter.
extern const RowFilter kAvx2Rows16;
extern const RowFilter kAvx512Rows16;

}  // namespace filter
