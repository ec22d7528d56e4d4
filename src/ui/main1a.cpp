#include "main1a.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "gcode_file.h"
#include "gcode_generator.h"
#include "grayscale_preview.h"
#include "buffer_fill.h"
#include "levels_graph.h"
#include "number_settings.h"
#include "number_text.h"
#include "numeric.h"
#include "picture_control.h"
#include "picture_intake.h"
#include "picture_types.h"
#include "placement.h"
#include "slider.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kDesignClientWidth = 822;
constexpr int kDesignClientHeight = 606;
constexpr int kOuterHeight = 550;
// Windows' default active-caption colour; the working area shows it.
const QColor kActiveCaption(153, 180, 209);
const QColor kMoneyGreen(192, 220, 192);

QString Text(const std::string& s) { return QString::fromStdString(s); }

template <class Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const char* text) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, top);
  SetCaption(label, QString::fromUtf8(text));
  return label;
}

// A check box keeps its designed size unless its caption needs more room.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, int left, int top, const char* text) {
  auto* box = Place(new QCheckBox(QString::fromUtf8(text), parent), name, left, top, 97, 17);
  box->resize(std::max(97, box->sizeHint().width()), 17);
  return box;
}

void Fill(QWidget* panel, const QColor& colour) {
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, colour);
  panel->setPalette(palette);
  panel->setAutoFillBackground(true);
}

void SetFontColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// The file of a drag that carries exactly one local file, such as a picture
// dragged from a file manager; nothing for text, several files or remote URLs.
std::optional<QString> DraggedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  return urls.front().toLocalFile();
}

}  // namespace

void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

// What the generator sees of the window.
class FormGcodeView final : public velmora::GcodeView {
 public:
  FormGcodeView(TForm1& form, Dialogs& dialogs) : form_(form), dialogs_(dialogs) {}
  bool PreviewChecked() const override { return form_.CheckBox1->isChecked(); }
  bool IntensityChecked() const override { return form_.CheckBox2->isChecked(); }
  velmora::Bitmap& PreviewBitmap() override { return form_.Image2->Picture(); }
  void SetStatusText(const std::string& text) override { form_.StatusBar1->showMessage(Text(text)); }
  void ShowMessage(const std::string& text) override {
    dialogs_.ShowMessage(&form_, QString::fromUtf8(kApplicationTitle), Text(text));
  }
  void RepaintPreview() override { form_.Image2->repaint(); }

 private:
  TForm1& form_;
  Dialogs& dialogs_;
};

