#include "program_document.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "document_raster.h"
#include "huge_pages.h"

namespace velmora {

struct ProgramDocument::Impl {
  std::vector<std::string> head;           // lines before the raster block
  std::unique_ptr<DocumentRaster> raster;  // may be null
  std::vector<std::string> tail;           // lines after it
  LineEnd lineEnd = LineEnd::kCrLf;
  std::optional<ProgramFacts> facts;

  std::string_view End() const { return lineEnd == LineEnd::kCrLf ? "\r\n" : "\n"; }
};

void ProgramDocument::AppendRaster(std::unique_ptr<DocumentRaster> block) {
  if (impl_->raster) throw std::logic_error("the document already holds a raster block");
  impl_->raster = std::move(block);
}

ProgramDocument::ProgramDocument() : impl_(std::make_unique<Impl>()) { impl_->head.emplace_back("Memo1"); }
ProgramDocument::~ProgramDocument() = default;
ProgramDocument::ProgramDocument(ProgramDocument&&) noexcept = default;
ProgramDocument& ProgramDocument::operator=(ProgramDocument&&) noexcept = default;

void ProgramDocument::Clear(LineEnd lineEnd) {
  impl_->lineEnd = lineEnd;
  impl_->head.clear();
  impl_->raster.reset();
  impl_->tail.clear();
  impl_->facts.reset();
}

const std::optional<ProgramFacts>& ProgramDocument::Facts() const { return impl_->facts; }

void ProgramDocument::SetFacts(ProgramFacts facts) { impl_->facts = facts; }

void ProgramDocument::AppendLine(std::string line) {
  (impl_->raster ? impl_->tail : impl_->head).push_back(std::move(line));
}

std::size_t ProgramDocument::LineCount() const {
  return impl_->head.size() + (impl_->raster ? impl_->raster->LineCount() : 0) + impl_->tail.size();
}

std::size_t ProgramDocument::TextSize() const {
  const std::size_t end = impl_->End().size();
  std::size_t size = 0;
  for (const std::string& line : impl_->head) size += line.size() + end;
  if (impl_->raster) size += impl_->raster->TextSize();
  for (const std::string& line : impl_->tail) size += line.size() + end;
  return size;
}

namespace {

constexpr std::size_t kBufferSize = PieceWriter::kBufferSize;

void WriteDocument(const ProgramDocument::Impl& doc, PieceWriter& writer) {
  for (const std::string& line : doc.head) writer.Line(line);
  if (doc.raster) doc.raster->Write(writer);
  for (const std::string& line : doc.tail) writer.Line(line);
  writer.Flush();
}

// One buffer, handed to the sink on the calling thread.
class DirectTarget : public PieceTarget {
 public:
  explicit DirectTarget(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  char* Emit(char* begin, std::size_t size) override {
    sink_(std::string_view(begin, size));
    return begin;
  }

 private:
  const std::function<void(std::string_view)>& sink_;
};

// The text made on several threads while the calling thread hands finished
// pieces to the sink (typically write()), so that making and writing
// overlap. The document is cut into segments: the lines before the raster,
// the raster's bands, the lines after it. Each thread takes the next
// segment and writes it into buffers of its own; the calling thread passes
// the segments' pieces on in document order.
//
// A fixed set of buffers circulates. A thread takes a buffer to fill only
// while more than one is free, unless its segment is the one being written:
// that one may take the last, so that the segment the sink waits for always
// gets a buffer and no thread can hold them all ahead of it.
class BandedWrite {
 public:
  // Throws std::bad_alloc.
  BandedWrite(const ProgramDocument::Impl& doc, int threads)
      : doc_(doc), segments_(doc.raster->Bands() + 2), threads_(threads) {
    // One large block, not zero-filled: a few huge pages rather than a
    // page fault for every 4 KB of the buffers.
    const auto buffers = static_cast<std::size_t>(2 * threads + 2);
    block_.resize(buffers * kBufferSize);
    for (std::size_t i = 0; i < buffers; ++i) free_.push_back(reinterpret_cast<char*>(block_.data() + i * kBufferSize));
  }
  ~BandedWrite() { Stop(); }

