// "Load image...", the levels graph and "Grayscale" through the real window:
// pictures written by the test, the open dialog answered from a script, mouse
// events on the graph.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "form_fixture.h"
#include "main1a.h"
#include "picture_control.h"
#include "placement_check.h"
#include "scripted_dialogs.h"
#include "slider.h"

using namespace velmora;

namespace {

// Tone values become the blue byte of each pixel; green and red get `other`.
QImage TonePicture(int width, int height, const std::vector<int>& tones, int other = 0) {
  // Pixels without a tone keep blue 0. Tones fill row by row: in a 4-wide picture, index 5 lands
  // at (1, 1).
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(qRgb(other, other, 0));
  for (std::size_t i = 0; i < tones.size(); ++i)
    image.setPixel(static_cast<int>(i) % width, static_cast<int>(i) / width, qRgb(other, other, tones[i]));
  return image;
}

// Repeat(77, 12) is twelve 77s, one for each pixel of a 12 x 1 picture.
std::vector<int> Repeat(int tone, int count) { return std::vector<int>(static_cast<std::size_t>(count), tone); }

// Parts are appended in order: the ties list in levelsGraphPixelForPixel is 200 zeros, one 1,
// three 2s and five 3s, 209 tones in all.
std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The levels graph drawn pixel by pixel from bar heights in percent, and the
// columns whose foot pixel (row 50) earlier builds left black.
velmora::Bitmap ExpectedGraph(const std::vector<std::pair<int, int>>& heights, const std::vector<int>& feet) {
  // Bars stand in column tone + 22 and grow up from row 50 for height / 2 pixels. Height 100 fills
  // rows 1..50, height 33 rows 35..50, height 2 row 50 only.
  velmora::Bitmap graph(300, 61);
  for (int column : feet) graph.SetPixel(column, 50, velmora::kBlack);
  for (const auto& [tone, height] : heights)
    for (int y = 51 - height / 2; y <= 50; ++y) graph.SetPixel(tone + 22, y, velmora::kBlack);
  // The frame of the gray strip: rows 52 and 60, columns 21 and 278.
  for (int x = 21; x <= 277; ++x) {
    graph.SetPixel(x, 52, velmora::kBlack);
    graph.SetPixel(x, 60, velmora::kBlack);
  }
  for (int y = 52; y <= 59; ++y) {
    graph.SetPixel(21, y, velmora::kBlack);
    graph.SetPixel(278, y, velmora::kBlack);
  }
  // Strip rows 53..59 shade from gray 0 at column 22 to gray 255 at column 277, one column per
  // tone.
  for (int v = 0; v < 256; ++v)
    for (int y = 53; y <= 59; ++y) graph.SetPixel(v + 22, y, velmora::Gray(v));
  return graph;
}

// Records the status text each time the status bar paints.
class PaintedStatus : public QObject {
 public:
  // The filter is installed at once, so paints from the next event on are caught.
  explicit PaintedStatus(QStatusBar* bar) : bar_(bar) { bar->installEventFilter(this); }
  QStringList texts;

 protected:
  // Only a change of text is recorded, so several paints of one message add a single entry.
  // Returning false lets the paint go on.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == bar_ && event->type() == QEvent::Paint &&
        (texts.isEmpty() || texts.back() != bar_->currentMessage()))
      texts << bar_->currentMessage();
    return false;
  }

 private:
  QStatusBar* bar_;
};

}  // namespace

// QtTest calls init before each private slot and cleanup after it, so every test starts with a new
// window and an empty temporary folder.
class LoadTest : public QObject, public FormFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void loadsA640x480Picture();
  void placementThroughRealLoads();
  void sameSizeTwiceKeepsTheFractionalScale();
  void resetsRunOnlyTheHandlersOfMovedSliders();
  void cancelChangesNothing();
  void undecodableFileKeepsThePreviousPicture();
  void dialogRemembersFileAndEntry();
  void levelsGraphPixelForPixel();
  void pickingWithTheMouse();
  void grayscale();
  void grayscaleLeavesTheGcodeAlone();

 private:
  QString Save(const QString& name, const QImage& image);
  void Load(const QString& path, int filterIndex = 1);
  void ClickGraph(int x) {
    QTest::mouseMove(form_->Image3, QPoint(x, 30));
    QTest::mouseClick(form_->Image3, Qt::LeftButton, {}, QPoint(x, 30));
  }

  std::unique_ptr<QTemporaryDir> dir_;
};

void LoadTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  NewForm();
}

void LoadTest::cleanup() {
  DropForm();
  dir_.reset();
}

// An existing file is never rewritten: a name saved twice returns the first picture. At 707, an
// empty QImage reuses small.png this way.
QString LoadTest::Save(const QString& name, const QImage& image) {
  const QString path = dir_->filePath(name);
  if (!QFile::exists(path) && !image.save(path)) qFatal("cannot write %s", qPrintable(path));
  return path;
}

// The scripted open dialog consumes this answer when Button3 opens it, as if the user chose `path`
// with filter entry `filterIndex`.
void LoadTest::Load(const QString& path, int filterIndex) {
  dialogs_->openAnswers.push_back({path, filterIndex});
  Click("Button3");
}

void LoadTest::loadsA640x480Picture() {
  // Left half pure red, right half pure blue.
  QImage image(640, 480, QImage::Format_RGB32);
  image.fill(qRgb(255, 0, 0));
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  const QString path = Save(QStringLiteral("halves 640.png"), image);
  PaintedStatus painted(form_->StatusBar1);

  Load(path);

  QVERIFY(dialogs_->errors.empty());
  QCOMPARE(Label("Label1"), QStringLiteral("640 x 480 pixels"));
  QCOMPARE(Status(), QStringLiteral("Graph built"));
  // Each stage is painted while the load still runs.
  QCOMPARE(painted.texts, QStringList({QStringLiteral("Image loaded: ") + path, QStringLiteral("Image converted"),
                                       QStringLiteral("Graph built")}));
  const velmora::ConverterState& s = State();
  QCOMPARE(s.picW, 640);
  QCOMPARE(s.picH, 480);
  // 640 / 480 as a float.
  QCOMPARE(s.ratio, 1.33333337306976318359375f);
  QCOMPARE(s.globalBPP, 3);
  // 640 * 480 pixels at three bytes each.
  QCOMPARE(s.MyBytes.size(), std::size_t{921600});
  // Bytes run blue, green, red: index 960 (x 320) is the first right-half pixel, whose blue byte
  // is 255.
  QCOMPARE(s.MyBytes[0], std::uint8_t{0});  // red: blue, green, red = 0, 0, 255
  QCOMPARE(s.MyBytes[2], std::uint8_t{255});
  QCOMPARE(s.MyBytes[320 * 3], std::uint8_t{255});  // blue
  // The graph counts blue bytes: red gives 0 and blue gives 255, with equal counts, so both get
  // the full bar of 100.
  QCOMPARE(s.tonals[0], 100);
  QCOMPARE(s.tonals[255], 100);

  // Image1 holds its own copy of the working bitmap and shows it stretched.
  velmora::Bitmap& shown = form_->Image1->Picture();
  QVERIFY(shown == *s.aBMP);
  // Changing the shown copy must leave aBMP's pixel as loaded.
  shown.SetPixel(0, 0, velmora::kWhite);
  QCOMPARE(s.aBMP->Pixel(0, 0), velmora::TColor{0x0000FF});
  const QImage screen = form_->Image1->grab().toImage();
  // 640 pixels stretched into 300 columns put the red-blue edge at column 150, so 145 is red and
  // 155 is blue.
  QCOMPARE(screen.size(), QSize(300, 275));
  QCOMPARE(screen.pixelColor(20, 200), QColor(255, 0, 0));
  QCOMPARE(screen.pixelColor(145, 100), QColor(255, 0, 0));
  QCOMPARE(screen.pixelColor(155, 100), QColor(0, 0, 255));
  QCOMPARE(screen.pixelColor(299, 274), QColor(0, 0, 255));
}

