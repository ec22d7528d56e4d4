// Drives the real window through its controls on the offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cstdint>
#include <memory>
#include <vector>

#include "form_fixture.h"
#include "main1a.h"
#include "number_text.h"
#include "numeric.h"
#include "picture_control.h"
#include "scripted_dialogs.h"
#include "slider.h"
#include "test_locales.h"

using namespace velmora;

namespace {

// Caption that every error and plain message dialog must carry. It differs from the window title
// checked in opensWithCaptionHeightAndStatusBar.
const QString kTitle = QStringLiteral("Velmora Image To Laser Grayscale converter to GCODE");

// Returns the text a user sees on the widget: a group box's title, a combo box's current text, or
// otherwise the "text" property. A widget without that property gives an invalid QVariant, which
// converts to an empty string.
QString TextOf(const QWidget* w) {
  if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->title();
  if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText();
  return w->property("text").toString();
}

// Fills a style option from the bar's current range, position and steps, so the style returns the
// same rectangles it uses for hit testing. A click at the centre of the result then lands on the
// intended arrow, track or thumb. The horizontal state flag is set as well because styles lay out
// the sub-controls by that flag, not only by the orientation field.
QRect SubControlRect(QScrollBar* bar, QStyle::SubControl control) {
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.orientation = bar->orientation();
  if (bar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  opt.upsideDown = bar->invertedAppearance();
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, control, bar);
}

// Returns an empty array when the file cannot be opened, so a missing file never matches expected
// content that has bytes in it.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Expected document for a 2 x 2 picture with tones 0, 255, 128, 64 at 10 pixel/mm and an X offset
// of 5. Pixels step 0.1 mm from X5 (5.0999999 is 5.1 held in single precision), and the second row
// runs right to left. Tone 64 gives S191 and tone 128 gives S127, while tone 255 gives S1, the
// "laser min 1" in the status text. Every line ends in CR LF.
const char* const kWorkedExample =
    "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\n"
    "G1 X5 Y0\r\nM03 S255\r\nG1 X5.0999999 Y0\r\nM03 S1\r\n"
    "G1 X5.0999999 Y0.1\r\nM03 S191\r\nG1 X5 Y0.1\r\nM03 S127\r\n"
    "M03 S00\r\nM05\r\nG1 X0 Y0\r\n";

}  // namespace

// Each private slot runs against a fresh form built by init and removed by cleanup, so settings
// changed in one test never reach the next.
class Main1aTest : public QObject, public FormFixture {
  Q_OBJECT

 private slots:
  // Sets the Qt default locale and the separator to "." before the form is built, so the new form
  // always starts from the C locale.
  void init();
  // Drops the form before restoring the C library locale, the Qt default locale and the separator.
  // cLibraryLocaleReachesNoNumber switches the C library locale, so cleanup has to reset it.
  void cleanup();

  void opensWithCaptionHeightAndStatusBar();
  void controlTable();
  void tabOrder();
  void startState();
  void programSetPositionsClampAndRunOnlyOnChange();
  void userMovesRunTheHandler();
  void movesAtTheEndsRunNothing();
  void draggingRunsTheHandlerForEveryPosition();
  void scaleSliderBeforeAnyLoad();
  void scaleLabelTurnsBlackAtTwenty();
  void offsetSlidersMoveTheFootprint();
  void footprintShowsGreenBesideAnOldBitmap();
  void powerLimits();
  void createAndSaveTheWorkedExample();
  void saveRemembersTheNameAndCancelWritesNothing();
  void saveFailureIsReportedAndTheWindowGoesOn();
  void previewBeforeAnyLoadReportsTheErrorAndGoesOn();
  void imageTooBigIsAPlainMessage();
  void refusedRunKeepsTheLocaleSeparator();
  void localeChangeReadsTheSeparatorAgain();
  void cLibraryLocaleReachesNoNumber();
  void editsDoNotChangeTheGcode();

 private:
  // The Qt scroll bar found by object name; Bar gives the TScrollBar whose SetPosition is used for
  // program-driven moves.
  QScrollBar* Slider(const char* name) const { return Control<QScrollBar>(name); }
  // A picture in the pixel buffer as a finished load leaves it; byte 0 of each
  // pixel is its tone value, the rest 0.
  void SetPicture(int width, int height, const std::vector<std::uint8_t>& tones = {});
  // The memo text converted from std::string, including its CR LF line ends.
  QString Document() const { return QString::fromStdString(form_->Memo1->Text()); }
  // The decimal separator that number formatting uses at this moment, "." or a locale's own.
  static QString Separator() { return QString::fromStdString(velmora::DecimalSeparator()); }
};

void Main1aTest::init() {
  QLocale::setDefault(QLocale::c());
  velmora::SetDecimalSeparator(".");
  NewForm();
}

