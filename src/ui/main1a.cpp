/*
 * Builds and drives the converter's main window. Controls are created at fixed designed pixel
 * positions. Each handler is wired so it runs inside Run, and the work goes to session_, which
 * holds the converter state. Methods such as ScaleChanged, PlacementChanged, PictureLoaded and
 * PowerLimitsChanged bring the sliders, labels and previews in line with that state. The
 * constructor creates controls, binds handlers, builds menus, sizes the window, restores settings
 * and accepts drops, in that order, then runs FormCreate. The window also keeps a designed outer
 * height once the frame is known, loads dropped files and rereads number settings when the locale
 * changes.
 */
#include "main1a.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "design.h"
#include "engraving_window.h"
#include "gcode_file.h"
#include "gcode_generator.h"
#include "machine_panel.h"
#include "number_settings.h"
#include "number_text.h"
#include "numeric.h"
#include "picture_control.h"
#include "picture_intake.h"
#include "picture_types.h"
#include "placement.h"
#include "resampling.h"
#include "slider.h"
#include "working_area_window.h"

namespace velmora {

// The constructor sets this to the newest window. The destructor clears it only while it still
// points at that window.
TForm1* Form1 = nullptr;

namespace {

constexpr int kDesignClientWidth = 822;
constexpr int kDesignClientHeight = 606;
// FormCreate applies this outer height, with the menu bar's height added on top.
constexpr int kOuterHeight = 550;
// Windows' default active-caption colour; the working area shows it.
const QColor kActiveCaption(153, 180, 209);
const QColor kMoneyGreen(192, 220, 192);

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Gives a control its object name and designed geometry, and returns it so a creation can be one
// expression.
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
  // SetCaption also sizes the label to its text, so labels need no designed width.
  SetCaption(label, QString::fromUtf8(text));
  return label;
}

// A check box keeps its designed size unless its caption needs more room.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, int left, int top, const char* text) {
  auto* box = Place(new QCheckBox(QString::fromUtf8(text), parent), name, left, top, 97, 17);
  // Example: a caption whose hint is 180 px wide gets 180, and one whose hint is 60 keeps 97.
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
  // Two files or a remote URL yield nothing, so such a drag is refused in dragEnterEvent.
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  return urls.front().toLocalFile();
}

}  // namespace

void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  // Every caption change resizes the label to fit, so long texts are not clipped by an earlier
  // size.
  label->adjustSize();
}

TForm1::TForm1(Dialogs& dialogs, QWidget* parent) : TForm1(dialogs, nullptr, parent) {}

TForm1::TForm1(Dialogs& dialogs, QSettings* settings, QWidget* parent)
    : QMainWindow(parent),
      session_(*this, {.resample = SmoothResampled}),
      Memo1(session_),
      dialogs_(dialogs),
      settings_(settings),
      errorReport_(dialogs, this) {
  Form1 = this;
  CreateControls();
  BindHandlers();
  CreateMenus();
  // The menu bar exists only after CreateMenus, so the window is resized again here with its
  // height added for the designed width.
  resize(kDesignClientWidth, kDesignClientHeight + menuBar()->heightForWidth(kDesignClientWidth));
  RestoreSettings();
  setAcceptDrops(true);
  // FormCreate runs through Run like every handler bound below.
  Run([this] { FormCreate(); });
}

