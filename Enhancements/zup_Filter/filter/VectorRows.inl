// VectorRows.inl - the vector row filter, written once over a vector layer V.
//
// Included by one source file per instruction set, after it has defined its layer V and
// ZUP_VECTOR_TARGET, the target attribute every function here is compiled for. V gives:
//   kSamples, Words   vectors of kSamples 16-bit lanes, one output sample each
//   kInts, Ints       vectors of kInts = kSamples / 2 32-bit lanes
//   ZeroWords, Bytes (kSamples bytes widened), AddWords, MulWords, SetWords, AddWordsSaturated,
//   ShiftWords(w, n) (each lane shifted up n bits)
//   LowUnsigned, HighUnsigned, LowSigned, HighSigned: the halves of Words widened to Ints
//   ZeroInts, AddInts, MulInts, SetInts
//   Pairs(p, q, c): kInts sums p[i] x c.low + q[i] x c.high, c two 16-bit coefficients a lane
//   StoreWords(w, dst), StoreWords2(a, b, dst): kSamples or 2 x kSamples bytes, clamped
//   Raw(p): the 2 x kSamples bytes at p as they lie, a 16-bit lane holding two of them
//   SubWords, HighBytes (each lane's high byte), ShiftWordsUp8 (each lane shifted up 8 bits)
//   Value(sums, kernel, taps): the output values 0 .. 255 of kInts wrapping sums
//   StoreValues(v, dst): kInts bytes; StoreValuesInTurn(even, odd, dst): 2 x kInts bytes,
//   even[0], odd[0], even[1], ...
//   Quotient(sums, kernel, taps): the quotients of kInts sums, as taps.division says
//   Samples16(p): kInts 16-bit samples widened to Ints; StoreValues16(sums, kernel, taps,
//   add257, dst): kInts 16-bit values of exact sums, quotient plus add257 clamped to 0..65535
//   Narrower(): the row filter of vectors half as wide that the processor then has, or null
// The quotient is a truncated floating-point quotient: for integer operands below 2^24 the
// correctly rounded single-precision quotient never crosses an integer, nor does the
// double-precision one for 32-bit operands, so truncating it gives the integer quotient; the
// one quotient beyond the 32-bit range saturates as in the scalar path. The samples at the
// end of a row that fill no whole step are computed by the step that ends at the row's end;
// rows of fewer samples than one vector go through V's narrower filter (half as wide) where
// they fill one of its vectors, else through the pass's scalar filter. The including
// file's anonymous namespace keeps each instruction set's copy its own.

// The samples under taps (at least one) taps added up, for Blocks x kSamples consecutive
// output samples starting at src; offset walks on past them.
template <class V, int Blocks>
ZUP_VECTOR_TARGET inline void SumGroup(const ptrdiff_t*& offset, uint32_t taps, const uint8_t* src,
                                       typename V::Words* group) {
  const ptrdiff_t* end = offset + taps;
  for (int b = 0; b < Blocks; ++b) group[b] = V::Bytes(src + *offset + V::kSamples * b);
  for (++offset; offset != end; ++offset) {
    const uint8_t* p = src + *offset;
    for (int b = 0; b < Blocks; ++b)
      group[b] = V::AddWords(group[b], V::Bytes(p + V::kSamples * b));
  }
}

// The sums in 16-bit lanes; only for kernels whose sums all fit them, so the lanes may wrap
// on the way. The taps are grouped by magnitude: a group's positive taps are added, its
// negative ones subtracted, and the difference is multiplied once, by a shift where the
// magnitude is a power of two and not at all where it is 1.
template <class V, int Blocks>
ZUP_VECTOR_TARGET inline void SumNarrow(const Taps& taps, const uint8_t* src,
                                        typename V::Words* narrow) {
  for (int b = 0; b < Blocks; ++b) narrow[b] = V::ZeroWords();
  const ptrdiff_t* offset = taps.offset;
  for (uint32_t g = 0; g < taps.groups; ++g) {
    const TapGroup& group = taps.group[g];
    const uint32_t positive = group.taps - group.negative;
    typename V::Words sum[Blocks];
    SumGroup<V, Blocks>(offset, positive > 0 ? positive : group.negative, src, sum);
    if (positive > 0 && group.negative > 0) {
      typename V::Words negative[Blocks];
      SumGroup<V, Blocks>(offset, group.negative, src, negative);
      for (int b = 0; b < Blocks; ++b) sum[b] = V::SubWords(sum[b], negative[b]);
    }
    if (group.shift > 0) {
      for (int b = 0; b < Blocks; ++b) sum[b] = V::ShiftWords(sum[b], group.shift);
    } else if (group.shift < 0) {
      const auto c = V::SetWords(static_cast<int16_t>(group.coefficient));
      for (int b = 0; b < Blocks; ++b) sum[b] = V::MulWords(sum[b], c);
    }
    for (int b = 0; b < Blocks; ++b) {
      narrow[b] = positive > 0 ? V::AddWords(narrow[b], sum[b]) : V::SubWords(narrow[b], sum[b]);
    }
  }
}

