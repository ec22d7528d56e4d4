// velmora-cli against the real window: the same pictures and settings, made
// once with the window's controls (offscreen, dialogs answered from a script)
// and once on the command line; the G-code files must match byte for byte,
// the PNGs pixel for pixel with the window's bitmaps, and the CLI's stdout
// must be the window's final status text.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "design.h"
#include "dither.h"
#include "gcode_dialect.h"
#include "main1a.h"
#include "number_text.h"
#include "output_settings_dialog.h"
#include "picture_control.h"
#include "picture_fixtures.h"
#include "scripted_dialogs.h"
#include "setting_tables.h"
#include "slider.h"

using namespace velmora;

namespace {

// The settings of one conversion, as options and as control moves.
struct Settings {
  // Unset means neither a --scale option nor a slider move, so both faces keep the scale the load
  // chose; a value becomes both the ScrollBar1 position and the option's value.
  std::optional<int> scale = std::nullopt;
  // The offsets, the points and the two limits are always handed to the CLI, at their defaults
  // too.
  int x = 0;
  int y = 0;
  // The window sets black and white by clicking the levels graph at that tone, and only when they
  // differ from 0 and 255.
  int black = 0;
  int white = 255;
  // minWhite goes to ScrollBar4 and --min-white; maxBlack goes to ScrollBar5 and --max-black.
  int minWhite = 0;
  int maxBlack = 255;
  // preview ticks CheckBox1 and asks the CLI for a PNG that is compared with Image2; levels only
  // asks the CLI for its levels PNG.
  bool preview = false;
  // intensity ticks CheckBox2 and adds --intensity.
  bool intensity = false;
  bool levels = false;
  // A channel is picked in ComboBox1 and applied with Button1 in the window; on the command line
  // it becomes --channel plus a --grayscale PNG.
  std::optional<int> grayscaleChannel = std::nullopt;  // 0 red, 1 green, 2 blue
};

// One data row of sameFilesAsTheWindow: the row's name, a file name inside the test's folder, and
// the settings both faces get.
struct Case {
  const char* name;
  const char* picture;
  Settings settings;
};

// A photo-like picture: gradients in each channel with a fine pattern, so
// that many tone values and both scan directions matter.
QImage Photo(int width, int height) {
  // For a 640 x 480 picture, pixel (320, 0) has red 320 * 255 / 640 = 127; blue wraps at 256, so y
  // = 479 gives 254 plus a ripple of up to 16, landing as low as 254 or as high as 14.
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, qRgb(x * 255 / width, (x * y) % 256, (y * 255 / height + (x ^ y) % 17) % 256));
  return image;
}

// Builds the option list for a Settings, with --quiet first; scale and channel are added only when
// set; the caller appends the output PNGs, the picture and the output file.
std::vector<std::string> CliArguments(const Settings& s) {
  std::vector<std::string> args{"--quiet"};
  // Each call adds two arguments, for example "--x-offset" then "-3".
  const auto add = [&args](const char* option, int value) {
    args.push_back(option);
    args.push_back(std::to_string(value));
  };
  if (s.scale) add("--scale", *s.scale);
  add("--x-offset", s.x);
  add("--y-offset", s.y);
  add("--black-point", s.black);
  add("--white-point", s.white);
  add("--min-white", s.minWhite);
  add("--max-black", s.maxBlack);
  if (s.intensity) args.push_back("--intensity");
  if (s.grayscaleChannel) {
    args.push_back("--channel");
    // Index 0 gives red and 1 gives green; any other value gives blue.
    args.push_back(*s.grayscaleChannel == 0 ? "red" : *s.grayscaleChannel == 1 ? "green" : "blue");
  }
  return args;
}

