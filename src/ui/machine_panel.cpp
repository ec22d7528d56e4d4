#include "machine_panel.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <utility>

#include "design.h"
#include "dialogs.h"
#include "error_report.h"
#include "job_summary.h"
#include "main1a.h"
#include "program_source.h"
#include "setting_tables.h"
#include "stop_signals.h"

namespace velmora {

namespace {

using machine::GrblMachine;
using machine::JobOutcome;
using machine::JobProgress;
using machine::JobResult;
using machine::LinkDirection;

constexpr const char* kPortKey = "machine/port";
constexpr const char* kBaudKey = "machine/baud";
constexpr int kDefaultBaud = kLinkBaud.range.start;
constexpr int kLeastBaud = kLinkBaud.range.minimum;
constexpr int kMostBaud = kLinkBaud.range.maximum;
constexpr int kPollMilliseconds = 250;  // GRBL asks for at most 5 status queries a second
constexpr int kConsoleLines = 2000;
// Longer than the stop sequence's own deadlines (feed hold, reset, M5).
constexpr int kStopWaitMilliseconds = 60000;
constexpr const char* kOriginKey = "machine/origin";
constexpr const char* kAnchorKey = "machine/anchor";
constexpr const char* kJogStepKey = "machine/jogStep";
constexpr const char* kJogFeedKey = "machine/jogFeed";
constexpr const char* kLowPowerFrameKey = "machine/lowPowerFrame";
constexpr const char* kFramePowerKey = "machine/framePower";
constexpr JobOrigin kOrigins[] = {JobOrigin::kAbsolute, JobOrigin::kCurrentPosition};

QString Unknown() { return QString::fromStdString(machine::PositionText(machine::MachineInfo{})); }

// The most S the low-power frame may take on `info`'s machine.
double FramePowerLimit(const std::optional<machine::MachineInfo>& info) {
  std::optional<double> full;
  if (info) full = info->Setting(30);
  return FramePowerCap(full.value_or(kGrblSMax.start));
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

template <class Work>
void MachinePanel::OnWorker(Work&& work) {
  QMetaObject::invokeMethod(worker_, std::forward<Work>(work), Qt::QueuedConnection);
}

template <class Work>
void MachinePanel::OnPanel(Work&& work) {
  QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
}

MachinePanel::MachinePanel(TForm1& form, Dialogs& dialogs, QSettings* settings)
    : QWidget(&form, Qt::Tool), form_(form), dialogs_(dialogs), settings_(settings) {
  setObjectName(QStringLiteral("MachinePanel"));
  setWindowTitle(QStringLiteral("Machine"));
  CreateControls();
  CreateConsole();

  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.setObjectName(QStringLiteral("MachineWorker"));
  thread_.start();
  OnWorker([this] {
    poll_ = new QTimer(worker_);
    connect(poll_, &QTimer::timeout, worker_, [this] { Poll(); });
    poll_->start(kPollMilliseconds);
  });

  logTimer_ = new QTimer(this);
  connect(logTimer_, &QTimer::timeout, this, [this] { ShowLog(); });
  logTimer_->start(100);

  form_.installEventFilter(this);
  UpdateControls();
}

MachinePanel::~MachinePanel() {
  control_.stop.store(true);
  jogControl_.stop.store(true);
  thread_.quit();
  thread_.wait();  // every wait of the machine layer has a deadline
  // The thread has ended: the machine is nobody else's now.
  machine_.reset();
  if (running_) ShowJobRunning(false);
}

void MachinePanel::CreateControls() {
  PortBox = new QComboBox(this);
  PortBox->setObjectName(QStringLiteral("MachinePort"));
  PortBox->setEditable(true);
  PortBox->setMinimumContentsLength(18);
  PortBox->setToolTip(QStringLiteral("The machine's serial port; a name not listed can be typed"));
  BaudBox = new QComboBox(this);
  BaudBox->setObjectName(QStringLiteral("MachineBaud"));
  BaudBox->setEditable(true);
  for (const int baud : kCommonBauds)
    BaudBox->addItem(QString::number(baud));
  ConnectButton = Button(this, "Connect", "MachineConnect");
  auto* refresh = Button(this, "Refresh", "MachineRefresh");
  refresh->setToolTip(QStringLiteral("List the serial ports again"));

  StateLabel = new QLabel(QStringLiteral("Not connected"), this);
  StateLabel->setObjectName(QStringLiteral("MachineState"));
  QFont bold = StateLabel->font();
  bold.setBold(true);
  StateLabel->setFont(bold);
  PositionLabel = new QLabel(Unknown(), this);
  PositionLabel->setObjectName(QStringLiteral("MachinePosition"));
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("MachineProgress"));
  Progress->setRange(0, 100);
  Progress->setValue(0);
  ProgressLabel = new QLabel(QStringLiteral("No job"), this);
  ProgressLabel->setObjectName(QStringLiteral("MachineProgressText"));
  NoteLabel = new QLabel(this);
  NoteLabel->setObjectName(QStringLiteral("MachineNote"));
  NoteLabel->setWordWrap(true);

  HomeButton = Button(this, "Home", "MachineHome");
  FrameButton = Button(this, "Frame", "MachineFrame");
  SendButton = Button(this, "Send", "MachineSend");
  PauseButton = Button(this, "Pause", "MachinePause");
  StopButton = Button(this, "Stop", "MachineStop");
  UnlockButton = Button(this, "Unlock", "MachineUnlock");
  ConsoleButton = Button(this, "Console", "MachineConsoleButton");
  FrameButton->setToolTip(
      QStringLiteral("Trace the rectangle the program burns, with the laser off unless the low-power frame is chosen"));
  SendButton->setToolTip(QStringLiteral("Send the program of the last \"Create Gcode\" to the machine"));
  StopButton->setToolTip(QStringLiteral("Stop the job: feed hold, reset, laser off"));
  UnlockButton->setToolTip(QStringLiteral("Clear the machine's alarm ($X) without homing"));

  auto* link = new QGridLayout;
  link->addWidget(new QLabel(QStringLiteral("Port:"), this), 0, 0);
  link->addWidget(PortBox, 0, 1);
  link->addWidget(refresh, 0, 2);
  link->addWidget(new QLabel(QStringLiteral("Baud:"), this), 1, 0);
  link->addWidget(BaudBox, 1, 1);
  link->addWidget(ConnectButton, 1, 2);
  link->addWidget(new QLabel(QStringLiteral("State:"), this), 2, 0);
  link->addWidget(StateLabel, 2, 1, 1, 2);
  link->addWidget(new QLabel(QStringLiteral("Position:"), this), 3, 0);
  link->addWidget(PositionLabel, 3, 1, 1, 2);
  link->setColumnStretch(1, 1);
  auto* place = new QGridLayout;
  CreateJog(place);
  CreateOrigin(place);

  auto* buttons = new QHBoxLayout;
  for (QPushButton* button :
       {HomeButton, FrameButton, SendButton, PauseButton, StopButton, UnlockButton, ConsoleButton})
    buttons->addWidget(button);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(link);
  layout->addLayout(place);
  layout->addWidget(Progress);
  layout->addWidget(ProgressLabel);
  layout->addWidget(NoteLabel);
  layout->addStretch(1);
  layout->addLayout(buttons);

  FillPorts();
  int startBaud = kDefaultBaud;
  if (settings_) {
    const QString port = settings_->value(QString::fromLatin1(kPortKey)).toString();
    if (!port.isEmpty()) PortBox->setCurrentText(port);
    bool ok = false;
    const int remembered = settings_->value(QString::fromLatin1(kBaudKey)).toInt(&ok);
    if (ok && remembered >= kLeastBaud && remembered <= kMostBaud) startBaud = remembered;
  }
  BaudBox->setCurrentText(QString::number(startBaud));

  connect(refresh, &QPushButton::clicked, this, [this] { FillPorts(); });
  connect(ConnectButton, &QPushButton::clicked, this, [this] {
    if (link_ != Link::kOff) {
      Disconnect();
      return;
    }
    bool ok = false;
    const int baud = BaudBox->currentText().trimmed().toInt(&ok);
    if (!ok || baud < kLeastBaud || baud > kMostBaud) {
      ShowError(QStringLiteral("The baud rate must be an integer from %1 to %2, got \"%3\"")
                    .arg(kLeastBaud)
                    .arg(kMostBaud)
                    .arg(BaudBox->currentText()));
      return;
    }
    const QString port = PortBox->currentText().trimmed();
    if (port.isEmpty()) {
      ShowError(QStringLiteral("Choose the machine's serial port first"));
      return;
    }
    ConnectTo(port, baud);
  });
  const std::pair<QPushButton*, void (MachinePanel::*)()> clicks[] = {
      {HomeButton, &MachinePanel::Home},   {FrameButton, &MachinePanel::Frame},
      {SendButton, &MachinePanel::Send},   {PauseButton, &MachinePanel::PauseResume},
      {StopButton, &MachinePanel::Stop},   {UnlockButton, &MachinePanel::Unlock},
      {ConsoleButton, &MachinePanel::ShowConsole}};
  for (const auto& [button, work] : clicks) connect(button, &QPushButton::clicked, this, work);
}

void MachinePanel::CreateJog(QGridLayout* grid) {
  JogLeft = Button(this, "X\u2212", "MachineJogXMinus");
  JogRight = Button(this, "X+", "MachineJogXPlus");
  JogDown = Button(this, "Y\u2212", "MachineJogYMinus");
  JogUp = Button(this, "Y+", "MachineJogYPlus");
  JogStep = new QComboBox(this);
  JogStep->setObjectName(QStringLiteral("MachineJogStep"));
  for (const double step : kGrblJogSteps) JogStep->addItem(QStringLiteral("%1 mm").arg(Text(machine::NumberText(step))));
  JogStep->setCurrentIndex(kGrblJogStepStart);
  JogFeed = new QDoubleSpinBox(this);
  JogFeed->setObjectName(QStringLiteral("MachineJogFeed"));
  JogFeed->setDecimals(0);
  JogFeed->setRange(kGrblJogFeed.minimum, kGrblJogFeed.maximum);
  JogFeed->setValue(kGrblJogFeed.start);
  JogFeed->setSuffix(QStringLiteral(" mm/min"));
  JogFeed->setToolTip(QStringLiteral("The speed of a jog"));

  auto* row = new QHBoxLayout;
  // Each button moves the head one step, with the laser off; so do the
  // arrow keys while the panel has the focus, and releasing the key ends
  // the jog where the head is.
  const std::pair<QPushButton*, std::pair<int, int>> jogs[] = {
      {JogLeft, {-1, 0}}, {JogRight, {1, 0}}, {JogDown, {0, -1}}, {JogUp, {0, 1}}};
  for (const auto& [button, direction] : jogs) {
    button->setToolTip(QStringLiteral("Jog the head one step, laser off (the arrow keys too)"));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setMaximumWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("X+")) * 3);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, x = direction.first, y = direction.second] {
      setFocus();  // the arrow keys jog next
      Jog(x, y);
    });
  }
  row->addWidget(new QLabel(QStringLiteral("Step:"), this));
  row->addWidget(JogStep);
  row->addWidget(JogFeed);
  row->addStretch(1);
  grid->addWidget(new QLabel(QStringLiteral("Jog:"), this), 0, 0);
  grid->addLayout(row, 0, 1);
  setFocusPolicy(Qt::StrongFocus);

  if (settings_) {
    bool ok = false;
    const int step = settings_->value(QString::fromLatin1(kJogStepKey)).toInt(&ok);
    if (ok && step >= 0 && step < JogStep->count()) JogStep->setCurrentIndex(step);
    const double feed = settings_->value(QString::fromLatin1(kJogFeedKey)).toDouble(&ok);
    if (ok && feed >= kGrblJogFeed.minimum && feed <= kGrblJogFeed.maximum) JogFeed->setValue(feed);
  }
  connect(JogStep, &QComboBox::currentIndexChanged, this, [this] { SaveChoices(); });
  connect(JogFeed, &QDoubleSpinBox::valueChanged, this, [this] { SaveChoices(); });
}