TForm1::TForm1(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), errorReport_(dialogs, this) {
  Form1 = this;
  CreateControls();
  BindHandlers();
  setAcceptDrops(true);
  Run([this] { FormCreate(); });
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kFormCaption));
  // Tahoma 8 pt (11 pixels) where it exists, else a sans font of about its width.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFont(QApplication::font());
  StatusBar1->setSizeGripEnabled(true);
  setStatusBar(StatusBar1);

  GroupBox1 = Place(new QGroupBox(QStringLiteral("Image preview (may be stretched)"), client), "GroupBox1", 8, 8,
                    329, 466);
  Button3 = Place(new QPushButton(QStringLiteral("Load image..."), GroupBox1), "Button3", 16, 23, 145, 38);
  Button1 = Place(new QPushButton(QStringLiteral("Grayscale"), GroupBox1), "Button1", 167, 23, 149, 38);
  Image1 = Place(new TImage(GroupBox1, /*stretch=*/true), "Image1", 16, 67, 300, 275);
  Label9 = MakeLabel(GroupBox1, "Label9", 16, 348, "Levels");
  Image3 = Place(new TImage(GroupBox1), "Image3", 16, 367, 300, 61);
  Label10 = MakeLabel(GroupBox1, "Label10", 16, 440, "Min: 0 ; Max: 255 (Click on graph to pick values)");

  GroupBox2 = Place(new QGroupBox(QStringLiteral("Working area preview"), client), "GroupBox2", 345, 8, 209, 466);
  Panel1 = Place(new QWidget(GroupBox2), "Panel1", 13, 23, 180, 180);
  Fill(Panel1, kActiveCaption);
  Panel2 = Place(new QWidget(Panel1), "Panel2", 24, 48, 89, 41);
  Fill(Panel2, kMoneyGreen);
  Image2 = Place(new TImage(Panel2), "Image2", 0, 0, 105, 105);
  Label5 = MakeLabel(GroupBox2, "Label5", 16, 222, "X pos: 0");
  ScrollBar2 = Place(new TScrollBar(-100, 100, 0, GroupBox2), "ScrollBar2", 72, 224, 121, 17);
  Label6 = MakeLabel(GroupBox2, "Label6", 16, 252, "Y pos: 0");
  ScrollBar3 = Place(new TScrollBar(-100, 100, 0, GroupBox2), "ScrollBar3", 72, 256, 121, 17);
  Label2 = MakeLabel(GroupBox2, "Label2", 15, 282, "Scale");
  ScrollBar1 = Place(new TScrollBar(1, 100, 1, GroupBox2), "ScrollBar1", 72, 288, 121, 17);
  Label4 = MakeLabel(GroupBox2, "Label4", 15, 301, "pixel/mm");
  Label1 = MakeLabel(GroupBox2, "Label1", 15, 334, "Label1");
  Label3 = MakeLabel(GroupBox2, "Label3", 15, 349, "Work area: ... x ... mm");
  if (QFontInfo(Label3->font()).family() != QLatin1String("Tahoma")) {
    // "Engraving area ~ 58.1818 x 43.6364 mm" just fits the group box in
    // Tahoma; the wider fallback fonts would clip its " mm".
    QFont tight = Label3->font();
    tight.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    Label3->setFont(tight);
    Label3->resize(Label3->sizeHint());
  }
  CheckBox1 = MakeCheckBox(GroupBox2, "CheckBox1", 16, 368, "Preview");
  CheckBox2 = MakeCheckBox(GroupBox2, "CheckBox2", 16, 391, "Preview shows laser intensity");
  ComboBox1 = Place(new QComboBox(GroupBox2), "ComboBox1", 32, 432, 145, 21);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // a typed text never becomes an item
  ComboBox1->addItems({QStringLiteral("Red Value"), QStringLiteral("Green Value"), QStringLiteral("Blue Value")});
  ComboBox1->setCurrentIndex(0);

  GroupBox3 = Place(new QGroupBox(QStringLiteral("Conversion settings"), client), "GroupBox3", 560, 8, 225, 466);
  Label7 = MakeLabel(GroupBox3, "Label7", 19, 38, "Min value for Black: 0");
  ScrollBar4 = Place(new TScrollBar(0, 100, 0, GroupBox3), "ScrollBar4", 16, 57, 185, 17);
  Label8 = MakeLabel(GroupBox3, "Label8", 19, 99, "Max Value for White: 255");
  ScrollBar5 = Place(new TScrollBar(150, 255, 255, GroupBox3), "ScrollBar5", 16, 118, 193, 17);
  Button2 = Place(new QPushButton(QStringLiteral("Create Gcode"), GroupBox3), "Button2", 14, 151, 195, 37);
  Button4 = Place(new QPushButton(QStringLiteral("Save..."), GroupBox3), "Button4", 14, 194, 195, 41);
  Label11 = MakeLabel(GroupBox3, "Label11", 16, 279, "Laser ON command");
  Edit1 = Place(new QLineEdit(QStringLiteral("M03"), GroupBox3), "Edit1", 136, 276, 73, 21);
  Label12 = MakeLabel(GroupBox3, "Label12", 16, 306, "Laser OFF command");
  Edit2 = Place(new QLineEdit(QStringLiteral("M05"), GroupBox3), "Edit2", 136, 303, 73, 21);
  Image4 = Place(new TImage(GroupBox3), "Image4", 16, 391, 193, 37);

  for (QPushButton* button : {Button3, Button1, Button2, Button4}) button->setAutoDefault(false);

  QWidget* const tabOrder[] = {Button3,   Button1,   ScrollBar2, ScrollBar3, ScrollBar1, CheckBox1, CheckBox2,
                               ComboBox1, ScrollBar4, ScrollBar5, Button4,   Button2,    Edit1,     Edit2};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

  for (const PictureTypeEntry& entry : PictureTypeList(DefaultPictureTypes()))
    op1Filters_.push_back({Text(entry.description), Text(entry.patterns)});

  resize(kDesignClientWidth, kDesignClientHeight);
}

