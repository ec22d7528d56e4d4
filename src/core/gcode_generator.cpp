#include "gcode_generator.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gcode_dialect.h"
#include "number_text.h"
#include "numeric.h"
#include "placement.h"
#include "raster_plan.h"

namespace velmora {

namespace {

// The position of one column (xval) or one row (yval) and its preview column
// or row. X depends only on the column and Y only on the row, so each is
// computed once. A computation that fails keeps its message; the run raises
// it at the first pixel that needs the value, as the per-pixel order would.
struct AxisPoint {
  float value = 0.0f;
  std::int32_t preview = 0;
  std::string error;          // from the position
  std::string preview_error;  // from the preview position
};

// `previewScale`: preview pixels per millimetre, 0 without a preview.
AxisPoint Position(std::int32_t index, float scale, std::int32_t offset, std::int32_t previewScale) {
  AxisPoint point;
  try {
    // xval := xx / scale + Xoffset
    point.value = PixelPosition(index, scale, offset);
  } catch (const Error& e) {
    point.error = e.what();
    return point;
  }
  if (previewScale > 0) {
    try {
      point.preview = RoundInt32((static_cast<Real>(point.value) - static_cast<Real>(offset)) * previewScale);
    } catch (const Error& e) {
      point.preview_error = e.what();
    }
  }
  return point;
}

// The raster plan of one run ("SS" before a dialect writes it) and the
// preview plot. Rows are handed in one at a time, in order; a row whose pixels
// cannot all be computed is processed pixel by pixel up to the failing one,
// which raises the error.
class RasterBuilder {
 public:
  using Lanes = std::array<std::array<std::uint64_t, 256>, 4>;  // four counters per tone value

  RasterBuilder(ConverterState& state, Bitmap* preview, std::int32_t previewScale, bool intensity)
      : state_(state), preview_(preview), previewScale_(preview ? previewScale : 0), intensity_(intensity) {}
  ~RasterBuilder() { JoinAhead(); }
  RasterBuilder(const RasterBuilder&) = delete;
  RasterBuilder& operator=(const RasterBuilder&) = delete;

  void Row(std::int32_t yy) {
    if (state_.picW <= 0) return;
    if (!plan_) Prepare();
    if (yy >= ahead_from_) {
      JoinAhead();
      return;
    }
    if (RowFails(yy)) FailingRow(yy);
    CopyRow(yy, lanes_);
    if (preview_ && !NextRowCoversThisOne(yy)) PlotRow(yy);
  }

  // Copies rows `first` and after on another thread while Row() takes the
  // rows before; Row() of those rows then only waits for it. Only a run
  // without a preview whose every pixel can be computed goes ahead (the
  // preview is plotted, and an error raised, in row order); without a thread
  // the rows are copied one by one as Row() comes to them.
  void CopyAhead(std::int32_t first) {
    if (state_.picW <= 0 || first <= 0 || first >= state_.picH || preview_) return;
    if (!plan_) Prepare();
    // A failure anywhere stops the statistics at the rows before it.
    for (std::int32_t yy = 0; yy < state_.picH; ++yy) {
      if (RowFails(yy)) return;
    }
    try {
      ahead_ = std::thread([this, first] {
        for (std::int32_t yy = first; yy < state_.picH; ++yy) CopyRow(yy, ahead_lanes_);
      });
      ahead_from_ = first;
    } catch (const std::system_error&) {
    }
  }

  // Moves the finished plan out; null when the run had no pixel.
  std::unique_ptr<RasterPlan> Finish() {
    JoinAhead();
    MergeCounts();
    if (plan_ && plan_->height <= 0) plan_.reset();
    return std::move(plan_);
  }

