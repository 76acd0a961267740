#include "StreamedFile.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "HostPlatform.h"

namespace {

// The input's first bytes, from which its format is told, and the buffer of its reads.
constexpr size_t kSourceBuffer = size_t{256} << 10;
constexpr size_t kSinkBuffer = size_t{256} << 10;
// Bytes of a block of rows: large enough for the engine to share a band's rows among its
// workers, small enough that a few blocks are nothing beside the image.
constexpr size_t kBlockBytes = size_t{4} << 20;

bool SystemFailure(ImageFailure* failure) {
  host_platform::ErrorText(host_platform::LastError(), failure->text, sizeof failure->text);
  return false;
}

// A file's bytes through a buffer; the first fill holds the bytes its format is told by.
class FileSource : public ByteSource {
 public:
  explicit FileSource(host_platform::File file) : file_(file) {}
  ~FileSource() override { host_platform::Close(file_); }

  // Reads the first bytes into the buffer; false on a failed read.
  bool Fill(ImageFailure* failure) {
    while (end_ < kSourceBuffer) {
      const long got = host_platform::Read(file_, buffer_.get() + end_, kSourceBuffer - end_);
      if (got < 0) return SystemFailure(failure);
      if (got == 0) break;
      end_ += static_cast<size_t>(got);
    }
    return true;
  }
  const uint8_t* Prefix() const { return buffer_.get(); }
  size_t PrefixSize() const { return end_; }
  bool HasBuffer() const { return buffer_ != nullptr; }

  long Read(void* out, size_t room, ImageFailure* failure) override {
    if (position_ == end_) {
      position_ = end_ = 0;
      const long got = host_platform::Read(file_, buffer_.get(), kSourceBuffer);
      if (got < 0) {
        SystemFailure(failure);
        return -1;
      }
      end_ = static_cast<size_t>(got);
    }
    const size_t taken = std::min(room, end_ - position_);
    std::memcpy(out, buffer_.get() + position_, taken);
    position_ += taken;
    return static_cast<long>(taken);
  }

 private:
  host_platform::File file_;
  std::unique_ptr<uint8_t[]> buffer_{new (std::nothrow) uint8_t[kSourceBuffer]};
  size_t position_ = 0, end_ = 0;
};

// A save's bytes through a buffer.
class SaveSink : public ByteSink {
 public:
  explicit SaveSink(host_platform::Save* save) : save_(save) {}
  bool HasBuffer() const { return buffer_ != nullptr; }

  bool Write(const void* data, size_t size, ImageFailure* failure) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      if (used_ == kSinkBuffer && !Flush(failure)) return false;
      const size_t taken = std::min(size, kSinkBuffer - used_);
      std::memcpy(buffer_.get() + used_, bytes, taken);
      used_ += taken;
      bytes += taken;
      size -= taken;
    }
    return true;
  }

  bool Flush(ImageFailure* failure) {
    if (!host_platform::WriteAll(save_->file, buffer_.get(), used_)) return SystemFailure(failure);
    used_ = 0;
    return true;
  }

 private:
  host_platform::Save* save_;
  std::unique_ptr<uint8_t[]> buffer_{new (std::nothrow) uint8_t[kSinkBuffer]};
  size_t used_ = 0;
};

// The chain between the reader and the writer, and its buffers: each step's output block
// has room for as many rows as any step hands on at once.
class Chain {
 public:
  bool Start(const std::vector<StepKernel>& kernels, EdgeColumns edges, const RowShape& shape,
             RowWriter* writer, ImageFailure* failure) {
    writer_ = writer;
    for (const StepKernel& kernel : kernels) {
      steps_.emplace_back();
      if (!steps_.back().Start(kernel, shape.width, shape.height, shape.channels, failure, edges)) {
        return false;
      }
    }
    stride_ = RowStride(shape.width, shape.channels * 8, 4);
    block_rows_ = static_cast<uint32_t>(std::clamp<size_t>(kBlockBytes / stride_, 16, 4096));
    uint32_t room = block_rows_;
    for (const StepRows& step : steps_) room = std::max(room, step.RoomRows(0));
    outputs_.resize(steps_.size());
    for (std::vector<uint8_t>& output : outputs_) output.resize(size_t{room} * stride_);
    input_.resize(size_t{block_rows_} * stride_);
    return true;
  }

  uint32_t BlockRows() const { return block_rows_; }
  uint8_t* InputRow(uint32_t y) { return input_.data() + size_t{y} * stride_; }

  // The block's count rows of the input through the steps from first on, to the writer.
  bool Feed(size_t first, const uint8_t* rows, uint32_t count, ImageFailure* failure) {
    for (size_t i = first; i < steps_.size() && count > 0; ++i) {
      uint32_t done = 0;
      if (!steps_[i].Feed(rows, count, outputs_[i].data(), &done, failure)) return false;
      rows = outputs_[i].data();
      count = done;
    }
    for (uint32_t y = 0; y < count; ++y) {
      if (!writer_->WriteRow(rows + size_t{y} * stride_, failure)) {
        writer_failed_ = true;
        return false;
      }
    }
    return true;
  }

