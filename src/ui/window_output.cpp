// The output menu of TForm1: which G-code "Create Gcode" writes, and the
// GRBL laser dialect's settings; both kept in the remembered settings.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <optional>

#include "main1a.h"
#include "output_settings_dialog.h"

namespace velmora {

namespace {

constexpr QLatin1StringView kDialectKey("output/dialect");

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
  DialectActions[static_cast<std::size_t>(OutputDialect().kind)]->setChecked(true);
}

void TForm1::ChooseOutput(const GcodeDialect& dialect) {
  session_.SetDialect(dialect);
  DialectActions[static_cast<std::size_t>(dialect.kind)]->setChecked(true);
  Remember(kDialectKey, QString::fromLatin1(DialectOf(dialect.kind).word));
  if (settings_) RememberGrblSettings(*settings_, dialect.grbl);
}

// A word that names no dialect gives the default one.
void TForm1::RestoreOutput() {
  if (!settings_) return;
  GcodeDialect dialect;
  if (const std::optional<Dialect> named = DialectNamed(settings_->value(kDialectKey).toString().toStdString()))
    dialect.kind = *named;
  dialect.grbl = RememberedGrblSettings(*settings_);
  session_.SetDialect(dialect);
  DialectActions[static_cast<std::size_t>(dialect.kind)]->setChecked(true);
}

}  // namespace velmora