void MachinePanel::CreateOrigin(QGridLayout* grid) {
  OriginBox = new QComboBox(this);
  OriginBox->setObjectName(QStringLiteral("MachineOrigin"));
  OriginBox->addItem(QStringLiteral("Absolute"));
  OriginBox->addItem(QStringLiteral("Current position"));
  OriginBox->setItemData(0, QStringLiteral("The program burns at its own coordinates (G54)"), Qt::ToolTipRole);
  OriginBox->setItemData(1, QStringLiteral("The anchor of the burn lies where the laser is when the job starts"),
                         Qt::ToolTipRole);
  AnchorBox = new QComboBox(this);
  AnchorBox->setObjectName(QStringLiteral("MachineAnchor"));
  for (const Anchor anchor : kAnchors) AnchorBox->addItem(Text(std::string(AnchorName(anchor))));
  AnchorBox->setCurrentIndex(static_cast<int>(Anchor::kCentre));
  AnchorBox->setToolTip(QStringLiteral("The point of the burn rectangle placed at the laser"));
  FramePowerCheck = new QCheckBox(QStringLiteral("Frame with the laser at low power"), this);
  FramePowerCheck->setObjectName(QStringLiteral("MachineLowPowerFrame"));
  FramePowerBox = new QDoubleSpinBox(this);
  FramePowerBox->setObjectName(QStringLiteral("MachineFramePower"));
  FramePowerBox->setDecimals(0);
  FramePowerBox->setPrefix(QStringLiteral("S "));
  FramePowerBox->setRange(kGrblFramePower.minimum, FramePowerLimit(info_));
  FramePowerBox->setValue(kGrblFramePower.start);
  FramePowerBox->setToolTip(QStringLiteral("At most %1% of the machine's full power ($30)")
                                .arg(QString::number(kFramePowerShare * 100, 'g', 3)));

  auto* origin = new QHBoxLayout;
  origin->addWidget(OriginBox);
  origin->addWidget(new QLabel(QStringLiteral("Anchor:"), this));
  origin->addWidget(AnchorBox);
  origin->addStretch(1);
  auto* frame = new QHBoxLayout;
  frame->addWidget(FramePowerCheck);
  frame->addWidget(FramePowerBox);
  frame->addStretch(1);
  grid->addWidget(new QLabel(QStringLiteral("Origin:"), this), 1, 0);
  grid->addLayout(origin, 1, 1);
  grid->addLayout(frame, 2, 1);
  grid->setColumnStretch(1, 1);

  if (settings_) {
    const auto savedOrigin = OriginNamed(settings_->value(QString::fromLatin1(kOriginKey)).toString().toStdString());
    if (savedOrigin) OriginBox->setCurrentIndex(*savedOrigin == JobOrigin::kAbsolute ? 0 : 1);
    const auto anchor = AnchorNamed(settings_->value(QString::fromLatin1(kAnchorKey)).toString().toStdString());
    if (anchor) AnchorBox->setCurrentIndex(static_cast<int>(*anchor));
    FramePowerCheck->setChecked(settings_->value(QString::fromLatin1(kLowPowerFrameKey), false).toBool());
    bool ok = false;
    const double power = settings_->value(QString::fromLatin1(kFramePowerKey)).toDouble(&ok);
    if (ok) FramePowerBox->setValue(power);  // kept in range by the box
  }
  AnchorBox->setEnabled(OriginBox->currentIndex() == 1);
  FramePowerBox->setEnabled(FramePowerCheck->isChecked());
  connect(OriginBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    AnchorBox->setEnabled(index == 1);
    SaveChoices();
  });
  connect(AnchorBox, &QComboBox::currentIndexChanged, this, [this] { SaveChoices(); });
  connect(FramePowerCheck, &QCheckBox::toggled, this, [this](bool on) {
    FramePowerBox->setEnabled(on);
    SaveChoices();
  });
  connect(FramePowerBox, &QDoubleSpinBox::valueChanged, this, [this] { SaveChoices(); });
}

