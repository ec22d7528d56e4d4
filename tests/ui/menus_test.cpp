// The menu bar of the real window: the specified client area under it, the
// picture steps, the engraving preview and the settings kept between runs.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTest>
#include <QTransform>
#include <memory>

#include "engraving_window.h"
#include "gcode_dialect.h"
#include "dialogs.h"
#include "form_fixture.h"
#include "main1a.h"
#include "material_test.h"
#include "working_area_window.h"
#include "picture_control.h"
#include "scripted_dialogs.h"
#include "slider.h"

using namespace velmora;

namespace {

// A picture whose four pixels are red, green, blue and white (W x 1).
QImage Colours() {
  // The four pixels differ in each channel, so with the default blue-byte tone they read 0, 0,
  // 255, 255, and several tests below trace those values through each picture step.
  QImage image(4, 1, QImage::Format_RGB32);
  const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
  for (int x = 0; x < 4; ++x) image.setPixel(x, 0, colours[x]);
  return image;
}

}  // namespace

// Each private slot is one Qt Test case; form_ and dialogs_ come from FormFixture, and the helpers
// here add a per-test temporary directory and a window that keeps its settings in an INI file
// inside it.
class MenusTest : public QObject, public FormFixture {
  Q_OBJECT

 private slots:
  // Qt Test runs init before every test slot and cleanup after it, so each test starts with a
  // fresh directory and a fresh window.
  void init();
  void cleanup();

  void clientAreaKeepsEveryControlUnderTheMenuBar();
  void menusAndTheirShortcuts();
  void pictureStepsFromTheMenus();
  void sizeInMillimetres();
  void engravingPreviewAndItsWarning();
  void ditherPowerWarnedOnce();
  void adjustToneFromThePictureMenu();
  void settingsSurviveARestart();
  void outputMenuChoosesTheDialect();
  void outputChoiceSurvivesARestart();
  void materialTestFromTheOutputMenu();
  void workingAreaFollowsTheJob();

 private:
  // Needs dir_, which init creates; the file lands in this test's temporary directory and goes
  // away with it.
  QString Path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }
  // QImage picks the file format from the suffix, so names need a suffix it can write, such as
  // .png; qFatal stops the whole run rather than only this test.
  QString Write(const char* name, const QImage& image) {
    const QString path = Path(name);
    if (!image.save(path)) qFatal("cannot write %s", name);
    return path;
  }
  // The scripted answer has to be queued before the trigger, because the action asks the dialog
  // while it runs.
  void Open(const QString& path) {
    dialogs_->openAnswers.push_back({path, 1});
    form_->OpenPictureAction->trigger();
  }
  // A window remembering its settings in the test's own file.
  void NewRememberingForm() {
    // The old window goes first because it was handed the dialogs and the settings; the new ones
    // are then made before the window that receives them.
    form_.reset();
    // Reopening the same INI path imitates a restart: whatever the last instance synced is read
    // back by the next window.
    settings_ = std::make_unique<QSettings>(Path("velmora.ini"), QSettings::IniFormat);
    dialogs_ = std::make_unique<ScriptedDialogs>();
    form_ = std::make_unique<TForm1>(*dialogs_, settings_.get());
    form_->show();
    // On failure QVERIFY returns only from this helper; the calling test goes on but is already
    // marked failed.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<QSettings> settings_;
};

void MenusTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  NewForm();
}

// The window goes before the settings and the directory it may still use, the reverse of the order
// they were made in.
void MenusTest::cleanup() {
  DropForm();
  settings_.reset();
  dir_.reset();
}