void Main1aTest::cleanup() {
  DropForm();
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(QLocale::c());
  velmora::SetDecimalSeparator(".");
}

// Sets up the converter state directly, with three bytes per pixel. The ratio goes through
// StoreSingle, so 7 x 3 stores 7/3 as a single-precision value. Pixels past the end of the tones
// list keep the value 0.
void Main1aTest::SetPicture(int width, int height, const std::vector<std::uint8_t>& tones) {
  velmora::ConverterState& s = State();
  s.picW = width;
  s.picH = height;
  s.globalBPP = 3;
  s.ratio = velmora::StoreSingle(static_cast<velmora::Real>(width) / height);
  s.MyBytes.assign(static_cast<std::size_t>(width) * height * 3, 0);
  for (std::size_t i = 0; i < tones.size(); ++i) s.MyBytes[i * 3] = tones[i];
}

void Main1aTest::opensWithCaptionHeightAndStatusBar() {
  QCOMPARE(form_->windowTitle(), QStringLiteral("Velmora Grayscale Image to GCODE converter"));
  // No frame on this platform; the menu bar comes on top of the designed 550.
  QCOMPARE(form_->frameGeometry().height(), 550 + form_->menuBar()->height());
  QCOMPARE(form_->width(), 822);
  QCOMPARE(form_.get(), Form1);
  auto* status = Control<QStatusBar>("StatusBar1");
  QVERIFY(status->isVisible());
  // The status bar's last row must be the window's last row, and it must span the full width.
  QCOMPARE(status->geometry().bottom(), form_->height() - 1);
  QCOMPARE(status->width(), form_->width());
  // Every group box lies above the status bar.
  for (const char* box : {"GroupBox1", "GroupBox2", "GroupBox3"})
    QVERIFY2(Control<QGroupBox>(box)->mapTo(form_.get(), QPoint(0, 466)).y() <= status->y(), box);
}

