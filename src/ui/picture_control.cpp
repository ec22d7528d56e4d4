/*
 * Draws a Bitmap in a Qt widget and turns raw mouse events into the click and move callbacks. Each
 * paint builds a fresh QImage over the rows of the bitmap that shown_ points to at that moment, so
 * a bitmap swapped in with ShowBitmap or edited through Picture() is drawn at the next paint. A
 * click needs a left press and then a left release inside the control, and pressed_ links the two.
 */
#include "picture_control.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace velmora {

QImage ImageView(const Bitmap& bitmap) {
  // An empty bitmap gives a null image, which paintEvent then skips, so ScanLine(0) is never asked
  // of it.
  if (bitmap.Width() == 0 || bitmap.Height() == 0) return {};
  QImage::Format format;
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf24bit: format = QImage::Format_BGR888; break;  // bytes B, G, R
    case TPixelFormat::pf32bit: format = QImage::Format_RGB32; break;   // bytes B, G, R, x
    default: return {};
  }
  // Stride() is given as the bytes per line, so any padding after a row's pixels is stepped over
  // and not read as pixels.
  return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()), format);
}

TImage::TImage(QWidget* parent, bool stretch) : QWidget(parent), stretch_(stretch) {}

void TImage::SetOnMouseMove(std::function<void(int, int)> handler) {
  onMouseMove_ = std::move(handler);
  // Mouse tracking is on only while a handler is set, because only then do moves with no button
  // pressed need to arrive.
  setMouseTracking(static_cast<bool>(onMouseMove_));
}

void TImage::paintEvent(QPaintEvent*) {
  const QImage image = ImageView(*shown_);
  if (image.isNull()) return;
  QPainter painter(this);
  if (stretch_) {
    // Smooth scaling is off, so stretched pixels stay as hard-edged blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), image);
  } else {
    painter.drawImage(QPoint(0, 0), image);
  }
}

void TImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QWidget::mousePressEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    // A press that ends outside the control is no click, but pressed_ is still cleared.
    if (rect().contains(event->position().toPoint()) && onClick_) onClick_();
  }
  QWidget::mouseReleaseEvent(event);
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (onMouseMove_) onMouseMove_(p.x(), p.y());
  QWidget::mouseMoveEvent(event);
}

}  // namespace velmora
