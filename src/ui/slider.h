// The window's sliders: horizontal, integer positions, a small and a large
// step of 1 and no page size.
//
// The change handler runs at once, nested, every time the position really
// changes, whoever changes it:
//  - SetPosition() from the program clamps to the range; the same position
//    runs nothing;
//  - arrow buttons and Left/Up/Right/Down keys, clicks on the track and
//    Page Up/Page Down move by 1; Home/End go to the minimum/maximum;
//    dragging the thumb runs the handler for every position it passes.
// An exception from the handler passes out of SetPosition() to its caller.
#pragma once

#include <QScrollBar>
#include <functional>

#include "design.h"

namespace velmora {

class TScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  TScrollBar(int minimum, int maximum, int position, QWidget* parent);
  // A slider over `range`, standing at its start position.
  TScrollBar(const SliderRange& range, QWidget* parent)
      : TScrollBar(range.minimum, range.maximum, range.start, parent) {}

  int Position() const { return value(); }
  void SetPosition(int position) { setValue(position); }
  void SetOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

 protected:
  void sliderChange(SliderChange change) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::function<void()> onChange_;
};

}  // namespace velmora
