// The engraving preview: a window of its own that shows the raster of the last
// "Create Gcode" as it will burn, one pixel per picture pixel, burn dark on
// white, zoomable, with a warning when the job leaves the working area.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace velmora {

// The raster drawn at a zoom, pixels kept square and sharp.
class EngravingView : public QWidget {
  Q_OBJECT

 public:
  explicit EngravingView(QWidget* parent = nullptr);
  void SetImage(const QImage& image);
  const QImage& Image() const { return image_; }
  // Screen pixels per raster pixel: 1/16 .. 16, in steps of a factor 2.
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);

 signals:
  void ZoomChanged(double zoom);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QImage image_;
  double zoom_ = 1.0;
};

class EngravingWindow : public QWidget {
  Q_OBJECT

 public:
  explicit EngravingWindow(QWidget* parent);

  // The raster of a new run (8-bit gray, burn dark), its size in millimetres
  // for the caption and the warning to show (empty: none).
  void SetEngraving(const QImage& raster, const QString& size, const QString& warning);
  // No engraving, as in a new window, until the next run (a new picture).
  void Clear();
  const QImage& Raster() const { return view_->Image(); }
  QString Warning() const;
  EngravingView* View() const { return view_; }

  void ZoomIn();
  void ZoomOut();
  void ActualSize();
  void FitToWindow();

 private:
  void ShowZoom(double zoom);

  EngravingView* view_;
  QScrollArea* scroll_;
  QLabel* warning_;
  QLabel* info_;
  QLabel* zoom_;
  QString size_;
};

}  // namespace velmora