  // The statistics of steps 4 and 12 over all pixels written.
  void Statistics(float& minx, float& miny, float& maxx, float& maxy) const {
    if (!plan_ || plan_->height <= 0) return;
    for (const AxisPoint& c : columns_) {
      if (c.value > maxx) maxx = c.value;
      if (c.value < minx) minx = c.value;
    }
    for (const AxisPoint& r : rows_) {
      if (r.value > maxy) maxy = r.value;
      if (r.value < miny) miny = r.value;
    }
  }

  // min and max of the laser powers written so far.
  void PowerStatistics() {
    if (!plan_) return;
    JoinAhead();
    MergeCounts();
    for (int t = 0; t < 256; ++t) {
      if (plan_->tone_count[t] == 0) continue;
      if (power_[t] < state_.min) state_.min = power_[t];
      if (power_[t] > state_.max) state_.max = power_[t];
    }
  }

 private:
  void Prepare() {
    const ConverterState& s = state_;
    auto plan = std::make_unique<RasterPlan>();
    plan->width = s.picW;
    plan->height = s.picH;
    plan->scale = s.scale;
    plan->Xoffset = s.Xoffset;
    plan->Yoffset = s.Yoffset;

    try {
      power_ = LaserPowers(s);
      for (std::int32_t t = 0; t < 256; ++t) color_[t] = Gray(intensity_ ? WrapSub(255, power_[t]) : power_[t]);
      plan->power = power_;
    } catch (const Error& e) {
      range_error_ = e.what();
    }

    const bool preview = preview_ != nullptr;
    columns_.reserve(static_cast<std::size_t>(s.picW));
    plan->columnX.resize(static_cast<std::size_t>(s.picW));
    for (std::int32_t xx = 0; xx < s.picW; ++xx) {
      columns_.push_back(Position(xx, s.scale, s.Xoffset, previewScale_));
      const AxisPoint& c = columns_.back();
      plan->columnX[xx] = c.value;
      if (!c.error.empty() || (preview && !c.preview_error.empty())) any_column_fails_ = true;
    }
    rows_.reserve(static_cast<std::size_t>(s.picH));
    plan->rowY.resize(static_cast<std::size_t>(s.picH));
    for (std::int32_t yy = 0; yy < s.picH; ++yy) {
      rows_.push_back(Position(yy, s.scale, s.Yoffset, previewScale_));
      plan->rowY[yy] = rows_.back().value;
    }
    plan->tones.resize(static_cast<std::size_t>(s.picW) * static_cast<std::size_t>(s.picH));
    if (preview) PreparePlot();
    plan_ = std::move(plan);
  }

  // For each preview column, the picture column whose pixel stays visible
  // when a whole row is plotted: the last one in the row's direction.
  void PreparePlot() {
    const std::int32_t width = preview_->Width();
    if (width <= 0) return;
    std::vector<std::int32_t> last(static_cast<std::size_t>(width), -1);
    std::vector<std::int32_t> first(static_cast<std::size_t>(width), -1);
    for (std::int32_t xx = 0; xx < state_.picW; ++xx) {
      const std::int32_t pc = columns_[xx].preview;
      if (pc < 0 || pc >= width) continue;
      if (first[pc] < 0) first[pc] = xx;
      last[pc] = xx;
    }
    for (std::int32_t pc = 0; pc < width; ++pc) {
      if (last[pc] >= 0) forward_plot_.push_back({pc, last[pc]});
      if (first[pc] >= 0) backward_plot_.push_back({pc, first[pc]});
    }
  }

  bool RowFails(std::int32_t yy) const {
    if (any_column_fails_ || !range_error_.empty()) return true;
    const AxisPoint& r = rows_[yy];
    return !r.error.empty() || (preview_ && !r.preview_error.empty());
  }

  // The message of the first failing step of pixel (xx, yy), or null.
  const std::string* PixelError(std::int32_t xx, std::int32_t yy) const {
    const AxisPoint& c = columns_[xx];
    const AxisPoint& r = rows_[yy];
    if (!c.error.empty()) return &c.error;
    if (!r.error.empty()) return &r.error;
    if (!range_error_.empty()) return &range_error_;
    if (preview_ && !c.preview_error.empty()) return &c.preview_error;
    if (preview_ && !r.preview_error.empty()) return &r.preview_error;
    return nullptr;
  }