// The wrapping sums in 32-bit lanes from group sums of at most 257 samples.
template <class V, int Blocks>
ZUP_VECTOR_TARGET inline void SumWide(const Taps& taps, const uint8_t* src,
                                      typename V::Ints* sums) {
  for (int v = 0; v < 2 * Blocks; ++v) sums[v] = V::ZeroInts();
  const ptrdiff_t* offset = taps.offset;
  for (uint32_t g = 0; g < taps.groups; ++g) {
    typename V::Words group[Blocks];
    SumGroup<V, Blocks>(offset, taps.group[g].taps, src, group);
    const auto c = V::SetInts(taps.group[g].coefficient);
    for (int b = 0; b < Blocks; ++b) {
      sums[2 * b] = V::AddInts(sums[2 * b], V::MulInts(V::LowUnsigned(group[b]), c));
      sums[2 * b + 1] = V::AddInts(sums[2 * b + 1], V::MulInts(V::HighUnsigned(group[b]), c));
    }
  }
}

// Two 16-bit coefficients in one 32-bit lane, the first in the low half.
inline int32_t CoefficientPair(int32_t first, int32_t second) {
  return static_cast<int32_t>((static_cast<uint32_t>(first) & 0xFFFF) |
                              static_cast<uint32_t>(second) << 16);
}

// The wrapping sums in 32-bit lanes, the taps taken two at a time; a last odd tap is paired
// with itself under a zero coefficient.
template <class V, int Blocks>
ZUP_VECTOR_TARGET inline void SumPairs(const Taps& taps, const uint8_t* src,
                                       typename V::Ints* sums) {
  for (int v = 0; v < 2 * Blocks; ++v) sums[v] = V::ZeroInts();
  for (uint32_t t = 0; t < taps.count; t += 2) {
    const bool odd = t + 1 == taps.count;
    const uint32_t u = odd ? t : t + 1;
    const auto c =
        V::SetInts(CoefficientPair(taps.group[t].coefficient, odd ? 0 : taps.group[u].coefficient));
    const uint8_t* p = src + taps.offset[t];
    const uint8_t* q = src + taps.offset[u];
    for (int v = 0; v < 2 * Blocks; ++v) {
      sums[v] = V::AddInts(sums[v], V::Pairs(p + V::kInts * v, q + V::kInts * v, c));
    }
  }
}

// The wrapping sums in 32-bit lanes from group sums of at most 257 samples, for Raws x 2 x
// kSamples consecutive output samples, the even ones in even and the odd ones in odd, each
// Raws x 2 vectors in output order. The samples are loaded as they lie, two to a 16-bit lane,
// so a tap costs one load and no widening: a group adds up the lanes whole, wrapping, and their
// high bytes (the odd samples), and the even samples' sum is the whole one less 256 x the odd
// one, exact in 16 bits because it is at most 257 x 255.
template <class V, int Raws>
ZUP_VECTOR_TARGET inline void SumWideInTurn(const Taps& taps, const uint8_t* src,
                                            typename V::Ints* even, typename V::Ints* odd) {
  for (int v = 0; v < 2 * Raws; ++v) even[v] = odd[v] = V::ZeroInts();
  const ptrdiff_t* offset = taps.offset;
  for (uint32_t g = 0; g < taps.groups; ++g) {
    typename V::Words whole[Raws];
    typename V::Words high[Raws];
    for (int r = 0; r < Raws; ++r) whole[r] = high[r] = V::ZeroWords();
    for (const ptrdiff_t* end = offset + taps.group[g].taps; offset != end; ++offset) {
      const uint8_t* p = src + *offset;
      for (int r = 0; r < Raws; ++r) {
        const typename V::Words w = V::Raw(p + 2 * V::kSamples * r);
        whole[r] = V::AddWords(whole[r], w);
        high[r] = V::AddWords(high[r], V::HighBytes(w));
      }
    }
    const auto c = V::SetInts(taps.group[g].coefficient);
    for (int r = 0; r < Raws; ++r) {
      const typename V::Words low = V::SubWords(whole[r], V::ShiftWordsUp8(high[r]));
      even[2 * r] = V::AddInts(even[2 * r], V::MulInts(V::LowUnsigned(low), c));
      even[2 * r + 1] = V::AddInts(even[2 * r + 1], V::MulInts(V::HighUnsigned(low), c));
      odd[2 * r] = V::AddInts(odd[2 * r], V::MulInts(V::LowUnsigned(high[r]), c));
      odd[2 * r + 1] = V::AddInts(odd[2 * r + 1], V::MulInts(V::HighUnsigned(high[r]), c));
    }
  }
}

