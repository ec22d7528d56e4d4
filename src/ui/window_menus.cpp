// The menu bar of TForm1 and what its commands do: the File, Picture, View and
// Help menus, the remembered settings and the engraving preview.
#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <string_view>

#include "engraving.h"
#include "engraving_window.h"
#include "working_area_window.h"
#include "machine_panel.h"
#include "main1a.h"
#include "number_text.h"
#include "output_file.h"
#include "picture_steps.h"
#include "placement.h"
#include "png_bytes.h"

#ifndef VELMORA_VERSION
// A build without a version define shows "unknown" in About.
#define VELMORA_VERSION "unknown"
#endif

namespace velmora {

namespace {

// The remembered settings.
constexpr QLatin1StringView kRecentKey("files/recent");
// These keys are written as the choices change and read back by RestoreSettings, which checks each
// value's range.
constexpr QLatin1StringView kToneKey("picture/tone");
constexpr QLatin1StringView kDitherKey("picture/dithering");
constexpr QLatin1StringView kNegativeKey("picture/negative");
constexpr QLatin1StringView kKeepOrientationKey("picture/keepOrientation");
constexpr QLatin1StringView kBrightnessKey("picture/brightness");
constexpr QLatin1StringView kContrastKey("picture/contrast");
// Gamma is stored as a whole number of hundredths, the way the steps hold it.
constexpr QLatin1StringView kGammaKey("picture/gammaHundredths");
constexpr QLatin1StringView kSizeScaleKey("size/scale");
constexpr QLatin1StringView kSizeWidthKey("size/widthGiven");

// A menu text with its & mnemonic, and the object name its action gets.
struct Named {
  const char* text;
  const char* name;
};

// In the order of ToneSource and of DitherMethod.
constexpr Named kTones[] = {{"&Blue byte", "actionToneBlue"},
                            {"&Luminance, Rec. 709", "actionToneLuminance"},
                            {"&Red", "actionToneRed"},
                            {"&Green", "actionToneGreen"}};
// CreateMenus reads kDithers[i] for every index of DitherActions, and kTones likewise, so each
// table needs at least as many entries as its action array.
constexpr Named kDithers[] = {{"&None", "actionDitherNone"},
                              {"&Threshold", "actionDitherThreshold"},
                              {"&Ordered (Bayer 8 x 8)", "actionDitherOrdered"},
                              {"&Floyd–Steinberg", "actionDitherFloydSteinberg"},
                              {"&Jarvis, Judice, Ninke", "actionDitherJarvis"},
                              {"&Stucki", "actionDitherStucki"},
                              {"&Atkinson", "actionDitherAtkinson"}};

// An empty key sequence leaves the action with no shortcut. The object name gives the action a
// fixed name that does not depend on its shown text.
QAction* Action(QMenu* menu, const char* text, const char* name, const QKeySequence& keys = {}) {
  QAction* action = menu->addAction(QString::fromUtf8(text));
  action->setObjectName(QString::fromLatin1(name));
  action->setShortcut(keys);
  return action;
}

// A choice of a group: checkable, one checked at a time.
QAction* Choice(QMenu* menu, QActionGroup* group, const Named& named) {
  // The caller's group is the one that keeps only one choice checked. The action is added to it
  // here, after it is made checkable.
  QAction* action = Action(menu, named.text, named.name);
  action->setCheckable(true);
  group->addAction(action);
  return action;
}

// Gives the stored integer when the value converts and lies in [least, most], and fallback
// otherwise. For example, "7" with 0..3 gives fallback, and a missing value also gives fallback.
int Bounded(const QVariant& value, int least, int most, int fallback) {
  bool ok = false;
  const int n = value.toInt(&ok);
  return ok && n >= least && n <= most ? n : fallback;
}

// Both %2 markers are filled by the one arg() call, so the working area reads as a square of
// kWorkingAreaMM on each side.
QString AboutText() {
  return QStringLiteral(
             "Velmora %1\n\n"
             "Velmora turns a picture into a raster G-code program for a small laser engraver "
             "with a %2 x %2 mm working area: for every pixel a move to its place and a laser "
             "power (M03 S...) that falls as the pixel gets lighter, the rows in serpentine order. "
             "Save the program for your engraver's own sender, or, for a GRBL laser (Output > "
             "GRBL laser), send it from the Machine menu.\n\n"
             "velmora-cli does the same conversion from the command line.")
      .arg(QStringLiteral(VELMORA_VERSION))
      .arg(kWorkingAreaMM);
}

// The text is HTML, so ">" in menu paths is written as &gt;. %1 takes the working-area side and %2
// the largest picture side.
QString GuideHtml() {
  return QStringLiteral(
             "<h2>Velmora in short</h2>"
             "<ol>"
             "<li><b>Load image...</b> (File &gt; Open picture..., Ctrl+O) opens a picture. Its longer side is "
             "placed over the %1 mm of the working area.</li>"
             "<li><b>Picture &gt; Size in mm...</b> resamples it to the width or height you want to engrave, "
             "at a scale in pixels per millimetre (each side at most %2 pixels). The Picture menu also "
             "turns and mirrors it, adjusts its brightness, contrast and gamma (Adjust tone...), engraves its "
             "negative, chooses which tone is engraved (Tone from) and "
             "dithers it for materials that take only full burns. Photos come in upright as their "
             "orientation tag says; <b>Keep stored orientation</b> takes the pixels as stored from the "
             "next picture opened on.</li>"
             "<li>Click the <b>levels graph</b> left of its middle for the black point, right of it for the "
             "white point; <b>Grayscale</b> shows the result.</li>"
             "<li>The sliders set the <b>scale</b>, the <b>X and Y position</b> on the working area and the "
             "two <b>power limits</b>.</li>"
             "<li><b>Output</b> chooses the G-code: the original engraver's program, or <b>GRBL laser</b> for "
             "GRBL 1.1 machines in laser mode ($32=1), set up under <b>GRBL settings...</b> "
             "<b>Material test...</b> saves a GRBL program of labelled squares, one for each power and speed, "
             "to find those a new material needs.</li>"
             "<li><b>Create Gcode</b> writes the program; <b>View &gt; Engraving preview</b> shows what will "
             "burn, dark where the laser burns most, and warns when the job leaves the working area.</li>"
             "<li><b>Save...</b> (Ctrl+S) saves the program.</li>"
             "<li>For a GRBL laser on a USB port: <b>Machine &gt; Connect...</b> picks the port, <b>Frame</b> "
             "traces the job's outline with the laser off, <b>Send</b> runs the GRBL program with its progress, "
             "<b>Pause/Resume</b> and <b>Stop</b>. Every way a job ends switches the laser off.</li>"
             "</ol>"
             "<p>The menu choices, recent pictures and last files are remembered; the sliders and check "
             "boxes start fresh each time. <code>velmora-cli --help</code> lists the same steps for the "
             "command line.</p>")
      .arg(kWorkingAreaMM)
      .arg(kMaxPictureSide);
}

}  // namespace

// Menus appear in the order they are added: File, Picture, then Output, View, the machine menu and
// Help.
void TForm1::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MenuBar"));
  bar->setFont(QApplication::font());