// Every control of the window keeps its designed place in the client area,
// which starts right under the menu bar; the window grew by the bar's height.
void MenusTest::clientAreaKeepsEveryControlUnderTheMenuBar() {
  QMenuBar* bar = form_->menuBar();
  QVERIFY(bar->isVisible());
  QVERIFY(bar->height() > 0);
  QCOMPARE(bar->geometry().top(), 0);
  auto* client = Control<QWidget>("ClientArea");
  // The client area's origin in window coordinates is the bar's height, so no part of it lies
  // under the bar.
  QCOMPARE(client->mapTo(form_.get(), QPoint(0, 0)), QPoint(0, bar->height()));
  QCOMPARE(client->width(), 822);
  // The framed window is the designed 550 pixels plus the bar's height, so the client area keeps
  // its designed height instead of giving room to the bar.
  QCOMPARE(form_->frameGeometry().height(), 550 + bar->height());
  // The status bar's bottom row is the window's last row.
  QCOMPARE(form_->StatusBar1->geometry().bottom(), form_->height() - 1);

  struct Row {
    const char* name;
    // A width above 0 fixes the exact size; 0 fixes only the height and asks for at least 97
    // pixels of width; -1 asks for the control's size hint.
    int left, top, width, height;  // in the client area; width -1: sized to its text
  };
  const Row rows[] = {
      {"GroupBox1", 8, 8, 329, 466},     {"Button3", 24, 31, 145, 38},      {"Button1", 175, 31, 149, 38},
      {"Image1", 24, 75, 300, 275},      {"Label9", 24, 356, -1, -1},       {"Image3", 24, 375, 300, 61},
      {"Label10", 24, 448, -1, -1},      {"GroupBox2", 345, 8, 209, 466},   {"Panel1", 358, 31, 180, 180},
      {"Panel2", 358, 31, 89, 41},       {"Image2", 358, 31, 105, 105},     {"Label5", 361, 230, -1, -1},
      {"ScrollBar2", 417, 232, 121, 17}, {"Label6", 361, 260, -1, -1},      {"ScrollBar3", 417, 264, 121, 17},
      {"Label2", 360, 290, -1, -1},      {"ScrollBar1", 417, 296, 121, 17}, {"Label4", 360, 309, -1, -1},
      {"Label1", 360, 342, -1, -1},      {"Label3", 360, 357, -1, -1},      {"CheckBox1", 361, 376, 0, 17},
      {"CheckBox2", 361, 399, 0, 17},    {"ComboBox1", 377, 440, 145, 21},  {"GroupBox3", 560, 8, 225, 466},
      {"Label7", 579, 46, -1, -1},       {"ScrollBar4", 576, 65, 185, 17},  {"Label8", 579, 107, -1, -1},
      {"ScrollBar5", 576, 126, 193, 17}, {"Button2", 574, 159, 195, 37},    {"Button4", 574, 202, 195, 41},
      {"Label11", 576, 287, -1, -1},     {"Edit1", 696, 284, 73, 21},       {"Label12", 576, 314, -1, -1},
      {"Edit2", 696, 311, 73, 21},       {"Image4", 576, 399, 193, 37},
  };
  // Valid in window coordinates only because the bar's top was checked to be 0; each control's
  // window rectangle is tested against it.
  const QRect barArea(QPoint(0, 0), bar->size());
  for (const Row& row : rows) {
    const QWidget* w = Control<QWidget>(row.name);
    // Passed as the QVERIFY2 message so a failure names the control.
    const QByteArray where = row.name;
    QVERIFY2(w->isVisible(), where);
    // Positions are compared in the client area's coordinates, which the table uses, not the
    // window's.
    QVERIFY2(w->mapTo(client, QPoint(0, 0)) == QPoint(row.left, row.top), where);
    if (row.width > 0) QVERIFY2(w->size() == QSize(row.width, row.height), where);
    if (row.width == 0) QVERIFY2(w->width() >= 97 && w->height() == row.height, where);
    if (row.width < 0) QVERIFY2(w->size() == w->sizeHint(), where);
    const QRect inWindow(w->mapTo(form_.get(), QPoint(0, 0)), w->size());
    // Each control, mapped into the window, must stay clear of the bar and end above the status
    // bar's top row.
    QVERIFY2(!inWindow.intersects(barArea), where);
    QVERIFY2(inWindow.bottom() < form_->StatusBar1->y(), where);
  }
}

void MenusTest::menusAndTheirShortcuts() {
  QStringList titles;
  for (QAction* action : form_->menuBar()->actions()) titles << action->text();
  // The menus appear in this order, each with its & mnemonic.
  QCOMPARE(titles, QStringList({"&File", "&Picture", "&Output", "&View", "&Machine", "&Help"}));
  // QKeySequence::Open and Save are the platform's standard keys, so these expectations follow the
  // platform while Quit is fixed to Ctrl+Q.
  QCOMPARE(form_->OpenPictureAction->shortcut(), QKeySequence(QKeySequence::Open));
  QCOMPARE(form_->SaveGcodeAction->shortcut(), QKeySequence(QKeySequence::Save));
  QCOMPARE(form_->QuitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  // The defaults: the blue byte, no dithering, no negative; nothing to turn yet.
  QVERIFY(form_->ToneActions[0]->isChecked());
  QVERIFY(form_->DitherActions[0]->isChecked());
  QVERIFY(!form_->NegativeAction->isChecked());
  // With no picture loaded, sizing, turning and mirroring are disabled.
  for (QAction* action : {form_->SizeAction, form_->RotateRightAction, form_->MirrorLeftRightAction})
    QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));

  // Ctrl+O is "Load image...": the same dialog with the same start.
  form_->activateWindow();
  // The shortcut only fires in the active window, so the test waits for activation before sending
  // the key.
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);
  QCOMPARE(dialogs_->openStarts.size(), std::size_t{1});
  // No picture has been chosen yet, so the open dialog starts with an empty file name.
  QCOMPARE(dialogs_->openStarts[0].fileName, QString());

  // "Save G-code..." is "Save...".
  dialogs_->saveAnswers.push_back(Path("out.nc"));
  form_->SaveGcodeAction->trigger();
  QFile saved(Path("out.nc"));
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll(), QByteArray("Memo1\r\n"));

  // About names the version and what the program is for.
  form_->AboutAction->trigger();
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});
  QCOMPARE(dialogs_->messages[0].caption, QStringLiteral("About Velmora"));
  // VELMORA_VERSION is joined as an adjacent string literal, so it must expand to one for this to
  // compile.
  QVERIFY(dialogs_->messages[0].text.startsWith(QStringLiteral("Velmora " VELMORA_VERSION "\n\n")));
  QVERIFY(dialogs_->messages[0].text.contains(QStringLiteral("60 x 60 mm working area")));
  form_->GuideAction->trigger();
  QVERIFY(form_->findChild<QWidget*>(QStringLiteral("GuideWindow"))->isVisible());
  // The guide's numbers: the working area and the largest picture side.
  const QString guide =
      form_->findChild<QWidget*>(QStringLiteral("GuideWindow"))->findChild<QTextBrowser*>()->toPlainText();
  QVERIFY2(guide.contains(QStringLiteral("placed over the 60 mm of the working area.")), qPrintable(guide));
  QVERIFY2(guide.contains(QStringLiteral("(each side at most 4000 pixels)")), qPrintable(guide));

  // Hovering a menu command leaves the status text alone.
  form_->StatusBar1->showMessage(QStringLiteral("Graph built"));
  // An empty status tip must leave the current message in place.
  QStatusTipEvent tip{QString()};
  QApplication::sendEvent(form_.get(), &tip);
  QCOMPARE(Status(), QStringLiteral("Graph built"));

  form_->QuitAction->trigger();
  // Quit hides the window.
  QVERIFY(!form_->isVisible());
}