// Both overloads return Format_RGB32, so QCOMPARE sets a window bitmap and a PNG read from disk
// against each other pixel by pixel in one format.
QImage Rgb32(const velmora::Bitmap& bitmap) { return ImageView(bitmap).convertToFormat(QImage::Format_RGB32); }
QImage Rgb32(const std::string& png) {
  return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Lets Case fill a QTest data column through addColumn<Case> and QFETCH.
Q_DECLARE_METATYPE(Case)

class CliWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void sameFilesAsTheWindow_data();
  void sameFilesAsTheWindow();
  void imageTooBigInBoth();
  void menusEqualTheCli();
  void jpegSizedEqualsTheCli();
  void orientationInBothFaces();
  void toneAdjustmentEqualsTheCli();
  void grblLaserEqualsTheCli();
  void materialTestEqualsTheCli();
  void grblSettingRangesEqualTheCli();

 private:
  // The absolute path of `name` in the test's folder, as a std::string for RunCli and ReadWhole.
  std::string Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
  void NewWindow();
  void Load(const std::string& picture);
  void ClickGraph(int v);
  // "Save G-code..." into `name` in the test's folder, no box shown; `bytes`: the file.
  void SaveFromTheMenu(const char* name, std::string& bytes);

  // One folder serves the whole run, so later tests overwrite names that earlier ones wrote, such
  // as window.nc, and oriented.jpg is rewritten for each tag.
  QTemporaryDir dir_;
  // Holds the queued answers and the dialogs the window raised; the window is built on it, so it
  // must outlive form_.
  std::unique_ptr<ScriptedDialogs> dialogs_;
  // Declared after dialogs_, so it is destroyed first when the test object goes.
  std::unique_ptr<TForm1> form_;
};

// Writes every picture once: photo.png at 640 x 480, a 200 x 150 JPEG at quality 85, a 41 x 97
// BMP, three small PNGs, and big.png at 4001 x 3, one pixel wider than the 4000 limit that
// imageTooBigInBoth expects.
void CliWindowTest::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY(Photo(640, 480).save(QString::fromStdString(Path("photo.png"))));
  QImageWriter jpeg(QString::fromStdString(Path("photo.jpg")), "jpeg");
  jpeg.setQuality(85);
  QVERIFY(jpeg.write(Photo(200, 150)));
  QVERIFY(Photo(41, 97).save(QString::fromStdString(Path("tall.bmp"))));
  // Each tuple gives a file name, a width and a height.
  for (const auto& [name, w, h] : {std::tuple{"small.png", 30, 20}, {"mid.png", 90, 60}, {"wide.png", 150, 100}})
    QVERIFY(Photo(w, h).save(QString::fromStdString(Path(name))));
  QVERIFY(Photo(4001, 3).save(QString::fromStdString(Path("big.png"))));
}