  const std::uint8_t* Source(std::int32_t yy) const {
    const std::size_t bpp = static_cast<std::size_t>(state_.globalBPP);
    return state_.MyBytes.data() + static_cast<std::size_t>(yy) * static_cast<std::size_t>(state_.picW) * bpp;
  }

  std::uint8_t* Tones(std::int32_t yy) {
    return plan_->tones.data() + static_cast<std::size_t>(yy) * static_cast<std::size_t>(state_.picW);
  }

  void CopyRow(std::int32_t yy, Lanes& lanes) {
    const std::uint8_t* src = Source(yy);
    std::uint8_t* dst = Tones(yy);
    const std::size_t width = static_cast<std::size_t>(state_.picW);
    const std::size_t bpp = static_cast<std::size_t>(state_.globalBPP);
    if (bpp == 3) {
      // Four counters per tone value, so that runs of one tone do not wait
      // on the same counter.
      std::size_t x = 0;
      for (; x + 4 <= width; x += 4) {
        const std::uint8_t t0 = src[3 * x], t1 = src[3 * x + 3], t2 = src[3 * x + 6], t3 = src[3 * x + 9];
        dst[x] = t0;
        dst[x + 1] = t1;
        dst[x + 2] = t2;
        dst[x + 3] = t3;
        ++lanes[0][t0];
        ++lanes[1][t1];
        ++lanes[2][t2];
        ++lanes[3][t3];
      }
      for (; x < width; ++x) {
        const std::uint8_t t = src[3 * x];
        dst[x] = t;
        ++lanes[0][t];
      }
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t t = src[bpp * x];
        dst[x] = t;
        ++lanes[0][t];
      }
    }
  }

  void MergeCounts() {
    if (!plan_) return;
    for (Lanes* lanes : {&lanes_, &ahead_lanes_}) {
      for (auto& lane : *lanes) {
        for (int t = 0; t < 256; ++t) plan_->tone_count[t] += lane[t];
        lane.fill(0);
      }
    }
  }

  void JoinAhead() {
    if (ahead_.joinable()) ahead_.join();
  }

  // Pixel by pixel in the row's direction up to the pixel that fails.
  [[noreturn]] void FailingRow(std::int32_t yy) {
    const std::uint8_t* src = Source(yy);
    std::uint8_t* dst = Tones(yy);
    const std::size_t bpp = static_cast<std::size_t>(state_.globalBPP);
    const bool forward = yy % 2 == 0;
    for (std::int32_t i = 0; i < state_.picW; ++i) {
      const std::int32_t xx = forward ? i : state_.picW - 1 - i;
      if (const std::string* error = PixelError(xx, yy)) {
        PowerStatistics();
        throw Error(*error);
      }
      const std::uint8_t t = src[bpp * static_cast<std::size_t>(xx)];
      dst[xx] = t;
      ++plan_->tone_count[t];
      if (preview_) preview_->SetPixel(columns_[xx].preview, rows_[yy].preview, color_[t]);
    }
    // RowFails promised a failing pixel; a row of pixels always has one then.
    throw Error(kInvalidOperation);
  }

  // True when row yy + 1 is plotted before the next repaint and paints over
  // every preview pixel of row yy: same preview row, and no pixel that fails.
  bool NextRowCoversThisOne(std::int32_t yy) const {
    const std::int32_t next = yy + 1;
    if (next >= state_.picH || next % 5 == 0) return false;
    if (RowFails(next)) return false;
    return rows_[next].preview == rows_[yy].preview;
  }