void Main1aTest::controlTable() {
  struct Row {
    const char* name;
    const char* parent;
    int left, top, width, height;  // width -1: a label sizing itself; 0: at least 97 (check box)
    const char* text;
  };
  // Each row's position is relative to the named parent. Image2 (105 x 105) sits inside Panel2 (89
  // x 41), which sits inside Panel1, so Qt clips it to Panel2.
  const Row rows[] = {
      {"GroupBox1", "ClientArea", 8, 8, 329, 466, "Image preview (may be stretched)"},
      {"Button3", "GroupBox1", 16, 23, 145, 38, "Load image..."},
      {"Button1", "GroupBox1", 167, 23, 149, 38, "Grayscale"},
      {"Image1", "GroupBox1", 16, 67, 300, 275, nullptr},
      {"Label9", "GroupBox1", 16, 348, -1, -1, "Levels"},
      {"Image3", "GroupBox1", 16, 367, 300, 61, nullptr},
      {"Label10", "GroupBox1", 16, 440, -1, -1, "Min: 0 ; Max: 255 (Click on graph to pick values)"},
      {"GroupBox2", "ClientArea", 345, 8, 209, 466, "Working area preview"},
      {"Panel1", "GroupBox2", 13, 23, 180, 180, nullptr},
      {"Panel2", "Panel1", 0, 0, 89, 41, nullptr},
      {"Image2", "Panel2", 0, 0, 105, 105, nullptr},
      {"Label5", "GroupBox2", 16, 222, -1, -1, "X pos: 0"},
      {"ScrollBar2", "GroupBox2", 72, 224, 121, 17, nullptr},
      {"Label6", "GroupBox2", 16, 252, -1, -1, "Y pos: 0"},
      {"ScrollBar3", "GroupBox2", 72, 256, 121, 17, nullptr},
      {"Label2", "GroupBox2", 15, 282, -1, -1, "Scale"},
      {"ScrollBar1", "GroupBox2", 72, 288, 121, 17, nullptr},
      {"Label4", "GroupBox2", 15, 301, -1, -1, "pixel/mm"},
      {"Label1", "GroupBox2", 15, 334, -1, -1, "Label1"},
      {"Label3", "GroupBox2", 15, 349, -1, -1, "Work area: ... x ... mm"},
      {"CheckBox1", "GroupBox2", 16, 368, 0, 17, "Preview"},
      {"CheckBox2", "GroupBox2", 16, 391, 0, 17, "Preview shows laser intensity"},
      {"ComboBox1", "GroupBox2", 32, 432, 145, 21, "Red Value"},
      {"GroupBox3", "ClientArea", 560, 8, 225, 466, "Conversion settings"},
      {"Label7", "GroupBox3", 19, 38, -1, -1, "Min value for Black: 0"},
      {"ScrollBar4", "GroupBox3", 16, 57, 185, 17, nullptr},
      {"Label8", "GroupBox3", 19, 99, -1, -1, "Max Value for White: 255"},
      {"ScrollBar5", "GroupBox3", 16, 118, 193, 17, nullptr},
      {"Button2", "GroupBox3", 14, 151, 195, 37, "Create Gcode"},
      {"Button4", "GroupBox3", 14, 194, 195, 41, "Save..."},
      {"Label11", "GroupBox3", 16, 279, -1, -1, "Laser ON command"},
      {"Edit1", "GroupBox3", 136, 276, 73, 21, "M03"},
      {"Label12", "GroupBox3", 16, 306, -1, -1, "Laser OFF command"},
      {"Edit2", "GroupBox3", 136, 303, 73, 21, "M05"},
      {"Image4", "GroupBox3", 16, 391, 193, 37, nullptr},
  };
  for (const Row& row : rows) {
    const QWidget* w = Control<QWidget>(row.name);
    const QByteArray where = row.name;
    QVERIFY2(w->isVisible(), where);
    // Uses QCOMPARE here so a wrong parent reports both object names.
    QCOMPARE(w->parentWidget()->objectName(), QString::fromLatin1(row.parent));
    QVERIFY2(w->pos() == QPoint(row.left, row.top), where);
    if (row.width > 0) QVERIFY2(w->size() == QSize(row.width, row.height), where);
    if (row.width == 0) QVERIFY2(w->width() >= 97 && w->height() == row.height, where);
    // A self-sizing label must match its own size hint for its text, not a fixed number.
    if (row.width < 0) QVERIFY2(w->size() == w->sizeHint(), where);  // sized to its text
    if (row.text) QCOMPARE(TextOf(w), QString::fromUtf8(row.text));
  }
  // The combo box must be editable and list the three channel names, with the first one shown.
  auto* combo = Control<QComboBox>("ComboBox1");
  QVERIFY(combo->isEditable());
  QCOMPARE(combo->count(), 3);
  QCOMPARE(combo->itemText(1), QStringLiteral("Green Value"));
  QCOMPARE(combo->itemText(2), QStringLiteral("Blue Value"));
  QCOMPARE(combo->currentIndex(), 0);

  struct SliderRow {
    const char* name;
    int minimum, maximum, position;
  };
  // Single and page step are both 1, so PageUp and PageDown move a slider by one, just like the
  // arrow keys.
  const SliderRow sliders[] = {{"ScrollBar1", 1, 100, 1},
                               {"ScrollBar2", -100, 100, 0},
                               {"ScrollBar3", -100, 100, 0},
                               {"ScrollBar4", 0, 100, 0},
                               {"ScrollBar5", 150, 255, 255}};
  for (const SliderRow& row : sliders) {
    const QScrollBar* bar = Slider(row.name);
    QVERIFY2(bar->orientation() == Qt::Horizontal, row.name);
    QVERIFY2(bar->minimum() == row.minimum && bar->maximum() == row.maximum, row.name);
    QVERIFY2(bar->value() == row.position, row.name);
    QVERIFY2(bar->singleStep() == 1 && bar->pageStep() == 1, row.name);
  }
}

void Main1aTest::tabOrder() {
  // The tab order does not follow the screen layout: Button4 (Save) comes before Button2 (Create
  // Gcode).
  const char* const order[] = {"Button3",   "Button1",   "ScrollBar2", "ScrollBar3", "ScrollBar1",
                               "CheckBox1", "CheckBox2", "ComboBox1",  "ScrollBar4", "ScrollBar5",
                               "Button4",   "Button2",   "Edit1",      "Edit2"};
  form_->activateWindow();
  // Tab key presses only move focus inside an active window, so the test waits for activation
  // first.
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  Control<QWidget>("Button3")->setFocus();
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box passes focus to its inner line edit, so the check moves up to the
    // combo box itself.
    if (focus && focus->parentWidget() && qobject_cast<QComboBox*>(focus->parentWidget()))
      focus = focus->parentWidget();  // the combo box's edit field
    QVERIFY(focus);
    QCOMPARE(focus->objectName(), QString::fromLatin1(order[i]));
  }
}