  // Whether the failure of Feed or Finish was the writer's.
  bool WriterFailed() const { return writer_failed_; }

  // After the last block: each step's last rows through the steps after it.
  bool Finish(ImageFailure* failure) {
    for (size_t i = 0; i < steps_.size(); ++i) {
      uint32_t done = 0;
      if (!steps_[i].Finish(outputs_[i].data(), &done, failure) ||
          !Feed(i + 1, outputs_[i].data(), done, failure)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::deque<StepRows> steps_;
  std::vector<std::vector<uint8_t>> outputs_;
  std::vector<uint8_t> input_;
  RowWriter* writer_ = nullptr;
  bool writer_failed_ = false;
  uint32_t stride_ = 0, block_rows_ = 0;
};

struct Progress {
  const FileFilterHooks& hooks;
  void Show(uint64_t done, uint64_t of) const {
    if (hooks.progress != nullptr) {
      hooks.progress(hooks.context, static_cast<int>(static_cast<double>(done) * 100.0 / of));
    }
  }
  bool Stopped() const { return hooks.stop != nullptr && hooks.stop(hooks.context); }
};

// The rows from reader through chain; the save is the caller's to finish or abandon.
bool RunRows(RowReader* reader, Chain* chain, const Progress& progress, ImageFailure* failure) {
  const uint32_t height = reader->Shape().height;
  for (uint32_t y = 0; y < height;) {
    if (progress.Stopped()) return Fail(failure, "cancelled");
    progress.Show(y, height);
    const uint32_t count = std::min(chain->BlockRows(), height - y);
    for (uint32_t i = 0; i < count; ++i) {
      if (!reader->ReadRow(chain->InputRow(i), failure)) return false;
    }
    if (!chain->Feed(0, chain->InputRow(0), count, failure)) return false;
    y += count;
  }
  return reader->Finish(failure) && chain->Finish(failure);
}

}  // namespace

bool StreamImageFile(const FileFilterJob& job, const ImageFormat& output_format,
                     const FileFilterHooks& hooks, bool* streamed, const char** where,
                     ImageFailure* failure) {
  *streamed = false;
  if (output_format.open_writer == nullptr || std::strcmp(job.input, "-") == 0 ||
      std::strcmp(job.output, "-") == 0) {
    return false;
  }
  *where = job.input;
  const host_platform::File file = host_platform::OpenForReading(job.input);
  if (file == host_platform::kNoFile) return false;  // the whole-image path says why
  FileSource source(file);
  if (!source.HasBuffer() || !source.Fill(failure)) return false;
  const ImageFormat* input_format = FormatOfContent(source.Prefix(), source.PrefixSize());
  if (input_format == nullptr || input_format->open_reader == nullptr) return false;
  std::unique_ptr<RowReader> reader;
  ImageFailure opening;
  if (!input_format->open_reader(&source, &reader, &opening)) {
    if (NeedsWholeImage(opening)) return false;
    *streamed = true;
    *failure = opening;
    return false;
  }
  if (!SettleRowMetadata(reader->Metadata())) return false;  // its orientation turns it
  const ImageMetadata none;
  const ImageMetadata& metadata = job.options.strip ? none : *reader->Metadata();
  *streamed = true;

  *where = job.output;
  host_platform::Save save;
  if (!host_platform::BeginSave(job.output, &save)) return SystemFailure(failure);
  SaveSink sink(&save);
  std::unique_ptr<RowWriter> writer;
  Chain chain;
  const char* failed_at = job.output;
  bool done = sink.HasBuffer() || Fail(failure, "not enough memory");
  done = done &&
         output_format.open_writer(reader->Shape(), metadata, job.options, &sink, &writer, failure);
  if (done) {
    failed_at = job.input;
    try {
      done = chain.Start(job.kernels, job.edges, reader->Shape(), writer.get(), failure) &&
             RunRows(reader.get(), &chain, Progress{hooks}, failure);
    } catch (const std::bad_alloc&) {
      done = Fail(failure, "not enough memory");
    }
  }
  if (chain.WriterFailed()) failed_at = job.output;
  if (done) {
    failed_at = job.output;
    done = writer->Finish(failure) && sink.Flush(failure);
  }
  if (!done) {
    host_platform::AbandonSave(&save);
    *where = failed_at;
    // Metadata after the pixels, which the output could no longer take: the whole-image
    // path does the job again.
    if (NeedsWholeImage(*failure)) *streamed = false;
    return false;
  }
  if (!host_platform::FinishSave(&save)) return SystemFailure(failure);
  Progress{hooks}.Show(1, 1);
  return true;
}
