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

#include "document_raster.h"

namespace velmora {

struct ProgramDocument::Impl {
  std::vector<std::string> head;           // lines before the raster block
  std::unique_ptr<DocumentRaster> raster;  // may be null
  std::vector<std::string> tail;           // lines after it
  LineEnd lineEnd = LineEnd::kCrLf;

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
}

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

// Text assembly on a second thread while the calling thread hands finished
// pieces to the sink (typically write()), so that the two overlap. Three
// buffers circulate: one being filled, one being written, one spare.
class PipelinedWrite : public PieceTarget {
 public:
  static constexpr int kBuffers = 3;

  // Throws std::bad_alloc.
  explicit PipelinedWrite(const ProgramDocument::Impl& doc) : doc_(doc) {
    for (auto& b : buffers_) b = std::make_unique<char[]>(kBufferSize);
    for (auto& b : buffers_) free_.push_back(b.get());
  }
  ~PipelinedWrite() override { Stop(); }

  // False when no thread can be started.
  bool Start() {
    try {
      worker_ = std::thread([this] { Produce(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Calls `sink` for each piece, in order, until the worker is done. An
  // exception from the sink stops the worker and passes through.
  void Drain(const std::function<void(std::string_view)>& sink) {
    try {
      while (true) {
        std::pair<char*, std::size_t> piece;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return !ready_.empty() || done_; });
          if (ready_.empty()) break;
          piece = ready_.front();
          ready_.pop_front();
        }
        sink(std::string_view(piece.first, piece.second));
        std::lock_guard lock(mutex_);
        free_.push_back(piece.first);
        changed_.notify_all();
      }
    } catch (...) {
      Stop();
      throw;
    }
    worker_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

  char* Emit(char* begin, std::size_t size) override {
    {
      std::lock_guard lock(mutex_);
      ready_.emplace_back(begin, size);
      changed_.notify_all();
    }
    return TakeFree();
  }

 private:
  struct Cancelled {};

  void Produce() {
    try {
      PieceWriter writer(*this, TakeFree(), doc_.End());
      WriteDocument(doc_, writer);
    } catch (const Cancelled&) {
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }

  void Stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      changed_.notify_all();
    }
    worker_.join();
  }

  char* TakeFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || cancelled_; });
    if (cancelled_) throw Cancelled{};
    char* b = free_.back();
    free_.pop_back();
    return b;
  }

  const ProgramDocument::Impl& doc_;
  std::array<std::unique_ptr<char[]>, kBuffers> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, std::size_t>> ready_;
  bool done_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace

void ProgramDocument::WriteTo(const std::function<void(std::string_view)>& sink) const {
  // Small documents are not worth a thread.
  if (impl_->raster && impl_->raster->LineCount() >= 200'000) {
    std::unique_ptr<PipelinedWrite> pipeline;
    try {
      pipeline = std::make_unique<PipelinedWrite>(*impl_);
    } catch (const std::bad_alloc&) {
    }
    if (pipeline && pipeline->Start()) {
      pipeline->Drain(sink);
      return;
    }
  }
  const auto buffer = std::make_unique<char[]>(kBufferSize);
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