  FileMenu = bar->addMenu(QStringLiteral("&File"));
  FileMenu->setObjectName(QStringLiteral("FileMenu"));
  OpenPictureAction = Action(FileMenu, "&Open picture...", "actionOpenPicture", QKeySequence::Open);
  RecentMenu = FileMenu->addMenu(QStringLiteral("Open &Recent"));
  RecentMenu->setObjectName(QStringLiteral("RecentMenu"));
  SaveGcodeAction = Action(FileMenu, "&Save G-code...", "actionSaveGcode", QKeySequence::Save);
  ExportPreviewAction = Action(FileMenu, "&Export engraving preview...", "actionExportPreview");
  FileMenu->addSeparator();
  QuitAction = Action(FileMenu, "&Quit", "actionQuit", QKeySequence(Qt::CTRL | Qt::Key_Q));

  PictureMenu = bar->addMenu(QStringLiteral("&Picture"));
  PictureMenu->setObjectName(QStringLiteral("PictureMenu"));
  SizeAction = Action(PictureMenu, "&Size in mm...", "actionSize");
  PictureMenu->addSeparator();
  KeepOrientationAction = Action(PictureMenu, "&Keep stored orientation", "actionKeepOrientation");
  KeepOrientationAction->setCheckable(true);
  RotateRightAction = Action(PictureMenu, "Rotate 90° &right", "actionRotateRight");
  RotateLeftAction = Action(PictureMenu, "Rotate 90° &left", "actionRotateLeft");
  Rotate180Action = Action(PictureMenu, "Rotate &180°", "actionRotate180");
  MirrorLeftRightAction = Action(PictureMenu, "&Mirror left-right", "actionMirrorLeftRight");
  MirrorTopBottomAction = Action(PictureMenu, "Mirror &top-bottom", "actionMirrorTopBottom");
  PictureMenu->addSeparator();
  AdjustToneAction = Action(PictureMenu, "&Adjust tone...", "actionAdjustTone");
  NegativeAction = Action(PictureMenu, "&Negative", "actionNegative");
  NegativeAction->setCheckable(true);
  ToneMenu = PictureMenu->addMenu(QStringLiteral("T&one from"));
  ToneMenu->setObjectName(QStringLiteral("ToneMenu"));
  auto* tones = new QActionGroup(ToneMenu);
  // Each tone entry becomes one checkable action in an exclusive group, so checking one unchecks
  // the rest of that menu.
  for (std::size_t i = 0; i < ToneActions.size(); ++i) ToneActions[i] = Choice(ToneMenu, tones, kTones[i]);
  DitherMenu = PictureMenu->addMenu(QStringLiteral("&Dithering"));
  DitherMenu->setObjectName(QStringLiteral("DitherMenu"));
  auto* dithers = new QActionGroup(DitherMenu);
  for (std::size_t i = 0; i < DitherActions.size(); ++i) DitherActions[i] = Choice(DitherMenu, dithers, kDithers[i]);