void Main1aTest::startState() {
  const velmora::ConverterState& s = State();
  // The scale is 0 even though ScrollBar1 starts at 1, because the scale handler has not run yet.
  // minwhite and maxblack match the start positions of ScrollBar4 and ScrollBar5.
  QCOMPARE(s.scale, 0.0f);
  QCOMPARE(s.minwhite, 0);
  QCOMPARE(s.maxblack, 255);
  QCOMPARE(s.startBlack, 0);
  QCOMPARE(s.endWhite, 255);
  QCOMPARE(s.picW, 0);
  // The memo opens with its own name as its only line.
  QCOMPARE(Document(), QString::fromLatin1("Memo1\r\n"));
  QCOMPARE(Status(), QString());
  QVERIFY(!Control<QCheckBox>("CheckBox1")->isChecked());
  QVERIFY(!Control<QCheckBox>("CheckBox2")->isChecked());

  // Expected start preview: an 89 x 41 bitmap with a black diagonal from the top-left corner.
  velmora::Bitmap preview(89, 41);
  preview.Line(0, 0, 89, 41, velmora::kBlack);
  QVERIFY(form_->Image2->Picture() == preview);
  QVERIFY(form_->Image3->Picture() == velmora::Bitmap(300, 61));
  QCOMPARE(form_->Image1->Picture().Width(), 0);

  // On screen: the diagonal over white, clipped by the footprint.
  const QImage panel = Control<QWidget>("Panel1")->grab().toImage();
  QCOMPARE(panel.pixelColor(0, 0), QColor(Qt::black));
  QCOMPARE(panel.pixelColor(80, 2), QColor(Qt::white));
  QCOMPARE(panel.pixelColor(88, 40), QColor(Qt::white));  // the end point is not painted
  // Outside the 89 x 41 footprint, Panel1 shows its own background colour.
  QCOMPARE(panel.pixelColor(100, 100), QColor(153, 180, 209));
}

void Main1aTest::programSetPositionsClampAndRunOnlyOnChange() {
  QScrollBar* power = Slider("ScrollBar5");
  TScrollBar* bar5 = Bar("ScrollBar5");
  struct Step {
    int set;
    int position;
    const char* label;  // Label8 afterwards
  };
  // SetPosition clamps to the range and runs the handler only when the clamped value differs from
  // the current one. 300 clamps to 255, the current position, so Label8 keeps its start text with
  // a capital V. 100 clamps to 150, which is a change, so the handler rewrites the label with a
  // lowercase "value".
  const Step steps[] = {
      {255, 255, "Max Value for White: 255"},  // same position: nothing runs
      {300, 255, "Max Value for White: 255"},  // clamped to the old position: nothing runs
      {100, 150, "Max value for White: 150"},  // clamped, changed
      {149, 150, "Max value for White: 150"}, {200, 200, "Max value for White: 200"},
  };
  for (const Step& step : steps) {
    bar5->SetPosition(step.set);
    QVERIFY2(power->value() == step.position, QByteArray::number(step.set));
    QCOMPARE(Label("Label8"), QString::fromLatin1(step.label));
    QCOMPARE(State().maxblack, step.position == 255 ? 255 : step.position);
  }

  // Out of range the other way, on an offset slider.
  Bar("ScrollBar2")->SetPosition(-500);
  QCOMPARE(Slider("ScrollBar2")->value(), -100);
  QCOMPARE(Label("Label5"), QStringLiteral("X Pos: -100 mm"));
  QCOMPARE(State().Xoffset, -100);
}

void Main1aTest::userMovesRunTheHandler() {
  QScrollBar* bar = Slider("ScrollBar4");
  bar->setFocus();
  // Each factory returns a deferred action. The loop runs them in order, so every expected
  // position builds on the one before it.
  const auto key = [bar](Qt::Key k) { return [bar, k] { QTest::keyClick(bar, k); }; };
  const auto click = [bar](QStyle::SubControl control) {
    return [bar, control] { QTest::mouseClick(bar, Qt::LeftButton, {}, SubControlRect(bar, control).center()); };
  };
  struct Move {
    const char* what;
    std::function<void()> act;
    int position;
  };
  // Right and Down add one, Left and Up take one away, PageDown and PageUp move by the page step
  // of 1, and End and Home jump to 100 and 0. Each click on an arrow or on the track moves the
  // slider by one.
  const Move moves[] = {
      {"Right", key(Qt::Key_Right), 1},
      {"Right", key(Qt::Key_Right), 2},
      {"Left", key(Qt::Key_Left), 1},
      {"Down", key(Qt::Key_Down), 2},
      {"Up", key(Qt::Key_Up), 1},
      {"PageDown", key(Qt::Key_PageDown), 2},
      {"PageUp", key(Qt::Key_PageUp), 1},
      {"End", key(Qt::Key_End), 100},
      {"Home", key(Qt::Key_Home), 0},
      {"right arrow", click(QStyle::SC_ScrollBarAddLine), 1},
      {"right arrow", click(QStyle::SC_ScrollBarAddLine), 2},
      {"left arrow", click(QStyle::SC_ScrollBarSubLine), 1},
      {"track right of the thumb", click(QStyle::SC_ScrollBarAddPage), 2},
      {"track right of the thumb", click(QStyle::SC_ScrollBarAddPage), 3},
      {"track left of the thumb", click(QStyle::SC_ScrollBarSubPage), 2},
  };
  for (const Move& move : moves) {
    move.act();
    QVERIFY2(bar->value() == move.position, move.what);
    // After each user move, the handler has already updated both the state and Label7.
    QCOMPARE(State().minwhite, move.position);
    QCOMPARE(Label("Label7"), QStringLiteral("Min value for Black: %1").arg(move.position));
  }
}

