// The output menu of TForm1: which G-code "Create Gcode" writes, and the
// GRBL laser dialect's settings; both kept in the remembered settings. And
// the material test, a program of its own saved from its dialog.
#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <iterator>
#include <optional>

#include "gcode_file.h"
#include "main1a.h"
#include "material_test.h"
#include "number_text.h"
#include "output_settings_dialog.h"

namespace velmora {

namespace {

constexpr QLatin1StringView kDialectKey("output/dialect");
constexpr QLatin1StringView kMaterialTestFileKey("files/materialTest");

// The material test's remembered choices, by MaterialTestChoices' fields
// (S max aside).
struct MaterialTestKey {
  const char* key;
  QString MaterialTestChoices::*text;
};
constexpr MaterialTestKey kMaterialTestKeys[] = {{"materialTest/powers", &MaterialTestChoices::powers},
                                                 {"materialTest/speeds", &MaterialTestChoices::speeds},
                                                 {"materialTest/cell", &MaterialTestChoices::cell},
                                                 {"materialTest/gap", &MaterialTestChoices::gap},
                                                 {"materialTest/interval", &MaterialTestChoices::interval}};

}  // namespace

void TForm1::CreateOutputMenu(QMenuBar* bar) {
  OutputMenu = bar->addMenu(QStringLiteral("&Output"));
  OutputMenu->setObjectName(QStringLiteral("OutputMenu"));
  auto* dialects = new QActionGroup(OutputMenu);
  // One item per registered dialect (gcode_dialect.h), in its order.
  DialectActions.clear();
  for (std::size_t i = 0; i < Dialects().size(); ++i) {
    QAction* action = OutputMenu->addAction(QString::fromUtf8(Dialects()[i]->menuText));
    action->setObjectName(QString::fromLatin1(Dialects()[i]->actionName));
    action->setCheckable(true);
    dialects->addAction(action);
    DialectActions.push_back(action);
    connect(action, &QAction::triggered, this, [this, i] {
      GcodeDialect dialect = OutputDialect();
      dialect.kind = static_cast<Dialect>(i);
      ChooseOutput(dialect);
    });
  }
  OutputMenu->addSeparator();
  GrblSettingsAction = OutputMenu->addAction(QStringLiteral("GRBL &settings..."));
  GrblSettingsAction->setObjectName(QStringLiteral("actionGrblSettings"));
  connect(GrblSettingsAction, &QAction::triggered, this, [this] {
    const std::optional<GrblSettings> grbl = dialogs_.OutputSettings(this, OutputDialect().grbl);
    if (!grbl) return;
    GcodeDialect dialect = OutputDialect();
    dialect.grbl = *grbl;
    ChooseOutput(dialect);
  });
  OutputMenu->addSeparator();
  MaterialTestAction = OutputMenu->addAction(QStringLiteral("&Material test..."));
  MaterialTestAction->setObjectName(QStringLiteral("actionMaterialTest"));
  connect(MaterialTestAction, &QAction::triggered, this, [this] { Run([this] { SaveMaterialTest(); }); });
  const MaterialTestGrid grid;
  materialTestStart_ = {QStringLiteral("10:100:10"),
                        QStringLiteral("500:3000:500"),
                        QString::fromStdString(DecimalNumberText(grid.cell)),
                        QString::fromStdString(DecimalNumberText(grid.gap)),
                        QString::fromStdString(DecimalNumberText(grid.interval)),
                        QString()};
  DialectActions[static_cast<std::size_t>(OutputDialect().kind)]->setChecked(true);
}

void TForm1::ChooseOutput(const GcodeDialect& dialect) {
  session_.SetDialect(dialect);
  DialectActions[static_cast<std::size_t>(dialect.kind)]->setChecked(true);
  Remember(kDialectKey, QString::fromLatin1(DialectOf(dialect.kind).word));
  if (settings_) RememberGrblSettings(*settings_, dialect.grbl);
  ShowWorkingArea();
}

// A word that names no dialect gives the default one.
void TForm1::RestoreOutput() {
  if (!settings_) return;
  GcodeDialect dialect;
  if (const std::optional<Dialect> named = DialectNamed(settings_->value(kDialectKey).toString().toStdString()))
    dialect.kind = *named;
  dialect.grbl = RememberedGrblSettings(*settings_);
  for (const MaterialTestKey& k : kMaterialTestKeys) {
    const QVariant text = settings_->value(QLatin1StringView(k.key));
    if (text.isValid()) materialTestStart_.*k.text = text.toString();
  }
  materialTestFileName_ = settings_->value(kMaterialTestFileKey).toString();
  session_.SetDialect(dialect);
  DialectActions[static_cast<std::size_t>(dialect.kind)]->setChecked(true);
  ShowWorkingArea();
}

// The grid as the dialog gives it, then the file to save it in. The machine's
// settings that the CLI takes as options (--air, --max-rate, --acceleration)
// come from the GRBL settings; S max starts there. A choice that is not good
// ends it with the message velmora-cli gives, the field's name first.
void TForm1::SaveMaterialTest() {
  const GrblSettings& grbl = OutputDialect().grbl;
  MaterialTestChoices start = materialTestStart_;
  start.sMax = QString::fromStdString(IntegerText(grbl.sMax));
  const std::optional<MaterialTestChoices> choices = dialogs_.MaterialTest(this, start);
  if (!choices) return;
  MaterialTestGrid grid;
  GrblSettings machine;
  machine.airAssist = grbl.airAssist;
  machine.maxRate = grbl.maxRate;
  machine.acceleration = grbl.acceleration;
  const std::string problem = TakeMaterialTestChoices(*choices, grid, machine);
  if (!problem.empty()) throw Error(problem);
  materialTestStart_ = *choices;
  for (const MaterialTestKey& k : kMaterialTestKeys) Remember(QLatin1StringView(k.key), (*choices).*k.text);

  const std::optional<QString> name = dialogs_.SaveFileName(this, materialTestFileName_);
  if (!name) return;
  materialTestFileName_ = *name;
  Remember(kMaterialTestFileKey, materialTestFileName_);
  const MaterialTestProgram program = MaterialTest(grid, machine);
  SaveProgram(program.document, QFile::encodeName(*name).toStdString());
  StatusBar1->showMessage(QString::fromStdString(MaterialTestReport(grid, program)));
}

}  // namespace velmora