void LoadTest::placementThroughRealLoads() {
  // Every picture is uniform gray 90, named by its size, so rows with the same size share one
  // file.
  const auto picture = [this](int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(90);
    return Save(QStringLiteral("%1x%2.png").arg(width).arg(height), image);
  };
  for (const PlacementRow& row : kPlacementRows) {
    NewForm();
    const QByteArray where = QByteArray::number(row.picW) + " x " + QByteArray::number(row.picH);
    auto* scale = Bar("ScrollBar1");
    // With a previous picture, the slider ends wherever that load leaves it; otherwise it is set
    // directly.
    if (row.previousW)
      Load(picture(row.previousW, row.previousH));
    else
      scale->SetPosition(row.sliderBefore);
    // The image size and slider position are taken just before the second load, the state that
    // ExpectPlacement compares against.
    const QSize bitmapBefore(form_->Image2->Picture().Width(), form_->Image2->Picture().Height());
    const int positionBefore = scale->value();
    Load(picture(row.picW, row.picH));

    QVERIFY2(dialogs_->errors.empty(), where);
    QVERIFY2(Status() == QStringLiteral("Graph built"), where);
    // Three bytes per pixel even though the file is 8-bit grayscale.
    QVERIFY2(State().MyBytes.size() == static_cast<std::size_t>(row.picW) * row.picH * 3, where);
    ExpectPlacement(*form_, row, positionBefore, bitmapBefore);
  }
}

void LoadTest::sameSizeTwiceKeepsTheFractionalScale() {
  const QString path = Save(QStringLiteral("gray640.png"), TonePicture(640, 480, {}, 0));
  Load(path);
  // 640 / 11 = 58.18 and 480 / 11 = 43.64 round to 58 x 44 mm.
  QCOMPARE(Bar("ScrollBar1")->value(), 11);
  QCOMPARE(State().scale, 11.0f);
  QCOMPARE(State().widthMM, 58);
  QCOMPARE(State().heightMM, 44);
  QCOMPARE(Label("Label4"), QStringLiteral("11 pixel/mm"));

  // The second load of the same size does not move the slider, so no valueChanged is emitted.
  QSignalSpy scaleRuns(Bar("ScrollBar1"), &QScrollBar::valueChanged);
  Load(path);
  QCOMPARE(scaleRuns.count(), 0);
  // The scale becomes fractional, 640 / 60, for 60 x 45 mm. The labels and Image2's bitmap still
  // show the first load.
  QCOMPARE(State().scale, 10.666666984558105f);
  QCOMPARE(State().widthMM, 60);
  QCOMPARE(State().heightMM, 45);
  QCOMPARE(Control<QWidget>("Panel2")->size(), QSize(180, 135));
  QCOMPARE(form_->Image2->Picture().Width(), 174);  // the bitmap keeps the first load's size
  QCOMPARE(Label("Label4"), QStringLiteral("11 pixel/mm"));
  QCOMPARE(Label("Label3"), QStringLiteral("Engraving area ~ 58.1818 x 43.6364 mm"));
  QVERIFY(dialogs_->errors.empty());
}

