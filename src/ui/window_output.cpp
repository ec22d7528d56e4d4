// The output menu of TForm1: which G-code "Create Gcode" writes, and the
// GRBL laser dialect's settings; both kept in the remembered settings.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <iterator>
#include <optional>

#include "main1a.h"
#include "output_settings_dialog.h"

namespace velmora {

namespace {

constexpr QLatin1StringView kDialectKey("output/dialect");

// In the order of Dialect: the menu's text, the action's name, the settings' word.
struct DialectName {
  const char* text;
  const char* name;
  const char* word;
};
constexpr DialectName kDialects[] = {{"&Original engraver", "actionDialectExact", "exact"},
                                     {"&GRBL laser", "actionDialectGrbl", "grbl"}};

}  // namespace

void TForm1::CreateOutputMenu(QMenuBar* bar) {
  OutputMenu = bar->addMenu(QStringLiteral("&Output"));
  OutputMenu->setObjectName(QStringLiteral("OutputMenu"));
  auto* dialects = new QActionGroup(OutputMenu);
  for (std::size_t i = 0; i < DialectActions.size(); ++i) {
    QAction* action = OutputMenu->addAction(QString::fromUtf8(kDialects[i].text));
    action->setObjectName(QString::fromLatin1(kDialects[i].name));
    action->setCheckable(true);
    dialects->addAction(action);
    DialectActions[i] = action;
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
  Remember(kDialectKey, QString::fromLatin1(kDialects[static_cast<std::size_t>(dialect.kind)].word));
  if (settings_) RememberGrblSettings(*settings_, dialect.grbl);
  ShowWorkingArea();
}

// A word that names no dialect gives the default one.
void TForm1::RestoreOutput() {
  if (!settings_) return;
  GcodeDialect dialect;
  const QString word = settings_->value(kDialectKey).toString();
  for (std::size_t i = 0; i < std::size(kDialects); ++i)
    if (word == QLatin1String(kDialects[i].word)) dialect.kind = static_cast<Dialect>(i);
  dialect.grbl = RememberedGrblSettings(*settings_);
  session_.SetDialect(dialect);
  DialectActions[static_cast<std::size_t>(dialect.kind)]->setChecked(true);
  ShowWorkingArea();
}

}  // namespace velmora