void MachinePanel::SaveChoices() {
  if (!settings_) return;
  const JobPlacement placement = Placement();
  settings_->setValue(QString::fromLatin1(kOriginKey), Text(std::string(OriginName(placement.origin))));
  settings_->setValue(QString::fromLatin1(kAnchorKey), Text(std::string(AnchorName(placement.anchor))));
  settings_->setValue(QString::fromLatin1(kJogStepKey), JogStep->currentIndex());
  settings_->setValue(QString::fromLatin1(kJogFeedKey), JogFeed->value());
  settings_->setValue(QString::fromLatin1(kLowPowerFrameKey), FramePowerCheck->isChecked());
  settings_->setValue(QString::fromLatin1(kFramePowerKey), FramePowerBox->value());
}

JobPlacement MachinePanel::Placement() const {
  JobPlacement placement;
  placement.origin = kOrigins[OriginBox->currentIndex() == 1 ? 1 : 0];
  const int anchor = AnchorBox->currentIndex();
  if (anchor >= 0 && anchor < static_cast<int>(kAnchors.size())) placement.anchor = kAnchors[static_cast<std::size_t>(anchor)];
  return placement;
}

double MachinePanel::FramePower() const { return FramePowerCheck->isChecked() ? FramePowerBox->value() : 0; }

