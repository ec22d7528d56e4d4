#include "slider.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace velmora {

TScrollBar::TScrollBar(int minimum, int maximum, int position, QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
  setRange(minimum, maximum);
  setSingleStep(1);
  setPageStep(1);
  setValue(position);
  setFocusPolicy(Qt::StrongFocus);
}

void TScrollBar::sliderChange(SliderChange change) {
  QScrollBar::sliderChange(change);
  if (change == SliderValueChange && onChange_) onChange_();
}

// Fixed key bindings, whatever the style or layout direction prefers: left and
// up go toward the minimum, as on a horizontal scroll bar everywhere.
void TScrollBar::keyPressEvent(QKeyEvent* event) {
  SliderAction action = SliderNoAction;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: action = SliderSingleStepSub; break;
    case Qt::Key_Right:
    case Qt::Key_Down: action = SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = SliderPageStepSub; break;
    case Qt::Key_PageDown: action = SliderPageStepAdd; break;
    case Qt::Key_Home: action = SliderToMinimum; break;
    case Qt::Key_End: action = SliderToMaximum; break;
    default: QScrollBar::keyPressEvent(event); return;
  }
  triggerAction(action);
  event->accept();
}

// The wheel would move by several steps at once; these sliders ignore it and
// leave it to the window.
void TScrollBar::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace velmora