  // Added here so that the Output menu sits between Picture and View.
  CreateOutputMenu(bar);

  ViewMenu = bar->addMenu(QStringLiteral("&View"));
  ViewMenu->setObjectName(QStringLiteral("ViewMenu"));
  EngravingPreviewAction = Action(ViewMenu, "&Engraving preview", "actionEngravingPreview");
  WorkingAreaAction = Action(ViewMenu, "&Working area...", "actionWorkingArea");

  // The machine menu and its panel (machine_panel.cpp).
  Machine = new MachinePanel(this, dialogs_, settings_,
                             [this] { return JobProgram(Memo1.Shared(), programPicture_.toStdString()); });
  // The panel builds its own menu on the bar at this point, between View and Help. Its job
  // callback reads programPicture_, which GcodeCreated sets.
  MachineMenu = Machine->CreateMenu(bar);
  // While a job runs, ShowJobRunning switches off the open command, the recent files and drops.
  connect(&Machine->Worker(), &MachineWorker::jobRunningChanged, this, &TForm1::ShowJobRunning);
  // A connected machine's own travel ($130, $131) is the working area drawn.
  connect(&Machine->Worker(), &MachineWorker::travelKnown, this, &TForm1::SetMachineTravel);

  HelpMenu = bar->addMenu(QStringLiteral("&Help"));
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
  GuideAction = Action(HelpMenu, "Velmora &guide", "actionGuide", QKeySequence::HelpContents);
  AboutAction = Action(HelpMenu, "&About Velmora", "actionAbout");

  // Both windows are made now but are shown only by their View commands. As children of the form,
  // they are destroyed with it.
  Engraving = new EngravingWindow(this);
  AreaWindow = new WorkingAreaWindow(this);