void Main1aTest::movesAtTheEndsRunNothing() {
  // ScrollBar5 starts at its maximum; its label keeps the start text (capital V)
  // until its handler runs.
  QScrollBar* bar = Slider("ScrollBar5");
  bar->setFocus();
  // Each of these four actions would push the value past the maximum of 255, so the position stays
  // put and no handler runs.
  QTest::keyClick(bar, Qt::Key_Right);
  QTest::keyClick(bar, Qt::Key_End);
  QTest::keyClick(bar, Qt::Key_PageDown);
  QTest::mouseClick(bar, Qt::LeftButton, {}, SubControlRect(bar, QStyle::SC_ScrollBarAddLine).center());
  QCOMPARE(bar->value(), 255);
  QCOMPARE(Label("Label8"), QStringLiteral("Max Value for White: 255"));
  // Moving left to 254 is the first real change, and only then does the handler's lowercase label
  // appear.
  QTest::keyClick(bar, Qt::Key_Left);
  QCOMPARE(Label("Label8"), QStringLiteral("Max value for White: 254"));
}

void Main1aTest::draggingRunsTheHandlerForEveryPosition() {
  QScrollBar* bar = Slider("ScrollBar4");
  std::vector<int> seen;
  connect(bar, &QScrollBar::valueChanged, this, [&](int value) {
    // The change handler has already run for this very position.
    QCOMPARE(State().minwhite, value);
    QCOMPARE(Label("Label7"), QStringLiteral("Min value for Black: %1").arg(value));
    seen.push_back(value);
  });
  // The drag starts at the thumb's centre and moves 2 pixels at a time to 20 pixels past the
  // groove's right end, so it overruns the maximum.
  const QRect thumb = SubControlRect(bar, QStyle::SC_ScrollBarSlider);
  const QRect groove = SubControlRect(bar, QStyle::SC_ScrollBarGroove);
  QPoint at = thumb.center();
  QTest::mousePress(bar, Qt::LeftButton, {}, at);
  while (at.x() < groove.right() + 20) {
    at.rx() += 2;
    QTest::mouseMove(bar, at);
  }
  QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
  QCOMPARE(bar->value(), 100);
  // The groove is shorter than the 100-value range in steps, so some values may be skipped. At
  // least 50 distinct positions must still arrive, each larger than the last and ending at 100.
  QVERIFY2(seen.size() >= 50, QByteArray::number(static_cast<int>(seen.size())));
  for (std::size_t i = 1; i < seen.size(); ++i) QVERIFY(seen[i] > seen[i - 1]);
  QCOMPARE(seen.back(), 100);
}

void Main1aTest::scaleSliderBeforeAnyLoad() {
  auto* scale = Bar("ScrollBar1");
  // With no picture (picW 0), a scale of 2 must give a 0 x 0 area and a zero-sized footprint, with
  // no error dialog.
  scale->SetPosition(2);
  QCOMPARE(State().scale, 2.0f);
  QCOMPARE(State().widthMM, 0);
  QCOMPARE(State().heightMM, 0);
  QCOMPARE(Control<QWidget>("Panel2")->size(), QSize(0, 0));
  QCOMPARE(Control<QWidget>("Image2")->size(), QSize(0, 0));
  QCOMPARE(form_->Image2->Picture().Width(), 0);
  QCOMPARE(form_->Image2->Picture().Height(), 0);
  QCOMPARE(Label("Label3"), QStringLiteral("Engraving area ~ 0 x 0 mm"));
  QCOMPARE(Label("Label4"), QStringLiteral("2 pixel/mm"));
  QVERIFY(dialogs_->errors.empty());
}

void Main1aTest::scaleLabelTurnsBlackAtTwenty() {
  auto* scale = Bar("ScrollBar1");
  auto* label = Control<QLabel>("Label4");
  struct Row {
    int position;
    QColor colour;
  };
  // The label is red below 20 pixel/mm and black from 20 up. The last row goes back to 1 to show
  // it turns red again.
  const Row rows[] = {{19, Qt::red}, {20, Qt::black}, {100, Qt::black}, {1, Qt::red}};
  for (const Row& row : rows) {
    scale->SetPosition(row.position);
    QCOMPARE(label->text(), QStringLiteral("%1 pixel/mm").arg(row.position));
    QCOMPARE(label->palette().color(QPalette::WindowText), row.colour);
  }
}