TForm1::~TForm1() {
  // A running job stops (laser off) before the window goes.
  delete Machine;
  // A newer window may have taken Form1, and it is left alone.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(kFormCaption));
  // Tahoma 8 pt (11 pixels) where it exists, else a sans font of about its width.
  QFont font;
  // The families are tried in this order, so Tahoma is used where installed.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  // A pixel size rather than a point size keeps the designed pixel layout the same on any screen
  // density.
  font.setPixelSize(11);
  setFont(font);

  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  // The status bar keeps the application's font rather than the window's Tahoma.
  StatusBar1->setFont(QApplication::font());
  StatusBar1->setSizeGripEnabled(true);
  setStatusBar(StatusBar1);

  GroupBox1 =
      Place(new QGroupBox(QStringLiteral("Image preview (may be stretched)"), client), "GroupBox1", 8, 8, 329, 466);
  Button3 = Place(new QPushButton(QStringLiteral("Load image..."), GroupBox1), "Button3", 16, 23, 145, 38);
  Button1 = Place(new QPushButton(QStringLiteral("Grayscale"), GroupBox1), "Button1", 167, 23, 149, 38);
  Image1 = Place(new TImage(GroupBox1, /*stretch=*/true), "Image1", 16, 67, 300, 275);
  Label9 = MakeLabel(GroupBox1, "Label9", 16, 348, "Levels");
  Image3 = Place(new TImage(GroupBox1), "Image3", 16, 367, kGraphWidth, kGraphHeight);
  Label10 = MakeLabel(GroupBox1, "Label10", 16, 440, "Min: 0 ; Max: 255 (Click on graph to pick values)");

  GroupBox2 = Place(new QGroupBox(QStringLiteral("Working area preview"), client), "GroupBox2", 345, 8, 209, 466);
  Panel1 = Place(new QWidget(GroupBox2), "Panel1", 13, 23, 180, 180);
  Fill(Panel1, kActiveCaption);
  Panel2 = Place(new QWidget(Panel1), "Panel2", 24, 48, kFootprintStartWidth, kFootprintStartHeight);
  Fill(Panel2, kMoneyGreen);
  Image2 = Place(new TImage(Panel2), "Image2", 0, 0, kPreviewControlStartSize, kPreviewControlStartSize);
  Label5 = MakeLabel(GroupBox2, "Label5", 16, 222, "X pos: 0");
  ScrollBar2 = Place(new TScrollBar(kOffsetSlider, GroupBox2), "ScrollBar2", 72, 224, 121, 17);
  Label6 = MakeLabel(GroupBox2, "Label6", 16, 252, "Y pos: 0");
  ScrollBar3 = Place(new TScrollBar(kOffsetSlider, GroupBox2), "ScrollBar3", 72, 256, 121, 17);
  Label2 = MakeLabel(GroupBox2, "Label2", 15, 282, "Scale");
  ScrollBar1 = Place(new TScrollBar(kScaleSlider, GroupBox2), "ScrollBar1", 72, 288, 121, 17);
  Label4 = MakeLabel(GroupBox2, "Label4", 15, 301, "pixel/mm");
  Label1 = MakeLabel(GroupBox2, "Label1", 15, 334, "Label1");
  Label3 = MakeLabel(GroupBox2, "Label3", 15, 349, "Work area: ... x ... mm");
  // QFontInfo reports the family actually matched, so the tighter spacing applies only when a
  // fallback font is used.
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
  // Because the combo box is editable, ComboBox1ItemIndex checks the typed text against the chosen
  // item.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // a typed text never becomes an item
  ComboBox1->addItems({QStringLiteral("Red Value"), QStringLiteral("Green Value"), QStringLiteral("Blue Value")});
  ComboBox1->setCurrentIndex(0);

  GroupBox3 = Place(new QGroupBox(QStringLiteral("Conversion settings"), client), "GroupBox3", 560, 8, 225, 466);
  Label7 = MakeLabel(GroupBox3, "Label7", 19, 38, "Min value for Black: 0");
  ScrollBar4 = Place(new TScrollBar(kMinWhiteSlider, GroupBox3), "ScrollBar4", 16, 57, 185, 17);
  Label8 = MakeLabel(GroupBox3, "Label8", 19, 99, "Max Value for White: 255");
  ScrollBar5 = Place(new TScrollBar(kMaxBlackSlider, GroupBox3), "ScrollBar5", 16, 118, 193, 17);
  Button2 = Place(new QPushButton(QStringLiteral("Create Gcode"), GroupBox3), "Button2", 14, 151, 195, 37);
  Button4 = Place(new QPushButton(QStringLiteral("Save..."), GroupBox3), "Button4", 14, 194, 195, 41);
  Label11 = MakeLabel(GroupBox3, "Label11", 16, 279, "Laser ON command");
  Edit1 = Place(new QLineEdit(QStringLiteral("M03"), GroupBox3), "Edit1", 136, 276, 73, 21);
  Label12 = MakeLabel(GroupBox3, "Label12", 16, 306, "Laser OFF command");
  Edit2 = Place(new QLineEdit(QStringLiteral("M05"), GroupBox3), "Edit2", 136, 303, 73, 21);
  Image4 = Place(new TImage(GroupBox3), "Image4", 16, 391, 193, 37);

  for (QPushButton* button : {Button3, Button1, Button2, Button4}) button->setAutoDefault(false);

  QWidget* const tabOrder[] = {Button3,   Button1,    ScrollBar2, ScrollBar3, ScrollBar1, CheckBox1, CheckBox2,
                               ComboBox1, ScrollBar4, ScrollBar5, Button4,    Button2,    Edit1,     Edit2};
  // Each control is chained to the one before it, giving the listed order from Button3 to Edit2.
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

  // The open dialog's filters come from the default picture types, in their list order.
  for (const PictureTypeEntry& entry : PictureTypeList(DefaultPictureTypes()))
    op1Filters_.push_back({Text(entry.description), Text(entry.patterns)});

  resize(kDesignClientWidth, kDesignClientHeight);
}