void MenusTest::pictureStepsFromTheMenus() {
  Open(Write("colours.png", Colours()));
  // Label1 reports the picture's size in pixels after every step.
  QCOMPARE(Label("Label1"), QStringLiteral("4 x 1 pixels"));
  QVERIFY(form_->RotateRightAction->isEnabled());
  // Takes one byte out of every three from MyBytes, starting at 0; for this 4 x 1 picture the four
  // values follow the pixels in order.
  const auto tones = [this] {
    std::vector<int> t;
    for (std::size_t i = 0; i < State().MyBytes.size(); i += 3) t.push_back(State().MyBytes[i]);
    return t;
  };
  // Default blue byte: red 0, green 0, blue 255, white 255.
  QCOMPARE(tones(), (std::vector<int>{0, 0, 255, 255}));

  struct Step {
    QAction* action;
    const char* size;  // Label1 afterwards
    std::vector<int> tones;
  };
  // Each step works on the result of the one before, so the tones chain: luminance gives 54, 182,
  // 18, 255 (255 times 0.2126, 0.7152 and 0.0722, rounded down); the mirror reverses them; the
  // right turn makes a 1 x 4 column in the same order; the top-bottom mirror reverses again; the
  // left turn restores 4 x 1; the negative gives 255 - 54 = 201, then 73, 237, 0; the half turn
  // reverses.
  const Step steps[] = {
      {form_->ToneActions[1], "4 x 1 pixels", {54, 182, 18, 255}},
      {form_->MirrorLeftRightAction, "4 x 1 pixels", {255, 18, 182, 54}},
      {form_->RotateRightAction, "1 x 4 pixels", {255, 18, 182, 54}},
      // Mirrored left-right before the turn: now top-bottom.
      {form_->MirrorTopBottomAction, "1 x 4 pixels", {54, 182, 18, 255}},
      {form_->RotateLeftAction, "4 x 1 pixels", {54, 182, 18, 255}},
      {form_->NegativeAction, "4 x 1 pixels", {201, 73, 237, 0}},
      {form_->Rotate180Action, "4 x 1 pixels", {0, 237, 73, 201}},
      {form_->ToneActions[2], "4 x 1 pixels", {0, 255, 255, 0}},  // the red bytes of the negatives
  };
  // Every step rebuilds the graph, so the status must read "Graph built" after each one.
  for (const Step& step : steps) {
    step.action->trigger();
    const QByteArray where = step.action->objectName().toUtf8();
    QVERIFY2(Label("Label1") == QString::fromLatin1(step.size), where);
    QVERIFY2(tones() == step.tones, where);
    QVERIFY2(Status() == QStringLiteral("Graph built"), where);
  }
  // For the last step, the negatives of red, green, blue and white are cyan, magenta, yellow and
  // black, whose red bytes 0, 255, 255, 0 read the same after the half turn; the choices stay
  // checked.
  QVERIFY(form_->ToneActions[2]->isChecked());
  QVERIFY(form_->NegativeAction->isChecked());

  // Dithering comes with "Create Gcode"; the buffer keeps its tones for the graph.
  form_->DitherActions[1]->trigger();
  // Dithering leaves the tone buffer untouched, since it runs with "Create Gcode".
  QCOMPARE(tones(), (std::vector<int>{0, 255, 255, 0}));
  QVERIFY(dialogs_->errors.empty());

  // A new picture starts unturned and unmirrored; the choices stay.
  Open(Write("colours2.png", Colours()));
  // The negatives' red bytes read 0, 255, 255, 0 whether turned or not, so the tones alone cannot
  // show the turn was dropped; the step checks that follow do.
  QCOMPARE(tones(), (std::vector<int>{0, 255, 255, 0}));  // negative, red byte, unturned
  QCOMPARE(form_->Steps().quarterTurns, 0);
  QVERIFY(!form_->Steps().mirrorLeftRight && !form_->Steps().mirrorTopBottom);
}