void LoadTest::resetsRunOnlyTheHandlersOfMovedSliders() {
  const char* const bars[] = {"ScrollBar2", "ScrollBar3", "ScrollBar4", "ScrollBar5"};
  // Only ScrollBar2 and ScrollBar4 move off their reset positions; ScrollBar3 and ScrollBar5 stay
  // put.
  Bar("ScrollBar2")->SetPosition(5);
  Bar("ScrollBar4")->SetPosition(40);
  QCOMPARE(Label("Label5"), QStringLiteral("X Pos: 5 mm"));
  // The variables of the unmoved sliders differ from their positions; the load
  // still sets them.
  State().Yoffset = 7;
  State().maxblack = 200;
  std::vector<std::unique_ptr<QSignalSpy>> runs;
  for (const char* bar : bars) runs.push_back(std::make_unique<QSignalSpy>(Bar(bar), &QScrollBar::valueChanged));

  Load(Save(QStringLiteral("small.png"), TonePicture(4, 2, {})));

  // Only the sliders that the load actually moves back emit valueChanged; the rest are reset
  // through their variables alone.
  const int expectedRuns[] = {1, 0, 1, 0};
  for (std::size_t i = 0; i < std::size(bars); ++i) QVERIFY2(runs[i]->count() == expectedRuns[i], bars[i]);
  QCOMPARE(Label("Label5"), QStringLiteral("X Pos: 0 mm"));
  QCOMPARE(Label("Label6"), QStringLiteral("Y pos: 0"));
  QCOMPARE(Label("Label7"), QStringLiteral("Min value for Black: 0"));
  QCOMPARE(Label("Label8"), QStringLiteral("Max Value for White: 255"));
  QCOMPARE(Control<QWidget>("Panel2")->pos(), QPoint(0, 0));
  QCOMPARE(State().Xoffset, 0);
  QCOMPARE(State().Yoffset, 0);
  QCOMPARE(State().minwhite, 0);
  QCOMPARE(State().maxblack, 255);

  // Loading again with every slider at its reset position runs nothing.
  for (auto& spy : runs) spy->clear();
  Load(Save(QStringLiteral("small.png"), {}));
  for (std::size_t i = 0; i < std::size(bars); ++i) QVERIFY2(runs[i]->count() == 0, bars[i]);
}

void LoadTest::cancelChangesNothing() {
  // A picture and some settings are made before the snapshot, so a cancel that reset anything
  // would show.
  Load(Save(QStringLiteral("tones.png"), TonePicture(4, 1, {10, 10, 10, 200})));
  ClickGraph(40);
  Bar("ScrollBar2")->SetPosition(-3);
  Bar("ScrollBar3")->SetPosition(4);
  Bar("ScrollBar4")->SetPosition(20);
  Bar("ScrollBar5")->SetPosition(180);
  Bar("ScrollBar1")->SetPosition(30);
  Click("Button1");

  const QWidget* watched[] = {Control<QWidget>("Label1"), Control<QWidget>("Label3"), Control<QWidget>("Label4"),
                              Control<QWidget>("Label5"), Control<QWidget>("Label6"), Control<QWidget>("Label7"),
                              Control<QWidget>("Label8"), Control<QWidget>("Label10")};
  QStringList textsBefore;
  for (const QWidget* w : watched) textsBefore << w->property("text").toString();
  const velmora::ConverterState& s = State();
  const velmora::Bitmap image1 = form_->Image1->Picture();
  const velmora::Bitmap image2 = form_->Image2->Picture();
  const velmora::Bitmap image3 = form_->Image3->Picture();
  const velmora::Bitmap work = *s.aBMP;
  const velmora::TMyByteArray bytes = s.MyBytes;
  const std::array<int, 8> before = {s.Xoffset,    s.Yoffset,  s.minwhite, s.maxblack,
                                     s.startBlack, s.endWhite, s.widthMM,  s.heightMM};
  const float scale = s.scale;
  const QString status = Status();
  // openStarts gets one entry for the load above and one for this cancelled dialog.
  Click("Button3");  // the script has no answer: cancelled

  QCOMPARE(dialogs_->openStarts.size(), std::size_t{2});
  const OpenChoice choice = dialogs_->openStarts.back();
  QVERIFY(dialogs_->errors.empty());
  QStringList textsAfter;
  for (const QWidget* w : watched) textsAfter << w->property("text").toString();
  QCOMPARE(textsAfter, textsBefore);
  const std::array<int, 8> after = {s.Xoffset,    s.Yoffset,  s.minwhite, s.maxblack,
                                    s.startBlack, s.endWhite, s.widthMM,  s.heightMM};
  QVERIFY(after == before);
  QCOMPARE(s.scale, scale);
  QCOMPARE(Bar("ScrollBar2")->value(), -3);
  QCOMPARE(Bar("ScrollBar5")->value(), 180);
  QVERIFY(form_->Image1->Picture() == image1);
  QVERIFY(form_->Image2->Picture() == image2);
  QVERIFY(form_->Image3->Picture() == image3);
  QVERIFY(*s.aBMP == work);
  QVERIFY(s.MyBytes == bytes);
  QCOMPARE(Status(), status);
  // The next dialog still starts from the same file as the cancelled one.
  QCOMPARE(NextOpenChoice().fileName, choice.fileName);
}

