// FilterRows.h - the prepared row pass, and the row filters that compute rows through it.
//
// One RowPass serves every row of one Apply call: the engine prepares it once, before any row
// is computed, from the kernel, the row layout and the row path in force, and every thread
// that computes rows of the call reads it, and only reads it, until the call returns. A row
// filter computes count consecutive output samples in each of rows rows, the first centred
// on src; the pass's step is the distance in bytes of horizontally neighbouring samples of one
// channel (1 grey, 3 colour; twice that for 16-bit samples) and its stride the row distance in
// bytes in both src and dst, so the samples of a colour row's inner pixels are simply the next
// count samples. Whatever a filter needs from the kernel (the vector paths' taps grouped by
// coefficient, the lanes and division their sums need, the dot products' table of
// coefficients) is in the pass: no per-sample dispatch, no allocation, nothing kept per thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zup_Filter/filter/KernelEvaluation.h"

namespace filter {

struct RowPass;

using RowFilter = void (*)(const RowPass& pass, const uint8_t* src, uint8_t* dst, uint32_t count,
                           uint32_t rows);

// The samples a pass filters: bytes (Apply), or 16-bit words in the machine's order (Apply16).
enum class Samples { k8Bit, k16Bit };

// The row filters the engine has. The vector ones give exactly the scalar one's values.
// AVX-512 VNNI is the AVX-512 path with dot products of bytes for large kernels of small
// coefficients, where the processor has them.
enum class RowPath { kScalar, kAvx2, kAvx512, kAvx512Dot };
inline constexpr RowPath kAllRowPaths[] = {RowPath::kScalar, RowPath::kAvx2, RowPath::kAvx512,
                                           RowPath::kAvx512Dot};

// "scalar", "AVX2", "AVX-512", "AVX-512 VNNI".
const char* RowPathName(RowPath path);
// True when this build has the path and this processor runs it.
bool RowPathRuns(RowPath path);
// The path Apply takes: the fastest that runs, or the one the test seam forces.
RowPath ChosenRowPath();

// How a vector path turns a sum into its quotient: none for weight 1; a single-precision
// product with the weight's reciprocal (Taps::reciprocal) for sums below 2^20; a
// single-precision quotient for sums below 2^24; else a double-precision one.
enum class Division { kNone, kReciprocal, kSingle, kDouble };

// The lanes a vector path sums a kernel in: 16 bits throughout (weight 1, an add within 16
// bits, every partial sum within 16 bits); 16 bits widened for the quotient; 32 bits, from
// group sums of at most 257 samples (16 unsigned bits); 32 bits, taking the taps two at a
// time as 16-bit coefficient pairs, for kernels of few repeated coefficients.
enum class Lanes { kNarrowThroughout, kNarrow, kWide, kWidePairs };

// Taps of one coefficient value: their offsets follow each other in Taps::offset. The 16-bit
// lanes group taps by magnitude instead: the group's last negative taps take -coefficient,
// and a magnitude that is a power of two is applied as a shift by shift bits (-1 for none).
struct TapGroup {
  int32_t coefficient;
  uint32_t taps;
  uint32_t negative = 0;
  int32_t shift = -1;
};

// The nonzero taps of a kernel grouped by coefficient, as the vector paths sum them.
struct Taps {
  const ptrdiff_t* offset = nullptr;  // from the centre sample, in bytes, group after group
  const TapGroup* group = nullptr;
  uint32_t groups = 0;
  uint32_t count = 0;  // taps in all groups
  Lanes lanes = Lanes::kWide;
  Division division = Division::kDouble;
  float reciprocal = 0;  // for Division::kReciprocal: WeightReciprocal(weight)
};

// A kernel's coefficients four taps of a row at a time, as signed bytes packed in 32 bits,
// for the dot products of bytes: each row of the kernel is quads quads, the last one padded
// with zero coefficients, and kDotMargin rows of zero coefficients lie before the first row
// and after the last, so a block of up to kDotMargin + 1 output rows reads every source row
// it needs against one row of the table each.
constexpr uint32_t kDotMargin = 7;
struct DotTaps {
  const int32_t* rows = nullptr;  // null when the kernel takes the grouped sums instead
  uint32_t quads = 0;
};

// Kernels up to this many taps (15 x 15) keep theirs in the pass itself.
constexpr uint32_t kInlineTaps = 225;

struct RowPass {
  KernelView kernel{};
  Samples samples = Samples::k8Bit;
  bool symmetric = false;  // summed as its top-left quarter and middle row and column say
  ptrdiff_t step = 1;
  ptrdiff_t stride = 0;
  RowPath path = RowPath::kScalar;
  RowFilter filter = nullptr;  // the path's filter
  RowFilter scalar = nullptr;  // the scalar one, for rows too short for any vector
  uint32_t threads = 1;        // of the row runner: 1 for the serial one
  Taps taps;                   // the vector paths' only
  DotTaps dot;                 // the AVX-512 VNNI path's only

  RowPass() = default;
  ~RowPass();
  RowPass(const RowPass&) = delete;
  RowPass& operator=(const RowPass&) = delete;

  // Where the taps are kept: in the pass, or in a heap block of its own for larger kernels.
  ptrdiff_t inlineOffset[kInlineTaps];
  TapGroup inlineGroup[kInlineTaps];
  void* block = nullptr;
  void* dotBlock = nullptr;
};

// Prepares pass for kernel on path (which must run): rows of this step and stride, summed as
// symmetric says. Without memory for a large kernel's taps the pass takes the scalar path, as
// 16-bit samples do for kernels whose sums could pass the vector rows' 32-bit lanes.
void PrepareRowPass(const KernelView& kernel, bool symmetric, ptrdiff_t step, ptrdiff_t stride,
                    RowPath path, RowPass* pass, Samples samples = Samples::k8Bit);
// Prepares pass to write zero samples: the value of a description edited to an unevaluable
// size.
void PrepareZeroPass(ptrdiff_t stride, RowPass* pass, Samples samples = Samples::k8Bit);

// The coefficient the sums give tap (i, j): its mirror image's in the top-left quarter or
// the middle row or column for a kernel set up as symmetric, which is its own as long as the
// description has not been edited since.
int32_t CoefficientAt(const KernelView& kernel, bool symmetric, uint32_t i, uint32_t j);

// The sum of |coefficient| over the kernel's taps as its sums take them (a kernel set up as
// symmetric from its top-left quarter, mirrored); once past most, some value past it.
uint64_t CoefficientMagnitude(const KernelView& kernel, bool symmetric, uint64_t most);

// True when every sum of the kernel over 16-bit samples, summed as symmetric says, and its
// quotient plus 257 x add stay inside 64 signed bits.
bool SumsExactIn64Bits(const KernelView& kernel, bool symmetric);

// Tests: Apply takes path, which must run, until UnforceRowPath.
void ForceRowPath(RowPath path);
void UnforceRowPath();

}  // namespace filter
