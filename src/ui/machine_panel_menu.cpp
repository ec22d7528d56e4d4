// The Machine menu, the port list and the panel's remembered choices: the
// last port and baud, the jog's step and feed, the origin, its anchor and
// the low-power frame.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

#include "machine_panel.h"
#include "machine_panel_parts.h"
#include "setting_tables.h"

namespace velmora {

using panel_parts::Text;

namespace {

// Keys of the remembered choices in settings_, all under "machine/".
constexpr const char* kPortKey = "machine/port";
constexpr const char* kBaudKey = "machine/baud";
// Both RestoreLink and ConnectChosen use these bounds, so a remembered baud and a typed one are
// held to the same range.
constexpr int kDefaultBaud = kLinkBaud.range.start;
constexpr int kLeastBaud = kLinkBaud.range.minimum;
constexpr int kMostBaud = kLinkBaud.range.maximum;
constexpr const char* kOriginKey = "machine/origin";
constexpr const char* kAnchorKey = "machine/anchor";
constexpr const char* kJogStepKey = "machine/jogStep";
constexpr const char* kJogFeedKey = "machine/jogFeed";
constexpr const char* kLowPowerFrameKey = "machine/lowPowerFrame";
constexpr const char* kFramePowerKey = "machine/framePower";
// Indexed like OriginBox's items (0 Absolute, 1 Current position); Placement and RestoreOrigin
// depend on this order.
constexpr JobOrigin kOrigins[] = {JobOrigin::kAbsolute, JobOrigin::kCurrentPosition};

}  // namespace

// Builds the menu from a table, stores each action in its member field and then calls
// UpdateControls, because the action fields are null until this runs.
QMenu* MachinePanel::CreateMenu(QMenuBar* bar) {
  QMenu* menu = bar->addMenu(QStringLiteral("&Machine"));
  menu->setObjectName(QStringLiteral("MachineMenu"));
  // The menu's items in their order (null: a separator) and what each does.
  struct Item {
    // Pointer to the QAction* member to fill; the empty {} entries leave it null, which marks a
    // separator.
    QAction* MachinePanel::*action;
    const char* text;
    const char* name;
    void (MachinePanel::*work)();
  };
  const Item items[] = {
      {&MachinePanel::ConnectAction, "&Connect...", "actionMachineConnect", &MachinePanel::ShowConnect},
      {&MachinePanel::DisconnectAction, "&Disconnect", "actionMachineDisconnect", &MachinePanel::Disconnect},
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
    // Each menu item runs the same member function as the panel's matching button.
    connect(action, &QAction::triggered, this, item.work);
    // Stores the action in the named field, where UpdateControls and the rest of the panel reach
    // it.
    this->*item.action = action;
  }
  UpdateControls();
  return menu;
}

// Lists the ports again before showing the panel, so a port that appeared since the last listing
// is offered.
void MachinePanel::ShowConnect() {
  FillPorts();
  show();
  raise();
  activateWindow();
  PortBox->setFocus();
}

void MachinePanel::ShowPanel() {
  show();
  raise();
}

// Keeps whatever the user had chosen or typed across the refill: the current text is saved, the
// list is rebuilt, then the text is put back. The box is editable, so this works even for a name
// that is no longer listed.
void MachinePanel::FillPorts() {
  const QString current = PortBox->currentText();
  PortBox->clear();
  try {
    for (const machine::PortInfo& port : machine::ListSerialPorts()) {
      const QString name = Text(port.name);
      PortBox->addItem(name);
      if (!port.description.empty())
        PortBox->setItemData(PortBox->count() - 1, Text(port.description), Qt::ToolTipRole);
    }
  } catch (const std::exception&) {
    // No list: the name can still be typed.
  }
  PortBox->setCurrentText(current);
}

// Without settings, or with a bad remembered baud, the baud falls back to kDefaultBaud. A stored
// "abc" fails toInt and a value outside [kLeastBaud, kMostBaud] is ignored. An empty remembered
// port leaves the box's text as it is.
void MachinePanel::RestoreLink() {
  int startBaud = kDefaultBaud;
  if (settings_) {
    const QString port = settings_->value(QString::fromLatin1(kPortKey)).toString();
    if (!port.isEmpty()) PortBox->setCurrentText(port);
    bool ok = false;
    const int remembered = settings_->value(QString::fromLatin1(kBaudKey)).toInt(&ok);
    if (ok && remembered >= kLeastBaud && remembered <= kMostBaud) startBaud = remembered;
  }
  // BaudBox is editable, so a baud missing from kCommonBauds still shows as text.
  BaudBox->setCurrentText(QString::number(startBaud));
}

// Checks the baud before the port and passes only checked values to ConnectTo. " 9600 " trims to
// 9600 and is accepted if it is in range, while "9600x" fails toInt and the error shows the raw
// text.
void MachinePanel::ConnectChosen() {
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
}

// Does nothing without settings; called with the device and baud in use.
void MachinePanel::SaveLink(const QString& device, int baud) {
  if (!settings_) return;
  settings_->setValue(QString::fromLatin1(kPortKey), device);
  settings_->setValue(QString::fromLatin1(kBaudKey), baud);
}

// The step is remembered as a list index and used only if it is still within JogStep's items. The
// feed is used only within kGrblJogFeed's bounds. Otherwise the defaults CreateJog set stay.
void MachinePanel::RestoreJog() {
  if (!settings_) return;
  bool ok = false;
  const int step = settings_->value(QString::fromLatin1(kJogStepKey)).toInt(&ok);
  if (ok && step >= 0 && step < JogStep->count()) JogStep->setCurrentIndex(step);
  const double feed = settings_->value(QString::fromLatin1(kJogFeedKey)).toDouble(&ok);
  if (ok && feed >= kGrblJogFeed.minimum && feed <= kGrblJogFeed.maximum) JogFeed->setValue(feed);
}

void MachinePanel::RestoreOrigin() {
  if (!settings_) return;
  // Origin and anchor are stored by name; a missing or unknown name leaves the box's current
  // choice.
  const auto savedOrigin = OriginNamed(settings_->value(QString::fromLatin1(kOriginKey)).toString().toStdString());
  if (savedOrigin) OriginBox->setCurrentIndex(*savedOrigin == JobOrigin::kAbsolute ? 0 : 1);
  const auto anchor = AnchorNamed(settings_->value(QString::fromLatin1(kAnchorKey)).toString().toStdString());
  // The anchor's enum value serves as the box index, the same mapping CreateOrigin uses for its
  // default.
  if (anchor) AnchorBox->setCurrentIndex(static_cast<int>(*anchor));
  // With no stored value the low-power frame starts off.
  FramePowerCheck->setChecked(settings_->value(QString::fromLatin1(kLowPowerFrameKey), false).toBool());
  bool ok = false;
  const double power = settings_->value(QString::fromLatin1(kFramePowerKey)).toDouble(&ok);
  if (ok) FramePowerBox->setValue(power);  // kept in range by the box
}

// Writes every choice at each change, whichever one changed. Origin and anchor are written by name
// through Placement, the jog step by index.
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
  // Any index other than 1, including -1 for an empty box, gives Absolute.
  placement.origin = kOrigins[OriginBox->currentIndex() == 1 ? 1 : 0];
  const int anchor = AnchorBox->currentIndex();
  // An out-of-range index such as -1 leaves JobPlacement's own default anchor.
  if (anchor >= 0 && anchor < static_cast<int>(kAnchors.size()))
    placement.anchor = kAnchors[static_cast<std::size_t>(anchor)];
  return placement;
}

// Unchecked gives 0 whatever the box holds, so the frame runs with the laser off.
double MachinePanel::FramePower() const { return FramePowerCheck->isChecked() ? FramePowerBox->value() : 0; }

}  // namespace velmora