void CliWindowTest::NewWindow() {
  // The old window refers to the old dialogs_, so it is destroyed before that object is replaced.
  form_.reset();
  dialogs_ = std::make_unique<ScriptedDialogs>();
  form_ = std::make_unique<TForm1>(*dialogs_);
  // Waiting for exposure lets later clicks and mouse moves reach the controls.
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void CliWindowTest::Load(const std::string& picture) {
  // The answer must be queued before the click, because the open dialog takes it from the queue
  // when Button3 asks.
  dialogs_->openAnswers.push_back({QString::fromStdString(picture), 1});
  QTest::mouseClick(form_->Button3, Qt::LeftButton);
}

void CliWindowTest::ClickGraph(int v) {
  // Tone v lies 22 pixels from the graph's left edge, so black 30 is clicked at (52, 30); the
  // pointer moves there before it presses.
  QTest::mouseMove(form_->Image3, QPoint(v + 22, 30));
  QTest::mouseClick(form_->Image3, Qt::LeftButton, {}, QPoint(v + 22, 30));
}

void CliWindowTest::SaveFromTheMenu(const char* name, std::string& bytes) {
  // Queued before the trigger, like the open answer in Load.
  dialogs_->saveAnswers.push_back(QString::fromStdString(Path(name)));
  form_->SaveGcodeAction->trigger();
  // A failed QVERIFY returns from this helper only; QTest still records the failure.
  QVERIFY(dialogs_->errors.empty());
  QVERIFY(dialogs_->messages.empty());
  bytes = ReadWhole(Path(name));
}

void CliWindowTest::sameFilesAsTheWindow_data() {
  QTest::addColumn<Case>("c");
  const Case cases[] = {
      {"load alone", "photo.png", {}},
      {"every setting, preview",
       "photo.png",
       {.scale = 25, .x = -3, .y = 7, .black = 30, .white = 220, .minWhite = 40, .maxBlack = 200, .preview = true}},
      // 0.5 pixel/mm keeps the slider at 1: the preview grows from the new window's 89 x 41 bitmap.
      {"fractional scale, preview", "small.png", {.preview = true, .levels = true}},
      // The slider at 1 already: moved away and back to make the scale 1.
      {"scale where the slider stands", "small.png", {.scale = 1, .preview = true, .intensity = true}},
      {"scale the load gave", "mid.png", {.scale = 2, .preview = true}},
      {"footprint beyond the area", "wide.png", {.x = 100, .preview = true, .levels = true}},
      {"jpeg, everything",
       "photo.jpg",
       {.scale = 7,
        .x = 100,
        .y = -100,
        .black = 1,
        .white = 254,
        .minWhite = 100,
        .maxBlack = 150,
        .preview = true,
        .levels = true,
        .grayscaleChannel = 1}},
      {"bmp, grayscale",
       "tall.bmp",
       {.black = 127, .white = 129, .preview = true, .intensity = true, .grayscaleChannel = 0}},
      {"blue channel, tiny preview", "photo.jpg", {.scale = 100, .preview = true, .grayscaleChannel = 2}},
  };
  // Each row is named by its case, so a failure reports, say, "jpeg, everything".
  for (const Case& c : cases) QTest::newRow(c.name) << c;
}

void CliWindowTest::sameFilesAsTheWindow() {
  QFETCH(Case, c);
  const Settings& s = c.settings;
  const std::string picture = Path(c.picture);

  // The window.
  NewWindow();
  Load(picture);
  // The load must have finished by drawing the levels graph before any control is touched.
  QCOMPARE(form_->StatusBar1->currentMessage(), QStringLiteral("Graph built"));
  // Captured before ClickGraph moves the points, so the levels PNG is compared with the graph the
  // load drew.
  const QImage windowLevels = Rgb32(form_->Image3->Picture());
  // Points left at their defaults are not clicked; the CLI still gets them as options.
  if (s.black != 0) ClickGraph(s.black);
  if (s.white != 255) ClickGraph(s.white);
  if (s.grayscaleChannel) {
    form_->ComboBox1->setCurrentIndex(*s.grayscaleChannel);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
  }
  if (s.scale) {
    // Setting the slider to where it already stands may not count as a move, so it first goes one
    // step away: 100 goes to 99, any other value goes up by one, so a scale of 1 on a slider at 1
    // goes to 2 and back.
    if (form_->ScrollBar1->Position() == *s.scale) form_->ScrollBar1->SetPosition(*s.scale == 100 ? 99 : *s.scale + 1);
    form_->ScrollBar1->SetPosition(*s.scale);
  }
  form_->ScrollBar2->SetPosition(s.x);
  form_->ScrollBar3->SetPosition(s.y);
  form_->ScrollBar4->SetPosition(s.minWhite);
  form_->ScrollBar5->SetPosition(s.maxBlack);
  form_->CheckBox1->setChecked(s.preview);
  form_->CheckBox2->setChecked(s.intensity);
  // Button2 converts with every setting in place, after all the controls are set.
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  const std::string windowFile = Path("window.nc");
  dialogs_->saveAnswers.push_back(QString::fromStdString(windowFile));
  // Button4 saves to the path queued just before it, without showing a box.
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  // Neither face may report an error or a message box.
  QVERIFY(dialogs_->errors.empty());
  QVERIFY(dialogs_->messages.empty());

  // The CLI.
  std::vector<std::string> args = CliArguments(s);
  const std::string previewPng = Path("preview.png");
  const std::string levelsPng = Path("levels.png");
  const std::string grayscalePng = Path("grayscale.png");
  // Each output PNG is asked for only when the case compares it.
  if (s.preview) args.insert(args.end(), {"--preview", previewPng});
  if (s.levels) args.insert(args.end(), {"--levels", levelsPng});
  if (s.grayscaleChannel) args.insert(args.end(), {"--grayscale", grayscalePng});
  const std::string cliFile = Path("cli.nc");
  // The picture and the output file come last, after every option.
  args.insert(args.end(), {picture, cliFile});
  const CliRun run = RunCli(args);
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromStdString(run.err), QString());
  // The CLI's stdout must be the window's final status text plus one newline.
  QCOMPARE(QString::fromStdString(run.out), form_->StatusBar1->currentMessage() + "\n");

  const std::string windowBytes = ReadWhole(windowFile);
  // A floor of 100 bytes keeps two empty or header-only files from passing as equal.
  QVERIFY(windowBytes.size() > 100);
  // Compared byte for byte, not line by line.
  QVERIFY2(ReadWhole(cliFile) == windowBytes, "the G-code files differ");
  if (s.preview) QCOMPARE(Rgb32(previewPng), Rgb32(form_->Image2->Picture()));
  if (s.levels) QCOMPARE(Rgb32(levelsPng), windowLevels);
  // The grayscale PNG must match Image1, the picture after the channel was applied.
  if (s.grayscaleChannel) QCOMPARE(Rgb32(grayscalePng), Rgb32(form_->Image1->Picture()));
}