void MenusTest::sizeInMillimetres() {
  QImage wide(200, 100, QImage::Format_RGB32);
  wide.fill(qRgb(0, 0, 100));
  Open(Write("wide.png", wide));
  QCOMPARE(Bar("ScrollBar1")->Position(), 3);

  // The answer 40 at scale 10 makes the picture 400 pixels wide; the height keeps the 2:1 ratio at
  // 200, and Label3 reports the matching 40 x 20 mm.
  dialogs_->sizeAnswers.push_back({true, QStringLiteral("40"), 10});
  form_->SizeAction->trigger();
  QCOMPARE(dialogs_->sizeStarts.size(), std::size_t{1});
  QCOMPARE(dialogs_->sizeStarts[0].pictureWidth, 200);
  QCOMPARE(dialogs_->sizeStarts[0].scale, 10);
  QCOMPARE(Label("Label1"), QStringLiteral("400 x 200 pixels"));
  // The scale slider follows the answer, and State().scale holds the same value as a float.
  QCOMPARE(Bar("ScrollBar1")->Position(), 10);
  QCOMPARE(State().scale, 10.0f);
  QCOMPARE(Label("Label3"), QStringLiteral("Engraving area ~ 40 x 20 mm"));

  // Too many pixels: an error box, the size stays.
  dialogs_->sizeAnswers.push_back({false, QStringLiteral("300"), 20});
  form_->SizeAction->trigger();
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  QCOMPARE(dialogs_->errors[0].text,
           QStringLiteral("Each side must be 1 to 4000 pixels: this makes 6000 pixels high."));
  QCOMPARE(Label("Label1"), QStringLiteral("400 x 200 pixels"));

  // The picture's own size again; the dialog starts with the last answer.
  dialogs_->sizeAnswers.push_back({false, QString(), 20});
  form_->SizeAction->trigger();
  QCOMPARE(dialogs_->sizeStarts.back().scale, 20);
  QVERIFY(!dialogs_->sizeStarts.back().widthGiven);
  QCOMPARE(Label("Label1"), QStringLiteral("200 x 100 pixels"));
}

void MenusTest::engravingPreviewAndItsWarning() {
  // Before any "Create Gcode" there is nothing to export, and the window says so in a message box,
  // not an error box.
  form_->ExportPreviewAction->trigger();
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});
  QCOMPARE(dialogs_->messages[0].text,
           QStringLiteral("There is no engraving to export yet: \"Create Gcode\" makes it."));

  Open(Write("colours.png", Colours()));
  Bar("ScrollBar1")->SetPosition(2);
  Bar("ScrollBar1")->SetPosition(1);
  Bar("ScrollBar4")->SetPosition(40);
  form_->EngravingPreviewAction->trigger();
  // Engraving is the window's preview window; the action shows it and Button2 fills it.
  EngravingWindow* window = form_->Engraving;
  QVERIFY(window->isVisible());
  Click("Button2");
  const QImage& raster = window->Raster();
  // One raster pixel per picture pixel at this setting.
  QCOMPARE(raster.size(), QSize(4, 1));
  // Blue bytes 0, 0, 255, 255: powers 215, 215, 1, 1 with the lower limit 40, burn dark.
  QCOMPARE(qGray(raster.pixel(0, 0)), 255 - 215);
  QCOMPARE(qGray(raster.pixel(3, 0)), 255 - 1);
  QCOMPARE(window->Warning(), QString());

  // Moving the job 58 mm along X pushes it past the 60 mm edge; the warning gives the job's span.
  Bar("ScrollBar2")->SetPosition(58);
  Click("Button2");
  QCOMPARE(window->Warning(), QStringLiteral("Warning: the job reaches beyond the 60 x 60 mm working area "
                                             "(X 58 to 61 mm, Y 0 to 0 mm)"));
  window->ZoomIn();
  // One zoom step doubles the displayed size: 4 x 1 becomes 8 x 2.
  QCOMPARE(window->View()->size(), QSize(8, 2));

  dialogs_->exportAnswers.push_back(Path("burn.png"));
  form_->ExportPreviewAction->trigger();
  // The exported file, read back as 8-bit gray, must match the raster pixel for pixel.
  QCOMPARE(QImage(Path("burn.png")).convertToFormat(QImage::Format_Grayscale8), raster);
  QVERIFY(dialogs_->errors.empty());

  // A new picture, or the picture's steps run again: the engraving shown was
  // the old one's, so none is shown until "Create Gcode".
  const QString cleared = QStringLiteral("\"Create Gcode\" shows here what the laser will burn.");
  // The picture turned 90 degrees is 1 x 4; opening it clears the raster, the warning and the
  // caption until Button2 runs again.
  Open(Write("tall.png", Colours().transformed(QTransform().rotate(90))));
  QVERIFY(window->Raster().isNull());
  QCOMPARE(window->Warning(), QString());
  QCOMPARE(window->findChild<QLabel*>(QStringLiteral("EngravingInfo"))->text(), cleared);
  form_->ExportPreviewAction->trigger();
  QCOMPARE(dialogs_->messages.back().text,
           QStringLiteral("There is no engraving to export yet: \"Create Gcode\" makes it."));
  Click("Button2");
  // The new raster takes the new picture's 1 x 4 shape.
  QCOMPARE(window->Raster().size(), QSize(1, 4));
  form_->RotateRightAction->trigger();
  // A turn counts as running the steps again, so it also clears the shown engraving; the next run
  // gives 4 x 1.
  QVERIFY(window->Raster().isNull());
  Click("Button2");
  QCOMPARE(window->Raster().size(), QSize(4, 1));
}

