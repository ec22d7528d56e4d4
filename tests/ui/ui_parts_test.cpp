// The window's building blocks on their own: the error report, the real Qt
// dialogs and message boxes, the picture-type list, and the separator taken
// from a locale.
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <new>
#include <span>

#include "dialogs.h"
#include "error_report.h"
#include "material_test_dialog.h"
#include "output_settings_dialog.h"
#include "number_settings.h"
#include "numeric.h"
#include "picture_types.h"
#include "scripted_dialogs.h"
#include "working_area_window.h"

using namespace velmora;

namespace {

// Runs `inspect` on the next modal widget once it is shown, while the code
// under test waits in its exec().
void WhenModal(std::function<void(QWidget*)> inspect) {
  // A timer with no parent, so it outlives this call while the code under test waits in exec(). It
  // polls every 10 ms and is deleted with deleteLater once a shown modal is found.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
    // A modal widget that is not yet shown is skipped, so `inspect` only sees it once it is on
    // screen.
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // Stopped before `inspect` runs, so each WhenModal inspects one modal, even when `inspect`
    // arms another WhenModal or closes this one.
    timer->stop();
    timer->deleteLater();
    inspect(modal);
  });
  timer->start();
}

// The caption below the working area's drawing.
QString CaptionOf(const WorkingAreaWindow& window) {
  // The label is looked up by its object name among the window's children.
  return window.findChild<QLabel*>(QStringLiteral("WorkingAreaCaption"))->text();
}

// The line edit `name` of a dialog.
QLineEdit* FieldOf(const QWidget& dialog, const char* name) {
  auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
  // A missing field ends the test program at once and names it.
  if (!edit) qFatal("no field %s", name);
  return edit;
}

// A text typed into a dialog's field, and the problem the dialog names for it.
struct ProblemRow {
  const char* field;
  const char* text;
  const char* problem;
};

// Types each row's text into its field of `dialog` (a settings dialog with
// Problem(), its label "problem" and an OK button): the dialog names the
// problem, holds OK back and `refused` (when given) holds; with the field's
// text put back, OK is on again. The caller returns when it fails.
template <class Dialog>
void ExpectProblems(const Dialog& dialog, std::span<const ProblemRow> rows, const std::function<bool()>& refused = {}) {
  // `template` is needed because findChild is called on a dependent type. The OK button and the
  // label named problem are looked up once, for all rows.
  const QPushButton* ok = dialog.template findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  const auto* problem = dialog.template findChild<QLabel*>(QStringLiteral("problem"));
  for (const ProblemRow& row : rows) {
    QLineEdit* field = FieldOf(dialog, row.field);
    // The field's text is kept and put back, so each row starts from the dialog's start state.
    // That state must be all good for OK to come back on.
    const QString before = field->text();
    field->setText(QString::fromUtf8(row.text));
    QCOMPARE(dialog.Problem(), QString::fromUtf8(row.problem));
    QCOMPARE(problem->text(), QString::fromUtf8(row.problem));
    QVERIFY2(!ok->isEnabled(), row.text);
    // `refused` is only checked when given, since an empty std::function tests false.
    QVERIFY2(!refused || refused(), row.text);
    field->setText(before);
    // With the text back, the problem must clear, so OK follows the fields as they change.
    QVERIFY(ok->isEnabled());
  }
}

}  // namespace

class UiPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void fullStop();
  void errorReportShowsOneBoxPerOutermostHandler();
  void errorBox();
  void plainMessageBox();
  void saveDialogAddsNoExtensionAndAsksNothing();
  void pictureTypeList();
  void pictureTypeListOfOtherRegistries();
  void openDialogOffersTheListAndPreviewsTheFile();
  void separatorFromLocale();
  void workingAreaDrawsTheBurnOnTheTravel();
  void grblSettingsDialog();
  void materialTestDialog();
};