void CliWindowTest::imageTooBigInBoth() {
  NewWindow();
  Load(Path("big.png"));
  // Button2 is clicked on the oversized picture and must raise exactly one message box.
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  QCOMPARE(dialogs_->messages.size(), std::size_t{1});

  QCOMPARE(dialogs_->messages[0].text, QStringLiteral("Image too big; please use a smaller image."));

  // The CLI's refusal names the size and what would fit it.
  const CliRun run = RunCli({Path("big.png"), Path("big.nc")});
  // The CLI refuses with exit code 1 and the exact text below on stderr.
  QCOMPARE(run.exitCode, 1);
  QCOMPARE(
      QString::fromStdString(run.err),
      QStringLiteral("velmora-cli: Image too big: 4001 x 3 pixels, the limit is 4000 on a side; --width (more than "
                     "66.65 and at most 400.05 mm) or --height (more than 0.05 and at most 0.25 mm) resamples it "
                     "to fit at 10 pixels per mm\n"));
  // A refused run must leave no output file behind.
  QVERIFY(!QFile::exists(QString::fromStdString(Path("big.nc"))));
}

// A phone-sized photo opened from the menu, sized to 40 mm at the default
// scale, dithered and mirrored from the Picture menu: the same program as the
// CLI's picture steps make of it.
void CliWindowTest::menusEqualTheCli() {
  const std::string photo = Path("phone.png");
  QImageWriter png(QString::fromStdString(photo), "png");
  png.setQuality(80);  // fast, little compression
  QVERIFY(png.write(Photo(4032, 3024)));

  NewWindow();
  // Opened through the menu action rather than Button3, with the same queued answer.
  dialogs_->openAnswers.push_back({QString::fromStdString(photo), 1});
  form_->OpenPictureAction->trigger();
  QCOMPARE(form_->Label1->text(), QStringLiteral("4032 x 3024 pixels"));
  // Answers the size dialog with 40 and kSizedScale; 4032 x 3024 becomes 400 x 300, which keeps
  // the 4 : 3 shape.
  dialogs_->sizeAnswers.push_back({true, QStringLiteral("40"), velmora::kSizedScale});
  form_->SizeAction->trigger();
  // The dither actions are indexed by the DitherMethod value.
  form_->DitherActions[static_cast<std::size_t>(velmora::DitherMethod::kFloydSteinberg)]->trigger();
  form_->MirrorLeftRightAction->trigger();
  QCOMPARE(form_->Label1->text(), QStringLiteral("400 x 300 pixels"));
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  std::string windowBytes;
  SaveFromTheMenu("phone-window.nc", windowBytes);

  const std::string cliFile = Path("phone-cli.nc");
  const CliRun run =
      RunCli({"--quiet", "--width", "40", "--dither", "floyd-steinberg", "--mirror", "horizontal", photo, cliFile});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromStdString(run.out), form_->StatusBar1->currentMessage() + "\n");
  // More than 2,400,000 bytes, that is more than 20 bytes per pixel of the 400 x 300 picture.
  QVERIFY(windowBytes.size() > 400 * 300 * 2 * 10);
  QVERIFY2(ReadWhole(cliFile) == windowBytes, "the G-code files differ");
}

