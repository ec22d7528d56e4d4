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
// Beyond the controls, a menu bar above them (window_menus.cpp): File (open,
// recent pictures, save, export), Picture (the picture steps: size, turns,
// mirrors, negative, tone source, dithering -> session.SetPictureSteps), View
// (the engraving preview window, renewed after each "Create Gcode"), Machine
// (a GRBL machine on a serial port, machine_panel.h) and Help; between
// Picture and View, Output (the G-code dialect, window_output.cpp).
// With settings, the menu choices, recent pictures and last files are kept
// between runs; the controls always start as a new window.
//
// Each handler reads its controls, calls the session and shows what the
// session reports (SessionView). Every handler runs through the error report:
// an exception ends the handler and shows an error box; the window goes on.
// The session reports values (scale, placement, power limits); the window
// moves its sliders to them, and a slider that moves runs its change handler
// at once, nested, which shows the slider's labels.
#pragma once

#include <QAnyStringView>
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

#include "converter_session.h"
#include "converter_state.h"
#include "dialogs.h"
#include "error_report.h"
#include "number_settings.h"
#include "program_document.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSettings;
class QStatusBar;

namespace velmora {

class EngravingWindow;
class MachinePanel;
class TImage;
class TScrollBar;
class WorkingAreaWindow;

inline constexpr const char* kFormCaption = "Velmora Grayscale Image to GCODE converter";

// Memo1: the session's program document. Each "Create Gcode" makes a new
// document, so Memo1 follows the session instead of holding one.
class ProgramMemo {
 public:
  explicit ProgramMemo(const ConverterSession& session) : session_(session) {}
  const ProgramDocument& operator*() const { return session_.Document(); }
  const ProgramDocument* operator->() const { return &session_.Document(); }
  // The document of now, for a job to keep while later runs make others.
  std::shared_ptr<const ProgramDocument> Shared() const { return session_.SharedDocument(); }

 private:
  const ConverterSession& session_;
};

class TForm1 : public QMainWindow, private SessionView {
  Q_OBJECT

  // First, so that Memo1 can refer to it.
  ConverterSession session_;