void LoadTest::undecodableFileKeepsThePreviousPicture() {
  const QString good = Save(QStringLiteral("good.png"), TonePicture(4, 1, {10, 10, 10, 200}));
  const QString text = dir_->filePath(QStringLiteral("notes.jpg"));
  {
    QFile file(text);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("This is a text file, not a picture.\n");
  }
  const QString missing = dir_->filePath(QStringLiteral("gone.png"));
  // A decoder that crashes (the decoder process's test hook makes it abort).
  const QString crashing = Save(QStringLiteral("crash.png"), TonePicture(2, 2, {0, 0, 0, 0}));
  struct Row {
    QString path;
    QString message;
    const char* hook = nullptr;
  };
  // A text file named .jpg, a file that does not exist, and a decoder that aborts.
  const Row rows[] = {
      {text, QStringLiteral("Unsupported image format.")},
      {missing, QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(missing)},
      {crashing, QStringLiteral("The picture could not be decoded (the decoder crashed: Aborted)"), "abort"},
  };
  for (const Row& row : rows) {
    // Each case starts from a new window holding the good 4 x 1 picture with moved sliders,
    // snapshotted below.
    NewForm();
    Load(good);
    Bar("ScrollBar2")->SetPosition(5);
    Bar("ScrollBar3")->SetPosition(-5);
    Bar("ScrollBar4")->SetPosition(40);
    Bar("ScrollBar5")->SetPosition(200);
    const velmora::Bitmap image1 = form_->Image1->Picture();
    const velmora::Bitmap image3 = form_->Image3->Picture();
    const velmora::Bitmap work = *State().aBMP;
    const velmora::TMyByteArray bytes = State().MyBytes;
    const QByteArray where = row.path.toUtf8();

    if (row.hook) {  // the tests' decoder, told to fail
      qputenv("VELMORA_DECODE_WORKER", VELMORA_DECODE_HOOKS);
      qputenv("VELMORA_DECODE_TEST_HOOK", row.hook);
    }
    Load(row.path);
    // Unset straight after the load, so later rows and loads use the normal decoder.
    qunsetenv("VELMORA_DECODE_TEST_HOOK");
    qunsetenv("VELMORA_DECODE_WORKER");

    QVERIFY2(dialogs_->errors.size() == 1, where);
    QCOMPARE(dialogs_->errors[0].text, row.message);
    // The sliders were reset before the file was read ...
    QVERIFY2(Label("Label5") == QStringLiteral("X Pos: 0 mm"), where);
    QVERIFY2(Label("Label6") == QStringLiteral("Y Pos: 0 mm"), where);
    QVERIFY2(Label("Label7") == QStringLiteral("Min value for Black: 0"), where);
    QVERIFY2(Label("Label8") == QStringLiteral("Max value for White: 255"), where);
    QVERIFY2(State().Xoffset == 0 && State().Yoffset == 0, where);
    QVERIFY2(State().minwhite == 0 && State().maxblack == 255, where);
    // ... and everything else still shows the previous picture.
    QVERIFY2(Label("Label1") == QStringLiteral("4 x 1 pixels"), where);
    QVERIFY2(State().picW == 4 && State().picH == 1, where);
    QVERIFY2(form_->Image1->Picture() == image1, where);
    QVERIFY2(form_->Image3->Picture() == image3, where);
    QVERIFY2(*State().aBMP == work, where);
    QVERIFY2(State().MyBytes == bytes, where);
    QVERIFY2(Status() == QStringLiteral("Graph built"), where);
    QVERIFY2(NextOpenChoice().fileName == row.path, where);  // the dialog remembers it anyway

    // The window goes on with the previous picture.
    Click("Button2");
    QVERIFY2(dialogs_->errors.size() == 1, where);
    // Four lines, plus two per pixel of the previous 4 x 1 picture, plus three: the same count
    // rule as in grayscaleLeavesTheGcodeAlone.
    QVERIFY2(form_->Memo1->LineCount() == 4 + 2 * 4 + 3, where);
  }
}