  // False when no thread can be started.
  bool Start() {
    for (int i = 0; i < threads_; ++i) {
      try {
        workers_.emplace_back([this] { Produce(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !workers_.empty();
  }

  // Calls `sink` for each piece, in order, until every segment is written.
  // An exception from the sink or from a thread stops the threads and passes
  // through.
  void Drain(const std::function<void(std::string_view)>& sink) {
    try {
      std::unique_lock lock(mutex_);
      while (next_write_ < segments_.size()) {
        Segment& segment = segments_[next_write_];
        piece_ready_.wait(lock, [&] { return !segment.pieces.empty() || segment.finished || failure_; });
        if (failure_) break;
        if (segment.pieces.empty()) {
          ++next_write_;
          buffer_free_.notify_all();  // the new current segment may take the last free buffer
          continue;
        }
        const Piece piece = segment.pieces.front();
        segment.pieces.pop_front();
        lock.unlock();
        sink(std::string_view(piece.begin, piece.size));
        lock.lock();
        free_.push_back(piece.begin);
        buffer_free_.notify_all();
      }
    } catch (...) {
      Stop();
      throw;
    }
    Stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Cancelled {};
  struct Piece {
    char* begin;
    std::size_t size;
  };
  struct Segment {
    std::deque<Piece> pieces;
    bool finished = false;
  };

  // Hands the pieces of one segment to the calling thread.
  class SegmentTarget : public PieceTarget {
   public:
    SegmentTarget(BandedWrite& owner, std::size_t segment) : owner_(owner), segment_(segment) {}
    char* Emit(char* begin, std::size_t size) override {
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.segments_[segment_].pieces.push_back({begin, size});
        if (segment_ == owner_.next_write_) owner_.piece_ready_.notify_one();
      }
      return owner_.TakeFree(segment_);
    }

   private:
    BandedWrite& owner_;
    std::size_t segment_;
  };

  void Produce() {
    char* buffer = nullptr;
    try {
      buffer = TakeFree(segments_.size());
      while (true) {
        std::size_t segment;
        {
          std::lock_guard lock(mutex_);
          if (next_segment_ == segments_.size() || cancelled_) break;
          segment = next_segment_++;
        }
        SegmentTarget target(*this, segment);
        PieceWriter writer(target, buffer, doc_.End());
        WriteSegment(segment, writer);
        writer.Flush();
        buffer = writer.Cursor();  // the empty buffer Flush took
        std::lock_guard lock(mutex_);
        segments_[segment].finished = true;
        if (segment == next_write_) piece_ready_.notify_one();
      }
    } catch (const Cancelled&) {
      buffer = nullptr;
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      cancelled_ = true;
      piece_ready_.notify_all();
      buffer_free_.notify_all();
    }
    std::lock_guard lock(mutex_);
    if (buffer) free_.push_back(buffer);
    buffer_free_.notify_all();
  }

  void WriteSegment(std::size_t segment, PieceWriter& writer) const {
    if (segment == 0) {
      for (const std::string& line : doc_.head) writer.Line(line);
    } else if (segment + 1 < segments_.size()) {
      doc_.raster->WriteBand(writer, segment - 1);
    } else {
      for (const std::string& line : doc_.tail) writer.Line(line);
    }
  }

  // A buffer to fill for `segment` (segments_.size(): none yet).
  char* TakeFree(std::size_t segment) {
    std::unique_lock lock(mutex_);
    buffer_free_.wait(lock, [&] { return cancelled_ || free_.size() > (segment == next_write_ ? 0u : 1u); });
    if (cancelled_) throw Cancelled{};
    char* b = free_.back();
    free_.pop_back();
    return b;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      piece_ready_.notify_all();
      buffer_free_.notify_all();
    }
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  const ProgramDocument::Impl& doc_;
  std::vector<Segment> segments_;
  int threads_;
  LargeBytes block_;  // the buffers, one after another
  std::mutex mutex_;
  // Each side is woken only for what it waits on: the sink for a piece or
  // the end of the segment it writes, the threads for a free buffer.
  std::condition_variable piece_ready_;
  std::condition_variable buffer_free_;
  std::vector<char*> free_;
  std::size_t next_segment_ = 0;  // the next segment a thread takes
  std::size_t next_write_ = 0;    // the segment the sink gets now
  bool cancelled_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// Threads that make text: every core but none beyond four (the sink's
// thread has its own work, and more buffers only cost memory).
int TextThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

}  // namespace

void ProgramDocument::WriteTo(const std::function<void(std::string_view)>& sink) const {
  // Small documents are not worth a thread.
  if (impl_->raster && impl_->raster->LineCount() >= 200'000) {
    std::unique_ptr<BandedWrite> pipeline;
    try {
      pipeline = std::make_unique<BandedWrite>(*impl_, TextThreads());
    } catch (const std::bad_alloc&) {
    }
    if (pipeline && pipeline->Start()) {
      pipeline->Drain(sink);
      return;
    }
  }
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  DirectTarget target(sink);
  PieceWriter writer(target, buffer.get(), impl_->End());
  WriteDocument(*impl_, writer);
}

std::string ProgramDocument::Text() const {
  std::string text;
  text.reserve(TextSize());
  WriteTo([&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace velmora