void TForm1::BindHandlers() {
  const auto bind = [this](auto handler) { return [this, handler] { Run([this, handler] { (this->*handler)(); }); }; };
  connect(Button2, &QPushButton::clicked, this, bind(&TForm1::Button2Click));
  connect(Button3, &QPushButton::clicked, this, bind(&TForm1::Button3Click));
  connect(Button4, &QPushButton::clicked, this, bind(&TForm1::Button4Click));
  connect(Button1, &QPushButton::clicked, this, bind(&TForm1::Button1Click));
  ScrollBar1->SetOnChange(bind(&TForm1::ScrollBar1Change));
  ScrollBar2->SetOnChange(bind(&TForm1::ScrollBar2Change));
  ScrollBar3->SetOnChange(bind(&TForm1::ScrollBar3Change));
  ScrollBar4->SetOnChange(bind(&TForm1::ScrollBar4Change));
  ScrollBar5->SetOnChange(bind(&TForm1::ScrollBar5Change));
  Image3->SetOnMouseMove([this](int x, int y) { Run([this, x, y] { Image3MouseMove(x, y); }); });
  Image3->SetOnClick(bind(&TForm1::Image3Click));
}

void TForm1::FormCreate() {
  SetOuterHeight(kOuterHeight);
  state_.minwhite = 0;
  state_.maxblack = 255;
  velmora::Bitmap preview(Panel2->width(), Panel2->height());
  preview.Line(0, 0, preview.Width(), preview.Height(), velmora::kBlack);
  Image2->Picture() = preview;
  Image3->Picture() = velmora::Bitmap(300, 61);
  state_.endWhite = 255;
  state_.startBlack = 0;
  Panel2->move(0, 0);
}

void TForm1::Button2Click() {
  FormGcodeView view(*this, dialogs_);
  velmora::CreateGcode(state_, Memo1, view);
}

void TForm1::Button4Click() {
  const std::optional<QString> name = dialogs_.SaveFileName(this, saveDialog1FileName_);
  if (!name) return;
  saveDialog1FileName_ = *name;
  velmora::SaveProgram(Memo1, QFile::encodeName(*name).toStdString());
}

void TForm1::Button3Click() {
  const std::optional<OpenChoice> choice = dialogs_.OpenPictureName(this, op1Choice_, op1Filters_);
  if (!choice) return;
  op1Choice_ = *choice;
  LoadPicture(choice->fileName);
}

// The load. A failure ends it where it arises and keeps what the steps before
// it did: a file that cannot be decoded leaves the sliders reset but the
// previous picture, sizes, buffer and graph in place.
void TForm1::LoadPicture(const QString& path) {
  ScrollBar2->SetPosition(0);
  ScrollBar3->SetPosition(0);
  ScrollBar4->SetPosition(0);
  ScrollBar5->SetPosition(255);
  state_.Xoffset = 0;
  state_.Yoffset = 0;
  state_.minwhite = 0;
  state_.maxblack = 255;

  velmora::IntakePicture(state_, QFile::encodeName(path).toStdString());
  Image1->Picture() = *state_.aBMP;
  Image1->update();
  velmora::IntakeSize(state_);
  SetCaption(Label1, Text(velmora::IntegerText(state_.picW) + " x " + velmora::IntegerText(state_.picH) + " pixels"));
  velmora::IntakeRatio(state_);
  StatusNow(QStringLiteral("Image loaded: ") + path);

  InitialPlacement();

  state_.MyBytes = velmora::TMyByteArray();  // its memory goes back before the new pixels are allocated
  velmora::BitmapToBytes(*state_.aBMP, state_.MyBytes, state_.globalBPP);
  StatusNow(QStringLiteral("Image converted"));

  velmora::BuildLevelsGraph(state_, Image3->Picture(), [this](const std::string& text) {
    Image3->repaint();
    StatusNow(Text(text));
  });
}

void TForm1::Button1Click() {
  velmora::ApplyGrayscale(state_, ComboBox1ItemIndex(), Image1->Picture(), [this](const std::string& text) {
    Image1->update();
    StatusNow(Text(text));
  });
}

void TForm1::Image3MouseMove(int X, int /*Y*/) { velmora::LevelsMouseMove(state_, X); }

void TForm1::Image3Click() { SetCaption(Label10, Text(velmora::LevelsClick(state_))); }

int TForm1::ComboBox1ItemIndex() const {
  const int index = ComboBox1->currentIndex();
  return index >= 0 && ComboBox1->itemText(index) == ComboBox1->currentText() ? index : -1;
}

void TForm1::StatusNow(const QString& text) {
  StatusBar1->showMessage(text);
  StatusBar1->repaint();
}