void LoadTest::dialogRemembersFileAndEntry() {
  const QString first = Save(QStringLiteral("first.png"), TonePicture(2, 2, {}));
  const QString second = Save(QStringLiteral("second.bmp"), TonePicture(2, 2, {}));
  Load(first, 8);
  Click("Button3");  // cancelled: remembers nothing new
  Load(second, 7);
  Click("Button3");

  // Starts: the first dialog has no file and entry 1; the cancel still starts from first/8; the
  // load of second still starts there; the last dialog starts from second/7.
  const std::vector<std::pair<QString, int>> starts = {{QString(), 1}, {first, 8}, {first, 8}, {second, 7}};
  QCOMPARE(dialogs_->openStarts.size(), starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    QCOMPARE(dialogs_->openStarts[i].fileName, starts[i].first);
    QCOMPARE(dialogs_->openStarts[i].filterIndex, starts[i].second);
  }
  // The list made when the window was created.
  QCOMPARE(dialogs_->openFilters.size(), std::size_t{13});
  QCOMPARE(dialogs_->openFilters[0].patterns,
           QStringLiteral("*.jpg;*.jpeg;*.bmp;*.jpg;*.jpeg;*.gif;*.png;*.tif;*.tiff;*.ico;*.emf;*.wmf"));
  QCOMPARE(dialogs_->openFilters[7].description, QStringLiteral("PNG Images (*.png)"));
  QVERIFY(dialogs_->errors.empty());
}

void LoadTest::levelsGraphPixelForPixel() {
  struct Row {
    const char* what;
    std::vector<std::vector<int>> loads;       // tone values of each picture loaded, in order
    std::vector<std::pair<int, int>> heights;  // tone value and bar height of the last load; others 0
    std::vector<int> feet;                     // foot pixels left by earlier loads
  };
  const std::vector<int> threeAndOne = {10, 10, 10, 200};
  const std::vector<int> ties = Join({Repeat(0, 200), {1}, Repeat(2, 3), Repeat(3, 5)});
  // Heights are percent of the most frequent tone. One 200 among three 10s gives 33. In ties, 0.5,
  // 1.5 and 2.5 round to 0, 2 and 2, so tone 1 has no bar.
  const Row rows[] = {
      {"one tone", {Repeat(77, 12)}, {{77, 100}}, {}},
      {"3 x 10 + 1 x 200", {threeAndOne}, {{10, 100}, {200, 33}}, {}},
      {"ties go to the even height", {ties}, {{0, 100}, {2, 2}, {3, 2}}, {}},
      {"a second load keeps the old feet", {threeAndOne, Repeat(77, 12)}, {{77, 100}}, {32, 222}},
      {"a low new bar keeps its old foot", {threeAndOne, ties}, {{0, 100}, {2, 2}, {3, 2}}, {32, 222}},
  };
  // Each picture gets its own file name, since Save would otherwise hand back a file written for
  // an earlier row.
  int file = 0;
  for (const Row& row : rows) {
    NewForm();
    for (const std::vector<int>& tones : row.loads) {
      const int width = static_cast<int>(tones.size());
      Load(Save(QStringLiteral("graph%1.png").arg(++file), TonePicture(width, 1, tones)));
    }
    QVERIFY2(dialogs_->errors.empty(), row.what);
    QVERIFY2(Status() == QStringLiteral("Graph built"), row.what);
    // Every tone not listed must have height 0.
    std::array<int, 256> tonals{};
    for (const auto& [tone, height] : row.heights) tonals[static_cast<std::size_t>(tone)] = height;
    QVERIFY2(State().tonals == tonals, row.what);
    const velmora::Bitmap expected = ExpectedGraph(row.heights, row.feet);
    const velmora::Bitmap& graph = form_->Image3->Picture();
    // Every pixel is checked; the first difference fails with both colours as six-digit hex.
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 300; ++x)
        if (graph.Pixel(x, y) != expected.Pixel(x, y))
          QFAIL(qPrintable(QStringLiteral("%1: pixel (%2, %3) is %4, expected %5")
                               .arg(QString::fromLatin1(row.what))
                               .arg(x)
                               .arg(y)
                               .arg(graph.Pixel(x, y), 6, 16, QLatin1Char('0'))
                               .arg(expected.Pixel(x, y), 6, 16, QLatin1Char('0'))));
  }
  // On screen, unscaled from the control's corner.
  const QImage screen = form_->Image3->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Checked on the last row's window: the widget shows its bitmap unscaled from the corner.
  QCOMPARE(screen, ImageView(form_->Image3->Picture()).convertToFormat(QImage::Format_RGB32));
}