void TForm1::BindHandlers() {
  // Turns a member function pointer into a slot that calls it inside Run, so every click or slider
  // change goes the same way.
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
  // The coordinates are captured by value, so the Run lambda gets them after this call returns.
  Image3->SetOnMouseMove([this](int x, int y) { Run([this, x, y] { Image3MouseMove(x, y); }); });
  Image3->SetOnClick(bind(&TForm1::Image3Click));
}

// The session has made the start-up state; the window shows its bitmaps. The
// menu bar comes on top of the designed outer height.
void TForm1::FormCreate() {
  SetOuterHeight(kOuterHeight + menuBar()->heightForWidth(kDesignClientWidth));
  Image2->ShowBitmap(session_.Preview());
  Image3->ShowBitmap(session_.Graph());
  // The footprint panel starts at the working area's top-left corner.
  Panel2->move(0, 0);
}

void TForm1::Button2Click() { session_.CreateGcode(CheckBox1->isChecked(), CheckBox2->isChecked()); }

void TForm1::Button4Click() {
  // The dialog starts from the last saved name. A cancel returns nothing and nothing changes.
  const std::optional<QString> name = dialogs_.SaveFileName(this, saveDialog1FileName_);
  if (!name) return;
  saveDialog1FileName_ = *name;
  Remember("files/gcode", saveDialog1FileName_);
  // encodeName gives the path in the file system's encoding for the std::string file call.
  SaveProgram(*Memo1, QFile::encodeName(*name).toStdString());
}

void TForm1::Button3Click() {
  const std::optional<OpenChoice> choice = dialogs_.OpenPictureName(this, op1Choice_, op1Filters_);
  if (!choice) return;
  op1Choice_ = *choice;
  Remember("files/picture", op1Choice_.fileName);
  // Both the file and the chosen filter are remembered, so the next dialog reopens on that type.
  Remember("files/pictureType", op1Choice_.filterIndex);
  LoadPicture(choice->fileName);
}

// The load. A failure ends it where it arises and keeps what the steps before
// it did: a file that cannot be decoded leaves the sliders reset but the
// previous picture, sizes, buffer and graph in place.
void TForm1::LoadPicture(const QString& path) {
  // The session gets the path as UTF-8 text, while IntakePicture gets the file system's encoding
  // of it.
  const std::string file = QFile::encodeName(path).toStdString();
  PictureLimits limits;
  limits.keep_orientation = KeepOrientationAction->isChecked();
  // The intake lambda captures file and limits by reference, so Load must call it before
  // returning.
  session_.Load(
      path.toStdString(), [&file, &limits] { return IntakePicture(file, limits); }, NewPictureSteps());
  // If Load throws, the recent list, picture_ and the steps are left as they were.
  AddRecent(path);
  picture_ = QFileInfo(path).fileName();
  ShowSteps();
}

