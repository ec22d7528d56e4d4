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
#include <string>

#include "design.h"
#include "dialogs.h"
#include "number_text.h"

namespace velmora {

namespace {

// A number of the settings: whole (an int) or not (a double).
struct NumberField {
  const char* key;    // in the remembered settings; the field's object name
  const char* label;  // in the problem text
  double minimum;
  double maximum;
  int* whole;
  double* real;
};

struct FlagField {
  const char* key;
  const char* text;  // of the check box
  bool* value;
};

// The fields of `g`, in the dialog's order.
std::array<NumberField, 9> Numbers(GrblSettings& g) {
  return {{
      {"sMax", "S of full power", kGrblSMax.minimum, kGrblSMax.maximum, &g.sMax, nullptr},
      {"blankPower", "Blank power", kGrblBlankPower.minimum, kGrblBlankPower.maximum, &g.blankPower, nullptr},
      {"feed", "Feed (mm/min)", kGrblFeed.minimum, kGrblFeed.maximum, nullptr, &g.feed},
      {"overscan", "Overscan (mm)", kGrblOverscan.minimum, kGrblOverscan.maximum, nullptr, &g.overscan},
      {"maxRateX", "Top speed of X (mm/min)", kGrblMaxRate.minimum, kGrblMaxRate.maximum, nullptr, &g.maxRate.x},
      {"maxRateY", "Top speed of Y (mm/min)", kGrblMaxRate.minimum, kGrblMaxRate.maximum, nullptr, &g.maxRate.y},
      {"accelerationX", "Acceleration of X (mm/s²)", kGrblAcceleration.minimum, kGrblAcceleration.maximum, nullptr,
       &g.acceleration.x},
      {"accelerationY", "Acceleration of Y (mm/s²)", kGrblAcceleration.minimum, kGrblAcceleration.maximum, nullptr,
       &g.acceleration.y},
      {"passes", "Passes", kGrblPasses.minimum, kGrblPasses.maximum,
       &g.passes, nullptr},
  }};
}

std::array<FlagField, 4> Flags(GrblSettings& g) {
  return {{
      {"constantPower", "&Constant power: M3 instead of M4 (dynamic power)", &g.constantPower},
      {"oneWay", "Every row left to right (&one way, not serpentine)", &g.oneWay},
      {"yDown", "Y grows toward the user (the picture's top row at the smallest &Y)", &g.yDown},
      {"airAssist", "A&ir assist: M8 (air on) at the start, M9 (air off) at the end", &g.airAssist},
  }};
}

// The working area and the job's place by decimal millimetres, in the
// dialog's order: travel X and Y, place X and Y; and the place's check box.
std::array<NumberField, 4> AreaNumbers(GrblSettings& g) {
  return {{
      {"travelX", "Travel of X (mm)", kGrblTravel.minimum, kGrblTravel.maximum, nullptr, &g.travel.x},
      {"travelY", "Travel of Y (mm)", kGrblTravel.minimum, kGrblTravel.maximum, nullptr, &g.travel.y},
      {"placeX", "Place X (mm)", kGrblPlace.minimum, kGrblPlace.maximum, nullptr, &g.place.x},
      {"placeY", "Place Y (mm)", kGrblPlace.minimum, kGrblPlace.maximum, nullptr, &g.place.y},
  }};
}

FlagField AreaFlag(GrblSettings& g) {
  return {"decimalPlace", "Place the picture by &decimal millimetres instead of the X and Y sliders", &g.decimalPlace};
}

std::string Bound(double value) { return IntegerText(static_cast<std::int64_t>(value)); }

// The value of `text` for `field` when it is one of its range; else nothing,
// and `problem` says what the field takes.
std::optional<double> Value(const NumberField& field, const QString& text, QString* problem = nullptr) {
  const std::string typed = text.trimmed().toStdString();
  std::optional<double> value;
  if (field.whole) {
    if (const std::optional<std::int32_t> n = IntegerNumber(typed)) value = *n;
  } else {
    value = DecimalNumber(typed);
  }
  if (value && *value >= field.minimum && *value <= field.maximum) return value;
  if (problem) {
    const std::string range = " from " + Bound(field.minimum) + " to " + Bound(field.maximum);
    *problem = QString::fromUtf8(field.label) +
               QString::fromStdString(field.whole ? " must be a whole number" + range
                                                  : " must be a number" + range + ", such as 12 or 2.5");
  }
  return std::nullopt;
}

void Set(const NumberField& field, double value) {
  if (field.whole)
    *field.whole = static_cast<int>(value);
  else
    *field.real = value;
}

QString Text(const NumberField& field) {
  return QString::fromStdString(field.whole ? IntegerText(*field.whole) : DecimalNumberText(*field.real));
}

QString Key(const char* key) { return QStringLiteral("output/grbl/") + QString::fromLatin1(key); }

}  // namespace

OutputSettingsDialog::OutputSettingsDialog(const GrblSettings& start, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OutputSettingsDialog"));
  setWindowTitle(QStringLiteral("GRBL settings"));
  GrblSettings names;
  const auto numbers = Numbers(names);
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    numbers_[i] = new QLineEdit(this);
    numbers_[i]->setObjectName(QString::fromLatin1(numbers[i].key));
    numbers_[i]->setMaximumWidth(numbers_[i]->fontMetrics().horizontalAdvance(QStringLiteral("0000000.0000")));
    connect(numbers_[i], &QLineEdit::textChanged, this, [this] { Check(); });
  }
  const auto flags = Flags(names);
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    flags_[i] = new QCheckBox(QString::fromUtf8(flags[i].text), this);
    flags_[i]->setObjectName(QString::fromLatin1(flags[i].key));
  }
  const auto areaNumbers = AreaNumbers(names);
  for (std::size_t i = 0; i < area_.size(); ++i) {
    area_[i] = new QLineEdit(this);
    area_[i]->setObjectName(QString::fromLatin1(areaNumbers[i].key));
    area_[i]->setMaximumWidth(area_[i]->fontMetrics().horizontalAdvance(QStringLiteral("0000000.0000")));
    connect(area_[i], &QLineEdit::textChanged, this, [this] { Check(); });
  }
  decimalPlace_ = new QCheckBox(QString::fromUtf8(AreaFlag(names).text), this);
  decimalPlace_->setObjectName(QString::fromLatin1(AreaFlag(names).key));
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  QPalette palette = problem_->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  problem_->setPalette(palette);

  // Beside a field: its unit and range, or for the axes "X [..] Y [..] unit (range)".
  const auto range = [](const NumberField& f) {
    return QString::fromStdString(" (" + Bound(f.minimum) + " to " + Bound(f.maximum) + ")");
  };
  const auto unit = [&](std::size_t i, const char* text) {
    auto* row = new QHBoxLayout;
    row->addWidget(numbers_[i]);
    row->addWidget(new QLabel(QString::fromUtf8(text) + range(numbers[i]), this));
    row->addStretch();
    return row;
  };
  const auto axes = [&](std::size_t x, const char* text) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("X"), this));
    row->addWidget(numbers_[x]);
    row->addWidget(new QLabel(QStringLiteral("Y"), this));
    row->addWidget(numbers_[x + 1]);
    row->addWidget(new QLabel(QString::fromUtf8(text) + range(numbers[x]), this));
    row->addStretch();
    return row;
  };
  auto* form = new QFormLayout;
  // A row: its title, whose shortcut goes to the row's first field, and the row.
  const auto add = [&](const char* title, std::size_t first, QLayout* row) {
    auto* label = new QLabel(QString::fromUtf8(title), this);
    label->setBuddy(numbers_[first]);
    form->addRow(label, row);
  };
  add("&S of full power ($30):", 0, unit(0, ""));
  add("&Blank power:", 1, unit(1, "and weaker: not burned"));
  add("&Feed:", 2, unit(2, "mm/min"));
  add("O&verscan:", 3, unit(3, "mm at each row end"));
  add("&Top speed ($110, $111):", 4, axes(4, "mm/min"));
  add("&Acceleration ($120, $121):", 6, axes(6, "mm/s²"));
  add("&Passes:", 8, unit(8, "times over the whole raster"));
  for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i]->setToolTip(QString::fromUtf8(numbers[i].label) + range(numbers[i]));
  // The working area and the place: X and Y side by side.
  const auto areaAxes = [&](std::size_t x, const char* title, const char* text) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("X"), this));
    row->addWidget(area_[x]);
    row->addWidget(new QLabel(QStringLiteral("Y"), this));
    row->addWidget(area_[x + 1]);
    row->addWidget(new QLabel(QString::fromUtf8(text) + range(areaNumbers[x]), this));
    row->addStretch();
    auto* label = new QLabel(QString::fromUtf8(title), this);
    label->setBuddy(area_[x]);
    form->addRow(label, row);
  };
  areaAxes(0, "T&ravel ($130, $131):", "mm");
  areaAxes(2, "Place (&mm):", "mm, with the check box below");
  for (std::size_t i = 0; i < area_.size(); ++i)
    area_[i]->setToolTip(QString::fromUtf8(areaNumbers[i].label) + range(areaNumbers[i]));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                           QDialogButtonBox::RestoreDefaults, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          [this] { RestoreDefaults(); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  for (QCheckBox* flag : flags_) layout->addWidget(flag);
  layout->addWidget(decimalPlace_);
  layout->addWidget(new QLabel(QStringLiteral("The speeds and accelerations are what the time estimate "
                                              "assumes of the machine."),
                               this));
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  Show(start);
}

