// A picture control: shows a 24- or 32-bit Bitmap either at its
// natural size from the top-left corner (clipped by the control) or stretched
// over the whole control. An empty (0 x 0) bitmap shows nothing.
#pragma once

#include <QWidget>
#include <functional>

#include "bitmap.h"

namespace velmora {

class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent, bool stretch = false);

  // The bitmap shown. Changes through this reference appear at the next paint
  // (update() or repaint()).
  Bitmap& Picture() { return *shown_; }
  const Bitmap& Picture() const { return *shown_; }
  // Shows `bitmap`, held elsewhere and outliving the control, instead of a
  // bitmap of its own.
  void ShowBitmap(Bitmap& bitmap) { shown_ = &bitmap; }

  // Click: left button pressed and released inside the control.
  void SetOnClick(std::function<void()> handler) { onClick_ = std::move(handler); }
  // Mouse move over the control, buttons pressed or not, in client pixels.
  void SetOnMouseMove(std::function<void(int x, int y)> handler);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  Bitmap picture_;
  Bitmap* shown_ = &picture_;
  bool stretch_;
  bool pressed_ = false;
  std::function<void()> onClick_;
  std::function<void(int, int)> onMouseMove_;
};

// A QImage that views `bitmap`'s pixels without copying; valid while the
// bitmap is neither resized nor destroyed. Null for formats other than 24/32 bit.
QImage ImageView(const Bitmap& bitmap);

}  // namespace velmora