// A 12-megapixel JPEG, as a phone takes it, sized to 40 mm and dithered:
// both faces decode it whole and give the same program.
void CliWindowTest::jpegSizedEqualsTheCli() {
  const std::string photo = Path("phone.jpg");
  QImageWriter jpeg(QString::fromStdString(photo), "jpeg");
  jpeg.setQuality(90);
  QVERIFY(jpeg.write(Photo(4032, 3024)));

  NewWindow();
  // Unlike menusEqualTheCli, this one loads through Button3 and leaves out the mirror step.
  Load(photo);
  QCOMPARE(form_->Label1->text(), QStringLiteral("4032 x 3024 pixels"));
  dialogs_->sizeAnswers.push_back({true, QStringLiteral("40"), velmora::kSizedScale});
  form_->SizeAction->trigger();
  form_->DitherActions[static_cast<std::size_t>(velmora::DitherMethod::kFloydSteinberg)]->trigger();
  QCOMPARE(form_->Label1->text(), QStringLiteral("400 x 300 pixels"));
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  std::string windowBytes;
  SaveFromTheMenu("phone-jpeg-window.nc", windowBytes);

  const std::string cliFile = Path("phone-jpeg-cli.nc");
  const CliRun run = RunCli({"--quiet", "--width", "40", "--dither", "floyd-steinberg", photo, cliFile});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromStdString(run.out), form_->StatusBar1->currentMessage() + "\n");
  QVERIFY(windowBytes.size() > 400 * 300 * 2 * 10);
  QVERIFY2(ReadWhole(cliFile) == windowBytes, "the G-code files differ");
}

// A JPEG with each of the eight EXIF orientations comes in upright in the
// window (as Qt's own reader turns it) and in the CLI, with the same program;
// "Keep stored orientation" and --keep-orientation give the stored picture,
// whose program is that of orientation 1.
void CliWindowTest::orientationInBothFaces() {
  // Encodes one 30 x 20 JPEG in memory; each tag then writes a copy of it carrying that
  // orientation.
  QByteArray plain;
  QBuffer buffer(&plain);
  buffer.open(QIODevice::WriteOnly);
  QVERIFY(Photo(30, 20).save(&buffer, "jpeg", 90));
  std::string storedProgram;
  for (int tag = 1; tag <= 8; ++tag) {
    const QString row = QStringLiteral("orientation %1").arg(tag);
    const std::string photo = Path("oriented.jpg");
    QFile file(QString::fromStdString(photo));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(velmora::fixtures::WithOrientation(plain, tag));
    file.close();
    // Qt's reader with auto-transform gives the upright picture the window must show.
    QImageReader reader(QString::fromStdString(photo));
    reader.setAutoTransform(true);
    const QImage upright = reader.read().convertToFormat(QImage::Format_RGB32);

    // Each tag runs twice, each time in a new window: first with the orientation applied, then
    // with it kept as stored.
    for (const bool keep : {false, true}) {
      NewWindow();
      form_->KeepOrientationAction->setChecked(keep);
      Load(photo);
      // Tags 5 to 8 swap width and height, so only those show 20 x 30, and only when the stored
      // orientation is not kept.
      const bool across = !keep && tag >= 5;
      QVERIFY2(form_->Label1->text() == (across ? QStringLiteral("20 x 30 pixels") : QStringLiteral("30 x 20 pixels")),
               qPrintable(row));
      // The upright comparison is made only when the orientation is applied.
      if (!keep) QVERIFY2(Rgb32(form_->Image1->Picture()) == upright, qPrintable(row));
      QTest::mouseClick(form_->Button2, Qt::LeftButton);
      std::string windowBytes;
      SaveFromTheMenu("oriented-window.nc", windowBytes);

      std::vector<std::string> args{"--quiet"};
      if (keep) args.emplace_back("--keep-orientation");
      args.insert(args.end(), {photo, Path("oriented-cli.nc")});
      const CliRun run = RunCli(args);
      QVERIFY2(run.exitCode == 0, qPrintable(row));
      QVERIFY2(ReadWhole(Path("oriented-cli.nc")) == windowBytes, qPrintable(row + ": the G-code files differ"));
      // Tag 1 without keep runs first, so storedProgram is set before any row compares with it.
      if (tag == 1 && !keep) storedProgram = windowBytes;
      if (keep || tag == 1) QVERIFY2(windowBytes == storedProgram, qPrintable(row + ": not the stored picture"));
      // Every turned tag must give a program that differs from the stored picture's.
      if (!keep && tag > 1) QVERIFY2(windowBytes != storedProgram, qPrintable(row + ": not turned"));
    }
  }
}