// Choices, recent pictures and files are kept; the controls start as specified.
// Dithered light dots that burn in the exact dialect: one box a window, and
// the engraving preview's warning each run; none in the GRBL dialect.
void MenusTest::ditherPowerWarnedOnce() {
  Open(Write("colours.png", Colours()));
  // DitherActions is indexed by the enum's value, cast to size_t for the container index.
  form_->DitherActions[static_cast<std::size_t>(DitherMethod::kFloydSteinberg)]->trigger();
  Click("Button2");
  // At the default white limit dithering raises no message.
  QVERIFY(dialogs_->messages.empty());
  Bar("ScrollBar5")->SetPosition(230);
  const QString warning = QStringLiteral(
      "Warning: dithering: the light dots burn at power 26 of 255 in the exact dialect, since \"Max value for "
      "White\" is 230 (255 gives them the least power; the GRBL dialect leaves them unburned)");
  // With the limit at 230, the first run shows the box and puts the same text into the preview's
  // warning.
  Click("Button2");
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});
  QCOMPARE(dialogs_->messages[0].text, warning);
  QCOMPARE(form_->Engraving->Warning(), warning);
  // A second run repeats the preview's warning but not the box: one box per window.
  Click("Button2");
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});
  QCOMPARE(form_->Engraving->Warning(), warning);
  // In GRBL the light dots stay unburned, so the dithering warning goes away.
  form_->DialectActions[static_cast<std::size_t>(Dialect::kGrbl)]->trigger();
  Click("Button2");
  QVERIFY2(!form_->Engraving->Warning().contains(QStringLiteral("dithering")), qPrintable(form_->Engraving->Warning()));
  QVERIFY(dialogs_->errors.empty());
}

// Picture > Adjust tone...: the dialog starts from the adjustment in force
// and the picture before it; its answer runs the steps again and is
// remembered for the next picture. The dialog's preview follows its boxes.
void MenusTest::adjustToneFromThePictureMenu() {
  Open(Write("colours.png", Colours()));
  // By the ToneDialog check at the end, the second field is the contrast and the third the gamma
  // times 100, so this answer changes only the first field and leaves contrast 0 and gamma 1.
  dialogs_->toneAnswers.push_back({20, 0, 100});
  form_->AdjustToneAction->trigger();
  QCOMPARE(dialogs_->toneStarts.size(), std::size_t{1});
  // A fresh window starts from the default adjustment.
  QVERIFY(dialogs_->toneStarts[0].adjustment == ToneAdjustment{});
  QCOMPARE(dialogs_->toneStarts[0].picture.size(), QSize(4, 1));
  // The dialog gets the picture before any adjustment: pixel 2 is still pure blue.
  QCOMPARE(qBlue(dialogs_->toneStarts[0].picture.pixel(2, 0)), 255);
  // Every byte brightened by 51: red becomes red 255, green and blue 51.
  QCOMPARE(form_->Image1->Picture().Pixel(0, 0), TColor(0x3333FF));
  QCOMPARE(Label("Label1"), QStringLiteral("4 x 1 pixels"));

  // A cancel changes nothing; the next start is the adjustment in force.
  form_->AdjustToneAction->trigger();
  QVERIFY((dialogs_->toneStarts[1].adjustment == ToneAdjustment{20, 0, 100}));
  // Even with an adjustment in force, the start picture is the unadjusted one.
  QCOMPARE(qBlue(dialogs_->toneStarts[1].picture.pixel(2, 0)), 255);
  Open(Write("colours2.png", Colours()));
  // The adjustment carries over to the next opened picture.
  QVERIFY((form_->Steps().adjustment == ToneAdjustment{20, 0, 100}));

  QImage gray(8, 8, QImage::Format_RGB32);
  gray.fill(qRgb(100, 100, 100));
  // Built directly with the default adjustment and an even gray picture, so every preview pixel is
  // the table's value at input 100.
  ToneDialog shown({{}, gray});
  shown.findChild<QDoubleSpinBox*>(QStringLiteral("Gamma"))->setValue(2.2);
  shown.findChild<QSpinBox*>(QStringLiteral("Contrast"))->setValue(-50);
  // Gamma 2.2 is held as 220; the untouched first field stays 0.
  QVERIFY((shown.Adjustment() == ToneAdjustment{0, -50, 220}));
  const QImage preview = shown.findChild<QLabel*>(QStringLiteral("TonePreview"))->pixmap().toImage();
  // The preview applies the same table as ToneAdjustmentTable, read at the gray input 100 and
  // compared on the blue channel.
  QCOMPARE(qBlue(preview.pixel(4, 4)), static_cast<int>(ToneAdjustmentTable({0, -50, 220})[100]));
}