 public:
  // Creates the controls and the menu bar and runs FormCreate. `dialogs` must
  // outlive the window. Nothing is remembered between runs.
  explicit TForm1(Dialogs& dialogs, QWidget* parent = nullptr);
  // The same, with the menu choices, the recent pictures and the files last
  // chosen in the dialogs read from `settings` and kept there (it must
  // outlive the window; null: nothing is remembered).
  TForm1(Dialogs& dialogs, QSettings* settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The converter state: the values shared by the handlers.
  ConverterState& State() { return session_.State(); }

  // Fields. Memo1 is the program document; it is never shown.
  ProgramMemo Memo1;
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

  // The menu bar. Its order: File, Picture, Output (below), View, Machine, Help.
  QMenu* FileMenu = nullptr;
  QMenu* RecentMenu = nullptr;  // "Open Recent": the last kMaxRecent pictures loaded, filled as it opens
  QMenu* PictureMenu = nullptr;
  QMenu* ToneMenu = nullptr;
  QMenu* DitherMenu = nullptr;
  QMenu* ViewMenu = nullptr;
  QMenu* HelpMenu = nullptr;
  QAction* OpenPictureAction = nullptr;  // Ctrl+O: as "Load image..."
  QAction* SaveGcodeAction = nullptr;    // Ctrl+S: as "Save..."
  QAction* ExportPreviewAction = nullptr;
  QAction* QuitAction = nullptr;
  QAction* SizeAction = nullptr;
  QAction* RotateRightAction = nullptr;
  QAction* RotateLeftAction = nullptr;
  QAction* Rotate180Action = nullptr;
  QAction* MirrorLeftRightAction = nullptr;
  QAction* MirrorTopBottomAction = nullptr;
  QAction* NegativeAction = nullptr;
  QAction* KeepOrientationAction = nullptr;
  QAction* AdjustToneAction = nullptr;      // checked: a photo's orientation tag is ignored at the next load
  std::array<QAction*, 4> ToneActions{};    // by ToneSource
  std::array<QAction*, 7> DitherActions{};  // by DitherMethod
  QAction* EngravingPreviewAction = nullptr;
  QAction* AboutAction = nullptr;
  QAction* GuideAction = nullptr;
  // The engraving preview window (hidden until View shows it).
  EngravingWindow* Engraving = nullptr;
  // "Working area...": a GRBL machine's travel with the job on it, a window
  // hidden until View shows it, renewed as the job's place or the output
  // settings change (working_area_window.h).
  QAction* WorkingAreaAction = nullptr;
  WorkingAreaWindow* AreaWindow = nullptr;
  // The machine's travel in mm ($130, $131, as a connected machine reports
  // it): the GRBL settings keep it and the working area shows it. Clamped to
  // kGrblTravel's range.
  void SetMachineTravel(double x, double y);
  // The Machine menu and the machine panel, a tool window hidden until the
  // menu shows it (machine_panel.h).
  QMenu* MachineMenu = nullptr;
  MachinePanel* Machine = nullptr;

  // The output menu (window_output.cpp): the G-code dialect that "Create
  // Gcode" writes, a group of the registered dialects: "Original engraver"
  // (the default) and "GRBL laser"; "GRBL settings..." asks for the GRBL
  // dialect's settings.
  QMenu* OutputMenu = nullptr;
  std::vector<QAction*> DialectActions;  // by Dialect, one per registered dialect
  QAction* GrblSettingsAction = nullptr;
  // "Material test...": a power and speed grid saved as a GRBL program,
  // with S max from and the machine's settings of "GRBL settings...".
  QAction* MaterialTestAction = nullptr;
  // The dialect and its settings that the next "Create Gcode" writes.
  const GcodeDialect& OutputDialect() const { return session_.CurrentDialect(); }

  static constexpr int kMaxRecent = 10;
  // The picture steps of the loaded picture (or of the next load).
  const PictureSteps& Steps() const { return session_.Steps(); }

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
  void ScaleChanged(float scale) override;
  void PlacementChanged(const Placement& placement) override;
  void PowerLimitsChanged(const PowerLimits& limits) override;
  void PictureLoaded(const Bitmap& picture) override;
  void FootprintResized() override;
  void RepaintPreview() override;
  void RepaintGraph() override;
  void ShowMessage(const std::string& text) override;
  void GcodeStarted() override;
  void GcodeCreated() override;
  // Load, Create, Open picture, Open Recent and dropping a picture are off
  // while a machine job runs (the worker's jobRunningChanged).
  void ShowJobRunning(bool running);

  // The menu bar and its commands (window_menus.cpp).
  void CreateMenus();
  void RestoreSettings();
  void Remember(QAnyStringView key, const QVariant& value);
  void AddRecent(const QString& path);
  // Fills "Open Recent" from the list; it runs when the menu opens.
  void ShowRecent();
  // Runs `change` on a copy of the picture steps and hands the result to the
  // session, under the error report; the menus then show the session's steps.
  template <class Change>
  void ChangeSteps(Change&& change);
  void ShowSteps();
  // The steps for a newly loaded picture: the remembered choices (negative,
  // tone, dithering), no size, turn or mirror.
  PictureSteps NewPictureSteps() const;
  void SizeInMillimetres();
  // "Adjust tone...": the dialog's answer as the tone adjustment step.
  void AdjustTone();
  void ExportEngraving();
  void ShowGuide();
  // The output menu (window_output.cpp).
  void CreateOutputMenu(QMenuBar* bar);
  void RestoreOutput();
  // `dialect` for the next "Create Gcode": the menu shows it, the settings keep it.
  void ChooseOutput(const GcodeDialect& dialect);
  void SaveMaterialTest();
  void CreateControls();
  void BindHandlers();
  // The scale's part of the working area: footprint, Image2, Label4, Label3.
  void ShowScale();
  // Renews the "Working area" window from the session's values.
  void ShowWorkingArea();
  void SetOuterHeight(int height);
  void ApplyOuterHeight();
  // The selected item of ComboBox1, or -1 when its text has been edited away
  // from the selected item.
  int ComboBox1ItemIndex() const;

  Dialogs& dialogs_;
  QSettings* settings_ = nullptr;
  ErrorReport errorReport_;
  QStringList recent_;      // the recent pictures, the last loaded first
  QString picture_;         // the file name of the picture loaded
  QString programPicture_;  // the file name of the picture of the last "Create Gcode"
  QString exportFileName_;
  SizeRequest sizeStart_;
  QWidget* guide_ = nullptr;
  QString saveDialog1FileName_;  // the last name confirmed in SaveDialog1
  // What op1 starts with: the file and the entry of its picture-type list
  // chosen last ("" and 1 at first).
  OpenChoice op1Choice_;
  std::vector<PictureFilter> op1Filters_;  // the picture-type list op1 offers, made with the window
  int outerHeight_ = 0;
  bool outerHeightPending_ = false;
  MaterialTestChoices materialTestStart_;  // S max aside: from the GRBL settings
  QString materialTestFileName_;
  bool ditherPowerWarned_ = false;  // the box of DitherPowerWarning is shown once a window
};

// The one window of the program; set while it exists.
extern TForm1* Form1;

// Sets a label's text and sizes the label to it.
void SetCaption(QLabel* label, const QString& text);

}  // namespace velmora