void TForm1::Button1Click() {
  session_.Grayscale(ComboBox1ItemIndex(), Image1->Picture());
  Image1->update();
}

void TForm1::Image3MouseMove(int X, int /*Y*/) { session_.MouseMoveOverGraph(X); }

void TForm1::Image3Click() { SetCaption(Label10, Text(session_.ClickGraph())); }

int TForm1::ComboBox1ItemIndex() const {
  const int index = ComboBox1->currentIndex();
  // Example: with "Red Value" selected, typing "Red" gives -1, and so does an empty combo box
  // (index -1).
  return index >= 0 && ComboBox1->itemText(index) == ComboBox1->currentText() ? index : -1;
}

// The session's ScaleChanged shows the scale's labels.
void TForm1::ScrollBar1Change() { session_.SetScale(ScrollBar1->Position()); }

void TForm1::ShowScale() {
  const ConverterState& s = State();
  FootprintResized();
  // The preview control's size comes from the session after the footprint panel has been resized.
  Image2->resize(session_.PreviewControlWidth(), session_.PreviewControlHeight());
  Image2->update();
  SetCaption(Label4, Text(ScaleLabelText(s.scale)));
  // The scale label turns red or black depending on ScaleLabelIsRed for the current scale.
  SetFontColour(Label4, ScaleLabelIsRed(s.scale) ? Qt::red : Qt::black);
  SetCaption(Label3, Text(EngravingAreaText(s.picW, s.picH, s.scale, DecimalSeparator())));
}

void TForm1::ScrollBar2Change() {
  session_.SetXOffset(ScrollBar2->Position());
  // The offset in millimetres times kPreviewPixelsPerMM is the panel's pixel position inside
  // Panel1; y is kept.
  Panel2->move(WrapMul(State().Xoffset, kPreviewPixelsPerMM), Panel2->y());
  SetCaption(Label5, Text(XOffsetCaption(State().Xoffset)));
}

void TForm1::ScrollBar3Change() {
  session_.SetYOffset(ScrollBar3->Position());
  Panel2->move(Panel2->x(), WrapMul(State().Yoffset, kPreviewPixelsPerMM));
  SetCaption(Label6, Text(YOffsetCaption(State().Yoffset)));
}

void TForm1::ScrollBar4Change() {
  session_.SetMinWhite(ScrollBar4->Position());
  SetCaption(Label7, Text(MinWhiteCaption(State().minwhite)));
}

void TForm1::ScrollBar5Change() {
  session_.SetMaxBlack(ScrollBar5->Position());
  SetCaption(Label8, Text(MaxBlackCaption(State().maxblack)));
}

void TForm1::StatusText(const std::string& text, bool now) {
  StatusBar1->showMessage(Text(text));
  if (now) StatusBar1->repaint();
}

// Moving a control runs its change handler, which shows the labels (a
// control already there runs nothing); the scale's labels are shown here,
// also for a scale made whole where the slider already stood.
void TForm1::ScaleChanged(float scale) {
  // Setting the slider runs ScrollBar1Change only when the position moves, so the labels are shown
  // here in any case.
  ScrollBar1->SetPosition(WholeScale(scale));
  ShowScale();
  ShowWorkingArea();
}

void TForm1::PlacementChanged(const Placement& placement) {
  ScrollBar2->SetPosition(placement.x);
  ScrollBar3->SetPosition(placement.y);
  ShowWorkingArea();
}

void TForm1::ShowWorkingArea() {
  if (!AreaWindow) return;
  const GcodeDialect& dialect = OutputDialect();
  // Only the GRBL dialect has a working area; any other dialect clears the area window.
  if (dialect.kind == Dialect::kGrbl)
    AreaWindow->ShowArea(GrblWorkingArea(State(), dialect.grbl));
  else
    AreaWindow->ShowArea(std::nullopt);
}