void UiPartsTest::fullStop() {
  struct Row {
    const char* message;
    const char* shown;
  };
  // A full stop is added only after a last character above '.' in code order. "," and "-" endings
  // stay as they are, "/" gets one, a message already ending in "." gets no second, and an empty
  // one stays empty.
  const Row rows[] = {
      {"Floating point division by zero", "Floating point division by zero."},
      {"Invalid floating point operation", "Invalid floating point operation."},
      {"Image too big; please use a smaller image.", "Image too big; please use a smaller image."},
      {"Out of memory", "Out of memory."},
      {"ends with a dash -", "ends with a dash -"},  // '-' is below '.'
      {"ends with a comma,", "ends with a comma,"},
      {"a/", "a/."},  // '/' is above '.'
      {"Datei \xC3\xBC", "Datei \xC3\xBC."},
      {"", ""},
  };
  for (const Row& row : rows)
    QCOMPARE(MessageWithFullStop(QString::fromUtf8(row.message)), QString::fromUtf8(row.shown));
}

void UiPartsTest::errorReportShowsOneBoxPerOutermostHandler() {
  ScriptedDialogs dialogs;
  ErrorReport report(dialogs, nullptr);
  bool outerGoesOn = false;
  // The inner Run throws. A single box for it shows that the error is reported once, by the
  // outermost Run.
  report.Run([&] {
    report.Run([] { throw velmora::Error("Floating point division by zero"); });
    outerGoesOn = true;  // the nested error ends the outer handler too
  });
  QVERIFY(!outerGoesOn);
  QCOMPARE(dialogs.errors.size(), std::size_t{1});
  // The caption is the program's title, and the text gains a full stop.
  QCOMPARE(dialogs.errors[0].caption, QStringLiteral("Velmora Image To Laser Grayscale converter to GCODE"));
  QCOMPARE(dialogs.errors[0].text, QStringLiteral("Floating point division by zero."));

  // std::bad_alloc shows as "Out of memory.", and another std exception shows as its message with
  // a full stop.
  report.Run([] { throw std::bad_alloc(); });
  QCOMPARE(dialogs.errors.back().text, QStringLiteral("Out of memory."));
  report.Run([] { throw std::runtime_error("Stream write error"); });
  QCOMPARE(dialogs.errors.back().text, QStringLiteral("Stream write error."));
  // A body that does not throw shows no box, so the count stays at 3.
  report.Run([] {});
  QCOMPARE(dialogs.errors.size(), std::size_t{3});
}

void UiPartsTest::errorBox() {
  bool seen = false;
  // Armed before the box opens, since ShowError waits until the box is closed. `seen` proves that
  // the inspection ran.
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    seen = true;
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->windowTitle(), QStringLiteral("Velmora Image To Laser Grayscale converter to GCODE"));
    QCOMPARE(box->text(), QStringLiteral("Stream write error."));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Clicking OK ends the box's exec, so Run can return.
    box->button(QMessageBox::Ok)->click();
  });
  QtDialogs dialogs;
  ErrorReport report(dialogs, nullptr);
  report.Run([] { throw velmora::Error("Stream write error"); });
  QVERIFY(seen);
}

void UiPartsTest::plainMessageBox() {
  bool seen = false;
  WhenModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    seen = true;
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->text(), QStringLiteral("Image too big; please use a smaller image."));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    box->button(QMessageBox::Ok)->click();
  });
  // ShowMessage is expected to give a box with no icon, where ShowError gives the critical icon.
  QtDialogs().ShowMessage(nullptr, QStringLiteral("title"),
                          QStringLiteral("Image too big; please use a smaller image."));
  QVERIFY(seen);
}