void Main1aTest::offsetSlidersMoveTheFootprint() {
  auto* x = Bar("ScrollBar2");
  auto* y = Bar("ScrollBar3");
  QWidget* panel = Control<QWidget>("Panel2");
  // The footprint moves 3 widget pixels per millimetre of offset: -100 gives x -300, and a Y of 7
  // gives y 21. Positive Y moves it down.
  x->SetPosition(-100);
  QCOMPARE(panel->pos(), QPoint(-300, 0));
  QCOMPARE(Label("Label5"), QStringLiteral("X Pos: -100 mm"));
  x->SetPosition(100);
  y->SetPosition(7);
  QCOMPARE(panel->pos(), QPoint(300, 21));
  QCOMPARE(Label("Label5"), QStringLiteral("X Pos: 100 mm"));
  QCOMPARE(Label("Label6"), QStringLiteral("Y Pos: 7 mm"));
  y->SetPosition(-100);
  QCOMPARE(panel->pos(), QPoint(300, -300));
  QCOMPARE(State().Xoffset, 100);
  QCOMPARE(State().Yoffset, -100);
}

void Main1aTest::footprintShowsGreenBesideAnOldBitmap() {
  // A 30 x 20 picture leaves the slider at 1: the footprint grows to 180 x 120
  // while the preview bitmap keeps its 89 x 41.
  SetPicture(30, 20);
  // InitialPlacement is called through the form's Run wrapper, after SetPicture has changed the
  // state directly.
  form_->Run([&] { form_->InitialPlacement(); });
  const QImage panel = Control<QWidget>("Panel1")->grab().toImage();
  // Inside the old 89 x 41 bitmap the white shows; outside it but within 180 x 120 the footprint
  // is green.
  QCOMPARE(panel.pixelColor(80, 2), QColor(Qt::white));
  QCOMPARE(panel.pixelColor(100, 60), QColor(192, 220, 192));
  QCOMPARE(panel.pixelColor(10, 100), QColor(192, 220, 192));
  QCOMPARE(panel.pixelColor(179, 119), QColor(192, 220, 192));
  // Row 121 lies past the footprint's last row (119), so the panel background shows there.
  QCOMPARE(panel.pixelColor(179, 121), QColor(153, 180, 209));
}

void Main1aTest::powerLimits() {
  auto* low = Bar("ScrollBar4");
  auto* high = Bar("ScrollBar5");
  // Sets the power limits to 100 and 150 before a run, and checks both labels and both state
  // fields.
  low->SetPosition(100);
  QCOMPARE(Label("Label7"), QStringLiteral("Min value for Black: 100"));
  high->SetPosition(150);
  QCOMPARE(Label("Label8"), QStringLiteral("Max value for White: 150"));
  QCOMPARE(State().minwhite, 100);
  QCOMPARE(State().maxblack, 150);

  Bar("ScrollBar1")->SetPosition(10);
  // Tones 0, 128 and 255 give S155, S130 and S105. This fits S = 255 − (100 + tone·50/255): for
  // tone 128 that is 255 − 125.1, rounded to 130.
  SetPicture(3, 1, {0, 128, 255});
  Click("Button2");
  QVERIFY(dialogs_->errors.empty());
  const std::string gcode = form_->Memo1->Text();
  // The header lines W1 and W2 echo the two power limits.
  QVERIFY2(gcode.find("W1 100\r\nW2 150\r\n") != std::string::npos, gcode.c_str());
  QVERIFY2(
      gcode.find("G1 X0 Y0\r\nM03 S155\r\nG1 X0.1 Y0\r\nM03 S130\r\nG1 X0.2 Y0\r\nM03 S105\r\n") != std::string::npos,
      gcode.c_str());
}

void Main1aTest::createAndSaveTheWorkedExample() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Scale 10 gives a 0.1 mm pitch, and an X offset of 5 starts the path at X5, as kWorkedExample
  // shows.
  Bar("ScrollBar1")->SetPosition(10);
  Bar("ScrollBar2")->SetPosition(5);
  SetPicture(2, 2, {0, 255, 128, 64});

  Click("Button2");
  QVERIFY(dialogs_->errors.empty());
  QCOMPARE(Document(), QString::fromLatin1(kWorkedExample));
  // The status gives the laser power range and the X, Y extent, from 5, 0 to 5.1, 0.1.
  QCOMPARE(Status(), QStringLiteral("Done Writing; laser min 1 , max 255; range 5, 0 to 5.1, 0.1"));
  // A completed run leaves the separator at ".".
  QCOMPARE(Separator(), QString::fromLatin1("."));

  const QString path = dir.filePath(QStringLiteral("example.nc"));
  dialogs_->saveAnswers.push_back(path);
  Click("Button4");
  QVERIFY(dialogs_->errors.empty());
  const QByteArray bytes = ReadFile(path);
  // The saved file must hold exactly the memo text, CR LF included.
  QCOMPARE(bytes.size(), 153);
  QCOMPARE(bytes, QByteArray(kWorkedExample));
  QVERIFY(bytes.startsWith(QByteArray::fromHex("4731205830205930 0D0A")));
}