void LoadTest::pickingWithTheMouse() {
  // A click with no mouse move before it leaves mx at 0, so the range label keeps its defaults.
  QTest::mouseClick(form_->Image3, Qt::LeftButton, {}, QPoint(100, 30));  // no move yet: mx 0
  QCOMPARE(State().mx, 0);
  QCOMPARE(Label("Label10"), QStringLiteral("Min: 0 ; Max: 255 (Click on graph to pick values)"));
  struct Pick {
    int x;
    int startBlack, endWhite;  // afterwards; each unchanged case differs from what a pick would give
  };
  // Read from the table: left of column 150, a click sets startBlack to x - 22; right of it,
  // endWhite to x - 22 (149 gives 127, 151 gives 129). Columns 22, 150 and 277 change nothing.
  const Pick picks[] = {
      {23, 1, 255}, {276, 1, 254}, {22, 1, 254}, {150, 1, 254}, {277, 1, 254}, {149, 127, 254}, {151, 127, 129},
  };
  for (const Pick& pick : picks) {
    ClickGraph(pick.x);
    const QByteArray where = QByteArray::number(pick.x);
    QVERIFY2(State().mx == pick.x, where);
    QVERIFY2(State().startBlack == pick.startBlack && State().endWhite == pick.endWhite, where);
    QVERIFY2(
        Label("Label10") ==
            QStringLiteral("Min: %1 ; Max: %2 (Click on graph to pick values)").arg(pick.startBlack).arg(pick.endWhite),
        where);
  }
  // The label is resized to fit its new text.
  QCOMPARE(Control<QLabel>("Label10")->size(), Control<QLabel>("Label10")->sizeHint());
  QVERIFY(dialogs_->errors.empty());
}