void MenusTest::settingsSurviveARestart() {
  NewRememberingForm();
  // Opens kMaxRecent + 2 pictures, p0 onwards, each one becoming the newest.
  for (int i = 0; i < TForm1::kMaxRecent + 2; ++i)
    Open(Write(QStringLiteral("p%1.png").arg(i).toLatin1().constData(), Colours()));
  form_->ToneActions[1]->trigger();
  form_->DitherActions[5]->trigger();
  form_->NegativeAction->trigger();
  dialogs_->sizeAnswers.push_back({false, QStringLiteral("3"), 12});
  form_->SizeAction->trigger();
  dialogs_->saveAnswers.push_back(Path("job.nc"));
  Click("Button4");
  Bar("ScrollBar4")->SetPosition(30);
  Control<QCheckBox>("CheckBox1")->setChecked(true);
  const QStringList recent = RecentPictures();
  // The list is capped: p11, the last of kMaxRecent + 2, is newest, so kMaxRecent is 10 and the
  // two oldest, p0 and p1, have dropped out.
  QCOMPARE(recent.size(), TForm1::kMaxRecent);
  QCOMPARE(recent.front(), Path("p11.png"));
  QCOMPARE(recent.back(), Path("p2.png"));
  // Writes the INI file before the next window reads it.
  settings_->sync();

  NewRememberingForm();
  QCOMPARE(RecentPictures(), recent);
  QVERIFY(form_->ToneActions[1]->isChecked());
  QVERIFY(form_->DitherActions[5]->isChecked());
  QVERIFY(form_->NegativeAction->isChecked());
  // The power slider and CheckBox1 are not kept; they come back at their starting values.
  QCOMPARE(Bar("ScrollBar4")->Position(), 0);
  QVERIFY(!Control<QCheckBox>("CheckBox1")->isChecked());
  // ScrollBar1 shows 1 after the restart, although the size answer's scale 12 is kept for the
  // dialog below.
  QCOMPARE(Bar("ScrollBar1")->Position(), 1);
  // With no open answer queued the dialog is cancelled; it started at the last picture chosen.
  Click("Button3");  // cancelled: it starts with the picture chosen last
  QCOMPARE(dialogs_->openStarts.back().fileName, Path("p11.png"));
  Click("Button4");
  // The save dialog starts at the last G-code file, kept across the restart.
  QCOMPARE(dialogs_->saveStarts.back(), Path("job.nc"));

  // "Open Recent" loads with the remembered choices.
  emit form_->RecentMenu->aboutToShow();
  // The second entry is p10; loading it moves it to the front.
  form_->findChild<QAction*>(QStringLiteral("actionRecent2"))->trigger();
  QCOMPARE(Status(), QStringLiteral("Graph built"));
  QCOMPARE(RecentPictures().front(), Path("p10.png"));
  QCOMPARE(form_->Steps().tone, ToneSource::kLuminance);
  // The kept luminance and negative: red's 54 becomes 255 - 54 = 201 in the first byte.
  QCOMPARE(State().MyBytes[0], std::uint8_t{255 - 54});
  dialogs_->sizeAnswers.push_back({true, QStringLiteral("8"), 1});
  form_->SizeAction->trigger();
  // The dialog starts at the kept scale 12 and with widthGiven false, since the last answer before
  // the restart was not a width.
  QCOMPARE(dialogs_->sizeStarts.back().scale, 12);
  QVERIFY(!dialogs_->sizeStarts.back().widthGiven);
  QVERIFY(dialogs_->errors.empty());
}

// "Original engraver" writes today's program; "GRBL laser" the GRBL dialect
// with the settings of its dialog.
void MenusTest::outputMenuChoosesTheDialect() {
  QStringList texts;
  for (QAction* action : form_->OutputMenu->actions()) texts << action->text();
  // The empty texts are the menu's separators.
  QCOMPARE(texts, (QStringList{QStringLiteral("&Original engraver"), QStringLiteral("&GRBL laser"), QString(),
                               QStringLiteral("GRBL &settings..."), QString(), QStringLiteral("&Material test...")}));
  QVERIFY(form_->DialectActions[0]->isChecked());
  QVERIFY(!form_->DialectActions[1]->isChecked());
  // A default-built dialect is what a new window uses: the exact dialect with default GRBL
  // settings.
  QVERIFY(form_->OutputDialect() == GcodeDialect{});

  Open(Write("colours.png", Colours()));
  Click("Button2");
  const std::string exact = form_->Memo1->Text();
  // The exact dialect ends its lines with CRLF.
  QVERIFY(exact.find("\r\n") != std::string::npos);

  form_->GrblSettingsAction->trigger();  // cancelled: nothing changes
  // No answer queued, so the dialog is cancelled; it started from the default settings.
  QVERIFY(dialogs_->outputStarts.back() == GrblSettings{});
  // Designated initializers set only these fields; the rest keep their defaults.
  const GrblSettings grbl{.sMax = 255, .feed = 1500.5, .oneWay = true};
  dialogs_->outputAnswers.push_back(grbl);
  form_->GrblSettingsAction->trigger();
  // The settings are stored, but the exact dialect stays selected, so the program does not change.
  QVERIFY(form_->OutputDialect() == (GcodeDialect{Dialect::kExact, grbl}));  // the settings wait for GRBL laser
  Click("Button2");
  QCOMPARE(form_->Memo1->Text(), exact);

  form_->DialectActions[1]->trigger();
  QVERIFY(form_->DialectActions[1]->isChecked());
  QVERIFY(form_->OutputDialect() == (GcodeDialect{Dialect::kGrbl, grbl}));
  Click("Button2");
  const std::string program = form_->Memo1->Text();
  // The GRBL program has the feed on its own line and uses LF line ends only.
  QVERIFY2(program.find("\nF1500.5\n") != std::string::npos, program.c_str());
  QVERIFY(program.find('\r') == std::string::npos);
  QVERIFY2(Status().startsWith(QStringLiteral("Done Writing; S ")), qPrintable(Status()));
  form_->GrblSettingsAction->trigger();
  // The settings dialog starts from the settings in force.
  QVERIFY(dialogs_->outputStarts.back() == grbl);

  form_->DialectActions[0]->trigger();
  Click("Button2");
  // Back in the exact dialect, the output is byte for byte the first program.
  QCOMPARE(form_->Memo1->Text(), exact);
  QVERIFY(dialogs_->errors.empty());
}

