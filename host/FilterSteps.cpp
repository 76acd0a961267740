/*
 * Runs one kernel over an image that arrives in bands of rows, so the whole picture need not be in
 * memory here. Start fixes the geometry and must come first; Feed then takes the rows in order,
 * and Finish collects what is still owed after the last one. With extended edges both go through
 * Widen and Narrow around the engine calls, otherwise the caller's buffers reach the engine
 * directly. Rows are held until there are enough for a first band, and started_ tells the later
 * calls which side of that point they are on.
 */
#include "FilterSteps.h"

#include <cstring>
#include <new>

#include "zup_Filter/filter/FilterCatalogue.h"

namespace {

// Copies the coefficients, so the kernel owns its data; on a null entry it is left untouched.
bool KernelOf(const filter::CatalogueEntry* entry, StepKernel* kernel) {
  if (entry == nullptr) return false;
  kernel->size = entry->size;
  kernel->weight = static_cast<int32_t>(entry->weight);
  kernel->add = static_cast<int32_t>(entry->add);
  kernel->data.assign(entry->data, entry->data + size_t{entry->size} * entry->size);
  return true;
}

}  // namespace

bool CatalogueStepKernel(int32_t value, StepKernel* kernel) {
  return KernelOf(filter::FindCatalogueEntry(value), kernel);
}

bool NamedStepKernel(const char* name, StepKernel* kernel) {
  // The name is first turned into a catalogue value, so an unknown name shows only as a missing
  // entry.
  return KernelOf(filter::FindCatalogueEntry(filter::FindCatalogueValue(name)), kernel);
}

bool StepRows::Start(const StepKernel& kernel, uint32_t width, uint32_t height, uint32_t channels,
                     ImageFailure* failure, EdgeColumns edges, uint32_t bits) {
  // The count is checked before Create is handed the bare pointer, which carries no length.
  if (kernel.data.size() != size_t{kernel.size} * kernel.size ||
      !engine_.Create(kernel.size, static_cast<uint32_t>(kernel.weight),
                      static_cast<uint32_t>(kernel.add), kernel.data.data(), 4)) {
    return Fail(failure, "the engine cannot take a %u x %u kernel", kernel.size, kernel.size);
  }
  half_ = (kernel.size - 1) / 2;
  extension_ = edges == EdgeColumns::Extended ? half_ : 0;
  // A picture's width is far below 2^32 pixels, so the widened one fits.
  width_ = width + 2 * extension_;
  height_ = height;
  bits_ = bits;
  bpp_ = channels * bits;
  stride_ = RowStride(width_, bpp_, 4);
  row_stride_ = RowStride(width, bpp_, 4);
  if (stride_ == 0 || row_stride_ == 0) return Fail(failure, "image too wide to filter");
  // Size 5 gives half_ 2, so copied edges pass pictures under 4 pixels wide through. Extended
  // edges add those 4 columns to width_, so this is never true for them.
  pass_through_ = width_ < 2 * half_;
  started_ = false;
  held_.clear();
  return true;
}

bool StepRows::Feed(const uint8_t* rows, uint32_t count, uint8_t* out, uint32_t* done,
                    ImageFailure* failure) {
  if (extension_ == 0) return FeedEngine(rows, count, out, done, failure);
  *done = 0;
  // Widen must run first, as it also sizes wide_out_ for the engine's output.
  if (!Widen(rows, count, failure) ||
      !FeedEngine(wide_in_.data(), count, wide_out_.data(), done, failure)) {
    return false;
  }
  Narrow(*done, out);
  return true;
}

bool StepRows::Finish(uint8_t* out, uint32_t* done, ImageFailure* failure) {
  if (extension_ == 0) return FinishEngine(out, done, failure);
  *done = 0;
  // No rows are widened here; the call makes room for the half_ rows that Finish may write.
  if (!Widen(nullptr, 0, failure) || !FinishEngine(wide_out_.data(), done, failure)) return false;
  Narrow(*done, out);
  return true;
}

bool StepRows::Widen(const uint8_t* rows, uint32_t count, ImageFailure* failure) {
  const size_t pixel = bpp_ / 8, edge = size_t{extension_} * pixel;
  const size_t row_bytes = size_t{width_ - 2 * extension_} * pixel;
  try {
    wide_in_.resize(size_t{count} * stride_);
    wide_out_.resize(size_t{RoomRows(count)} * stride_);
  } catch (const std::bad_alloc&) {
    return Fail(failure, "not enough memory to filter");
  }
  for (uint32_t y = 0; y < count; ++y) {
    const uint8_t* row = rows + size_t{y} * row_stride_;
    uint8_t* wide = wide_in_.data() + size_t{y} * stride_;
    // With 3 bytes a pixel and extension_ 2, edge is 6 and x takes 0 and 3: a row A B C becomes A
    // A A B C C C.
    for (size_t x = 0; x < edge; x += pixel) {
      std::memcpy(wide + x, row, pixel);
      std::memcpy(wide + edge + row_bytes + x, row + row_bytes - pixel, pixel);
    }
    std::memcpy(wide + edge, row, row_bytes);
  }
  return true;
}