// Brightness, contrast and gamma from Picture > Adjust tone... and as
// options: the same program; at their defaults the program of no adjustment.
void CliWindowTest::toneAdjustmentEqualsTheCli() {
  NewWindow();
  Load(Path("photo.png"));
  // The plain conversion is saved first, as the program of no adjustment.
  const std::string plain = [this] {
    QTest::mouseClick(form_->Button2, Qt::LeftButton);
    std::string bytes;
    SaveFromTheMenu("plain-window.nc", bytes);
    return bytes;
  }();
  // The three answers stand against --brightness -15, --contrast 40 and --gamma 1.8 in the CLI run
  // below.
  dialogs_->toneAnswers.push_back({-15, 40, 180});
  form_->AdjustToneAction->trigger();
  form_->ToneActions[static_cast<std::size_t>(velmora::ToneSource::kLuminance)]->trigger();
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  std::string windowBytes;
  SaveFromTheMenu("tone-window.nc", windowBytes);
  // The adjustment must change the program, or the comparison below would prove nothing.
  QVERIFY(windowBytes != plain);

  const CliRun run = RunCli({"--quiet", "--brightness", "-15", "--contrast", "40", "--gamma", "1.8", "--tone",
                             "luminance", Path("photo.png"), Path("tone-cli.nc")});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromStdString(run.out), form_->StatusBar1->currentMessage() + "\n");
  QVERIFY2(ReadWhole(Path("tone-cli.nc")) == windowBytes, "the G-code files differ");

  // Explicit zero brightness and contrast, with gamma 1.00 and no --tone, must give the same bytes
  // as no adjustment at all.
  const CliRun defaults = RunCli({"--quiet", "--brightness", "0", "--contrast", "0", "--gamma", "1.00",
                                  Path("photo.png"), Path("defaults-cli.nc")});
  QCOMPARE(defaults.exitCode, 0);
  QVERIFY2(ReadWhole(Path("defaults-cli.nc")) == plain, "the defaults changed the program");
}

// "GRBL laser" and its settings chosen from the Output menu: the same program
// as --dialect grbl with the same settings.
void CliWindowTest::grblLaserEqualsTheCli() {
  NewWindow();
  Load(Path("photo.png"));
  // Each field here matches one CLI option below, such as feed 1500.5 against --feed 1500.5 and
  // maxRate against --max-rate 5000,4000.125.
  dialogs_->outputAnswers.push_back({.sMax = 255,
                                     .blankPower = 10,
                                     .feed = 1500.5,
                                     .overscan = 0.25,
                                     .constantPower = true,
                                     .oneWay = true,
                                     .yDown = true,
                                     .maxRate = {5000, 4000.125},
                                     .acceleration = {500, 250}});
  // The GRBL settings are set before the dialect is chosen.
  form_->GrblSettingsAction->trigger();
  form_->DialectActions[static_cast<std::size_t>(Dialect::kGrbl)]->trigger();
  // Slider positions 8, 5 and 200 match -s 8, -x 5 and --max-black 200.
  form_->ScrollBar1->SetPosition(8);
  form_->ScrollBar2->SetPosition(5);
  form_->ScrollBar5->SetPosition(200);
  QTest::mouseClick(form_->Button2, Qt::LeftButton);
  std::string windowBytes;
  SaveFromTheMenu("photo-window.gcode", windowBytes);

  const std::string cliFile = Path("photo-cli.gcode");
  const CliRun run = RunCli({"--quiet",
                             "-s",
                             "8",
                             "-x",
                             "5",
                             "--max-black",
                             "200",
                             "--dialect",
                             "grbl",
                             "--s-max",
                             "255",
                             "--blank-power",
                             "10",
                             "--feed",
                             "1500.5",
                             "--overscan",
                             "0.25",
                             "--constant-power",
                             "--one-way",
                             "--y-down",
                             "--max-rate",
                             "5000,4000.125",
                             "--acceleration",
                             "500,250",
                             Path("photo.png"),
                             cliFile});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromStdString(run.out), form_->StatusBar1->currentMessage() + "\n");
  // The GRBL program must start with a "(" comment and hold an M3S0 line.
  QVERIFY(windowBytes.rfind("(", 0) == 0);
  QVERIFY(windowBytes.find("\nM3S0\n") != std::string::npos);
  QVERIFY2(ReadWhole(cliFile) == windowBytes, "the G-code files differ");
}