void Main1aTest::saveRemembersTheNameAndCancelWritesNothing() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The save dialog answer is written under exactly this name.
  const QString first = dir.filePath(QStringLiteral("first"));  // no extension is added
  dialogs_->saveAnswers.push_back(first);
  Click("Button4");
  QCOMPARE(ReadFile(first), QByteArray("Memo1\r\n"));  // the document before any run

  Click("Button4");  // cancelled
  // The cancelled save must leave the folder with only the first file, unchanged.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
  QCOMPARE(ReadFile(first), QByteArray("Memo1\r\n"));

  Click("Button2");  // no picture: seven lines
  dialogs_->saveAnswers.push_back(first);
  Click("Button4");  // replaced without a question
  // W0 shows 0 here because the scale handler never ran in this test; the worked example shows W0
  // 10 at scale 10.
  QCOMPARE(ReadFile(first), QByteArray("G1 X0 Y0\r\nW0 0\r\nW1 0\r\nW2 255\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n"));

  // saveStarts records the name each save dialog opened with: empty the first time, then the
  // remembered name, even after a cancel.
  const std::vector<QString> starts = {QString(), first, first};
  QVERIFY(dialogs_->saveStarts == starts);
  QCOMPARE(NextSaveName(), first);
  QVERIFY(dialogs_->errors.empty());
}

void Main1aTest::saveFailureIsReportedAndTheWindowGoesOn() {
  // A file in a folder that does not exist, so creating it fails.
  const QString path = QStringLiteral("/nonexistent-velmora-folder/out.nc");
  dialogs_->saveAnswers.push_back(path);
  Click("Button4");
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  QCOMPARE(dialogs_->errors[0].caption, kTitle);
  QCOMPARE(dialogs_->errors[0].text,
           QStringLiteral("Cannot create file \"/nonexistent-velmora-folder/out.nc\". No such file or directory."));
  // The failed path is still remembered as the next name to offer.
  QCOMPARE(NextSaveName(), path);

  // A later run raises no new dialog, and with no picture it writes the seven-line document.
  Click("Button2");
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  QCOMPARE(form_->Memo1->LineCount(), std::size_t{7});
}

void Main1aTest::previewBeforeAnyLoadReportsTheErrorAndGoesOn() {
  // Turning on the preview with no picture loaded makes the run stop with a floating point error
  // after the four header lines, leaving the status empty and the separator at ".".
  QTest::mouseClick(Control<QCheckBox>("CheckBox1"), Qt::LeftButton);
  QVERIFY(Control<QCheckBox>("CheckBox1")->isChecked());
  Click("Button2");
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  QCOMPARE(dialogs_->errors[0].caption, kTitle);
  QCOMPARE(dialogs_->errors[0].text, QStringLiteral("Invalid floating point operation."));
  QCOMPARE(Document(), QString::fromLatin1("G1 X0 Y0\r\nW0 0\r\nW1 0\r\nW2 255\r\n"));
  QCOMPARE(Status(), QString());
  QCOMPARE(Separator(), QString::fromLatin1("."));

  // The window goes on working.
  QTest::mouseClick(Control<QCheckBox>("CheckBox1"), Qt::LeftButton);
  Click("Button2");
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  QCOMPARE(Document(), QString::fromLatin1("G1 X0 Y0\r\nW0 0\r\nW1 0\r\nW2 255\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n"));
  // With no pixels, the minimum stays at the largest int and the maximum at 0, and the range
  // prints those values as floats.
  QCOMPARE(Status(),
           QStringLiteral("Done Writing; laser min 2147483647 , max 0; range 2.14748E09, 2.14748E09 to 0, 0"));
  // The sliders' handlers keep working after the error.
  Bar("ScrollBar4")->SetPosition(3);
  QCOMPARE(Label("Label7"), QStringLiteral("Min value for Black: 3"));
}

void Main1aTest::imageTooBigIsAPlainMessage() {
  // A width of 4001 is refused with a plain message, not an error. The document and the status are
  // left untouched.
  State().picW = 4001;
  State().picH = 10;
  Click("Button2");
  QVERIFY(dialogs_->errors.empty());
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});
  QCOMPARE(dialogs_->messages[0].caption, kTitle);
  QCOMPARE(dialogs_->messages[0].text, QStringLiteral("Image too big; please use a smaller image."));
  QCOMPARE(Document(), QString::fromLatin1("Memo1\r\n"));
  QCOMPARE(Status(), QString());
}