std::optional<GrblSettings> OutputSettingsDialog::Settings() const {
  GrblSettings settings;
  const auto numbers = Numbers(settings);
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    const std::optional<double> value = Value(numbers[i], numbers_[i]->text());
    if (!value) return std::nullopt;
    Set(numbers[i], *value);
  }
  const auto flags = Flags(settings);
  for (std::size_t i = 0; i < flags_.size(); ++i) *flags[i].value = flags_[i]->isChecked();
  const auto area = AreaNumbers(settings);
  for (std::size_t i = 0; i < area_.size(); ++i) {
    const std::optional<double> value = Value(area[i], area_[i]->text());
    if (!value) return std::nullopt;
    Set(area[i], *value);
  }
  *AreaFlag(settings).value = decimalPlace_->isChecked();
  return settings;
}

QString OutputSettingsDialog::Problem() const {
  GrblSettings settings;
  const auto numbers = Numbers(settings);
  for (std::size_t i = 0; i < numbers_.size(); ++i) {
    QString problem;
    if (!Value(numbers[i], numbers_[i]->text(), &problem)) return problem;
  }
  const auto area = AreaNumbers(settings);
  for (std::size_t i = 0; i < area_.size(); ++i) {
    QString problem;
    if (!Value(area[i], area_[i]->text(), &problem)) return problem;
  }
  return {};
}

