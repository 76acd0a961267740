#include "StreamedFile.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "ImageFileIo.h"
#include "SampleDepth.h"

namespace {

// The input's first bytes, from which its format is told, and the buffer of its reads.
constexpr size_t kSourceBuffer = size_t{256} << 10;
constexpr size_t kSinkBuffer = size_t{256} << 10;
// Bytes of a block of rows: large enough for the engine to share a band's rows among its
// workers, small enough that a few blocks are nothing beside the image.
constexpr size_t kBlockBytes = size_t{1} << 20;

// The failure of the last file operation.
bool SystemFailure(ImageFailure* failure) {
  return FailWithSystem(failure, host_platform::LastError());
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

  bool Size(uint64_t* size) override { return host_platform::SizeOf(file_, size); }
  // The buffer is let go: the next read fills it from the new place.
  bool Seek(uint64_t offset, ImageFailure* failure) override {
    if (!host_platform::SeekTo(file_, offset)) return SystemFailure(failure);
    position_ = end_ = 0;
    return true;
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

  bool CanSeek() const override { return !save_->direct; }
  bool Seek(uint64_t offset, ImageFailure* failure) override {
    if (!Flush(failure)) return false;
    return host_platform::SeekTo(save_->file, offset) || SystemFailure(failure);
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

// The percentage of done rows of of.
int Percent(uint64_t done, uint64_t of) {
  return static_cast<int>(static_cast<double>(done) * 100.0 / of);
}

// Rows of a block, at the picture's stride.
struct Block {
  std::vector<uint8_t> rows;
  uint32_t count = 0;
};

// Blocks from one stage to the next, at most kCapacity of them waiting: a stage that runs
// ahead waits for the next, so the memory stays a few blocks a stage.
class BlockQueue {
 public:
  // Waits for room; false once the pipeline has stopped.
  bool Push(Block* block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || blocks_.size() < kCapacity; });
    if (stopped_) return false;
    assert(!closed_ && "a block after the last one");
    blocks_.push_back(std::move(*block));
    assert(blocks_.size() <= kCapacity);
    // The queue owns the rows now: the stage that pushed them keeps none of them.
    assert(block->rows.empty());
    changed_.notify_all();
    return true;
  }
  // Waits for a block; false at the end of the blocks or once the pipeline has stopped.
  bool Pop(Block* block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || closed_ || !blocks_.empty(); });
    if (stopped_ || blocks_.empty()) return false;
    *block = std::move(blocks_.front());
    blocks_.pop_front();
    changed_.notify_all();
    return true;
  }
  // No more blocks come.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  // Once every stage has returned, each queue was closed by the stage before it or stopped by
  // a failure: no stage is left waiting on one.
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_ || stopped_;
  }

 private:
  static constexpr size_t kCapacity = 2;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;
  bool closed_ = false, stopped_ = false;
};

// The stages of a streamed job, each on a thread of its own but the writer, which runs on
// the caller's: the reader hands blocks of rows to the first step, each step its filtered
// rows to the next, the last to the writer. A step's rows are computed by the engine's
// workers inside Apply. The first failure stops every stage. The steps filter at the depth
// of the input or of the output, whichever is less, as the whole-image path does: 16-bit rows
// read for an 8-bit output are rounded before the steps, 8-bit rows for a 16-bit one widened
// after them.
class Pipeline {
 public:
  Pipeline(RowReader* reader, RowWriter* writer, uint32_t written_bits, const FileFilterJob& job,
           const FileFilterHooks& hooks)
      : reader_(reader), writer_(writer), job_(job), hooks_(hooks), written_bits_(written_bits) {}

  // False with the reason and the path it concerns.
  bool Run(const char** where, ImageFailure* failure) {
    const RowShape& shape = reader_->Shape();
    bits_ = std::min(shape.bits, written_bits_);
    samples_ = size_t{shape.width} * shape.channels;
    for (const StepKernel& kernel : job_.kernels) {
      steps_.emplace_back();
      if (!steps_.back().Start(kernel, shape.width, shape.height, shape.channels, failure,
                               job_.edges, bits_)) {
        *where = job_.input;
        return false;
      }
    }
    if (shape.bits != bits_) read_row_.resize(samples_ * 2);
    if (written_bits_ != bits_) written_row_.resize(samples_ * 2);
    stride_ = RowStride(shape.width, shape.channels * bits_, 4);
    block_rows_ = static_cast<uint32_t>(std::clamp<size_t>(kBlockBytes / stride_, 16, 4096));
    block_rows_ = std::min(block_rows_, shape.height);  // a small image is one block
    room_rows_ = block_rows_;
    for (const StepRows& step : steps_) room_rows_ = std::max(room_rows_, step.RoomRows(0));
    queues_ = std::vector<BlockQueue>(steps_.size() + 1);

    std::vector<std::thread> threads;
    try {
      threads.emplace_back(&Pipeline::Read, this);
      for (size_t i = 0; i < steps_.size(); ++i) threads.emplace_back(&Pipeline::Filter, this, i);
    } catch (const std::exception&) {
      Record(job_.input, "cannot start a thread");
    }
    Write();
    for (std::thread& thread : threads) thread.join();
    for ([[maybe_unused]] BlockQueue& queue : queues_) assert(queue.Ended());
    if (!failed_.load()) return true;
    *where = failed_where_;
    *failure = failure_;
    return false;
  }

