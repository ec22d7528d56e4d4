/*
 * Builds the material test dialog: one line edit per choice, each on a titled row with its unit
 * and range beside it, then a red problem label and OK/Cancel buttons. Every edit reruns Check.
 * Check parses all six texts through TakeMaterialTestChoices into a throwaway grid and settings,
 * shows the first problem and enables OK only when there is none. Choices reads the trimmed texts
 * back, and QtDialogs::MaterialTest runs the dialog modally and returns them on accept.
 */
#include "material_test_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "design.h"
#include "dialogs.h"
#include "grbl_dialect.h"
#include "number_text.h"

namespace velmora {

namespace {

// One row of the dialog. `text` is a pointer to the MaterialTestChoices member holding the row's
// text, so reading and filling the choices is one loop over kFields. kFields must keep the order
// and count of fields_.
struct Field {
  MaterialTestChoice choice;
  const char* key;    // the field's object name
  const char* name;   // in the problem text
  const char* title;  // of its row
  QString MaterialTestChoices::*text;
};

// In the order of MaterialTestChoice.
constexpr Field kFields[] = {
    {MaterialTestChoice::kPowers, "powers", "Powers", "&Powers:", &MaterialTestChoices::powers},
    {MaterialTestChoice::kSpeeds, "speeds", "Speeds", "S&peeds:", &MaterialTestChoices::speeds},
    {MaterialTestChoice::kCell, "cell", "Cell", "&Cell:", &MaterialTestChoices::cell},
    {MaterialTestChoice::kGap, "gap", "Gap", "&Gap:", &MaterialTestChoices::gap},
    {MaterialTestChoice::kInterval, "interval", "Interval", "&Interval:", &MaterialTestChoices::interval},
    {MaterialTestChoice::kSMax, "sMax", "S max", "&S max ($30):", &MaterialTestChoices::sMax},
};

// Millimetre values in the hint and explanation texts are written by GrblNumber with 3 as its
// second argument.
std::string Mm(double value) { return GrblNumber(value, 3); }

// Beside a field: its unit and range, from design.h.
QString Beside(MaterialTestChoice choice) {
  // For the two fields that take a range syntax, e.g. powers: "% of S max, one column each,
  // START:END:STEP or one value, <min> to <max>", the bounds coming from the slider range.
  const auto steps = [](const char* unit, const SliderRange& r) {
    return std::string(unit) + ", START:END:STEP or one value, " + IntegerText(r.minimum) + " to " +
           IntegerText(r.maximum);
  };
  // For example the cell field reads "mm a side of a square (<min> to <max>)".
  const auto mm = [](const char* what, const SettingRange& r) {
    return "mm " + std::string(what) + " (" + Mm(r.minimum) + " to " + Mm(r.maximum) + ")";
  };
  std::string text;
  switch (choice) {
    case MaterialTestChoice::kPowers: text = steps("% of S max, one column each", kMaterialTestPower); break;
    case MaterialTestChoice::kSpeeds: text = steps("mm/min, one row each", kMaterialTestSpeed); break;
    case MaterialTestChoice::kCell: text = mm("a side of a square", kMaterialTestCell); break;
    case MaterialTestChoice::kGap: text = mm("between squares", kMaterialTestGap); break;
    case MaterialTestChoice::kInterval: text = mm("between a square's fill lines", kMaterialTestInterval); break;
    // S max is bounded by the GRBL settings' kGrblSMax range rather than a material-test range,
    // because it is taken into GrblSettings.
    case MaterialTestChoice::kSMax:
      text = "S of full power (" + IntegerText(kGrblSMax.minimum) + " to " + IntegerText(kGrblSMax.maximum) + ")";
      break;
  }
  return QString::fromStdString(text);
}

}  // namespace

// Takes the fields in kFields order and returns at the first problem, so later fields are not
// taken once one fails.
std::string TakeMaterialTestChoices(const MaterialTestChoices& choices, MaterialTestGrid& grid,
                                    GrblSettings& settings) {
  for (const Field& field : kFields) {
    const std::string problem =
        TakeMaterialTestChoice(field.choice, (choices.*field.text).toStdString(), grid, settings);
    // The parentheses make a std::string first so that the const char* name can be prepended, e.g.
    // "Cell" and "must be ..." give "Cell must be ...".
    if (!problem.empty()) return field.name + (" " + problem);
  }
  return {};
}

MaterialTestDialog::MaterialTestDialog(const MaterialTestChoices& start, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("MaterialTestDialog"));
  setWindowTitle(QStringLiteral("Material test"));
  auto* form = new QFormLayout;
  // fields_[i] is the edit of kFields[i]; Choices relies on this pairing.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = kFields[i];
    QLineEdit* edit = fields_[i] = new QLineEdit(start.*field.text, this);
    edit->setObjectName(QString::fromLatin1(field.key));
    // Wide enough for a full START:END:STEP text of six-digit numbers.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000000:000000:000000")));
    // Connected after the edit got its start text, so construction fires no check; each later
    // keystroke rechecks all fields.
    connect(edit, &QLineEdit::textChanged, this, [this] { Check(); });
    auto* row = new QHBoxLayout;
    row->addWidget(edit);
    row->addWidget(new QLabel(Beside(field.choice), this));
    row->addStretch();
    auto* title = new QLabel(QString::fromUtf8(field.title), this);
    // The & in the title gives an Alt shortcut that moves focus to this edit.
    title->setBuddy(edit);
    form->addRow(title, row);
  }
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  QPalette palette = problem_->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  problem_->setPalette(palette);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(QStringLiteral("Save..."));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QString::fromStdString(
          "A GRBL laser program of filled squares, one for each power (columns, left to right) and speed (rows,\n"
          "bottom to top), at most " +
          IntegerText(kMaterialTestMaxSteps) + " of each, labelled with their numbers at " +
          IntegerText(kMaterialTestLabelPercent) + "% power and " + Mm(kMaterialTestLabelSpeed) +
          " mm/min. It burns from X 0 Y 0 up and to the right, with\n"
          "M4 dynamic power; air assist and the time estimate's speeds come from GRBL settings."),
      this));
  layout->addLayout(form);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
  // Judges the start values once, now that problem_ and ok_ exist, so OK starts disabled if they
  // are not good.
  Check();
}

MaterialTestChoices MaterialTestDialog::Choices() const {
  MaterialTestChoices choices;
  // Trimmed, so surrounding spaces neither fail the check nor get returned.
  for (std::size_t i = 0; i < fields_.size(); ++i) choices.*kFields[i].text = fields_[i]->text().trimmed();
  return choices;
}

QString MaterialTestDialog::Problem() const {
  // The grid and settings are only scratch targets; just the problem text is kept.
  MaterialTestGrid grid;
  GrblSettings settings;
  return QString::fromStdString(TakeMaterialTestChoices(Choices(), grid, settings));
}

void MaterialTestDialog::Check() {
  const QString problem = Problem();
  problem_->setText(problem);
  ok_->setEnabled(problem.isEmpty());
}

// Modal; Cancel or closing the window gives nothing.
std::optional<MaterialTestChoices> QtDialogs::MaterialTest(QWidget* parent, const MaterialTestChoices& start) {
  MaterialTestDialog dialog(start, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Choices();
}

}  // namespace velmora
