// The machine panel's widgets: the link, the state and position, the jog,
// the origin and the low-power frame, the progress and the buttons; and the
// arrow keys that jog.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "machine_panel.h"
#include "machine_panel_parts.h"
#include "setting_tables.h"

namespace velmora {

using panel_parts::Button;
using panel_parts::Text;

// Builds every widget of the panel. CreateLink, CreateJog and CreateOrigin each restore their
// remembered choices once their widgets exist. Stacked from top to bottom are the link grid, the
// jog and origin grid, the progress, the note and the button row.
void MachinePanel::CreateControls() {
  auto* link = new QGridLayout;
  CreateLink(link);
  Progress = new QProgressBar(this);
  Progress->setObjectName(QStringLiteral("MachineProgress"));
  // The bar shows a percentage, from 0 to 100.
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

  // Jog and origin share one grid: the jog takes row 0, the origin and the low-power frame rows 1
  // and 2.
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
  // The stretch holds the button row at the bottom when the panel is taller than its contents.
  layout->addStretch(1);
  layout->addLayout(buttons);

  // Each button runs the same member function as its Machine menu item.
  const std::pair<QPushButton*, void (MachinePanel::*)()> clicks[] = {
      {HomeButton, &MachinePanel::Home},          {FrameButton, &MachinePanel::Frame},
      {SendButton, &MachinePanel::Send},          {PauseButton, &MachinePanel::PauseResume},
      {StopButton, &MachinePanel::Stop},          {UnlockButton, &MachinePanel::Unlock},
      {ConsoleButton, &MachinePanel::ShowConsole}};
  for (const auto& [button, work] : clicks) connect(button, &QPushButton::clicked, this, work);
}

// Both boxes are editable so an unlisted port or baud can be typed; ConnectChosen checks them
// before connecting.
void MachinePanel::CreateLink(QGridLayout* grid) {
  PortBox = new QComboBox(this);
  PortBox->setObjectName(QStringLiteral("MachinePort"));
  PortBox->setEditable(true);
  PortBox->setMinimumContentsLength(18);
  PortBox->setToolTip(QStringLiteral("The machine's serial port; a name not listed can be typed"));
  BaudBox = new QComboBox(this);
  BaudBox->setObjectName(QStringLiteral("MachineBaud"));
  BaudBox->setEditable(true);
  for (const int baud : kCommonBauds) BaudBox->addItem(QString::number(baud));
  ConnectButton = Button(this, "Connect", "MachineConnect");
  auto* refresh = Button(this, "Refresh", "MachineRefresh");
  refresh->setToolTip(QStringLiteral("List the serial ports again"));

  StateLabel = new QLabel(QStringLiteral("Not connected"), this);
  StateLabel->setObjectName(QStringLiteral("MachineState"));
  QFont bold = StateLabel->font();
  bold.setBold(true);
  StateLabel->setFont(bold);
  PositionLabel = new QLabel(panel_parts::Unknown(), this);
  PositionLabel->setObjectName(QStringLiteral("MachinePosition"));

  grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 0, 0);
  grid->addWidget(PortBox, 0, 1);
  grid->addWidget(refresh, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Baud:"), this), 1, 0);
  grid->addWidget(BaudBox, 1, 1);
  grid->addWidget(ConnectButton, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("State:"), this), 2, 0);
  grid->addWidget(StateLabel, 2, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Position:"), this), 3, 0);
  grid->addWidget(PositionLabel, 3, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  // FillPorts runs first and puts back the box's empty text, then RestoreLink sets the remembered
  // port on top, even one not in the list.
  FillPorts();
  RestoreLink();
  connect(refresh, &QPushButton::clicked, this, [this] { FillPorts(); });
  connect(ConnectButton, &QPushButton::clicked, this, [this] {
    // Any state other than kOff, kConnecting included, makes the button disconnect, so a pending
    // connect can be dropped.
    if (link_ != Link::kOff) {
      Disconnect();
      return;
    }
    ConnectChosen();
  });
}

void MachinePanel::CreateJog(QGridLayout* grid) {
  JogLeft = Button(this, "X\u2212", "MachineJogXMinus");
  JogRight = Button(this, "X+", "MachineJogXPlus");
  JogDown = Button(this, "Y\u2212", "MachineJogYMinus");
  JogUp = Button(this, "Y+", "MachineJogYPlus");
  JogStep = new QComboBox(this);
  JogStep->setObjectName(QStringLiteral("MachineJogStep"));
  // The step list follows kGrblJogSteps, and SaveChoices stores only the index, so reordering that
  // table changes what a remembered step means.
  for (const double step : kGrblJogSteps)
    JogStep->addItem(QStringLiteral("%1 mm").arg(Text(machine::NumberText(step))));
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
    // With NoFocus a click leaves the keyboard focus on the panel, and together with the setFocus
    // below the arrow keys keep reaching keyPressEvent. autoDefault off keeps Enter from pressing
    // a jog button.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    // Caps each button at three times the width of "X+".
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
  // The panel itself must be able to take the focus (by click or Tab) for its key handlers to see
  // the arrow keys.
  setFocusPolicy(Qt::StrongFocus);

  // Restored before the change signals are connected, so restoring does not trigger SaveChoices.
  RestoreJog();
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
  // Centre is the default anchor; its enum value is its index, as RestoreOrigin assumes.
  AnchorBox->setCurrentIndex(static_cast<int>(Anchor::kCentre));
  AnchorBox->setToolTip(QStringLiteral("The point of the burn rectangle placed at the laser"));
  FramePowerCheck = new QCheckBox(QStringLiteral("Frame with the laser at low power"), this);
  FramePowerCheck->setObjectName(QStringLiteral("MachineLowPowerFrame"));
  FramePowerBox = new QDoubleSpinBox(this);
  FramePowerBox->setObjectName(QStringLiteral("MachineFramePower"));
  FramePowerBox->setDecimals(0);
  FramePowerBox->setPrefix(QStringLiteral("S "));
  // The top comes from FramePowerLimit(info_); with no machine info yet, that is FramePowerCap of
  // kGrblSMax.start.
  FramePowerBox->setRange(kGrblFramePower.minimum, panel_parts::FramePowerLimit(info_));
  // QDoubleSpinBox clamps the start value into the range just set.
  FramePowerBox->setValue(kGrblFramePower.start);
  // Shows kFramePowerShare as a percentage with up to three significant digits; a share of 0.025
  // would read "2.5%".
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

  // The enabled states are set from the restored values by hand, because the connections that keep
  // them in step are made afterwards.
  RestoreOrigin();
  AnchorBox->setEnabled(OriginBox->currentIndex() == 1);
  FramePowerBox->setEnabled(FramePowerCheck->isChecked());
  connect(OriginBox, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The anchor only matters for "Current position" (index 1).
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

// Keys other than arrows go to QWidget's handler so they behave as usual.
void MachinePanel::keyPressEvent(QKeyEvent* event) {
  const auto [x, y] = ArrowJog(event->key());
  if (x == 0 && y == 0) {
    QWidget::keyPressEvent(event);
    return;
  }
  // A key held down jogs once: its repeats are not new presses.
  if (!event->isAutoRepeat()) Jog(x, y);
  // Arrow presses are accepted even when they are repeats, so they never reach the parent widgets.
  event->accept();
}

// Qt also sends releases for auto-repeats; only the final, real release cancels. Holding Right
// gives Jog(1, 0) on the first press, the repeated press/release pairs are ignored, and letting go
// calls CancelJog, which stops the head where it is even before the step is done.
void MachinePanel::keyReleaseEvent(QKeyEvent* event) {
  const auto [x, y] = ArrowJog(event->key());
  if (x == 0 && y == 0) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  if (!event->isAutoRepeat()) CancelJog();
  event->accept();
}

}  // namespace velmora
