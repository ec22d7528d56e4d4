/*
 * Builds the GRBL settings dialog from the setting tables: one line edit per number setting and
 * one check box per flag, laid out in table order. Each edit reruns Check, which validates every
 * number through TypedSetting, shows the first problem in red and enables OK only when all pass.
 * Settings turns the controls back into GrblSettings, while Show and RestoreDefaults fill them.
 * RememberGrblSettings and RememberedGrblSettings keep the same values in QSettings under
 * "output/grbl/" plus each key, as the texts the dialog shows.
 */
#include "output_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>

#include "design.h"
#include "dialogs.h"
#include "number_text.h"
#include "setting_tables.h"

namespace velmora {

namespace {

using NumberField = GrblNumberSetting;
using FlagField = GrblFlagSetting;

// The fields, in the dialog's order.
constexpr const auto& kNumbers = kGrblNumberSettings;
// kNumbers[i] and kFlags[i] describe numbers_[i] and flags_[i]; the constructor's static_asserts
// hold the counts equal.
constexpr const auto& kFlags = kGrblFlagSettings;

// Ranges are shown as whole numbers: the cast drops any fraction, so a bound of 0.5 would show as
// "0".
std::string Bound(double value) { return IntegerText(static_cast<std::int64_t>(value)); }

// The value of `text` for `field` when it is one of its range (TypedSetting);
// else nothing, and `problem` says what the field takes.
std::optional<double> Value(const NumberField& field, const QString& text, QString* problem = nullptr) {
  // The text is trimmed first, so spaces around a number do not fail it.
  if (const std::optional<double> value = TypedSetting(field, text.trimmed().toStdString())) return value;
  if (problem) {
    // For a whole field with range 0 to 1000 this gives "<label> must be a whole number from 0 to
    // 1000".
    const std::string range = " from " + Bound(field.range.minimum) + " to " + Bound(field.range.maximum);
    *problem = QString::fromUtf8(field.label) +
               QString::fromStdString(field.whole ? " must be a whole number" + range
                                                  : " must be a number" + range + ", such as 12 or 2.5");
  }
  return std::nullopt;
}

QString Text(const NumberField& field, const GrblSettings& settings) {
  const double value = SettingValue(settings, field);
  // Whole fields are written through a 32-bit integer, the others as decimal text;
  // RememberGrblSettings stores this same text and RememberedGrblSettings reads it back through
  // Value.
  return QString::fromStdString(field.whole ? IntegerText(static_cast<std::int32_t>(value)) : DecimalNumberText(value));
}

QString Key(const char* key) { return QStringLiteral("output/grbl/") + QString::fromLatin1(key); }

}  // namespace

OutputSettingsDialog::OutputSettingsDialog(const GrblSettings& start, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OutputSettingsDialog"));
  setWindowTitle(QStringLiteral("GRBL settings"));
  static_assert(std::size(kNumbers) == std::tuple_size_v<decltype(numbers_)>);
  static_assert(std::size(kFlags) == std::tuple_size_v<decltype(flags_)>);
  const auto& numbers = kNumbers;
  // Check fires on no text here, since fields get their text only in Show; until ok_ exists it
  // returns at once anyway.
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    numbers_[i] = new QLineEdit(this);
    numbers_[i]->setObjectName(QString::fromLatin1(numbers[i].key));
    numbers_[i]->setMaximumWidth(numbers_[i]->fontMetrics().horizontalAdvance(QStringLiteral("0000000.0000")));
    connect(numbers_[i], &QLineEdit::textChanged, this, [this] { Check(); });
  }
  const auto& flags = kFlags;
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    flags_[i] = new QCheckBox(QString::fromUtf8(flags[i].text), this);
    flags_[i]->setObjectName(QString::fromLatin1(flags[i].key));
  }
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  QPalette palette = problem_->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  problem_->setPalette(palette);

  // Beside a field: its unit and range, or for the axes "X [..] Y [..] unit (range)".
  const auto range = [](const NumberField& f) {
    return QString::fromStdString(" (" + Bound(f.range.minimum) + " to " + Bound(f.range.maximum) + ")");
  };
  const auto unit = [&](std::size_t i) {
    auto* row = new QHBoxLayout;
    row->addWidget(numbers_[i]);
    row->addWidget(new QLabel(QString::fromUtf8(numbers[i].unit) + range(numbers[i]), this));
    row->addStretch();
    return row;
  };
  // Places numbers_[x] and numbers_[x + 1] on one row; the unit and range shown are those of the X
  // field.
  const auto axes = [&](std::size_t x) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("X"), this));
    row->addWidget(numbers_[x]);
    row->addWidget(new QLabel(QStringLiteral("Y"), this));
    row->addWidget(numbers_[x + 1]);
    row->addWidget(new QLabel(QString::fromUtf8(numbers[x].unit) + range(numbers[x]), this));
    row->addStretch();
    return row;
  };
  auto* form = new QFormLayout;
  // A row: its title, whose shortcut goes to the row's first field, and its
  // field, or the X and Y fields of a pair.
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    // A field without a title gets no row of its own; it is shown only where a pair's row places
    // it.
    if (!numbers[i].title) continue;
    auto* label = new QLabel(QString::fromUtf8(numbers[i].title), this);
    label->setBuddy(numbers_[i]);
    form->addRow(label, numbers[i].pair ? axes(i) : unit(i));
  }
  // Every number, paired or not, gets a tooltip with its full label and range, since pair rows
  // show only "X" and "Y".
  for (std::size_t i = 0; i < numbers_.size(); ++i)
    numbers_[i]->setToolTip(QString::fromUtf8(numbers[i].label) + range(numbers[i]));

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Refills the controls with default GrblSettings without closing the dialog.
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          [this] { RestoreDefaults(); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  for (QCheckBox* flag : flags_) layout->addWidget(flag);
  layout->addWidget(new QLabel(QStringLiteral("The speeds and accelerations are what the time estimate "
                                              "assumes of the machine."),
                               this));
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  // Fills the controls and then runs Check, now that ok_ exists.
  Show(start);
}