void MachinePanel::CreateConsole() {
  Console = new QWidget(this, Qt::Window);
  Console->setObjectName(QStringLiteral("MachineConsole"));
  Console->setWindowTitle(QStringLiteral("Machine console"));
  ConsoleLog = new QPlainTextEdit(Console);
  ConsoleLog->setObjectName(QStringLiteral("ConsoleLog"));
  ConsoleLog->setReadOnly(true);
  ConsoleLog->setMaximumBlockCount(kConsoleLines);
  ConsoleLog->setFont(QFont(QStringLiteral("monospace")));
  ConsoleLine = new QLineEdit(Console);
  ConsoleLine->setObjectName(QStringLiteral("ConsoleLine"));
  ConsoleLine->setPlaceholderText(QStringLiteral("A command for the machine ($$, $X, G0X10...), sent between jobs"));
  ConsoleSend = Button(Console, "Send", "ConsoleSend");
  auto* line = new QHBoxLayout;
  line->addWidget(ConsoleLine, 1);
  line->addWidget(ConsoleSend);
  auto* layout = new QVBoxLayout(Console);
  layout->addWidget(ConsoleLog, 1);
  layout->addLayout(line);
  Console->resize(520, 360);
  const auto send = [this] {
    const QString text = ConsoleLine->text().trimmed();
    if (text.isEmpty()) return;
    ConsoleLine->clear();
    SendCommand(text);
  };
  connect(ConsoleLine, &QLineEdit::returnPressed, this, send);
  connect(ConsoleSend, &QPushButton::clicked, this, send);
}