  // run(cmd) gives a slot that passes cmd to Run, so these commands go through Run just as the
  // changes in ChangeSteps do.
  const auto run = [this](auto command) { return [this, command] { Run(command); }; };
  connect(OpenPictureAction, &QAction::triggered, this, run([this] { Button3Click(); }));
  connect(SaveGcodeAction, &QAction::triggered, this, run([this] { Button4Click(); }));
  connect(ExportPreviewAction, &QAction::triggered, this, run([this] { ExportEngraving(); }));
  // Quit closes the window through close(), so the window's usual close handling runs.
  connect(QuitAction, &QAction::triggered, this, &QWidget::close);
  connect(SizeAction, &QAction::triggered, this, run([this] { SizeInMillimetres(); }));
  connect(AdjustToneAction, &QAction::triggered, this, run([this] { AdjustTone(); }));
  // turn(n) gives a slot that changes the steps through Turned by n quarter turns. The right
  // action passes 1, the left -1 and the 180° action 2.
  const auto turn = [this](int quarterTurns) {
    return [this, quarterTurns] { ChangeSteps([quarterTurns](PictureSteps& s) { s = Turned(s, quarterTurns); }); };
  };
  connect(RotateRightAction, &QAction::triggered, this, turn(1));
  connect(RotateLeftAction, &QAction::triggered, this, turn(-1));
  connect(Rotate180Action, &QAction::triggered, this, turn(2));
  // Mirroring flips the step, so choosing it twice gives back the picture as it was.
  connect(MirrorLeftRightAction, &QAction::triggered, this,
          [this] { ChangeSteps([](PictureSteps& s) { s.mirrorLeftRight = !s.mirrorLeftRight; }); });
  connect(MirrorTopBottomAction, &QAction::triggered, this,
          [this] { ChangeSteps([](PictureSteps& s) { s.mirrorTopBottom = !s.mirrorTopBottom; }); });
  // A decoding choice: it holds from the next picture opened on.
  connect(KeepOrientationAction, &QAction::triggered, this, [this](bool on) { Remember(kKeepOrientationKey, on); });
  // Negative takes the action's new checked state and does not flip it, so the step and the check
  // mark always agree.
  connect(NegativeAction, &QAction::triggered, this,
          [this](bool on) { ChangeSteps([on](PictureSteps& s) { s.negative = on; }); });
  // The action's index is cast straight to the enum value that is stored in the steps.
  for (std::size_t i = 0; i < ToneActions.size(); ++i)
    connect(ToneActions[i], &QAction::triggered, this,
            [this, i] { ChangeSteps([i](PictureSteps& s) { s.tone = static_cast<ToneSource>(i); }); });
  for (std::size_t i = 0; i < DitherActions.size(); ++i)
    connect(DitherActions[i], &QAction::triggered, this,
            [this, i] { ChangeSteps([i](PictureSteps& s) { s.dither = static_cast<DitherMethod>(i); }); });
  // Show, raise and activate together bring an already open window to the front.
  connect(EngravingPreviewAction, &QAction::triggered, this, [this] {
    Engraving->show();
    Engraving->raise();
    Engraving->activateWindow();
  });
  connect(WorkingAreaAction, &QAction::triggered, this, [this] {
    // The area window's contents are refreshed before it is shown.
    ShowWorkingArea();
    AreaWindow->show();
    AreaWindow->raise();
    AreaWindow->activateWindow();
  });
  connect(GuideAction, &QAction::triggered, this, [this] { ShowGuide(); });
  connect(AboutAction, &QAction::triggered, this,
          [this] { dialogs_.ShowMessage(this, QStringLiteral("About Velmora"), AboutText()); });
  // Made when the menu opens, never while one of its commands runs.
  connect(RecentMenu, &QMenu::aboutToShow, this, [this] { ShowRecent(); });
  // Sets the check marks and the enabled states from the session's steps before any picture is
  // loaded.
  ShowSteps();
}