  void PlotRow(std::int32_t yy) {
    const std::int32_t pr = rows_[yy].preview;
    if (pr < 0 || pr >= preview_->Height()) return;
    const std::uint8_t* tones = Tones(yy);
    for (const auto& [pc, xx] : yy % 2 == 0 ? forward_plot_ : backward_plot_) {
      preview_->SetPixel(pc, pr, color_[tones[xx]]);
    }
  }

  ConverterState& state_;
  Bitmap* preview_;            // null when the preview is off
  std::int32_t previewScale_;  // its pixels per millimetre; 0 when off
  bool intensity_;
  std::unique_ptr<RasterPlan> plan_;
  Lanes lanes_{};  // tone counts not yet in plan_
  // The rows copied on another thread: from ahead_from_ to the last.
  std::thread ahead_;
  Lanes ahead_lanes_{};
  std::int32_t ahead_from_ = std::numeric_limits<std::int32_t>::max();
  std::array<std::int32_t, 256> power_{};
  std::array<TColor, 256> color_{};
  std::string range_error_;
  std::vector<AxisPoint> columns_;
  std::vector<AxisPoint> rows_;
  bool any_column_fails_ = false;
  std::vector<std::pair<std::int32_t, std::int32_t>> forward_plot_;  // (preview column, column)
  std::vector<std::pair<std::int32_t, std::int32_t>> backward_plot_;
};

// One run through `writer`, the dialect chosen for the whole run: Begin()
// opens the document before the rows, End() writes the plan and returns the
// final status text.
GcodeOutcome Create(ConverterState& s, ProgramDocument& document, SessionView& view, const PreviewPlot& plot,
                    DialectWriter& writer) {
  if (!FitsGcode(s)) return GcodeOutcome::kTooBig;

  const RasterSetup setup = SetupOf(s);
  writer.Begin(document, setup);

  float miny = 2147483648.0f;
  float minx = 2147483648.0f;
  float maxy = 0.0f;
  float maxx = 0.0f;
  s.min = std::numeric_limits<std::int32_t>::max();
  s.max = 0;

  Bitmap* preview = plot.bitmap;
  if (preview) {
    // Round(picW / scale * 3) in the window: the factor comes before the rounding.
    preview->SetWidth(RoundInt32(Divide(s.picW, s.scale) * plot.pixelsPerMM));
    preview->SetHeight(RoundInt32(Divide(s.picH, s.scale) * plot.pixelsPerMM));
  }

  RasterBuilder raster(s, preview, plot.pixelsPerMM, plot.intensity);
  for (std::int32_t yy = 0; yy < s.picH; ++yy) {
    if (yy % 50 == 0) {
      view.RowsWritten(yy, s.picH);
      view.StatusText("Writing row " + IntegerText(yy) + " of " + IntegerText(s.picH), false);
    }
    if (yy % 5 == 0) view.RepaintPreview();
    if (yy == 0) raster.CopyAhead(s.picH / 2);
    raster.Row(yy);
  }
  raster.PowerStatistics();
  raster.Statistics(minx, miny, maxx, maxy);

  view.StatusText("Generating GCODE file...", false);
  view.StatusText(
      writer.End(document, FinishedRaster{setup, raster.Finish(), PlanExtent{minx, miny, maxx, maxy}, s.min, s.max}),
      false);
  return GcodeOutcome::kCreated;
}

}  // namespace

bool FitsGcode(const ConverterState& s) {
  if (s.picW > kMaxPictureSide || s.picH > kMaxPictureSide) return false;
  if (!s.BufferMatchesSize()) throw Error(kPictureIncomplete);
  return true;
}

GcodeRun CreateGcode(ConverterState& state, ProgramDocument& document, SessionView& view, const GcodeJob& job) {
  GcodeRun run;
  try {
    const std::unique_ptr<DialectWriter> writer =
        DialectOf(job.dialect.kind).make(job.dialect, WriterInputs{job.picture, job.dithered});
    run.outcome = Create(state, document, view, job.preview, *writer);
    run.warnings = writer->Warnings();
    return run;
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory);
  }
}

}  // namespace velmora