// Only a run that starts writing switches the number settings to ".".
void Main1aTest::refusedRunKeepsTheLocaleSeparator() {
  // Sending LocaleChange to the application makes the form read the separator again; German gives
  // ",".
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(qApp, &change);
  State().picW = 4001;
  State().picH = 10;
  Click("Button2");
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});
  // The refused run never started writing, so the separator is still the locale's comma.
  QCOMPARE(Separator(), QString::fromLatin1(","));
}

void Main1aTest::localeChangeReadsTheSeparatorAgain() {
  auto* scale = Bar("ScrollBar1");
  // Moving the scale away and back forces the handler to run again and rewrite Label3 with the
  // current separator. A 7 x 3 picture at 3 pixel/mm gives 2.33333 x 1 mm.
  const auto area = [&] {
    scale->SetPosition(4);
    scale->SetPosition(3);
    return Label("Label3");
  };
  SetPicture(7, 3);
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(qApp, &change);
  QCOMPARE(Separator(), QString::fromLatin1(","));
  QCOMPARE(area(), QStringLiteral("Engraving area ~ 2,33333 x 1 mm"));

  Click("Button2");  // a G-code run switches to "." and leaves it there
  // All-zero tones give 255 for both the laser min and max. The range ends at 2, 0.666667: the
  // last column (6) and row (2) divided by 3.
  QCOMPARE(Status(), QStringLiteral("Done Writing; laser min 255 , max 255; range 0, 0 to 2, 0.666667"));
  // After the run the separator stays "." until the next LocaleChange, which restores the comma.
  QCOMPARE(area(), QStringLiteral("Engraving area ~ 2.33333 x 1 mm"));

  QCoreApplication::sendEvent(qApp, &change);
  QCOMPARE(area(), QStringLiteral("Engraving area ~ 2,33333 x 1 mm"));
}

// The application object sets the C library's locale from the environment: a
// comma or a two-byte point there shows only where the Qt locale's separator
// belongs (Label3 before a run), never in the G-code or the status text.
void Main1aTest::cLibraryLocaleReachesNoNumber() {
  auto* scale = Bar("ScrollBar1");
  SetPicture(7, 3, {0, 40, 80, 120, 160, 200, 240, 30, 70, 110, 150, 190, 230, 20, 60, 100, 140, 180, 220, 10, 50});
  scale->SetPosition(3);
  Click("Button2");
  const QString inC = Document();
  // 1/3 and 2/3 are printed as single-precision values with 8 digits. inC is the reference
  // document for every locale in the loop below.
  QVERIFY(inC.contains(QStringLiteral("G1 X0.33333334 Y0.66666669\r\n")));

  const auto area = [&] {
    scale->SetPosition(4);
    scale->SetPosition(3);
    return Label("Label3");
  };
  QEvent change(QEvent::LocaleChange);
  for (const velmora::test::TestLocale& locale : velmora::test::kTestLocales) {
    // Each C library locale must switch without a message, or the loop stops here.
    QCOMPARE(QString::fromStdString(velmora::test::SwitchCLocale(locale)), QString());
    // The Qt locale is built from the name without its encoding part after the '.'.
    QLocale::setDefault(QLocale(QString::fromLatin1(locale.name).section(QLatin1Char('.'), 0, 0)));
    QCoreApplication::sendEvent(qApp, &change);
    QCOMPARE(area(), QStringLiteral("Engraving area ~ 2") + QString::fromUtf8(locale.decimal_point) +
                         QStringLiteral("33333 x 1 mm"));
    Click("Button2");
    // Laser min 15 comes from the brightest tone, 240: 255 − 240.
    QCOMPARE(Status(), QStringLiteral("Done Writing; laser min 15 , max 255; range 0, 0 to 2, 0.666667"));
    // The document must match the C locale run byte for byte.
    QCOMPARE(Document(), inC);
    QCOMPARE(area(), QStringLiteral("Engraving area ~ 2.33333 x 1 mm"));
  }
}

// Replaces the laser on and off command fields with G99.
void Main1aTest::editsDoNotChangeTheGcode() {
  for (const char* edit : {"Edit1", "Edit2"}) {
    auto* field = Control<QLineEdit>(edit);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("G99"));
    QCOMPARE(field->text(), QStringLiteral("G99"));
  }
  Bar("ScrollBar1")->SetPosition(10);
  SetPicture(1, 1, {0});
  Click("Button2");
  // The run still writes M03 and M05, so the fields do not reach the G-code. A single black pixel
  // gives S255.
  QCOMPARE(Document(),
           QString::fromLatin1(
               "G1 X0 Y0\r\nW0 10\r\nW1 0\r\nW2 255\r\nG1 X0 Y0\r\nM03 S255\r\nM03 S00\r\nM05\r\nG1 X0 Y0\r\n"));
}

// QTEST_MAIN creates the application object and runs each private slot between init and cleanup.
QTEST_MAIN(Main1aTest)
#include "main1a_test.moc"