void UiPartsTest::saveDialogAddsNoExtensionAndAsksNothing() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // An existing file whose name has no extension, which the save dialog must hand back unchanged.
  const QString existing = dir.filePath(QStringLiteral("program"));
  {
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  // Offered the existing name, the user confirms it: no question, no extension.
  int questions = 0;
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    // The dialog offers all files or no filter at all, and no default suffix, so no extension can
    // be added to the name.
    QVERIFY(dialog->nameFilters() == QStringList{QStringLiteral("All Files (*)")} || dialog->nameFilters().isEmpty());
    QCOMPARE(dialog->defaultSuffix(), QString());
    // Armed while the save dialog is open. If accepting raises a box with a Yes button, it is
    // counted and answered yes.
    WhenModal([&](QWidget* second) {  // an overwrite question would be this
      auto* question = qobject_cast<QMessageBox*>(second);
      if (question && question->button(QMessageBox::Yes)) {
        ++questions;
        question->button(QMessageBox::Yes)->click();
      }
    });
    // accept is invoked by name, as the dialog's own save button would, taking the offered name.
    QMetaObject::invokeMethod(dialog, "accept");
  });
  const std::optional<QString> chosen = QtDialogs().SaveFileName(nullptr, existing);
  QVERIFY(chosen);
  QCOMPARE(*chosen, existing);
  QCOMPARE(questions, 0);

  // Reject stands for Cancel and must give no name.
  WhenModal([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
  QVERIFY(!QtDialogs().SaveFileName(nullptr, existing));
}

void UiPartsTest::pictureTypeList() {
  struct Row {
    const char* description;
    const char* patterns;
  };
  // The All entry comes first and joins every pattern with ";", repeats included: *.jpg and *.jpeg
  // appear twice. Then comes one entry per pattern, each with its own description.
  const Row rows[] = {
      {"All (*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.tiff;*.ico;*.emf;*.wmf)",
       "*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.tiff;*.ico;*.emf;*.wmf"},
      {"JPEG Image File (*.jpg)", "*.jpg"},
      {"JPEG Image File (*.jpeg)", "*.jpeg"},
      {"Bitmaps (*.bmp)", "*.bmp"},
      {"JPEG Images (*.jpg)", "*.jpg"},
      {"JPEG Images (*.jpeg)", "*.jpeg"},
      {"GIF Images (*.gif)", "*.gif"},
      {"PNG Images (*.png)", "*.png"},
      {"TIFF Images (*.tif)", "*.tif"},
      {"TIFF Images (*.tiff)", "*.tiff"},
      {"Icons (*.ico)", "*.ico"},
      {"Enhanced Metafiles (*.emf)", "*.emf"},
      {"Metafiles (*.wmf)", "*.wmf"},
  };
  const std::vector<PictureTypeEntry> list = PictureTypeList(DefaultPictureTypes());
  // Exactly 13 entries, in this order.
  QCOMPARE(list.size(), std::size(rows));
  for (std::size_t i = 0; i < list.size(); ++i) {
    QCOMPARE(QString::fromStdString(list[i].description), QString::fromLatin1(rows[i].description));
    QCOMPARE(QString::fromStdString(list[i].patterns), QString::fromLatin1(rows[i].patterns));
  }
}

void UiPartsTest::pictureTypeListOfOtherRegistries() {
  struct Row {
    const char* what;
    std::vector<PictureType> registry;
    std::vector<const char*> descriptions;
    const char* first_patterns;
  };
  // An empty registry, and one holding only the empty-pattern kind, both give no entries. One type
  // gives no All entry. With two types, All lists each pattern, even a repeated one, and the later
  // "Portable" entry is expected before "PNG Images".
  const Row rows[] = {
      {"empty", {}, {}, nullptr},
      {"only the decoded-picture kind", {{"", ""}}, {}, nullptr},
      {"one type: no All entry", {{"png", "PNG Images"}, {"", ""}}, {"PNG Images (*.png)"}, "*.png"},
      {"two types, one repeated",
       {{"png", "PNG Images"}, {"", ""}, {"png", "Portable"}},
       {"All (*.png;*.png)", "Portable (*.png)", "PNG Images (*.png)"},
       "*.png;*.png"},
  };
  for (const Row& row : rows) {
    const std::vector<PictureTypeEntry> list = PictureTypeList(row.registry);
    QVERIFY2(list.size() == row.descriptions.size(), row.what);
    for (std::size_t i = 0; i < list.size(); ++i) QVERIFY2(list[i].description == row.descriptions[i], row.what);
    // first_patterns is null where the list is empty or its first entry is not checked.
    if (row.first_patterns) QVERIFY2(list[0].patterns == row.first_patterns, row.what);
  }
}

void UiPartsTest::openDialogOffersTheListAndPreviewsTheFile() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // A 400 x 100 picture is saved twice, once as PNG and once as BMP. The second file is the one
  // picked later in the All entry.
  QImage picture(400, 100, QImage::Format_RGB32);
  picture.fill(qRgb(0, 0, 255));
  const QString png = dir.filePath(QStringLiteral("wide.png"));
  QVERIFY(picture.save(png));
  const QString gif = dir.filePath(QStringLiteral("other.bmp"));
  QVERIFY(picture.save(gif));

  std::vector<PictureFilter> filters;
  // The filters are built from the same list that pictureTypeList checks, so there are 13 of them.
  for (const PictureTypeEntry& entry : PictureTypeList(DefaultPictureTypes()))
    filters.push_back({QString::fromStdString(entry.description), QString::fromStdString(entry.patterns)});

  bool seen = false;
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    QVERIFY(dialog);
    seen = true;
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Open"));  // the toolkit's own
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    // The toolkit's own dialog, not the platform's, so its type combo and its preview label can be
    // found as children below.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    QCOMPARE(types->count(), 13);
    for (int i = 0; i < 13; ++i) QCOMPARE(types->itemText(i), filters[static_cast<std::size_t>(i)].description);
    // filterIndex counts from 1, so the start {png, 8} selects combo index 7.
    QCOMPARE(types->currentIndex(), 7);  // "PNG Images (*.png)", as it was left
    auto* preview = dialog->findChild<QLabel*>(QStringLiteral("op1Preview"));
    QVERIFY(preview);
    QVERIFY(preview->isVisible());
    QTRY_VERIFY(!preview->pixmap().isNull());
    // The 400 x 100 picture is previewed at 200 x 50, half size and still 4:1. The pixel at its
    // centre is the fill's blue.
    QCOMPARE(preview->pixmap().size(), QSize(200, 50));
    QCOMPARE(preview->pixmap().toImage().pixelColor(100, 25), QColor(0, 0, 255));
    // Another file in the "All" entry, with its preview.
    dialog->selectNameFilter(dialog->nameFilters().at(0));
    dialog->selectFile(gif);
    QTRY_VERIFY(!preview->pixmap().isNull());
    QMetaObject::invokeMethod(dialog, "accept");
  });
  const std::optional<OpenChoice> chosen = QtDialogs().OpenPictureName(nullptr, {png, 8}, filters);
  QVERIFY(seen);
  QVERIFY(chosen);
  QCOMPARE(chosen->fileName, gif);
  // Entry 0 of the combo comes back as filterIndex 1.
  QCOMPARE(chosen->filterIndex, 1);

  WhenModal([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
  // Cancel gives no choice.
  QVERIFY(!QtDialogs().OpenPictureName(nullptr, {png, 1}, filters));
}

void UiPartsTest::separatorFromLocale() {
  // A locale's decimal separator: "." for C, "," for German, and the single character U+066B for
  // Arabic in Egypt.
  QCOMPARE(QString::fromStdString(SeparatorOf(QLocale::c())), QStringLiteral("."));
  QCOMPARE(QString::fromStdString(SeparatorOf(QLocale(QLocale::German, QLocale::Germany))), QStringLiteral(","));
  QCOMPARE(QString::fromStdString(SeparatorOf(QLocale(QLocale::Arabic, QLocale::Egypt))), QString(QChar(0x066B)));

  // The decimal separator is global, so it is saved here and put back, leaving it unchanged for
  // later tests.
  const std::string saved = DecimalSeparator();
  SetDecimalSeparator(",");
  QCOMPARE(QString::fromStdString(DecimalSeparator()), QStringLiteral(","));
  SetDecimalSeparator(saved);
}

// The burn is drawn to scale on the travel: green inside, red beyond it.
void UiPartsTest::workingAreaDrawsTheBurnOnTheTravel() {
  struct Row {
    WorkingArea area;
    double centreX, centreY;  // of the burn, mm
    bool inside;
    const char* caption;
  };
  // A burn inside the travel, one beyond it, and one lying exactly on the travel's edges, which
  // counts as inside.
  const Row rows[] = {
      {{{100, 100}, {10, 10, 50, 50}},
       30,
       30,
       true,
       "Travel 100 x 100 mm; burn X 10 to 50, Y 10 to 50 mm: inside the travel"},
      {{{100, 100}, {80, 80, 130, 130}},
       105,
       105,
       false,
       "Travel 100 x 100 mm; burn X 80 to 130, Y 80 to 130 mm: beyond the travel"},
      {{{100, 100}, {0, 0, 100, 100}},
       50,
       50,
       true,
       "Travel 100 x 100 mm; burn X 0 to 100, Y 0 to 100 mm: inside the travel"},
  };
  for (const Row& row : rows) {
    WorkingAreaWindow window;
    window.ShowArea(row.area);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(CaptionOf(window), QString::fromLatin1(row.caption));
    auto* view = window.findChild<WorkingAreaView*>(QStringLiteral("WorkingAreaView"));
    QVERIFY(view);
    const QImage image = view->grab().toImage();
    // The drawing spans the larger of travel and burn in each direction, so a burn beyond the
    // travel still fits.
    const double right = std::max(row.area.travel.x, row.area.burn.right);
    const double top = std::max(row.area.travel.y, row.area.burn.top);
    // Pixels per mm: a 12-pixel margin on each side leaves width - 24 and height - 24. The smaller
    // ratio keeps both axes at one scale. In the second row right and top are 130, so a 284 x 284
    // view gives k = 260 / 130 = 2.
    const double k = std::min((view->width() - 24) / right, (view->height() - 24) / top);
    // Y is flipped, so 0 mm sits at the bottom margin. In that 284 view the centre at 105 mm lands
    // at x = 12 + 210 = 222 and y = 284 - 12 - 210 = 62.
    const QColor centre = image.pixelColor(static_cast<int>(12 + row.centreX * k),
                                           static_cast<int>(view->height() - 12 - row.centreY * k));
    // Only which of green and red is stronger at the burn's centre is checked.
    QVERIFY2(row.inside ? centre.green() > centre.red() : centre.red() > centre.green(), row.caption);
  }
  WorkingAreaWindow none;
  // With no area, the caption explains the drawing instead of describing a burn.
  none.ShowArea(std::nullopt);
  QVERIFY(CaptionOf(none).startsWith(QStringLiteral("The working area is drawn for a GRBL machine")));
}

// The GRBL settings dialog shows the settings it starts with, names the first
// field out of its range and holds OK back until every field is good.
void UiPartsTest::grblSettingsDialog() {
  // sMax is left out of start, and the dialog is expected to show 1000 for it.
  const GrblSettings start{.feed = 2.5, .oneWay = true, .passes = 3, .airAssist = true, .maxRate = {1234.5, 6000}};
  OutputSettingsDialog dialog(start);
  const auto field = [&dialog](const char* name) { return FieldOf(dialog, name); };
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  QCOMPARE(field("feed")->text(), QStringLiteral("2.5"));
  QCOMPARE(field("maxRateX")->text(), QStringLiteral("1234.5"));
  QCOMPARE(field("sMax")->text(), QStringLiteral("1000"));
  QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("oneWay"))->isChecked());
  QCOMPARE(field("passes")->text(), QStringLiteral("3"));
  QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("airAssist"))->isChecked());
  // The fields read back give the same settings as start, so nothing is lost on the way in.
  QVERIFY(dialog.Settings() == start);
  QVERIFY(ok->isEnabled());

  // Each row is one field's text and the exact problem named while the other fields hold start's
  // values. Empty text, an exponent and a comma are refused like out-of-range numbers.
  const ProblemRow rows[] = {
      {"sMax", "0", "S of full power must be a whole number from 1 to 100000"},
      {"sMax", "1.5", "S of full power must be a whole number from 1 to 100000"},
      {"blankPower", "256", "Blank power must be a whole number from 0 to 255"},
      {"feed", "", "Feed (mm/min) must be a number from 1 to 100000, such as 12 or 2.5"},
      {"feed", "1e3", "Feed (mm/min) must be a number from 1 to 100000, such as 12 or 2.5"},
      {"overscan", "100.01", "Overscan (mm) must be a number from 0 to 100, such as 12 or 2.5"},
      // Over and under the range as typed, though not as a double.
      {"feed", "100000.0000000000001", "Feed (mm/min) must be a number from 1 to 100000, such as 12 or 2.5"},
      {"feed", "0.99999999999999999999", "Feed (mm/min) must be a number from 1 to 100000, such as 12 or 2.5"},
      {"overscan", "-1", "Overscan (mm) must be a number from 0 to 100, such as 12 or 2.5"},
      {"maxRateY", "0.5", "Top speed of Y (mm/min) must be a number from 1 to 1000000, such as 12 or 2.5"},
      {"accelerationX", "1,5", "Acceleration of X (mm/s²) must be a number from 1 to 100000, such as 12 or 2.5"},
      {"passes", "0", "Passes must be a whole number from 1 to 100"},
      {"passes", "2.5", "Passes must be a whole number from 1 to 100"},
  };
  // While a field is bad, Settings() must give nothing.
  ExpectProblems(dialog, rows, [&dialog] { return !dialog.Settings(); });
  // A failed QCOMPARE inside ExpectProblems returns only from that helper, so the test stops here
  // itself.
  if (QTest::currentTestFailed()) return;

  // The edges of the ranges, and space around a number.
  for (const auto& [name, text] : {std::pair{"sMax", "100000"},
                                   {"blankPower", "0"},
                                   {"overscan", " 0 "},
                                   {"feed", "1"},
                                   {"accelerationY", "100000"},
                                   {"maxRateY", "1000000"},
                                   {"passes", "100"}})
    field(name)->setText(QString::fromLatin1(text));
  // Each range's edge value is accepted, and the spaces around " 0 " are no fault.
  QVERIFY(ok->isEnabled());
  GrblSettings edges = start;
  edges.sMax = 100000;
  edges.blankPower = 0;
  edges.overscan = 0;
  edges.feed = 1;
  edges.acceleration.y = 100000;
  edges.maxRate.y = 1000000;
  edges.passes = 100;
  // Only the fields set above differ from start.
  QVERIFY(dialog.Settings() == edges);

  // RestoreDefaults fills every field from a default-built GrblSettings.
  buttons->button(QDialogButtonBox::RestoreDefaults)->click();
  QVERIFY(dialog.Settings() == GrblSettings{});

  // Through the real dialog: OK gives the fields' settings, Cancel nothing.
  WhenModal([](QWidget* modal) {
    // Inside the real dialog's exec: sMax is set to 255, then accepted as the OK button would.
    modal->findChild<QLineEdit*>(QStringLiteral("sMax"))->setText(QStringLiteral("255"));
    QMetaObject::invokeMethod(modal, "accept");
  });
  GrblSettings expected = start;
  expected.sMax = 255;
  const std::optional<GrblSettings> chosen = QtDialogs().OutputSettings(nullptr, start);
  QVERIFY(chosen && *chosen == expected);
  WhenModal([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
  // Rejected, the real dialog gives no settings.
  QVERIFY(!QtDialogs().OutputSettings(nullptr, start));
}

// The material test dialog shows the choices it starts with, names the first
// that is not good as velmora-cli does (with the field's name) and holds its
// OK ("Save...") back until every field is good.
void UiPartsTest::materialTestDialog() {
  // Choices are held as text as typed, and the dialog judges them.
  const MaterialTestChoices start{QStringLiteral("10:100:10"), QStringLiteral("500:3000:500"), QStringLiteral("5"),
                                  QStringLiteral("1"),         QStringLiteral("0.1"),          QStringLiteral("255")};
  MaterialTestDialog dialog(start);
  const auto field = [&dialog](const char* name) { return FieldOf(dialog, name); };
  QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  // The OK button is relabelled "Save...".
  QCOMPARE(ok->text(), QStringLiteral("Save..."));
  QVERIFY(dialog.Choices() == start);
  QVERIFY(ok->isEnabled());
  QCOMPARE(dialog.Problem(), QString());

  // Each message quotes the text as typed after "got". A range needs all three parts, START may
  // not be 0 for powers, and a step of 0 is refused.
  const ProblemRow rows[] = {
      {"powers", "0:100:10",
       "Powers must be START:END:STEP or one value, whole numbers from 1 to 100 (START up to END), at most 20 "
       "values, such as 10:100:10, got \"0:100:10\""},
      {"powers", "10:100",
       "Powers must be START:END:STEP or one value, whole numbers from 1 to 100 (START up to END), at most 20 "
       "values, such as 10:100:10, got \"10:100\""},
      {"speeds", "500:3000:0",
       "Speeds must be START:END:STEP or one value, whole numbers from 1 to 100000 (START up to END), at most 20 "
       "values, such as 500:3000:500, got \"500:3000:0\""},
      {"cell", "4.9", "Cell must be a number of mm from 5 to 50, got \"4.9\""},
      {"gap", "", "Gap must be a number of mm from 0 to 20, got \"\""},
      {"interval", "1,5", "Interval must be a number of mm from 0.01 to 1, got \"1,5\""},
      {"sMax", "1e3", "S max must be a whole number from 1 to 100000, got \"1e3\""},
  };
  ExpectProblems(dialog, rows);
  if (QTest::currentTestFailed()) return;
  // The first field that is not good is named; space around a value is no fault.
  field("sMax")->setText(QStringLiteral("0"));
  field("cell")->setText(QStringLiteral("100"));
  QCOMPARE(dialog.Problem(), QStringLiteral("Cell must be a number of mm from 5 to 50, got \"100\""));
  // Spaces are trimmed from the choices the dialog returns, so " 7.5 " comes back as "7.5".
  field("cell")->setText(QStringLiteral(" 7.5 "));
  field("sMax")->setText(QStringLiteral("100000 "));
  QVERIFY(ok->isEnabled());
  MaterialTestChoices expected = start;
  expected.cell = QStringLiteral("7.5");
  expected.sMax = QStringLiteral("100000");
  QVERIFY(dialog.Choices() == expected);

  // Through the real dialog: OK gives the fields' choices, Cancel nothing.
  WhenModal([](QWidget* modal) {
    // A single value, 800, is allowed for speeds in place of START:END:STEP.
    modal->findChild<QLineEdit*>(QStringLiteral("speeds"))->setText(QStringLiteral("800"));
    QMetaObject::invokeMethod(modal, "accept");
  });
  expected = start;
  expected.speeds = QStringLiteral("800");
  const std::optional<MaterialTestChoices> chosen = QtDialogs().MaterialTest(nullptr, start);
  QVERIFY(chosen && *chosen == expected);
  WhenModal([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
  // Rejected, the real dialog gives no choices.
  QVERIFY(!QtDialogs().MaterialTest(nullptr, start));
}

// Builds the QApplication and runs each private slot of UiPartsTest in turn.
QTEST_MAIN(UiPartsTest)
#include "ui_parts_test.moc"
