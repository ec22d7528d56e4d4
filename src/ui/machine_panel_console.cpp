// The machine console: a window of its own with the lines exchanged with
// the machine, and a line to send one command between jobs.
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "machine_panel.h"
#include "machine_panel_parts.h"

namespace velmora {

void MachinePanel::CreateConsole() {
  Console = new QWidget(this, Qt::Window);
  Console->setObjectName(QStringLiteral("MachineConsole"));
  Console->setWindowTitle(QStringLiteral("Machine console"));
  ConsoleLog = new QPlainTextEdit(Console);
  ConsoleLog->setObjectName(QStringLiteral("ConsoleLog"));
  ConsoleLog->setReadOnly(true);
  ConsoleLog->setMaximumBlockCount(panel_parts::kConsoleLines);
  ConsoleLog->setFont(QFont(QStringLiteral("monospace")));
  ConsoleLine = new QLineEdit(Console);
  ConsoleLine->setObjectName(QStringLiteral("ConsoleLine"));
  ConsoleLine->setPlaceholderText(QStringLiteral("A command for the machine ($$, $X, G0X10...), sent between jobs"));
  ConsoleSend = panel_parts::Button(Console, "Send", "ConsoleSend");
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

// Shows, raises and activates the console window built by CreateConsole, then puts the focus on
// its command line so typing can start at once.
void MachinePanel::ShowConsole() {
  Console->show();
  Console->raise();
  Console->activateWindow();
  ConsoleLine->setFocus();
}

// Refuses the line unless the link is up and nothing (job, jog or command) is under way. busy_
// becomes kCommand only when the worker accepts the line, and it stays so until CommandAnswered;
// until then jobs, jogs and further commands are refused.
void MachinePanel::SendCommand(const QString& line) {
  if (link_ != Link::kOn || busy_ != Busy::kNone) return;
  if (!worker_->SendCommand(line)) return;
  busy_ = Busy::kCommand;
  UpdateControls();
}

// Clears only a kCommand busy state, so an answer arriving while busy_ holds something else leaves
// it alone. A non-empty note goes into the log with a "! " prefix, apart from the lines exchanged
// with the machine.
void MachinePanel::CommandAnswered(const QString& note) {
  if (busy_ == Busy::kCommand) busy_ = Busy::kNone;
  if (!note.isEmpty()) ConsoleLog->appendPlainText(QStringLiteral("! ") + note);
  UpdateControls();
}

// The whole batch goes in as one append, its lines joined with newlines; an empty batch is skipped
// so no blank line is added.
void MachinePanel::ShowLog(const QStringList& lines) {
  if (!lines.isEmpty()) ConsoleLog->appendPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace velmora