QMenu* MachinePanel::CreateMenu(QMenuBar* bar) {
  QMenu* menu = bar->addMenu(QStringLiteral("&Machine"));
  menu->setObjectName(QStringLiteral("MachineMenu"));
  // The menu's items in their order (null: a separator) and what each does.
  struct Item {
    QAction* MachinePanel::*action;
    const char* text;
    const char* name;
    void (MachinePanel::*work)();
  };
  const Item items[] = {{&MachinePanel::ConnectAction, "&Connect...", "actionMachineConnect", &MachinePanel::ShowConnect},
                        {&MachinePanel::DisconnectAction, "&Disconnect", "actionMachineDisconnect",
                         &MachinePanel::Disconnect},
                        {},
                        {&MachinePanel::HomeAction, "&Home", "actionMachineHome", &MachinePanel::Home},
                        {&MachinePanel::FrameAction, "&Frame", "actionMachineFrame", &MachinePanel::Frame},
                        {&MachinePanel::SendAction, "&Send", "actionMachineSend", &MachinePanel::Send},
                        {&MachinePanel::PauseAction, "&Pause", "actionMachinePause", &MachinePanel::PauseResume},
                        {&MachinePanel::StopAction, "S&top", "actionMachineStop", &MachinePanel::Stop},
                        {&MachinePanel::UnlockAction, "&Unlock ($X)", "actionMachineUnlock", &MachinePanel::Unlock},
                        {},
                        {&MachinePanel::PanelAction, "Machine &panel", "actionMachinePanel", &MachinePanel::ShowPanel},
                        {&MachinePanel::ConsoleAction, "C&onsole", "actionMachineConsole", &MachinePanel::ShowConsole}};
  for (const Item& item : items) {
    if (!item.action) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    action->setObjectName(QString::fromLatin1(item.name));
    connect(action, &QAction::triggered, this, item.work);
    this->*item.action = action;
  }
  UpdateControls();
  return menu;
}

void MachinePanel::ShowPanel() {
  show();
  raise();
}

void MachinePanel::FillPorts() {
  const QString current = PortBox->currentText();
  PortBox->clear();
  try {
    for (const machine::PortInfo& port : machine::ListSerialPorts()) {
      const QString name = Text(port.name);
      PortBox->addItem(name);
      if (!port.description.empty()) PortBox->setItemData(PortBox->count() - 1, Text(port.description), Qt::ToolTipRole);
    }
  } catch (const std::exception&) {
    // No list: the name can still be typed.
  }
  PortBox->setCurrentText(current);
}