void TForm1::SetMachineTravel(double x, double y) {
  GcodeDialect dialect = OutputDialect();
  // The reported travel is clamped to kGrblTravel's range before it becomes the dialect's travel.
  dialect.grbl.travel = {std::clamp(x, kGrblTravel.minimum, kGrblTravel.maximum),
                         std::clamp(y, kGrblTravel.minimum, kGrblTravel.maximum)};
  // A travel equal to the current one changes nothing, so ChooseOutput is not run again.
  if (dialect == OutputDialect()) return;
  ChooseOutput(dialect);
}

void TForm1::PowerLimitsChanged(const PowerLimits& limits) {
  // Each slider's change handler updates its own caption when the position moves.
  ScrollBar4->SetPosition(limits.minWhite);
  ScrollBar5->SetPosition(limits.maxBlack);
}

void TForm1::PictureLoaded(const Bitmap& picture) {
  // The bitmap is copied into Image1's picture, and update schedules the repaint.
  Image1->Picture() = picture;
  Image1->update();
  SetCaption(Label1, Text(PictureSizeCaption(State().picW, State().picH)));
  // The engraving shown was another picture's.
  if (Engraving) Engraving->Clear();
}

void TForm1::FootprintResized() {
  // The footprint panel is the picture's width and height in millimetres, in preview pixels.
  Panel2->resize(WrapMul(State().widthMM, kPreviewPixelsPerMM), WrapMul(State().heightMM, kPreviewPixelsPerMM));
  ShowWorkingArea();
}

// The engraving-area label shows "." from a G-code run on, until the locale
// is read again.
void TForm1::GcodeStarted() { SetDecimalSeparator("."); }

void TForm1::RepaintPreview() { Image2->repaint(); }

void TForm1::RepaintGraph() { Image3->repaint(); }

void TForm1::ShowMessage(const std::string& text) {
  dialogs_.ShowMessage(this, QString::fromUtf8(kApplicationTitle), Text(text));
}

// The outer height includes the frame, which the window system reports only
// once the window is shown and decorated; until then the client gets it all.
void TForm1::SetOuterHeight(int height) {
  // The pending flag keeps the height request alive until the frame height is known.
  outerHeight_ = height;
  outerHeightPending_ = true;
  ApplyOuterHeight();
}

void TForm1::ApplyOuterHeight() {
  // Before the window has a native handle, or before it is decorated, the frame counts as 0 and
  // the whole height goes to the window.
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const int frameHeight = frame.top() + frame.bottom();
  // A frame height of 0 leaves the request pending, so Show or Move applies it again.
  if (frameHeight > 0) outerHeightPending_ = false;
  resize(width(), outerHeight_ - frameHeight);
}

bool TForm1::event(QEvent* event) {
  // The menus' status tips would replace the status text: it stays the session's.
  if (event->type() == QEvent::StatusTip) return true;
  const bool handled = QMainWindow::event(event);
  // The base class runs first, so a Show or Move has updated the frame margins before the height
  // is applied again.
  if (outerHeightPending_ && (event->type() == QEvent::Show || event->type() == QEvent::Move)) ApplyOuterHeight();
  return handled;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted here never leads to a dropEvent.
  if (DraggedFile(event->mimeData())) event->acceptProposedAction();
}

// The load runs once the drop has finished, so that the file manager is not
// kept waiting by it or by an error box.
void TForm1::dropEvent(QDropEvent* event) {
  const std::optional<QString> path = DraggedFile(event->mimeData());
  if (!path) return;
  event->acceptProposedAction();
  // The path is copied into the queued lambda. The inner Run lambda may take it by reference
  // because Run calls it before the outer lambda returns.
  QMetaObject::invokeMethod(
      this, [this, file = *path] { Run([this, &file] { LoadPicture(file); }); }, Qt::QueuedConnection);
}

void TForm1::changeEvent(QEvent* event) {
  // Number settings are reread inside Run, before the base class handles the locale change.
  if (event->type() == QEvent::LocaleChange) Run([] { ReadNumberSettings(); });
  QMainWindow::changeEvent(event);
}

}  // namespace velmora
