// What the G-code tests share: a recording view and ready-made pictures.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cstddef>
#include <cstdint>

#include "bitmap.h"
#include "converter_state.h"
#include "gcode_generator.h"

namespace velmora {

// Records what the generator does to the window, in order; holds the check
// boxes and the preview bitmap that the run reads.
class FakeView : public SessionView {
 public:
  bool preview = false;
  bool intensity = false;
  Bitmap bitmap{89, 41};
  std::vector<std::string> events;        // "status <text>", "repaint"
  std::vector<Bitmap> repainted;          // the preview bitmap at each repaint
  std::vector<std::pair<int, int>> rows;  // RowsWritten: row, total

  bool PreviewChecked() const { return preview; }
  bool IntensityChecked() const { return intensity; }
  Bitmap& PreviewBitmap() { return bitmap; }
  void SetStatusText(const std::string& text) { events.push_back("status " + text); }
  void StatusText(const std::string& text, bool /*now*/) override { SetStatusText(text); }
  void RowsWritten(int row, int total) override { rows.emplace_back(row, total); }
  void RepaintPreview() override {
    events.push_back("repaint");
    repainted.push_back(bitmap);
  }

  std::string LastStatus() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->rfind("status ", 0) == 0) return it->substr(7);
    return "";
  }
};

// A run with the check boxes and the preview bitmap of `view`.
inline GcodeOutcome CreateGcode(ConverterState& state, ProgramDocument& document, FakeView& view,
                                const GcodeDialect& dialect = {}, std::string_view picture = {}) {
  const GcodeJob job{dialect, std::string(picture), false,
                     PreviewPlot{view.preview ? &view.bitmap : nullptr, kPreviewPixelsPerMM, view.intensity}};
  return CreateGcode(state, document, view, job).outcome;
}

// What a run reads and writes of `from` (the converter state holds the
// working bitmap and cannot be copied whole).
inline ConverterState CopyState(const ConverterState& from) {
  ConverterState s;
  s.picW = from.picW;
  s.picH = from.picH;
  s.MyBytes = from.MyBytes;
  s.globalBPP = from.globalBPP;
  s.scale = from.scale;
  s.Xoffset = from.Xoffset;
  s.Yoffset = from.Yoffset;
  s.minwhite = from.minwhite;
  s.maxblack = from.maxblack;
  s.startBlack = from.startBlack;
  s.endWhite = from.endWhite;
  s.min = from.min;
  s.max = from.max;
  return s;
}

// A loaded picture of width x height pixels all of one tone value, placed at
// `scale` with the start-up levels points and power limits.
inline ConverterState UniformPicture(std::int32_t width, std::int32_t height, std::uint8_t tone, float scale) {
  ConverterState s = NewWindowState();
  s.picW = width;
  s.picH = height;
  s.globalBPP = 3;
  s.MyBytes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, tone);
  s.scale = scale;
  return s;
}

}  // namespace velmora