void StepRows::Narrow(uint32_t count, uint8_t* out) const {
  const size_t pixel = bpp_ / 8;
  const size_t row_bytes = size_t{width_ - 2 * extension_} * pixel;
  for (uint32_t y = 0; y < count; ++y) {
    // Only pixel bytes are copied; the padding at the end of each row of out is not written.
    std::memcpy(out + size_t{y} * row_stride_,
                wide_out_.data() + size_t{y} * stride_ + extension_ * pixel, row_bytes);
  }
}

bool StepRows::Run(const uint8_t* rows, uint32_t count, FilterStage stage, uint8_t* out,
                   uint32_t* done, ImageFailure* failure) {
  // 16-bit rows lie in buffers of the picture's or of this step's, which start on a word, at
  // even strides.
  const uint32_t bytes =
      bits_ == 16 ? engine_.Apply16(width_, count, bpp_, reinterpret_cast<const uint16_t*>(rows),
                                    stage, reinterpret_cast<uint16_t*>(out))
                  : engine_.Apply(width_, count, bpp_, rows, stage, out);
  if (bytes == kApplyFailed) {
    // Apply16 also refuses the rare kernel (hundreds of coefficients a side, each near 2^31)
    // whose sums it could not keep exact.
    return Fail(failure, bits_ == 16 ? "not enough memory to filter, or a kernel too large for "
                                       "exact 16-bit sums"
                                     : "not enough memory to filter");
  }
  *done = bytes / stride_;
  return true;
}

bool StepRows::FeedEngine(const uint8_t* rows, uint32_t count, uint8_t* out, uint32_t* done,
                          ImageFailure* failure) {
  *done = 0;
  if (count == 0) return true;
  if (pass_through_) {
    std::memcpy(out, rows, size_t{count} * stride_);
    *done = count;
    return true;
  }
  if (started_) return Run(rows, count, NextBand, out, done, failure);
  // The first band needs half_ rows: the rows before them wait.
  const size_t bytes = size_t{count} * stride_;
  // Enough rows at once go to the engine straight from the caller's buffer, without a copy.
  if (held_.empty() && count >= half_) {
    started_ = true;
    return Run(rows, count, FirstBand, out, done, failure);
  }
  try {
    held_.insert(held_.end(), rows, rows + bytes);
  } catch (const std::bad_alloc&) {
    return Fail(failure, "not enough memory to filter");
  }
  // With half_ 3 and feeds of 2 rows, the first feed returns no rows and the second runs a first
  // band of 4.
  const uint32_t held_rows = static_cast<uint32_t>(held_.size() / stride_);
  if (held_rows < half_) return true;
  started_ = true;
  const bool ran = Run(held_.data(), held_rows, FirstBand, out, done, failure);
  // Swapping with an empty vector releases the memory, which clear would keep; it must follow Run,
  // which reads these rows.
  std::vector<uint8_t>().swap(held_);
  return ran;
}

bool StepRows::FinishEngine(uint8_t* out, uint32_t* done, ImageFailure* failure) {
  *done = 0;
  if (pass_through_ || height_ == 0) return true;
  if (!started_) {
    // Fewer rows than half the kernel: filtered with the last row repeated to half_ rows,
    // of which only the image's own are handed on.
    const uint32_t held_rows = static_cast<uint32_t>(held_.size() / stride_);
    if (held_rows == 0) return true;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> filtered;
    try {
      rows = held_;
      for (uint32_t y = held_rows; y < half_; ++y) {
        // The source is held_, not rows, because a vector may not insert a range of its own
        // elements. With half_ 3, rows a b become a b b.
        rows.insert(rows.end(), held_.end() - stride_, held_.end());
      }
      filtered.resize(size_t{half_} * stride_);
    } catch (const std::bad_alloc&) {
      return Fail(failure, "not enough memory to filter");
    }
    uint32_t first = 0, last = 0;
    // The final rows go right behind the first band's, so filtered holds them in image order.
    if (!Run(rows.data(), half_, FirstBand, filtered.data(), &first, failure) ||
        !Run(nullptr, 0, FinalRows, filtered.data() + size_t{first} * stride_, &last, failure)) {
      return false;
    }
    std::memcpy(out, filtered.data(), size_t{held_rows} * stride_);
    *done = held_rows;
    started_ = true;
    return true;
  }
  return Run(nullptr, 0, FinalRows, out, done, failure);
}