// Raws x 2 x kSamples output samples from src to dst, summed as SumWideInTurn does.
template <class V, int Raws>
ZUP_VECTOR_TARGET inline void FilterInTurn(const RowPass& pass, const uint8_t* src, uint8_t* dst) {
  typename V::Ints even[2 * Raws];
  typename V::Ints odd[2 * Raws];
  SumWideInTurn<V, Raws>(pass.taps, src, even, odd);
  for (int v = 0; v < 2 * Raws; ++v) {
    V::StoreValuesInTurn(V::Value(even[v], pass.kernel, pass.taps),
                         V::Value(odd[v], pass.kernel, pass.taps), dst + V::kSamples * v);
  }
}

// Blocks x kSamples output samples from src to dst.
template <class V, int Blocks, Lanes L>
ZUP_VECTOR_TARGET inline void FilterBlocks(const RowPass& pass, const uint8_t* src, uint8_t* dst) {
  const Taps& taps = pass.taps;
  if (L == Lanes::kNarrowThroughout) {
    typename V::Words narrow[Blocks];
    SumNarrow<V, Blocks>(taps, src, narrow);
    const auto add = V::SetWords(static_cast<int16_t>(pass.kernel.add));
    for (int b = 0; b < Blocks; ++b) narrow[b] = V::AddWordsSaturated(narrow[b], add);
    if (Blocks == 2) {
      V::StoreWords2(narrow[0], narrow[Blocks - 1], dst);
    } else {
      V::StoreWords(narrow[0], dst);
    }
    return;
  }
  typename V::Ints sums[2 * Blocks];
  if (L == Lanes::kNarrow) {
    typename V::Words narrow[Blocks];
    SumNarrow<V, Blocks>(taps, src, narrow);
    for (int b = 0; b < Blocks; ++b) {
      sums[2 * b] = V::LowSigned(narrow[b]);
      sums[2 * b + 1] = V::HighSigned(narrow[b]);
    }
  } else if (L == Lanes::kWide) {
    SumWide<V, Blocks>(taps, src, sums);
  } else {
    SumPairs<V, Blocks>(taps, src, sums);
  }
  for (int v = 0; v < 2 * Blocks; ++v) {
    V::StoreValues(V::Value(sums[v], pass.kernel, taps), dst + V::kInts * v);
  }
}

// Rows ahead of the one being computed whose source is prefetched.
constexpr uint32_t kPrefetchRows = 2;

// count samples (at least kSamples) of one row: whole vector steps, then for samples that
// fill no whole step the step that ends at the row's end, which writes some samples a second
// time with the same values.
template <class V, Lanes L>
ZUP_VECTOR_TARGET inline void FilterSpan(const RowPass& pass, const uint8_t* row, uint8_t* out,
                                         uint32_t count) {
  constexpr uint32_t kOne = V::kSamples;
  uint32_t x = 0;
  if (L == Lanes::kWide && count >= 2 * kOne) {
    for (; x + 4 * kOne <= count; x += 4 * kOne) FilterInTurn<V, 2>(pass, row + x, out + x);
    for (; x + 2 * kOne <= count; x += 2 * kOne) FilterInTurn<V, 1>(pass, row + x, out + x);
    if (x < count) FilterInTurn<V, 1>(pass, row + count - 2 * kOne, out + count - 2 * kOne);
    return;
  }
  // The source row that the row kPrefetchRows rows on reads first, and the next row's
  // destination, are asked for as this row goes, a line at a time: on an image larger than
  // the caches the memory then keeps up with the rows, which the processor's own prefetching,
  // following this row's few streams, does not. The addresses are only asked for, never read,
  // and may lie past the image's last row.
  const uintptr_t source = reinterpret_cast<uintptr_t>(row) +
                           static_cast<uintptr_t>(pass.kernel.half + kPrefetchRows) * pass.stride;
  const uintptr_t destination = reinterpret_cast<uintptr_t>(out) + pass.stride;
  for (; x + 2 * kOne <= count; x += 2 * kOne) {
    if (2 * kOne >= 64 || x % 64 == 0) {
      __builtin_prefetch(reinterpret_cast<const void*>(source + x));
      __builtin_prefetch(reinterpret_cast<const void*>(destination + x));
    }
    FilterBlocks<V, 2, L>(pass, row + x, out + x);
  }
  if (x + kOne <= count) {
    FilterBlocks<V, 1, L>(pass, row + x, out + x);
    x += kOne;
  }
  if (x < count) FilterBlocks<V, 1, L>(pass, row + count - kOne, out + count - kOne);
}