// The dialect and the GRBL settings are kept; kept values that make no sense
// give the defaults.
void MenusTest::outputChoiceSurvivesARestart() {
  NewRememberingForm();
  // Set through the dialog, then kept by choosing GRBL and syncing, so the next window must read
  // every field back unchanged.
  const GrblSettings grbl{.sMax = 1,
                          .blankPower = 255,
                          .feed = 2.5,
                          .overscan = 0.1,
                          .constantPower = true,
                          .yDown = true,
                          .passes = 7,
                          .airAssist = true,
                          .maxRate = {1234.56789, 1000000},
                          .acceleration = {1, 99999.5}};
  dialogs_->outputAnswers.push_back(grbl);
  form_->GrblSettingsAction->trigger();
  form_->DialectActions[1]->trigger();
  settings_->sync();

  NewRememberingForm();
  QVERIFY(form_->DialectActions[1]->isChecked());
  QVERIFY(form_->OutputDialect() == (GcodeDialect{Dialect::kGrbl, grbl}));

  // Unreadable values are written over the kept ones: an unknown dialect name and three GRBL
  // numbers.
  settings_->setValue(QStringLiteral("output/dialect"), QStringLiteral("laser"));
  settings_->setValue(QStringLiteral("output/grbl/sMax"), QStringLiteral("0"));
  settings_->setValue(QStringLiteral("output/grbl/feed"), QStringLiteral("1e3"));
  settings_->setValue(QStringLiteral("output/grbl/overscan"), QStringLiteral("100.5"));
  settings_->sync();
  NewRememberingForm();
  // An unknown dialect falls back to the exact one.
  QVERIFY(form_->DialectActions[0]->isChecked());
  // Only the three rejected fields take their defaults; every other field keeps the value read
  // back.
  GrblSettings expected = grbl;
  expected.sMax = GrblSettings{}.sMax;
  expected.feed = GrblSettings{}.feed;
  expected.overscan = GrblSettings{}.overscan;
  QVERIFY(form_->OutputDialect() == (GcodeDialect{Dialect::kExact, expected}));
}

// Output > Material test...: the grid's choices (S max from the GRBL
// settings), then the file; the program of the grid with the GRBL settings'
// air assist and speeds, and what it burns in the status bar. A choice that
// is not good ends it before the file is asked for. The choices and the file
// are kept, S max aside.
void MenusTest::materialTestFromTheOutputMenu() {
  NewRememberingForm();
  const QString program = Path("test.gcode");
  // Removed first so that the file read later can only come from this run.
  QFile::remove(program);
  // Sets S max 255, which the material test dialog starts from.
  const GrblSettings grbl{.sMax = 255, .feed = 1500.5, .airAssist = true, .maxRate = {8000, 5000}};
  dialogs_->outputAnswers.push_back(grbl);
  form_->GrblSettingsAction->trigger();
  // Saved to show that a rejected choice leaves the status bar alone.
  const QString status = Status();

  form_->MaterialTestAction->trigger();  // cancelled
  // The cancelled dialog's starting choices; the last one is S max, taken from the GRBL settings'
  // 255.
  const MaterialTestChoices defaults{QStringLiteral("10:100:10"), QStringLiteral("500:3000:500"),
                                     QStringLiteral("5"),         QStringLiteral("1"),
                                     QStringLiteral("0.1"),       QStringLiteral("255")};
  QCOMPARE(dialogs_->materialTestStarts.size(), std::size_t{1});
  QVERIFY(dialogs_->materialTestStarts.back() == defaults);
  QVERIFY(dialogs_->saveStarts.empty());

  MaterialTestChoices bad = defaults;
  // "2" is outside the 0.01 to 1 mm range the error states.
  bad.interval = QStringLiteral("2");
  dialogs_->materialTestAnswers.push_back(bad);
  form_->MaterialTestAction->trigger();
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  QCOMPARE(dialogs_->errors[0].text, QStringLiteral("Interval must be a number of mm from 0.01 to 1, got \"2\""));
  // The choices are checked before the file is asked for, so no save dialog opened.
  QVERIFY(dialogs_->saveStarts.empty());
  QCOMPARE(Status(), status);

  // S max 300 here overrides the GRBL settings for this grid only.
  const MaterialTestChoices chosen{QStringLiteral("20:60:20"), QStringLiteral("800:2400:800"), QStringLiteral("7.5"),
                                   QStringLiteral("0"),        QStringLiteral("0.25"),         QStringLiteral("300")};
  dialogs_->materialTestAnswers.push_back(chosen);
  dialogs_->saveAnswers.push_back(program);
  form_->MaterialTestAction->trigger();
  QCOMPARE(dialogs_->errors.size(), std::size_t{1});
  // Exactly one save dialog, started with no file name because none was kept yet.
  QCOMPARE(dialogs_->saveStarts, std::vector<QString>{QString()});
  // The expected program is rebuilt from the parsed choices, read as start, end and step:
  // "20:60:20" gives 20, 40, 60 and "800:2400:800" gives 800, 1600, 2400.
  MaterialTestGrid grid;
  grid.powers = {20, 40, 60};
  grid.speeds = {800, 1600, 2400};
  grid.cell = 7.5;
  grid.gap = 0;
  grid.interval = 0.25;
  // The machine the file must match: air assist and speeds from the GRBL settings, S max from the
  // grid's choice, every other field at its default.
  GrblSettings machine;
  machine.sMax = 300;
  machine.airAssist = true;
  machine.maxRate = {8000, 5000};
  const MaterialTestProgram expected = MaterialTest(grid, machine);
  QFile file(program);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll().toStdString(), expected.document.Text());
  QCOMPARE(Status(), QString::fromStdString(MaterialTestReport(grid, expected)));
  QVERIFY(Status().startsWith(QStringLiteral("Material test: 3 x 3 squares; burns X 0 to ")));
  // The material test leaves the window's dialect and its S max of 255 as they were.
  QVERIFY(form_->OutputDialect() == (GcodeDialect{Dialect::kExact, grbl}));  // the window's own program untouched

  settings_->sync();
  NewRememberingForm();
  form_->MaterialTestAction->trigger();
  MaterialTestChoices kept = chosen;
  // After the restart the choices come back, except S max, which is taken again from the GRBL
  // settings.
  kept.sMax = QStringLiteral("255");
  QVERIFY(dialogs_->materialTestStarts.back() == kept);
}