// Output > Material test... and velmora-cli material-test with the same
// choices (the machine's from GRBL settings in the window, as options on the
// command line): the same file and report; each choice that is not good gets
// the CLI's message, the field's name for the option's.
void CliWindowTest::materialTestEqualsTheCli() {
  NewWindow();
  dialogs_->outputAnswers.push_back(
      {.sMax = 255, .feed = 1500.5, .airAssist = true, .maxRate = {8000, 5000}, .acceleration = {500, 250}});
  form_->GrblSettingsAction->trigger();
  // The six texts, in order, are powers, speeds, cell, gap, interval and S max, the same values as
  // the options below.
  dialogs_->materialTestAnswers.push_back({QStringLiteral("20:60:20"), QStringLiteral("800:2400:800"),
                                           QStringLiteral("7.5"), QStringLiteral("0"), QStringLiteral("0.25"),
                                           QStringLiteral("300")});
  dialogs_->saveAnswers.push_back(QString::fromStdString(Path("material-window.gcode")));
  form_->MaterialTestAction->trigger();
  QVERIFY(dialogs_->errors.empty());
  const std::string windowBytes = ReadWhole(Path("material-window.gcode"));
  // The M8 line shows the air assist came through.
  QVERIFY(windowBytes.find("\nM8\n") != std::string::npos);

  const CliRun run = RunCli({"material-test", Path("material-cli.gcode"), "--powers", "20:60:20", "--speeds",
                             "800:2400:800", "--cell", "7.5", "--gap", "0", "--interval", "0.25", "--s-max", "300",
                             "--air", "--max-rate", "8000,5000", "--acceleration", "500,250"});
  QCOMPARE(run.exitCode, 0);
  QCOMPARE(QString::fromStdString(run.err), QString());
  QCOMPARE(QString::fromStdString(run.out), form_->StatusBar1->currentMessage() + "\n");
  QVERIFY2(ReadWhole(Path("material-cli.gcode")) == windowBytes, "the material test files differ");

  // One refused choice: the CLI option, the dialog field's label, a pointer to the field's text in
  // MaterialTestChoices, and the bad value.
  struct Bad {
    const char* option;
    const char* field;
    QString MaterialTestChoices::*text;
    const char* value;
  };
  const Bad rows[] = {{"--powers", "Powers", &MaterialTestChoices::powers, "0:100:10"},
                      {"--powers", "Powers", &MaterialTestChoices::powers, "1:100:1"},
                      {"--speeds", "Speeds", &MaterialTestChoices::speeds, "3000:500:500"},
                      {"--cell", "Cell", &MaterialTestChoices::cell, "4.9"},
                      {"--gap", "Gap", &MaterialTestChoices::gap, "20.5"},
                      {"--interval", "Interval", &MaterialTestChoices::interval, "0"},
                      {"--s-max", "S max", &MaterialTestChoices::sMax, "1e3"}};
  for (const Bad& row : rows) {
    const QString name = QStringLiteral("%1 %2").arg(QString::fromLatin1(row.option), QString::fromLatin1(row.value));
    // Valid choices, with only the field named by the row replaced by its bad value.
    MaterialTestChoices choices{QStringLiteral("10"), QStringLiteral("500"), QStringLiteral("5"),
                                QStringLiteral("1"),  QStringLiteral("0.1"), QStringLiteral("1000")};
    choices.*row.text = QString::fromLatin1(row.value);
    // Cleared so that the count below covers this row only.
    dialogs_->errors.clear();
    dialogs_->materialTestAnswers.push_back(choices);
    form_->MaterialTestAction->trigger();
    QVERIFY2(dialogs_->errors.size() == 1, qPrintable(name));

    std::vector<std::string> args = {"material-test", Path("bad.gcode"), "--powers", "10", "--speeds", "500"};
    // The bad option goes after valid --powers and --speeds; a --powers row therefore gives that
    // option twice, and the run must still end with exit code 2.
    args.insert(args.end(), {row.option, row.value});
    const CliRun bad = RunCli(args);
    QVERIFY2(bad.exitCode == 2, qPrintable(name));
    const QString cliMessage = QString::fromStdString(bad.err);
    const QString prefix = QStringLiteral("velmora-cli: ") + QString::fromLatin1(row.option) + QLatin1Char(' ');
    QVERIFY2(cliMessage.startsWith(prefix) && cliMessage.endsWith(QLatin1Char('\n')), qPrintable(cliMessage));
    // If the CLI prints "velmora-cli: --cell R" with a newline, the window must show "Cell R".
    QCOMPARE(dialogs_->errors[0].text,
             QString::fromLatin1(row.field) + QLatin1Char(' ') + cliMessage.mid(prefix.size()).chopped(1));
  }
  QVERIFY(!QFile::exists(QString::fromStdString(Path("bad.gcode"))));
  // Only the first, valid trigger may open a save box; refused choices never reach it.
  QCOMPARE(dialogs_->saveStarts.size(), std::size_t{1});
}