// count samples (at least kSamples) in each of rows rows.
template <class V, Lanes L>
ZUP_VECTOR_TARGET void FilterVectored(const RowPass& pass, const uint8_t* src, uint8_t* dst,
                                      uint32_t count, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * pass.stride;
    FilterSpan<V, L>(pass, row, dst + static_cast<ptrdiff_t>(r) * pass.stride, count);
  }
}

template <class V>
ZUP_VECTOR_TARGET void FilterRows(const RowPass& pass, const uint8_t* src, uint8_t* dst,
                                  uint32_t count, uint32_t rows) {
  if (count < V::kSamples) {
    const RowFilter narrower = V::Narrower();
    const bool fits = narrower != nullptr && count >= V::kSamples / 2;
    (fits ? narrower : pass.scalar)(pass, src, dst, count, rows);
    return;
  }
  switch (pass.taps.lanes) {
    case Lanes::kNarrowThroughout:
      FilterVectored<V, Lanes::kNarrowThroughout>(pass, src, dst, count, rows);
      break;
    case Lanes::kNarrow:
      FilterVectored<V, Lanes::kNarrow>(pass, src, dst, count, rows);
      break;
    case Lanes::kWide:
      FilterVectored<V, Lanes::kWide>(pass, src, dst, count, rows);
      break;
    case Lanes::kWidePairs:
      FilterVectored<V, Lanes::kWidePairs>(pass, src, dst, count, rows);
      break;
  }
}

// --- 16-bit samples ---------------------------------------------------------------------------
// Rows of 16-bit samples take their taps grouped as 8-bit ones do, but each group's samples
// are added in 32-bit lanes, kInts output samples to a vector: the pass takes this filter
// only for kernels whose every sum fits them (Taps16Fit), so the sums are exact.

// The weighted sums of Blocks x kInts consecutive 16-bit output samples starting at src.
template <class V, int Blocks>
ZUP_VECTOR_TARGET inline void SumWords16(const Taps& taps, const uint8_t* src,
                                         typename V::Ints* sums) {
  for (int b = 0; b < Blocks; ++b) sums[b] = V::ZeroInts();
  const ptrdiff_t* offset = taps.offset;
  for (uint32_t g = 0; g < taps.groups; ++g) {
    typename V::Ints group[Blocks];
    for (int b = 0; b < Blocks; ++b) group[b] = V::ZeroInts();
    for (const ptrdiff_t* end = offset + taps.group[g].taps; offset != end; ++offset) {
      const uint8_t* p = src + *offset;
      for (int b = 0; b < Blocks; ++b) {
        group[b] = V::AddInts(group[b], V::Samples16(p + 2 * V::kInts * b));
      }
    }
    const auto c = V::SetInts(taps.group[g].coefficient);
    for (int b = 0; b < Blocks; ++b) sums[b] = V::AddInts(sums[b], V::MulInts(group[b], c));
  }
}

// add257: 257 x the kernel's add, the value's offset.
template <class V, int Blocks>
ZUP_VECTOR_TARGET inline void FilterBlocks16(const RowPass& pass, int32_t add257,
                                             const uint8_t* src, uint8_t* dst) {
  typename V::Ints sums[Blocks];
  SumWords16<V, Blocks>(pass.taps, src, sums);
  for (int b = 0; b < Blocks; ++b) {
    V::StoreValues16(sums[b], pass.kernel, pass.taps, add257, dst + 2 * V::kInts * b);
  }
}

// count 16-bit samples in each of rows rows (src and dst count bytes): whole vector steps,
// then the step that ends at the row's end, as the 8-bit rows do.
template <class V>
ZUP_VECTOR_TARGET void FilterRows16(const RowPass& pass, const uint8_t* src, uint8_t* dst,
                                    uint32_t count, uint32_t rows) {
  constexpr uint32_t kOne = V::kInts;
  if (count < kOne) {
    pass.scalar(pass, src, dst, count, rows);
    return;
  }
  const int32_t add257 = pass.kernel.add * 257;  // within 32 bits: Taps16Fit
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * pass.stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(r) * pass.stride;
    uint32_t x = 0;
    for (; x + 2 * kOne <= count; x += 2 * kOne) {
      FilterBlocks16<V, 2>(pass, add257, row + 2 * size_t{x}, out + 2 * size_t{x});
    }
    if (x + kOne <= count) {
      FilterBlocks16<V, 1>(pass, add257, row + 2 * size_t{x}, out + 2 * size_t{x});
      x += kOne;
    }
    if (x < count) {
      const size_t last = 2 * size_t{count - kOne};
      FilterBlocks16<V, 1>(pass, add257, row + last, out + last);
    }
  }
}