// "View > Working area..." draws a GRBL job on the machine's travel and
// follows the scale, the placement, the travel and the decimal place.
void MenusTest::workingAreaFollowsTheJob() {
  // The working area window exists, hidden, from the start and is found by object name.
  auto* area = form_->findChild<WorkingAreaWindow*>(QStringLiteral("WorkingAreaWindow"));
  QVERIFY(area);
  QVERIFY(!area->isVisible());
  form_->WorkingAreaAction->trigger();
  QVERIFY(area->isVisible());
  // In the exact dialect the caption only says what the drawing is for.
  QVERIFY2(Label("WorkingAreaCaption").startsWith(QStringLiteral("The working area is drawn for a GRBL machine")),
           qPrintable(Label("WorkingAreaCaption")));

  form_->DialectActions[1]->trigger();
  Open(Write("colours.png", Colours()));
  Bar("ScrollBar1")->SetPosition(2);
  Bar("ScrollBar2")->SetPosition(5);
  // The 4 x 1 picture at ScrollBar1 position 2 spans 2 x 0.5 mm, shifted 5 mm along X by
  // ScrollBar2.
  QCOMPARE(Label("WorkingAreaCaption"),
           QStringLiteral("Travel 400 x 400 mm; burn X 5 to 7, Y 0 to 0.5 mm: inside the travel"));

  // An X travel of 6 is less than the burn's end at 7, so the job reaches beyond the travel.
  form_->SetMachineTravel(6, 30);
  QVERIFY(form_->OutputDialect().grbl.travel == (AxisPair{6, 30}));
  QCOMPARE(Label("WorkingAreaCaption"),
           QStringLiteral("Travel 6 x 30 mm; burn X 5 to 7, Y 0 to 0.5 mm: beyond the travel"));
  // Out-of-range travel is clamped to kGrblTravel's limits rather than refused.
  form_->SetMachineTravel(0, 1e9);  // clamped
  QVERIFY(form_->OutputDialect().grbl.travel == (AxisPair{kGrblTravel.minimum, kGrblTravel.maximum}));

  // Starts from the settings in force, so only the fields set below differ.
  GrblSettings placed = form_->OutputDialect().grbl;
  placed.travel = {400, 400};
  placed.decimalPlace = true;
  placed.place = {12.5, 7.25};
  dialogs_->outputAnswers.push_back(placed);
  form_->GrblSettingsAction->trigger();
  // With decimalPlace on, the burn moves to the place 12.5, 7.25 and keeps its 2 x 0.5 mm size.
  QCOMPARE(Label("WorkingAreaCaption"),
           QStringLiteral("Travel 400 x 400 mm; burn X 12.5 to 14.5, Y 7.25 to 7.75 mm: inside the travel"));
  Click("Button2");
  const std::string program = form_->Memo1->Text();
  QVERIFY2(program.find("(placed at X12.5 Y7.25, ") != std::string::npos, program.c_str());
  // The placement moves the program, not the sliders: X Pos still reads 5.
  QCOMPARE(Label("Label5"), QStringLiteral("X Pos: 5 mm"));  // the sliders stay as they are

  form_->DialectActions[0]->trigger();
  // Leaving GRBL returns the caption to its plain text.
  QVERIFY(Label("WorkingAreaCaption").startsWith(QStringLiteral("The working area is drawn for a GRBL machine")));
}

// QTEST_MAIN builds the application and runs the private slots in declaration order; the moc
// include is needed because a Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(MenusTest)
#include "menus_test.moc"