 private:
  // Notes the first failure and stops every stage.
  void Record(const char* where, const ImageFailure& failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_.load()) return;
      failed_where_ = where;
      failure_ = failure;
      failed_.store(true);
    }
    for (BlockQueue& queue : queues_) queue.Stop();
  }
  void Record(const char* where, const char* reason) {
    ImageFailure failure;
    Fail(&failure, "%s", reason);
    Record(where, failure);
  }

  bool NewBlock(uint32_t rows, Block* block) {
    try {
      block->rows.resize(size_t{rows} * stride_);
      return true;
    } catch (const std::bad_alloc&) {
      Record(job_.input, "not enough memory");
      return false;
    }
  }

  void Read() {
    const uint32_t height = reader_->Shape().height;
    ImageFailure failure;
    for (uint32_t y = 0; y < height;) {
      Block block;
      if (!NewBlock(block_rows_, &block)) return;
      block.count = std::min(block_rows_, height - y);
      for (uint32_t i = 0; i < block.count; ++i) {
        uint8_t* row = block.rows.data() + size_t{i} * stride_;
        if (!reader_->ReadRow(read_row_.empty() ? row : read_row_.data(), &failure)) {
          return Record(job_.input, failure);
        }
        if (!read_row_.empty()) ConvertSamples(read_row_.data(), 16, row, bits_, samples_);
      }
      y += block.count;
      if (!queues_[0].Push(&block)) return;
    }
    if (!reader_->Finish(&failure)) return Record(job_.input, failure);
    queues_[0].Close();
  }

  void Filter(size_t i) {
    StepRows& step = steps_[i];
    ImageFailure failure;
    [[maybe_unused]] const uint32_t height = reader_->Shape().height;
    // Rows of the image taken and handed on, in order: each step keeps every row, once.
    [[maybe_unused]] uint32_t taken = 0, handed = 0;
    Block in;
    while (queues_[i].Pop(&in)) {
      assert(size_t{in.count} * stride_ <= in.rows.size());
      assert(in.count <= height - taken);
      taken += in.count;
      Block out;
      if (!NewBlock(room_rows_, &out)) return;
      assert(step.RoomRows(in.count) <= room_rows_);
      if (!step.Feed(in.rows.data(), in.count, out.rows.data(), &out.count, &failure)) {
        return Record(job_.input, failure);
      }
      assert(out.count <= taken - handed);
      handed += out.count;
      if (out.count > 0 && !queues_[i + 1].Push(&out)) return;
    }
    if (failed_.load()) return;
    assert(taken == height && "the queue ended before the image's last row");
    Block last;
    if (!NewBlock(room_rows_, &last)) return;
    if (!step.Finish(last.rows.data(), &last.count, &failure)) return Record(job_.input, failure);
    assert(handed + last.count == height && "a step lost or made up rows");
    if (last.count > 0 && !queues_[i + 1].Push(&last)) return;
    queues_[i + 1].Close();
  }

  // On the caller's thread, which also shows the progress and asks whether to stop.
  void Write() {
    const uint32_t height = reader_->Shape().height;
    ImageFailure failure;
    uint32_t written = 0;
    hooks_.Show(0);
    Block block;
    while (queues_.back().Pop(&block)) {
      assert(size_t{block.count} * stride_ <= block.rows.size());
      assert(block.count <= height - written);
      for (uint32_t y = 0; y < block.count; ++y) {
        const uint8_t* row = block.rows.data() + size_t{y} * stride_;
        if (!written_row_.empty()) {
          ConvertSamples(row, bits_, written_row_.data(), written_bits_, samples_);
          row = written_row_.data();
        }
        if (!writer_->WriteRow(row, &failure)) {
          return Record(job_.output, failure);
        }
      }
      written += block.count;
      if (hooks_.Stopped()) return Record(job_.input, "cancelled");
      hooks_.Show(Percent(written, height));
    }
    assert((failed_.load() || written == height) && "the writer's queue ended early");
  }

  RowReader* reader_;
  RowWriter* writer_;
  const FileFilterJob& job_;
  const FileFilterHooks& hooks_;
  std::deque<StepRows> steps_;
  std::vector<BlockQueue> queues_;  // queues_[i] feeds steps_[i]; the last feeds the writer
  uint32_t stride_ = 0, block_rows_ = 0, room_rows_ = 0;
  // The depths of the output and of the steps; rows of the reader's and the writer's depth
  // where those are not the steps' (the reader's thread's and the caller's own).
  uint32_t written_bits_ = 8, bits_ = 8;
  size_t samples_ = 0;
  std::vector<uint8_t> read_row_, written_row_;

  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  const char* failed_where_ = nullptr;  // set under mutex_, read once the threads are joined
  ImageFailure failure_;
};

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
  const char* failed_at = job.output;
  bool done = sink.HasBuffer() || Fail(failure, "not enough memory");
  RowShape written = reader->Shape();
  written.bits = WrittenBits(output_format, written.bits, job.options, failure);
  done = done && written.bits != 0 &&
         output_format.open_writer(written, metadata, job.options, &sink, &writer, failure);
  if (done) {
    try {
      Pipeline pipeline(reader.get(), writer.get(), written.bits, job, hooks);
      done = pipeline.Run(&failed_at, failure);
    } catch (const std::bad_alloc&) {
      done = Fail(failure, "not enough memory");
    }
  }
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
  hooks.Show(100);
  return true;
}
