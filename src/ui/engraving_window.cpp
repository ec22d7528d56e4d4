/*
 * Shows the raster of an engraving in a scrollable view at a zoom that is a power of two between
 * 1/16 and 16. EngravingView owns the image and the zoom: SetZoom resizes the widget to the scaled
 * raster, and paintEvent draws only the exposed part of it. EngravingWindow puts the view in a
 * centring scroll area and adds a warning bar, a size caption and zoom buttons with window-wide
 * shortcuts. Every zoom change, from a button, the Ctrl+wheel or a new image, goes through
 * SetZoom, which emits ZoomChanged so that the window's zoom label follows.
 */
#include "engraving_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// These bounds, together with zooming only by factors of 2 from 1, keep every zoom a power of two
// from 1/16 to 16.
constexpr double kLeastZoom = 1.0 / 16;
constexpr double kMostZoom = 16.0;

// The action is added to `parent` as well as to the button, so its shortcut works anywhere in the
// window, and the constructor later finds it by the order of these calls.
QToolButton* Button(QWidget* parent, const QString& text, const QKeySequence& keys, const char* name) {
  auto* action = new QAction(text, parent);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WindowShortcut);
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setDefaultAction(action);
  parent->addAction(action);
  return button;
}

}  // namespace

EngravingView::EngravingView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EngravingView"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

void EngravingView::SetImage(const QImage& image) {
  image_ = image;
  // Resizes the view for the new image at the zoom already in use, so a new run keeps the user's
  // zoom.
  SetZoom(zoom_);
  update();
}

void EngravingView::SetZoom(double zoom) {
  zoom_ = std::clamp(zoom, kLeastZoom, kMostZoom);
  // Rounds up and keeps at least one pixel: a 300 x 200 raster at 1/16 gives 18.75 x 12.5, and so
  // 19 x 13.
  const QSize size(std::max(1, static_cast<int>(std::ceil(image_.width() * zoom_))),
                   std::max(1, static_cast<int>(std::ceil(image_.height() * zoom_))));
  // Without an image the view shrinks to 1 x 1 and paints nothing.
  resize(image_.isNull() ? QSize(1, 1) : size);
  update();
  emit ZoomChanged(zoom_);
}

void EngravingView::paintEvent(QPaintEvent* event) {
  if (image_.isNull()) return;
  QPainter painter(this);
  // Shrunk pictures average their pixels; enlarged ones keep them square.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
  const QRectF target(0, 0, image_.width() * zoom_, image_.height() * zoom_);
  // Draws only the exposed part of the scaled raster; the part of the widget beyond it keeps the
  // white background.
  const QRectF visible = QRectF(event->rect()).intersected(target);
  // Maps the exposed rectangle back into raster pixels: at zoom 2, the area (10, 10, 40 x 40)
  // reads the raster at (5, 5, 20 x 20).
  const QRectF source(visible.x() / zoom_, visible.y() / zoom_, visible.width() / zoom_, visible.height() / zoom_);
  painter.drawImage(visible, image_, source);
}

void EngravingView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    // Without Ctrl the event is ignored, so the scroll area gets it and scrolls.
    event->ignore();
    return;
  }
  SetZoom(event->angleDelta().y() > 0 ? zoom_ * 2 : zoom_ / 2);
  event->accept();
}

EngravingWindow::EngravingWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("EngravingWindow"));
  setWindowTitle(QStringLiteral("Engraving preview"));
  // Has no parent of its own; setWidget below gives it to the scroll area.
  view_ = new EngravingView;
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("EngravingScroll"));
  scroll_->setWidget(view_);
  scroll_->setAlignment(Qt::AlignCenter);
  scroll_->setBackgroundRole(QPalette::Dark);

  warning_ = new QLabel(this);
  warning_->setObjectName(QStringLiteral("EngravingWarning"));
  warning_->setWordWrap(true);
  warning_->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #7a4b00; padding: 4px; }"));
  warning_->hide();
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("EngravingInfo"));
  zoom_ = new QLabel(this);
  zoom_->setObjectName(QStringLiteral("EngravingZoom"));

  auto* tools = new QHBoxLayout;
  tools->addWidget(Button(this, QStringLiteral("Zoom in"), QKeySequence::ZoomIn, "ZoomIn"));
  tools->addWidget(Button(this, QStringLiteral("Zoom out"), QKeySequence::ZoomOut, "ZoomOut"));
  tools->addWidget(Button(this, QStringLiteral("1:1"), QKeySequence(Qt::CTRL | Qt::Key_0), "ActualSize"));
  tools->addWidget(Button(this, QStringLiteral("Fit"), QKeySequence(Qt::CTRL | Qt::Key_9), "FitToWindow"));
  tools->addWidget(zoom_);
  tools->addStretch();
  tools->addWidget(info_);
  // The actions come back in the order the four Button calls added them: zoom in, zoom out, 1:1,
  // fit.
  const QList<QAction*> actions = this->actions();
  connect(actions[0], &QAction::triggered, this, &EngravingWindow::ZoomIn);
  connect(actions[1], &QAction::triggered, this, &EngravingWindow::ZoomOut);
  connect(actions[2], &QAction::triggered, this, &EngravingWindow::ActualSize);
  connect(actions[3], &QAction::triggered, this, &EngravingWindow::FitToWindow);
  connect(view_, &EngravingView::ZoomChanged, this, &EngravingWindow::ShowZoom);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(warning_);
  layout->addLayout(tools);
  layout->addWidget(scroll_, 1);
  resize(640, 520);
  ShowZoom(view_->Zoom());
  Clear();
}

void EngravingWindow::Clear() {
  // An empty picture with the hint as caption and no warning; SetZoom then keeps the view at 1 x
  // 1.
  SetEngraving(QImage(), QStringLiteral("\"Create Gcode\" shows here what the laser will burn."), QString());
}

void EngravingWindow::SetEngraving(const QImage& raster, const QString& size, const QString& warning) {
  view_->SetImage(raster);
  size_ = size;
  info_->setText(size);
  warning_->setText(warning);
  // An empty warning hides the bar, so it takes no room.
  warning_->setVisible(!warning.isEmpty());
}

QString EngravingWindow::Warning() const { return warning_->text(); }

void EngravingWindow::ZoomIn() { view_->SetZoom(view_->Zoom() * 2); }
void EngravingWindow::ZoomOut() { view_->SetZoom(view_->Zoom() / 2); }
void EngravingWindow::ActualSize() { view_->SetZoom(1.0); }

// The largest power of two (down to 1/16) at which the whole raster fits.
void EngravingWindow::FitToWindow() {
  const QImage& image = view_->Image();
  if (image.isNull()) return;
  const QSize room = scroll_->viewport()->size();
  double zoom = kMostZoom;
  while (zoom > kLeastZoom && (image.width() * zoom > room.width() || image.height() * zoom > room.height())) zoom /= 2;
  view_->SetZoom(zoom);
}

void EngravingWindow::ShowZoom(double zoom) {
  // A zoom of 2 shows "2:1" and a zoom of 0.25 shows "1:4".
  zoom_->setText(zoom >= 1.0 ? QStringLiteral("%1:1").arg(zoom) : QStringLiteral("1:%1").arg(1.0 / zoom));
}

}  // namespace velmora
