/*
 * Draws a job's working area to scale in a window of its own and captions it in millimetres.
 * WorkingAreaWindow stacks a WorkingAreaView above a word-wrapping label. ShowArea hands the
 * optional area to the view, which stores it and asks for a repaint, and then rewrites the label
 * from the same area. The view paints only in paintEvent, from the stored copy, so a resize
 * redraws it at the new scale without another ShowArea call. With no area the view shows only its
 * white background, and the label says where the other dialect's area is shown.
 */
#include "working_area_window.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "grbl_dialect.h"

namespace velmora {

namespace {

// The same margin is taken off both sides when the scale is worked out and added back in `at`, so
// at the 240-pixel minimum 216 pixels are left for the span.
constexpr int kMargin = 12;  // screen pixels around the drawing
const QColor kTravelFill(235, 235, 235);
const QColor kInside(40, 150, 60);
const QColor kOutside(210, 30, 30);

// Caption numbers go through GrblNumber with 3 decimals, so they are written the way the G-code
// writes its numbers.
QString Mm(double value) { return QString::fromStdString(GrblNumber(value, 3)); }

}  // namespace

WorkingAreaView::WorkingAreaView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("WorkingAreaView"));
  setMinimumSize(240, 240);
  // Filling with a white Window colour keeps the widget white even when there is no area and
  // paintEvent draws nothing.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
}

void WorkingAreaView::SetArea(const std::optional<WorkingArea>& area) {
  area_ = area;
  update();
}

void WorkingAreaView::paintEvent(QPaintEvent*) {
  // No area: only the auto-filled background shows.
  if (!area_) return;
  const WorkingArea& a = *area_;
  // Millimetres in view: the travel and the burn, whichever reaches further.
  const double left = std::min(0.0, a.burn.left), bottom = std::min(0.0, a.burn.bottom);
  const double right = std::max(a.travel.x, a.burn.right), top = std::max(a.travel.y, a.burn.top);
  // The 1e-9 floor keeps a zero-width or zero-height extent from dividing by zero in the scale
  // below.
  const double spanX = std::max(right - left, 1e-9), spanY = std::max(top - bottom, 1e-9);
  // One scale for both axes keeps millimetres square. In a 360 x 300 widget with a 400 x 400 mm
  // span, X gives 336/400 = 0.84 and Y gives 276/400 = 0.69, so k = 0.69 pixels per mm.
  const double k = std::min((width() - 2 * kMargin) / spanX, (height() - 2 * kMargin) / spanY);
  const auto at = [&](double x, double y) {
    // Screen Y grows downward, so Y is flipped: y = bottom maps to height() - kMargin and larger Y
    // moves up the widget.
    return QPointF(kMargin + (x - left) * k, height() - kMargin - (y - bottom) * k);
  };
  // The arguments are the lower-left and upper-right corners in mm. After the flip, (x0, y1) is
  // the screen's top-left and (x1, y0) its bottom-right, which is the order QRectF expects.
  const auto rect = [&](double x0, double y0, double x1, double y1) { return QRectF(at(x0, y1), at(x1, y0)); };

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::darkGray, 1));
  painter.setBrush(kTravelFill);
  painter.drawRect(rect(0, 0, a.travel.x, a.travel.y));
  const QColor burn = a.BurnInside() ? kInside : kOutside;
  painter.setPen(QPen(burn, 2));
  QColor fill = burn;
  // The translucent fill lets the travel rectangle show through where the burn overlaps it.
  fill.setAlpha(90);
  painter.setBrush(fill);
  painter.drawRect(rect(a.burn.left, a.burn.bottom, a.burn.right, a.burn.top));
  // The machine's origin.
  painter.setPen(QPen(Qt::black, 1));
  const QPointF origin = at(0, 0);
  // Two 10-pixel ticks mark the origin, one pointing right and one up (minus y on screen).
  painter.drawLine(origin, origin + QPointF(10, 0));
  painter.drawLine(origin, origin - QPointF(0, 10));
}

WorkingAreaWindow::WorkingAreaWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("WorkingAreaWindow"));
  setWindowTitle(QStringLiteral("Working area"));
  view_ = new WorkingAreaView(this);
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("WorkingAreaCaption"));
  caption_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addWidget(caption_);
  resize(360, 420);
  // Starting with no area puts the explanatory caption in place before the first ShowArea call.
  ShowArea(std::nullopt);
}

void WorkingAreaWindow::ShowArea(const std::optional<WorkingArea>& area) {
  view_->SetArea(area);
  if (!area) {
    caption_->setText(
        QStringLiteral("The working area is drawn for a GRBL machine (Output > GRBL laser). The "
                       "original engraver's 60 x 60 mm area is the main window's preview."));
    return;
  }
  const WorkingArea& a = *area;
  // The burn's left, right, bottom and top go in as they are, so a burn that leaves the travel
  // shows negative or larger-than-travel numbers.
  caption_->setText(
      QStringLiteral("Travel ") + Mm(a.travel.x) + QStringLiteral(" x ") + Mm(a.travel.y) +
      QStringLiteral(" mm; burn X ") + Mm(a.burn.left) + QStringLiteral(" to ") + Mm(a.burn.right) +
      QStringLiteral(", Y ") + Mm(a.burn.bottom) + QStringLiteral(" to ") + Mm(a.burn.top) +
      (a.BurnInside() ? QStringLiteral(" mm: inside the travel") : QStringLiteral(" mm: beyond the travel")));
}


}  // namespace velmora
