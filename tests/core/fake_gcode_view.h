// A GcodeView for tests.
#pragma once

#include <string>
#include <vector>

#include "bitmap.h"
#include "gcode_generator.h"

namespace velmora {

// Records what the generator does to the window, in order.
class FakeView : public GcodeView {
 public:
  bool preview = false;
  bool intensity = false;
  Bitmap bitmap{89, 41};
  std::vector<std::string> events;     // "status <text>", "repaint", "message <text>"
  std::vector<Bitmap> repainted;       // the preview bitmap at each repaint

  bool PreviewChecked() const override { return preview; }
  bool IntensityChecked() const override { return intensity; }
  Bitmap& PreviewBitmap() override { return bitmap; }
  void SetStatusText(const std::string& text) override { events.push_back("status " + text); }
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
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

}  // namespace velmora