// The remembered choices become the steps of the next load; the dialogs start
// with the files chosen last.
void TForm1::RestoreSettings() {
  // Without a settings store, the steps and remembered file names stay as they are.
  if (!settings_) return;
  QSettings& s = *settings_;
  PictureSteps steps;
  // A stored value that is out of range or not a number falls back to 0, the first entry, so the
  // cast always names an existing action.
  steps.tone = static_cast<ToneSource>(Bounded(s.value(kToneKey), 0, ToneActions.size() - 1, 0));
  steps.dither = static_cast<DitherMethod>(Bounded(s.value(kDitherKey), 0, DitherActions.size() - 1, 0));
  steps.negative = s.value(kNegativeKey).toBool();
  steps.adjustment.brightness =
      Bounded(s.value(kBrightnessKey), kBrightnessRange.minimum, kBrightnessRange.maximum, kBrightnessRange.start);
  steps.adjustment.contrast =
      Bounded(s.value(kContrastKey), kContrastRange.minimum, kContrastRange.maximum, kContrastRange.start);
  steps.adjustment.gammaHundredths =
      Bounded(s.value(kGammaKey), kGammaHundredths.minimum, kGammaHundredths.maximum, kGammaHundredths.start);
  KeepOrientationAction->setChecked(s.value(kKeepOrientationKey).toBool());
  session_.SetPictureSteps(steps);
  // mid(0, kMaxRecent) trims a longer stored list to the most recent kMaxRecent paths.
  recent_ = s.value(kRecentKey).toStringList().mid(0, kMaxRecent);
  op1Choice_.fileName = s.value("files/picture").toString();
  // The filter index counts from 1 up to the number of filters. Any other stored value keeps the
  // index already set.
  op1Choice_.filterIndex =
      Bounded(s.value("files/pictureType"), 1, static_cast<int>(op1Filters_.size()), op1Choice_.filterIndex);
  saveDialog1FileName_ = s.value("files/gcode").toString();
  exportFileName_ = s.value("files/engraving").toString();
  // A missing or out-of-range scale falls back to kSizedScale, not to the slider's start value.
  sizeStart_.scale = Bounded(s.value(kSizeScaleKey), kScaleSlider.minimum, kScaleSlider.maximum, kSizedScale);
  // A missing value means the width is the side given.
  sizeStart_.widthGiven = s.value(kSizeWidthKey, true).toBool();
  // Runs after SetPictureSteps, so the check marks show the restored choices; the output settings
  // come after.
  ShowSteps();
  RestoreOutput();
}

// Without a settings store, nothing is saved and nothing fails.
void TForm1::Remember(QAnyStringView key, const QVariant& value) {
  if (settings_) settings_->setValue(key, value);
}

void TForm1::AddRecent(const QString& path) {
  // removeAll before prepend keeps each path once and moves a reopened file to the top. For
  // example, [b, a] with a opened gives [a, b].
  recent_.removeAll(path);
  recent_.prepend(path);
  while (recent_.size() > kMaxRecent) recent_.removeLast();
  Remember(kRecentKey, recent_);
}

void TForm1::ShowRecent() {
  // The menu is rebuilt from recent_ each time it opens. clear() removes the earlier actions and
  // their connections with them.
  RecentMenu->clear();
  for (int i = 0; i < recent_.size(); ++i) {
    QString text = recent_[i];
    // Ampersands in a path are doubled, so Qt shows them and does not take them as a mnemonic.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // (i + 1) % 10 gives mnemonics 1 to 9 and then 0, so the tenth entry reads "&0  path".
    QAction* action = RecentMenu->addAction(QStringLiteral("&%1  %2").arg((i + 1) % 10).arg(text));
    action->setObjectName(QStringLiteral("actionRecent%1").arg(i + 1));
    // The path is copied into the slot, so later changes to recent_ do not change which file this
    // entry opens.
    connect(action, &QAction::triggered, this,
            [this, path = recent_[i]] { Run([this, &path] { LoadPicture(path); }); });
  }
  RecentMenu->addSeparator();
  QAction* clear = RecentMenu->addAction(QStringLiteral("&Clear the list"));
  clear->setObjectName(QStringLiteral("actionClearRecent"));
  // With no entries, the clear command is greyed out.
  clear->setEnabled(!recent_.isEmpty());
  connect(clear, &QAction::triggered, this, [this] {
    // The list is saved empty at once. The menu shows it empty the next time it opens.
    recent_.clear();
    Remember(kRecentKey, recent_);
  });
}

template <class Change>
void TForm1::ChangeSteps(Change&& change) {
  // The change edits a copy of the session's steps, and SetPictureSteps hands the whole change
  // over in one call.
  Run([this, &change] {
    PictureSteps steps = session_.Steps();
    change(steps);
    session_.SetPictureSteps(steps);
  });
  // The check marks and saved values are read from the session after the change, not from the
  // local copy.
  ShowSteps();
  const PictureSteps& now = session_.Steps();
  // Every step choice is saved on each change, not just the one that changed, so the stored set
  // always matches the session.
  Remember(kToneKey, static_cast<int>(now.tone));
  Remember(kDitherKey, static_cast<int>(now.dither));
  Remember(kNegativeKey, now.negative);
  Remember(kBrightnessKey, now.adjustment.brightness);
  Remember(kContrastKey, now.adjustment.contrast);
  Remember(kGammaKey, now.adjustment.gammaHundredths);
}