void MachinePanel::UpdateControls() {
  const bool on = link_ == Link::kOn;
  const bool idle = on && !running_ && !commandPending_ && !jogging_;
  ConnectButton->setText(link_ == Link::kOff ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
  ConnectButton->setEnabled(!running_ && !jogging_);
  PortBox->setEnabled(link_ == Link::kOff);
  BaudBox->setEnabled(link_ == Link::kOff);
  for (QPushButton* button : {HomeButton, FrameButton, SendButton, UnlockButton}) button->setEnabled(idle);
  PauseButton->setEnabled(running_);
  StopButton->setEnabled(running_ || jogging_);
  for (QPushButton* button : {JogLeft, JogRight, JogDown, JogUp}) button->setEnabled(on && !running_ && !commandPending_);
  PauseButton->setText(paused_ ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  ConsoleLine->setEnabled(idle);
  ConsoleSend->setEnabled(idle);
  if (ConnectAction == nullptr) return;  // no menu yet
  ConnectAction->setEnabled(link_ == Link::kOff);
  DisconnectAction->setEnabled(link_ != Link::kOff && !running_ && !jogging_);
  for (QAction* action : {HomeAction, FrameAction, SendAction, UnlockAction}) action->setEnabled(idle);
  PauseAction->setEnabled(running_);
  PauseAction->setText(paused_ ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
  StopAction->setEnabled(running_ || jogging_);
}

void MachinePanel::ShowJobRunning(bool running) {
  SetJobSupervised(running);
  for (QWidget* control : {static_cast<QWidget*>(form_.Button3), static_cast<QWidget*>(form_.Button2)})
    control->setEnabled(!running);
  form_.OpenPictureAction->setEnabled(!running);
  form_.RecentMenu->menuAction()->setEnabled(!running);
  form_.setAcceptDrops(!running);
}

void MachinePanel::ShowConnect() {
  FillPorts();
  show();
  raise();
  activateWindow();
  PortBox->setFocus();
}

void MachinePanel::ConnectTo(const QString& device, int baud) {
  if (link_ != Link::kOff) return;
  link_ = Link::kConnecting;
  device_ = device;
  PortBox->setCurrentText(device);
  BaudBox->setCurrentText(QString::number(baud));
  StateLabel->setText(QStringLiteral("Connecting to %1...").arg(device));
  NoteLabel->clear();
  UpdateControls();
  OnWorker([this, device = device.toStdString(), baud] {
    try {
      auto machine = std::make_unique<GrblMachine>(machine::OpenSerialPort(device, baud));
      machine->SetLog([this](LinkDirection direction, std::string_view line) { Log(direction, line); });
      machine->Connect();
      const machine::MachineInfo info = machine->Info();
      const QString welcome = Text(info.welcome);
      machine_ = std::move(machine);
      OnPanel([this, info, welcome, baud] {
        link_ = Link::kOn;
        NoteLabel->setText(welcome);
        if (settings_) {
          settings_->setValue(QString::fromLatin1(kPortKey), device_);
          settings_->setValue(QString::fromLatin1(kBaudKey), baud);
        }
        ShowInfo(info);
        UpdateControls();
      });
    } catch (const std::exception& e) {
      OnPanel([this, message = Text(e.what())] {
        link_ = Link::kOff;
        StateLabel->setText(QStringLiteral("Not connected"));
        UpdateControls();
        ShowError(message);
      });
    }
  });
}

void MachinePanel::Disconnect() {
  if (link_ == Link::kOff || running_ || jogging_) return;
  link_ = Link::kOff;
  OnWorker([this] { machine_.reset(); });
  StateLabel->setText(QStringLiteral("Not connected"));
  PositionLabel->setText(Unknown());
  UpdateControls();
}

void MachinePanel::Home() { StartJob(Job::kHome); }
void MachinePanel::Frame() { StartJob(Job::kFrame); }
void MachinePanel::Send() {
  if (link_ != Link::kOn || running_ || commandPending_ || jogging_) return;
  // A program that cannot be planned has no summary: the job then says why.
  if (const std::optional<QString> summary = JobSummaryText()) {
    if (!dialogs_.ConfirmSend(this, QStringLiteral("Send to the machine"), *summary)) {
      NoteLabel->setText(QStringLiteral("Not sent"));
      return;
    }
  }
  StartJob(Job::kSend);
}

QString MachinePanel::ProgramName() const {
  QString name = QStringLiteral("the program");
  if (!form_.RecentPictures().isEmpty()) name += QStringLiteral(" of ") + QFileInfo(form_.RecentPictures().front()).fileName();
  return name;
}

std::optional<QString> MachinePanel::JobSummaryText() {
  if (form_.Memo1.LineCount() == 0) return std::nullopt;
  try {
    const std::string name = ProgramName().toStdString();
    const machine::DocumentSource source(form_.Memo1, name);
    const machine::JobPlan plan = machine::PlanJob(source);
    const machine::JobSummary summary =
        machine::SummarizeJob(info_.value_or(machine::MachineInfo{}), plan.summary, Placement(), std::nullopt);
    return Text(machine::SummaryText(summary, name));
  } catch (const std::exception&) {  // JobRefused, SourceError: told when the job starts
    return std::nullopt;
  }
}

void MachinePanel::Jog(int x, int y) {
  if (link_ != Link::kOn || running_ || commandPending_ || jogging_) return;
  const int index = JogStep->currentIndex();
  if (index < 0 || index >= static_cast<int>(std::size(kGrblJogSteps))) return;
  const double step = kGrblJogSteps[index];
  const double feed = JogFeed->value();
  jogging_ = true;
  jogControl_.stop.store(false);
  NoteLabel->setText(QStringLiteral("Jogging..."));
  UpdateControls();
  OnWorker([this, dx = x * step, dy = y * step, feed] {
    JobResult result;
    std::optional<machine::MachineInfo> info;
    bool lost = false;
    if (!machine_) {
      result.message = "the link to the machine is lost";
      lost = true;
    } else {
      result = machine_->Jog(dx, dy, feed, &jogControl_);
      // A failed jog may have lost the link: a status query tells.
      try {
        machine_->Status();
        info = machine_->Info();
      } catch (const std::exception&) {
        machine_.reset();
        lost = true;
      }
    }
    OnPanel([this, result, info, lost] {
      jogging_ = false;
      const QString message = Text(result.message);
      NoteLabel->setText(message);
      if (lost) {
        LinkLost(message);
        return;
      }
      if (info) ShowInfo(*info);
      UpdateControls();
      if (result.outcome == JobOutcome::kFailed) ShowError(message);
    });
  });
}

void MachinePanel::CancelJog() {
  if (jogging_) jogControl_.stop.store(true);
}

namespace {

// The jog an arrow key asks for, as (x, y); (0, 0) for another key.
std::pair<int, int> ArrowJog(int key) {
  switch (key) {
    case Qt::Key_Left: return {-1, 0};
    case Qt::Key_Right: return {1, 0};
    case Qt::Key_Down: return {0, -1};
    case Qt::Key_Up: return {0, 1};
    default: return {0, 0};
  }
}

}  // namespace

void MachinePanel::keyPressEvent(QKeyEvent* event) {
  const auto [x, y] = ArrowJog(event->key());
  if (x == 0 && y == 0) {
    QWidget::keyPressEvent(event);
    return;
  }
  // A key held down jogs once: its repeats are not new presses.
  if (!event->isAutoRepeat()) Jog(x, y);
  event->accept();
}

void MachinePanel::keyReleaseEvent(QKeyEvent* event) {
  const auto [x, y] = ArrowJog(event->key());
  if (x == 0 && y == 0) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  if (!event->isAutoRepeat()) CancelJog();
  event->accept();
}
void MachinePanel::Unlock() { StartJob(Job::kUnlock); }

void MachinePanel::StartJob(Job job) {
  if (link_ != Link::kOn || running_ || commandPending_) return;
  if ((job == Job::kSend || job == Job::kFrame) && form_.Memo1.LineCount() == 0) {
    ShowError(QStringLiteral("There is no program yet: \"Create Gcode\" makes it"));
    return;
  }
  const QString name = ProgramName();
  const JobPlacement placement = Placement();
  const double framePower = FramePower();
  control_.stop.store(false);
  control_.pause.store(false);
  running_ = true;
  paused_ = false;
  Progress->setValue(0);
  ProgressLabel->setText(job == Job::kHome     ? QStringLiteral("Homing...")
                         : job == Job::kUnlock ? QStringLiteral("Unlocking...")
                                               : QStringLiteral("Starting..."));
  NoteLabel->clear();
  ShowJobRunning(true);
  UpdateControls();
  OnWorker([this, job, name = name.toStdString(), placement, framePower] {
    JobResult result;
    try {
      if (!machine_) throw machine::LinkError("the link to the machine is lost");
      machine::JobOptions options;
      options.control = &control_;
      options.placement = placement;
      options.framePower = framePower;
      // Called on this thread: the machine's last report is at hand.
      options.progress = [this](const JobProgress& progress) {
        OnPanel([this, progress, position = Text(machine::PositionText(machine_->Info()))] {
          ShowProgress(progress, position);
        });
      };
      options.warning = [this](const std::string& text) {
        OnPanel([this, text = Text(text)] { NoteLabel->setText(QStringLiteral("Warning: ") + text); });
      };
      if (job == Job::kHome) {
        result = machine_->Home(options);
      } else if (job == Job::kUnlock) {
        result = machine_->Unlock();
      } else {
        // The document stays as it is while the job runs: "Create Gcode" is off.
        const machine::DocumentSource source(form_.Memo1, name);
        const machine::JobPlan plan =
            machine::PlanJob(source, "choose Output > GRBL laser and click \"Create Gcode\" again");
        result = job == Job::kSend ? machine_->Send(plan, options) : machine_->Frame(plan, options);
      }
    } catch (const std::exception& e) {  // JobRefused, MachineError, LinkError
      result.outcome = JobOutcome::kRefused;
      result.message = e.what();
      result.laserOff = true;
    }
    // A failed job may have lost the link: a status query tells.
    bool lost = false;
    if (result.outcome == JobOutcome::kFailed) {
      try {
        machine_->Status();
      } catch (const std::exception&) {
        machine_.reset();
        lost = true;
      }
    }
    OnPanel([this, result, lost] { JobFinished(result, lost); });
  });
}

void MachinePanel::PauseResume() {
  if (!running_) return;
  paused_ = !paused_;
  control_.pause.store(paused_);
  UpdateControls();
}

void MachinePanel::Stop() {
  if (!running_) {
    CancelJog();
    return;
  }
  control_.stop.store(true);
  ProgressLabel->setText(QStringLiteral("Stopping: feed hold, reset, laser off..."));
}

void MachinePanel::StopAndWait() {
  if (!running_) return;
  Stop();
  QEventLoop loop;
  connect(this, &MachinePanel::JobEnded, &loop, &QEventLoop::quit);
  QTimer::singleShot(kStopWaitMilliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

void MachinePanel::JobFinished(const JobResult& result, bool linkLost) {
  running_ = false;
  paused_ = false;
  lastResult_ = result;
  ShowJobRunning(false);
  if (linkLost) {
    link_ = Link::kOff;
    StateLabel->setText(QStringLiteral("Not connected"));
  }
  const QString message = Text(result.message);
  NoteLabel->setText(message);
  if (result.outcome == JobOutcome::kDone) {
    Progress->setValue(100);
  } else if (result.outcome == JobOutcome::kStopped) {
    ProgressLabel->setText(QStringLiteral("Stopped"));
  }
  UpdateControls();
  emit JobEnded();
  if (result.outcome == JobOutcome::kFailed || result.outcome == JobOutcome::kRefused) ShowError(message);
}

void MachinePanel::LinkLost(const QString& message) {
  if (link_ != Link::kOn) return;
  link_ = Link::kOff;
  StateLabel->setText(QStringLiteral("Not connected"));
  PositionLabel->setText(Unknown());
  NoteLabel->setText(message);
  UpdateControls();
  ShowError(message);
}

void MachinePanel::ShowError(const QString& message) {
  dialogs_.ShowError(this, QString::fromUtf8(kApplicationTitle), MessageWithFullStop(message));
}

void MachinePanel::ShowInfo(const machine::MachineInfo& info) {
  if (link_ != Link::kOn) return;
  info_ = info;
  const machine::MachineState state = info.status.state;
  StateLabel->setText(state == machine::MachineState::kUnknown ? QStringLiteral("Connected")
                                                               : Text(std::string(machine::StateName(state))));
  PositionLabel->setText(Text(machine::PositionText(info)));
  FramePowerBox->setMaximum(std::max(kGrblFramePower.minimum, FramePowerLimit(info_)));
}

void MachinePanel::ShowProgress(const JobProgress& progress, const QString& position) {
  if (!running_) return;
  // What the machine has burned, not what it has taken in.
  const std::size_t percent = progress.linesTotal > 0 ? progress.linesExecuted * 100 / progress.linesTotal : 100;
  Progress->setValue(static_cast<int>(percent));
  QString text = QStringLiteral("%1 of %2 lines, %3 elapsed")
                     .arg(progress.linesExecuted)
                     .arg(progress.linesTotal)
                     .arg(Text(machine::DurationText(progress.elapsedSeconds)));
  if (progress.secondsLeft) text += QStringLiteral(", %1 left").arg(Text(machine::DurationText(*progress.secondsLeft)));
  if (!control_.stop.load()) ProgressLabel->setText(text);
  if (progress.state != machine::MachineState::kUnknown) StateLabel->setText(Text(std::string(machine::StateName(progress.state))));
  PositionLabel->setText(position);
}

void MachinePanel::ShowConsole() {
  Console->show();
  Console->raise();
  Console->activateWindow();
  ConsoleLine->setFocus();
}

void MachinePanel::SendCommand(const QString& line) {
  if (link_ != Link::kOn || running_ || commandPending_) return;
  commandPending_ = true;
  UpdateControls();
  OnWorker([this, line = line.toStdString()] {
    QString note;
    bool lost = false;
    try {
      const int code = machine_->Execute(line);
      if (code > 0) note = Text(machine::DescribeError(code));
    } catch (const machine::LinkError& e) {
      note = Text(e.what());
      machine_.reset();
      lost = true;
    } catch (const std::exception& e) {
      note = Text(e.what());
    }
    OnPanel([this, note, lost] {
      commandPending_ = false;
      if (!note.isEmpty()) ConsoleLog->appendPlainText(QStringLiteral("! ") + note);
      if (lost) {
        LinkLost(note);
        return;
      }
      UpdateControls();
    });
  });
}

bool MachinePanel::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window during a job stops it first, with the laser off.
  if (watched == &form_ && event->type() == QEvent::Close) {
    if (running_) StopAndWait();
    CancelJog();
  }
  return QWidget::eventFilter(watched, event);
}

void MachinePanel::Poll() {
  if (!machine_) return;
  try {
    machine_->Status();
    OnPanel([this, info = machine_->Info()] {
      if (!running_) ShowInfo(info);
    });
  } catch (const std::exception& e) {  // LinkError, MachineError: the machine is gone
    machine_.reset();
    OnPanel([this, message = Text(e.what())] { LinkLost(message); });
  }
}

// Status queries and reports are left out: five a second would bury the rest.
void MachinePanel::Log(LinkDirection direction, std::string_view line) {
  const bool sent = direction == LinkDirection::kSent;
  if (sent ? line == "?" : (!line.empty() && line.front() == '<')) return;
  const QString text = (sent ? QStringLiteral("> ") : QStringLiteral("< ")) +
                       QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  const std::lock_guard<std::mutex> lock(logMutex_);
  if (pendingLog_.size() >= static_cast<std::size_t>(kConsoleLines)) {
    pendingLog_.erase(pendingLog_.begin(), pendingLog_.begin() + kConsoleLines / 2);
  }
  pendingLog_.push_back(text);
}

void MachinePanel::ShowLog() {
  std::vector<QString> lines;
  {
    const std::lock_guard<std::mutex> lock(logMutex_);
    lines.swap(pendingLog_);
  }
  if (lines.empty()) return;
  QString text;
  for (const QString& line : lines) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += line;
  }
  ConsoleLog->appendPlainText(text);
}

}  // namespace velmora