void TForm1::ScrollBar1Change() {
  using velmora::WrapMul;
  state_.scale = static_cast<float>(ScrollBar1->Position());
  state_.widthMM = velmora::EngravedMM(state_.picW, state_.scale);
  state_.heightMM = velmora::EngravedMM(state_.picH, state_.scale);
  const int width = WrapMul(state_.widthMM, velmora::kPreviewPixelsPerMM);
  const int height = WrapMul(state_.heightMM, velmora::kPreviewPixelsPerMM);
  Panel2->resize(width, height);
  int controlWidth = Image2->width();
  int controlHeight = Image2->height();
  velmora::RenewPreview(Image2->Picture(), width, height, controlWidth, controlHeight);
  Image2->resize(controlWidth, controlHeight);
  Image2->update();
  SetCaption(Label4, Text(velmora::ScaleLabelText(state_.scale)));
  SetFontColour(Label4, velmora::ScaleLabelIsRed(state_.scale) ? Qt::red : Qt::black);
  SetCaption(Label3, Text(velmora::EngravingAreaText(state_.picW, state_.picH, state_.scale,
                                                     velmora::DecimalSeparator())));
}

void TForm1::ScrollBar2Change() {
  state_.Xoffset = ScrollBar2->Position();
  Panel2->move(velmora::WrapMul(state_.Xoffset, velmora::kPreviewPixelsPerMM), Panel2->y());
  SetCaption(Label5, Text("X Pos: " + velmora::IntegerText(state_.Xoffset) + " mm"));
}

void TForm1::ScrollBar3Change() {
  state_.Yoffset = ScrollBar3->Position();
  Panel2->move(Panel2->x(), velmora::WrapMul(state_.Yoffset, velmora::kPreviewPixelsPerMM));
  SetCaption(Label6, Text("Y Pos: " + velmora::IntegerText(state_.Yoffset) + " mm"));
}

void TForm1::ScrollBar4Change() {
  state_.minwhite = ScrollBar4->Position();
  SetCaption(Label7, Text("Min value for Black: " + velmora::IntegerText(state_.minwhite)));
}

void TForm1::ScrollBar5Change() {
  state_.maxblack = ScrollBar5->Position();
  SetCaption(Label8, Text("Max value for White: " + velmora::IntegerText(state_.maxblack)));
}

void TForm1::InitialPlacement() {
  using velmora::WrapMul;
  state_.scale = velmora::InitialScale(state_.picW, state_.picH, state_.ratio);
  const std::int64_t rounded = std::clamp<std::int64_t>(velmora::Round(state_.scale), ScrollBar1->minimum(),
                                                        ScrollBar1->maximum());
  ScrollBar1->SetPosition(static_cast<int>(rounded));
  state_.widthMM = velmora::EngravedMM(state_.picW, state_.scale);
  state_.heightMM = velmora::EngravedMM(state_.picH, state_.scale);
  Panel2->resize(WrapMul(state_.widthMM, velmora::kPreviewPixelsPerMM),
                 WrapMul(state_.heightMM, velmora::kPreviewPixelsPerMM));
}

// The outer height includes the frame, which the window system reports only
// once the window is shown and decorated; until then the client gets it all.
void TForm1::SetOuterHeight(int height) {
  outerHeight_ = height;
  outerHeightPending_ = true;
  ApplyOuterHeight();
}

void TForm1::ApplyOuterHeight() {
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const int frameHeight = frame.top() + frame.bottom();
  if (frameHeight > 0) outerHeightPending_ = false;
  resize(width(), outerHeight_ - frameHeight);
}

bool TForm1::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (outerHeightPending_ && (event->type() == QEvent::Show || event->type() == QEvent::Move)) ApplyOuterHeight();
  return handled;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (DraggedFile(event->mimeData())) event->acceptProposedAction();
}

// The load runs once the drop has finished, so that the file manager is not
// kept waiting by it or by an error box.
void TForm1::dropEvent(QDropEvent* event) {
  const std::optional<QString> path = DraggedFile(event->mimeData());
  if (!path) return;
  event->acceptProposedAction();
  QMetaObject::invokeMethod(
      this, [this, file = *path] { Run([this, &file] { LoadPicture(file); }); }, Qt::QueuedConnection);
}

void TForm1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) Run([] { ReadNumberSettings(); });
  QMainWindow::changeEvent(event);
}