// The "GRBL settings..." dialog and velmora-cli's options take and refuse the
// same typed texts at the edges of each setting's range (kGrblNumberSettings),
// compared as typed: "100000.0000000000001" is 100000 as a double.
void CliWindowTest::grblSettingRangesEqualTheCli() {
  // One dialog with default settings serves every row; Settings() is empty whenever a field's text
  // is refused.
  OutputSettingsDialog dialog(GrblSettings{});
  for (const GrblNumberSetting& setting : kGrblNumberSettings) {
    if (!setting.title || !setting.word) continue;  // a pair's Y: its X row's option sets both; no option
    const std::string low = IntegerText(static_cast<std::int64_t>(setting.range.minimum));
    const std::string high = IntegerText(static_cast<std::int64_t>(setting.range.maximum));
    // For a minimum of 1 this gives "0.99999999999999999999", below the range only as text; a
    // minimum of 0 or less gives "-0.1".
    const std::string below =
        setting.range.minimum > 0
            ? IntegerText(static_cast<std::int64_t>(setting.range.minimum) - 1) + ".99999999999999999999"
            : "-0.1";
    const struct {
      std::string text;
      bool taken;
    } rows[] = {
        {low, true},
        {high, true},
        {high + ".0000000000001", false},
        {below, false},
        {high + ".000", !setting.whole},
        {IntegerText(static_cast<std::int64_t>(setting.range.maximum) + 1), false},
    };
    // Each field is found by the setting's key as its object name.
    auto* field = dialog.findChild<QLineEdit*>(QString::fromLatin1(setting.key));
    QVERIFY(field);
    for (const auto& row : rows) {
      const std::string where = std::string(setting.word) + " " + row.text;
      field->setText(QString::fromStdString(row.text));
      QVERIFY2(dialog.Settings().has_value() == row.taken, where.c_str());
      // --help ends the run with 0 once the options parse, so no picture is needed; a refused
      // value must give 2 instead.
      const CliRun run = RunCli({"--dialect", "grbl", "--" + std::string(setting.word), row.text, "--help"});
      QVERIFY2(run.exitCode == (row.taken ? 0 : 2), (where + ": " + run.err).c_str());
    }
    // Puts a taken text back, so that this field does not make the next setting's rows refused.
    field->setText(QString::fromStdString(low));
  }
}

// QTEST_MAIN creates the QApplication and runs the slots; the moc include supplies the Q_OBJECT
// code for this class.
QTEST_MAIN(CliWindowTest)
#include "cli_window_test.moc"
