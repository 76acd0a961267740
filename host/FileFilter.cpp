#include "FileFilter.h"

#include <algorithm>
#include <utility>

#include "ImageFileIo.h"
#include "StreamedFile.h"

namespace {

// Rows of a band between two progress reports and stop checks.
constexpr uint32_t kBandRows = 64;

// The job's progress in units: the load, each kernel, the save.
struct Progress {
  const FileFilterHooks& hooks;
  int units;

  void Show(int unit, uint32_t done = 0, uint32_t of = 1) const {
    hooks.Show(static_cast<int>((unit + static_cast<double>(done) / of) * 100.0 / units));
  }
  bool Stopped() const { return hooks.Stopped(); }
};

// Where a picture's rows stand in the progress of its kernel: after rows_before of all_rows
// (the opacity is filtered after the colour).
struct RowShare {
  uint32_t rows_before;
  uint32_t all_rows;
};

// Filters picture with kernel into a new picture in *out; false when stopped or refused.
bool FilterPicture(const StepKernel& kernel, EdgeColumns edges, const Picture& picture,
                   const Progress& progress, int unit, RowShare share, Picture* out,
                   ImageFailure* failure) {
  StepRows step;
  if (!step.Start(kernel, picture.width, picture.height, picture.channels, failure, edges,
                  picture.bits) ||
      !AllocatePicture(picture.width, picture.height, picture.channels, out, failure,
                       picture.bits)) {
    return false;
  }
  // The chain hands on exactly the picture's rows in all, so each band's go where the
  // rows before them end.
  uint32_t written = 0;
  bool ok = true;
  for (uint32_t y = 0; ok && y < picture.height; y += kBandRows) {
    if (progress.Stopped()) {
      ok = Fail(failure, "cancelled");
      break;
    }
    progress.Show(unit, share.rows_before + y, share.all_rows);
    uint32_t done = 0;
    ok = step.Feed(picture.Row(y), std::min(kBandRows, picture.height - y), out->Row(written),
                   &done, failure);
    written += done;
  }
  uint32_t done = 0;
  ok = ok && step.Finish(out->Row(written), &done, failure);
  if (!ok) ReleasePicture(out);
  return ok;
}

// Filters picture with the job's kernel i into *out, and its opacity as the job says: filtered
// with the same kernel, or handed on as it was. False, with out empty, when stopped or refused.
bool FilterStep(const FileFilterJob& job, size_t i, const Progress& progress, Picture* picture,
                Picture* out, ImageFailure* failure) {
  const int unit = static_cast<int>(i) + 1;
  const bool filter_alpha = picture->alpha != nullptr && job.alpha == AlphaPlane::Filtered;
  const uint32_t all_rows = picture->height * (filter_alpha ? 2 : 1);
  if (!FilterPicture(job.kernels[i], job.edges, *picture, progress, unit, {0, all_rows}, out,
                     failure)) {
    return false;
  }
  Picture alpha = TakeAlpha(picture);
  if (alpha.pixels == nullptr) return true;
  if (filter_alpha) {
    Picture filtered;
    const bool ok = FilterPicture(job.kernels[i], job.edges, alpha, progress, unit,
                                  {picture->height, all_rows}, &filtered, failure);
    ReleasePicture(&alpha);
    if (!ok) {
      ReleasePicture(out);
      return false;
    }
    alpha = std::move(filtered);
  }
  // A grey picture's rows are laid out as an opacity plane's.
  out->alpha = alpha.pixels;
  out->alpha_stride = alpha.stride;
  return true;
}

}  // namespace

bool FilterImageFile(const FileFilterJob& job, const FileFilterHooks& hooks, const char** where,
                     ImageFailure* failure) {
  const Progress progress{hooks, static_cast<int>(job.kernels.size()) + 2};
  const ImageFormat* format = nullptr;
  *where = job.output;
  if (!CheckSavePlace(job.output, job.format_name, &format, failure)) return false;
  // 16-bit samples are kept, and filtered, only where they are written.
  const uint32_t most_bits = WrittenBits(*format, 16, job.options, failure);
  if (most_bits == 0) return false;
  const bool keep_16_bits = most_bits == 16;
  bool streamed = false;
  const bool done = StreamImageFile(job, *format, hooks, &streamed, where, failure);
  if (streamed) return done;
  *where = job.input;
  progress.Show(0);
  Picture picture;
  if (!LoadImageFile(job.input, &picture, failure, keep_16_bits)) return false;
  for (size_t i = 0; i < job.kernels.size(); ++i) {
    Picture filtered;
    const bool ok = FilterStep(job, i, progress, &picture, &filtered, failure);
    filtered.metadata = std::move(picture.metadata);  // the profile and metadata go on with it
    ReleasePicture(&picture);
    if (!ok) return false;
    picture = std::move(filtered);
  }
  *where = job.output;
  bool saved = !progress.Stopped() || Fail(failure, "cancelled");
  if (saved) {
    progress.Show(progress.units - 1);
    saved = SaveImageFile(picture, job.output, *format, job.options, failure);
  }
  ReleasePicture(&picture);
  if (saved) progress.Show(progress.units);
  return saved;
}