void TForm1::ShowSteps() {
  const PictureSteps& steps = session_.Steps();
  NegativeAction->setChecked(steps.negative);
  // The enum value indexes the action array directly. Checking that action makes its exclusive
  // group uncheck the others.
  ToneActions[static_cast<std::size_t>(steps.tone)]->setChecked(true);
  DitherActions[static_cast<std::size_t>(steps.dither)]->setChecked(true);
  // Only sizing, turning and mirroring need a loaded picture. Negative, tone, dithering and tone
  // adjustment stay enabled, because they are kept as steps.
  const bool loaded = session_.HasSourcePicture();
  for (QAction* action :
       {SizeAction, RotateRightAction, RotateLeftAction, Rotate180Action, MirrorLeftRightAction, MirrorTopBottomAction})
    action->setEnabled(loaded);
}

// Carries the negative, tone, adjustment and dithering choices over to a new picture. Size,
// mirroring and the other fields take PictureSteps' defaults.
PictureSteps TForm1::NewPictureSteps() const {
  const PictureSteps& now = session_.Steps();
  PictureSteps steps;
  steps.negative = now.negative;
  steps.tone = now.tone;
  steps.adjustment = now.adjustment;
  steps.dither = now.dither;
  return steps;
}

void TForm1::AdjustTone() {
  ToneRequest request;
  request.adjustment = session_.Steps().adjustment;
  // A preview goes to the dialog only when a non-empty picture is loaded. Otherwise it gets the
  // current adjustment alone.
  if (session_.HasSourcePicture()) {
    const Bitmap picture = session_.PictureBeforeAdjustment();
    // The preview is at most 480 x 480 and is never enlarged, because boundedTo keeps a smaller
    // picture's own size. For example, 300 x 200 stays 300 x 200, while 1920 x 1080 becomes 480 x
    // 270 to keep its aspect ratio.
    if (picture.Width() > 0 && picture.Height() > 0)
      request.picture = QImage(picture.ScanLine(0), picture.Width(), picture.Height(),
                               static_cast<qsizetype>(picture.Stride()), QImage::Format_BGR888)
                            .convertToFormat(QImage::Format_RGB32)  // its own pixels, not the bitmap's
                            .scaled(QSize(480, 480).boundedTo(QSize(picture.Width(), picture.Height())),
                                    Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  const std::optional<ToneAdjustment> answer = dialogs_.AdjustTone(this, request);
  // No answer leaves the steps and the saved settings untouched.
  if (!answer) return;
  ChangeSteps([&answer](PictureSteps& s) { s.adjustment = *answer; });
}

// "Size in mm...": the dialog's answer as a size step of the loaded picture.
void TForm1::SizeInMillimetres() {
  if (!session_.HasSourcePicture()) return;
  // The dialog starts with the last scale and side chosen, and with the picture's size after its
  // turns.
  SizeRequest request = sizeStart_;
  request.pictureWidth = session_.TurnedSourceWidth();
  request.pictureHeight = session_.TurnedSourceHeight();
  const std::optional<SizeChoice> choice = dialogs_.PictureSize(this, request);
  if (!choice) return;
  // The scale and side are remembered even when the size text then turns out to be invalid.
  sizeStart_.widthGiven = choice->widthGiven;
  sizeStart_.scale = choice->scale;
  Remember(kSizeScaleKey, sizeStart_.scale);
  Remember(kSizeWidthKey, sizeStart_.widthGiven);
  RasterSize size;
  // An empty size text stores a default RasterSize in place of any earlier size step.
  if (!choice->millimetres.isEmpty()) {
    bool ok = false;
    const QString outcome = SizeOutcome(request, choice->widthGiven, choice->millimetres, choice->scale, ok);
    // An invalid size throws Error with SizeOutcome's text before ChangeSteps, so the steps stay
    // as they were.
    if (!ok) throw Error(outcome.toStdString());
    const int pixels = static_cast<int>(PixelsOf(choice->millimetres.toStdString(), choice->scale));
    // Only the given side carries pixels and the other is 0. For example, a width of 50 pixels at
    // the chosen scale gives {50, 0, scale}.
    size = {choice->widthGiven ? pixels : 0, choice->widthGiven ? 0 : pixels, choice->scale};
  }
  ChangeSteps([&size](PictureSteps& s) { s.size = size; });
}

void TForm1::ShowJobRunning(bool running) {
  // Button3, Button2, the open command, the recent files and drops are all off while a job runs,
  // and on again when it ends.
  for (QWidget* control : {static_cast<QWidget*>(Button3), static_cast<QWidget*>(Button2)})
    control->setEnabled(!running);
  OpenPictureAction->setEnabled(!running);
  RecentMenu->menuAction()->setEnabled(!running);
  setAcceptDrops(!running);
}

// The engraving of a finished run, for the preview window.
void TForm1::GcodeCreated() {
  // The program's picture name is taken now, so the machine panel's job callback reports the
  // picture this program came from, even after another picture is opened.
  programPicture_ = picture_;
  const ConverterState& s = State();
  QImage raster;
  // A result with zero width or height leaves the raster null, and the size text then stays empty.
  if (s.picW > 0 && s.picH > 0) {
    raster = QImage(s.picW, s.picH, QImage::Format_Grayscale8);
    // bytesPerLine is passed because QImage pads each row to a multiple of 4 bytes. For example, a
    // width of 10 has 12-byte rows.
    if (!raster.isNull()) DrawEngraving(s, raster.bits(), static_cast<std::size_t>(raster.bytesPerLine()));
  }
  QStringList warnings;
  for (const std::string& text : session_.Warnings())
    warnings << QStringLiteral("Warning: ") + QString::fromStdString(text);
  // The dithering warning, when there is one, joins the session's warnings in the preview.
  const std::string dust = DitherPowerWarning(s, session_.Steps().dither, session_.CurrentDialect().kind);
  if (!dust.empty()) warnings << QStringLiteral("Warning: ") + QString::fromStdString(dust);
  const QString warning = warnings.join(QLatin1Char('\n'));
  const QString size = raster.isNull() ? QString()
                                       : QStringLiteral("%1 x %2 pixels at %3")
                                             .arg(s.picW)
                                             .arg(s.picH)
                                             .arg(QString::fromStdString(ScaleLabelText(s.scale)));
  Engraving->SetEngraving(raster, size, warning);
  // The message box appears only the first time the warning applies, because ditherPowerWarned_ is
  // set here and the shown code never clears it. Later runs show the warning only in the preview.
  if (!dust.empty() && !ditherPowerWarned_) {
    ditherPowerWarned_ = true;
    dialogs_.ShowMessage(this, QString::fromUtf8(kApplicationTitle),
                         QStringLiteral("Warning: ") + QString::fromStdString(dust));
  }
}

void TForm1::ExportEngraving() {
  const QImage& raster = Engraving->Raster();
  // Exporting needs the raster of a finished run.
  if (raster.isNull()) {
    dialogs_.ShowMessage(this, QString::fromUtf8(kApplicationTitle),
                         QStringLiteral("There is no engraving to export yet: \"Create Gcode\" makes it."));
    return;
  }
  const std::optional<QString> name = dialogs_.ExportFileName(this, exportFileName_);
  if (!name) return;
  exportFileName_ = *name;
  Remember("files/engraving", exportFileName_);
  // The PNG is encoded first, so its size is known when the output is registered.
  const QByteArray png = PngBytes(raster, "engraving preview");
  OutputFiles outputs;
  // encodeName gives the path in the system's 8-bit file-name encoding.
  outputs.Add(
      QFile::encodeName(*name).toStdString(), static_cast<std::uint64_t>(png.size()),
      [&png](const ByteSink& sink) { sink(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))); });
  outputs.Save();
}

void TForm1::ShowGuide() {
  // The guide window is made on first use and then kept, so later calls show the same window.
  if (!guide_) {
    guide_ = new QWidget(this, Qt::Window);
    guide_->setObjectName(QStringLiteral("GuideWindow"));
    guide_->setWindowTitle(QStringLiteral("Velmora guide"));
    auto* text = new QTextBrowser(guide_);
    text->setHtml(GuideHtml());
    auto* layout = new QVBoxLayout(guide_);
    layout->addWidget(text);
    guide_->resize(560, 420);
  }
  guide_->show();
  guide_->raise();
}

}  // namespace velmora
