// The main window, Form1 of class TForm1: a face of the converter session
// (converter_session.h), which holds the state and runs every step.
//
// How data flows through it:
//   "Load image..." (or a picture given on the command line or dropped on the
//   window) -> op1 -> picture intake (imaging) -> session.Load:
//       working bitmap aBMP (copy shown in Image1, size in Label1) -> placement
//       (ScrollBar1, Panel2, Image2) -> pixel buffer MyBytes -> levels graph (Image3)
//   Image3 clicks -> session: startBlack / endWhite (Label10)
//   "Grayscale" -> session: MyBytes through the levels points -> Image1
//   sliders -> session: scale and offsets (Panel2 on the working area Panel1),
//       power limits; their labels
//   "Create Gcode" -> session: generator -> program document Memo1 (+ preview in Image2)
//   Memo1 -> "Save..." -> G-code file
//
// Each handler reads its controls, calls the session and shows what the
// session reports (SessionView). Every handler runs through the error report:
// an exception ends the handler and shows an error box; the window goes on.
// A slider set by the session runs its change handler at once, nested.
#pragma once

#include <QMainWindow>
#include <vector>

#include "converter_session.h"
#include "converter_state.h"
#include "dialogs.h"
#include "error_report.h"
#include "program_document.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace velmora {

class TImage;
class TScrollBar;

inline constexpr const char* kFormCaption = "Velmora Grayscale Image to GCODE converter";

class TForm1 : public QMainWindow, private SessionView {
  Q_OBJECT

  // First, so that Memo1 can refer to its document.
  ConverterSession session_;

 public:
  // Creates the controls and runs FormCreate. `dialogs` must outlive the window.
  explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);
  ~TForm1() override;

  // The converter state: the values shared by the handlers.
  ConverterState& State() { return session_.State(); }
  // The last name confirmed in the file-save dialog SaveDialog1.
  const QString& SaveDialog1FileName() const { return saveDialog1FileName_; }
  // What the open-picture dialog op1 starts with: the file and the entry of
  // its picture-type list chosen last ("" and 1 at first).
  const OpenChoice& Op1Choice() const { return op1Choice_; }
  // The picture-type list that op1 offers, made when the window is created.
  const std::vector<PictureFilter>& Op1Filters() const { return op1Filters_; }

  // Fields. Memo1 is the program document; it is never shown.
  ProgramDocument& Memo1;
  QStatusBar* StatusBar1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  TImage* Image1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QWidget* Panel1 = nullptr;
  QWidget* Panel2 = nullptr;
  TImage* Image2 = nullptr;
  TScrollBar* ScrollBar2 = nullptr;
  TScrollBar* ScrollBar3 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  TImage* Image3 = nullptr;
  QLabel* Label2 = nullptr;
  TScrollBar* ScrollBar1 = nullptr;
  QLabel* Label4 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QLabel* Label7 = nullptr;
  TScrollBar* ScrollBar4 = nullptr;
  TScrollBar* ScrollBar5 = nullptr;
  QLabel* Label8 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label9 = nullptr;
  QPushButton* Button1 = nullptr;
  TImage* Image4 = nullptr;
  QLabel* Label10 = nullptr;
  QCheckBox* CheckBox2 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;
  QLineEdit* Edit2 = nullptr;

  // Handlers. Call them through the controls (or Run) so that errors reach
  // the error report.
  void Button2Click();
  void Button3Click();
  void ScrollBar1Change();
  void ScrollBar2Change();
  void ScrollBar3Change();
  void ScrollBar4Change();
  void ScrollBar5Change();
  void FormCreate();
  void Button4Click();
  void Button1Click();
  void Image3MouseMove(int X, int Y);
  void Image3Click();

  // The load of the picture at `path` (a full path), exactly as "Load image..."
  // runs it once its dialog has given `path` back; the dialog's remembered
  // choice stays as it is. Call it through Run.
  void LoadPicture(const QString& path);

  // The initial placement that a load runs once picW, picH and ratio are known.
  void InitialPlacement() { session_.InitialPlacement(); }

  // Runs `handler` under the error report.
  template <class Handler>
  void Run(Handler&& handler) {
    errorReport_.Run(std::forward<Handler>(handler));
  }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  // One local file dragged onto the window is loaded as LoadPicture loads it.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // What the session reports.
  void StatusText(const std::string& text, bool now) override;
  void SliderMoved(Slider slider, int position) override;
  void PictureLoaded(const Bitmap& picture) override;
  void FootprintResized() override;
  void RepaintPreview() override;
  void RepaintGraph() override;
  void ShowMessage(const std::string& text) override;

  void CreateControls();
  void BindHandlers();
  TScrollBar* SliderControl(Slider slider) const;
  void SetOuterHeight(int height);
  void ApplyOuterHeight();
  // The selected item of ComboBox1, or -1 when its text has been edited away
  // from the selected item.
  int ComboBox1ItemIndex() const;

  Dialogs& dialogs_;
  ErrorReport errorReport_;
  QString saveDialog1FileName_;
  OpenChoice op1Choice_;
  std::vector<PictureFilter> op1Filters_;
  int outerHeight_ = 0;
  bool outerHeightPending_ = false;
};

// The one window of the program; set while it exists.
extern TForm1* Form1;

// Sets a label's text and sizes the label to it.
void SetCaption(QLabel* label, const QString& text);

}  // namespace velmora