void OutputSettingsDialog::RestoreDefaults() { Show(GrblSettings{}); }

void OutputSettingsDialog::Show(const GrblSettings& settings) {
  GrblSettings shown = settings;
  const auto numbers = Numbers(shown);
  for (std::size_t i = 0; i < numbers_.size(); ++i) numbers_[i]->setText(Text(numbers[i]));
  const auto flags = Flags(shown);
  for (std::size_t i = 0; i < flags_.size(); ++i) flags_[i]->setChecked(*flags[i].value);
  const auto area = AreaNumbers(shown);
  for (std::size_t i = 0; i < area_.size(); ++i) area_[i]->setText(Text(area[i]));
  decimalPlace_->setChecked(*AreaFlag(shown).value);
  Check();
}

void OutputSettingsDialog::Check() {
  if (!ok_) return;  // still being made
  const QString problem = Problem();
  problem_->setText(problem);
  ok_->setEnabled(problem.isEmpty());
}

void RememberGrblSettings(QSettings& settings, const GrblSettings& grbl) {
  GrblSettings kept = grbl;
  for (const NumberField& field : Numbers(kept)) settings.setValue(Key(field.key), Text(field));
  for (const FlagField& flag : Flags(kept)) settings.setValue(Key(flag.key), *flag.value);
  for (const NumberField& field : AreaNumbers(kept)) settings.setValue(Key(field.key), Text(field));
  settings.setValue(Key(AreaFlag(kept).key), *AreaFlag(kept).value);
}

GrblSettings RememberedGrblSettings(const QSettings& settings) {
  GrblSettings grbl;
  for (const NumberField& field : Numbers(grbl)) {
    if (const std::optional<double> value = Value(field, settings.value(Key(field.key)).toString()))
      Set(field, *value);
  }
  for (const FlagField& flag : Flags(grbl)) *flag.value = settings.value(Key(flag.key), *flag.value).toBool();
  for (const NumberField& field : AreaNumbers(grbl)) {
    if (const std::optional<double> value = Value(field, settings.value(Key(field.key)).toString()))
      Set(field, *value);
  }
  const FlagField place = AreaFlag(grbl);
  *place.value = settings.value(Key(place.key), *place.value).toBool();
  return grbl;
}

std::optional<GrblSettings> QtDialogs::OutputSettings(QWidget* parent, const GrblSettings& start) {
  OutputSettingsDialog dialog(start, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Settings();
}

}  // namespace velmora