void LoadTest::grayscale() {
  // Before any load: both texts, nothing drawn.
  PaintedStatus painted(form_->StatusBar1);
  Click("Button1");
  QVERIFY(dialogs_->errors.empty());
  QCOMPARE(painted.texts, QStringList({QStringLiteral("Applying grayscale..."), QStringLiteral("Applied grayscale.")}));

  // Pixels as blue, green, red.
  const std::vector<std::array<int, 3>> pixels = {{0, 0, 255}, {255, 0, 0}, {128, 7, 9},   {125, 60, 61},
                                                  {126, 1, 2}, {130, 3, 4}, {200, 250, 5}, {131, 131, 131}};
  QImage image(static_cast<int>(pixels.size()), 1, QImage::Format_RGB32);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    image.setPixel(static_cast<int>(i), 0, qRgb(pixels[i][2], pixels[i][1], pixels[i][0]));
  Load(Save(QStringLiteral("grays.png"), image));
  const velmora::Bitmap work = *State().aBMP;
  const velmora::TMyByteArray bytes = State().MyBytes;

  auto* combo = Control<QComboBox>("ComboBox1");
  struct Run {
    const char* what;
    std::vector<int> clicks;  // graph columns clicked before
    std::function<void()> choose;
    std::vector<int> grays;
  };
  // item(n) makes a chooser that selects entry n of ComboBox1 when the run calls it.
  const auto item = [combo](int index) { return [combo, index] { combo->setCurrentIndex(index); }; };
  // Replaces the combo's text with a typed name that is not one of its items.
  const auto typed = [combo] {
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("Purple"));
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  };
  const Run runs[] = {
      {"(0, 255), Red Value: the blue byte, 255 as 254", {}, item(0), {0, 254, 128, 125, 126, 130, 200, 131}},
      {"(0, 255), Green Value: the green byte", {}, item(1), {0, 0, 7, 60, 1, 3, 250, 131}},
      {"(0, 255), Blue Value: the blue byte", {}, item(2), {0, 254, 128, 125, 126, 130, 200, 131}},
      {"(125, 131), Red Value", {147, 153}, item(0), {0, 212, 128, 0, 42, 212, 212, 212}},
      {"(125, 131), edited text: the blue byte", {}, typed, {0, 212, 128, 0, 42, 212, 212, 212}},
  };
  for (const Run& run : runs) {
    // Clicks add up across runs: after run four's 147 and 153 (125 and 131), the range stays for
    // run five.
    for (int x : run.clicks) ClickGraph(x);
    run.choose();
    painted.texts.clear();
    Click("Button1");
    QVERIFY2(dialogs_->errors.empty(), run.what);
    QVERIFY2(
        painted.texts == QStringList({QStringLiteral("Applying grayscale..."), QStringLiteral("Applied grayscale.")}),
        run.what);
    const velmora::Bitmap& shown = form_->Image1->Picture();
    for (std::size_t i = 0; i < run.grays.size(); ++i)
      QVERIFY2(shown.Pixel(static_cast<int>(i), 0) == velmora::Gray(run.grays[i]),
               qPrintable(QStringLiteral("%1, pixel %2").arg(QString::fromLatin1(run.what)).arg(i)));
    // Grayscale draws only into Image1's copy; the working bitmap and bytes stay as loaded.
    QVERIFY2(*State().aBMP == work && State().MyBytes == bytes, run.what);
  }
  QCOMPARE(combo->count(), 3);  // the typed text did not become an item
  QCOMPARE(State().startBlack, 125);
  QCOMPARE(State().endWhite, 131);
  // On screen, stretched: pixel 1 (gray 212) spans x 37.5..75.
  QCOMPARE(form_->Image1->grab().toImage().pixelColor(56, 100), QColor(212, 212, 212));
}

void LoadTest::grayscaleLeavesTheGcodeAlone() {
  Load(Save(QStringLiteral("gcode.png"), TonePicture(5, 3, {0, 40, 80, 120, 160, 200, 240, 255, 1, 2, 3, 4, 5, 6, 7})));
  // Picking a black and white range first shows that grayscale does not change the G-code even
  // when a range is set.
  ClickGraph(30);
  ClickGraph(250);
  Click("Button2");
  const std::string before = form_->Memo1->Text();
  Click("Button1");
  QCOMPARE(Status(), QStringLiteral("Applied grayscale."));
  Click("Button2");
  QVERIFY(dialogs_->errors.empty());
  // Four lines, plus two per pixel of the 5 x 3 picture, plus three.
  QCOMPARE(form_->Memo1->LineCount(), std::size_t{4 + 2 * 15 + 3});
  QCOMPARE(form_->Memo1->Text(), before);
}

// QTEST_MAIN creates the QApplication and runs the private slots. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(LoadTest)
#include "load_test.moc"