// Nothing as soon as any number fails Value; flags are read only when all numbers pass.
std::optional<GrblSettings> OutputSettingsDialog::Settings() const {
  GrblSettings settings;
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    const std::optional<double> value = Value(kNumbers[i], numbers_[i]->text());
    if (!value) return std::nullopt;
    SetSetting(settings, kNumbers[i], *value);
  }
  for (std::size_t i = 0; i < flags_.size(); ++i) settings.*kFlags[i].field = flags_[i]->isChecked();
  return settings;
}

// Only numbers are checked, first failing field in table order; a check box has no wrong value.
QString OutputSettingsDialog::Problem() const {
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    QString problem;
    if (!Value(kNumbers[i], numbers_[i]->text(), &problem)) return problem;
  }
  return {};
}

void OutputSettingsDialog::RestoreDefaults() { Show(GrblSettings{}); }

void OutputSettingsDialog::Show(const GrblSettings& settings) {
  for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i]->setText(Text(kNumbers[i], settings));
  for (std::size_t i = 0; i < flags_.size(); ++i) flags_[i]->setChecked(settings.*kFlags[i].field);
  Check();
}

void OutputSettingsDialog::Check() {
  // Show and setText can trigger Check during construction, before the buttons exist.
  if (!ok_) return;  // still being made
  const QString problem = Problem();
  problem_->setText(problem);
  ok_->setEnabled(problem.isEmpty());
}

void RememberGrblSettings(QSettings& settings, const GrblSettings& grbl) {
  for (const NumberField& field : kNumbers) settings.setValue(Key(field.key), Text(field, grbl));
  for (const FlagField& flag : kFlags) settings.setValue(Key(flag.key), grbl.*flag.field);
}

// A stored number that is missing or fails Value leaves the default in place; a missing flag keeps
// its default through value's fallback argument.
GrblSettings RememberedGrblSettings(const QSettings& settings) {
  GrblSettings grbl;
  for (const NumberField& field : kNumbers) {
    if (const std::optional<double> value = Value(field, settings.value(Key(field.key)).toString()))
      SetSetting(grbl, field, *value);
  }
  for (const FlagField& flag : kFlags) grbl.*flag.field = settings.value(Key(flag.key), grbl.*flag.field).toBool();
  return grbl;
}

// Modal; Cancel gives nothing, and on accept Settings still gives nothing if a number fails.
std::optional<GrblSettings> QtDialogs::OutputSettings(QWidget* parent, const GrblSettings& start) {
  OutputSettingsDialog dialog(start, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Settings();
}

}  // namespace velmora
