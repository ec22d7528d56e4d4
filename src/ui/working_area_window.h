// "View > Working area...": a window of its own that draws a GRBL machine's
// travel and the job's burn rectangle on it to scale, Y up, origin at the
// bottom left, renewed as the scale, the placement or the output settings
// change. The burn is green inside the travel and red where it leaves it.
// For the original engraver's dialect it only says where its 60 x 60 mm area
// is shown (the window's own working-area preview).
#pragma once

#include <QWidget>
#include <optional>

#include "working_area.h"

class QLabel;

namespace velmora {

// The drawing: travel and burn fitted into the widget, both always in view.
class WorkingAreaView : public QWidget {
  Q_OBJECT

 public:
  explicit WorkingAreaView(QWidget* parent = nullptr);
  // Nothing: an empty drawing.
  void SetArea(const std::optional<WorkingArea>& area);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<WorkingArea> area_;
};

class WorkingAreaWindow : public QWidget {
  Q_OBJECT

 public:
  explicit WorkingAreaWindow(QWidget* parent = nullptr);
  // The area of a GRBL job, or nothing for the original engraver's dialect;
  // the caption below the drawing (the label "WorkingAreaCaption") says it:
  //   "Travel 400 x 400 mm; burn X 5 to 65, Y 0 to 40 mm: inside the travel"
  void ShowArea(const std::optional<WorkingArea>& area);

 private:
  WorkingAreaView* view_ = nullptr;
  QLabel* caption_ = nullptr;
};

}  // namespace velmora
