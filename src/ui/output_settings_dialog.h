// "GRBL settings...": the GRBL laser dialect's settings (gcode_dialect.h) in
// a dialog, each with the range and default that velmora-cli's options have
// (design.h). Numbers are typed as the command line takes them: whole numbers
// for S of full power and the blank power, "3000" or "2.5" for the others;
// the rates and accelerations per axis.
//
// The first field that is not a number of its range is named below the
// fields, and OK waits until every field is good:
//   "Feed (mm/min) must be a number from 1 to 100000, such as 12 or 2.5"
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <optional>

#include "gcode_dialect.h"
#include "setting_tables.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;

namespace velmora {

class OutputSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // The fields show `start`.
  explicit OutputSettingsDialog(const GrblSettings& start, QWidget* parent = nullptr);

  // The settings the fields give; nothing while a field is not good (the
  // problem is then in Problem()).
  std::optional<GrblSettings> Settings() const;
  // Why the fields give no settings; empty when they do.
  QString Problem() const;
  // Every field to its default.
  void RestoreDefaults();

 private:
  void Show(const GrblSettings& settings);
  void Check();

  // By the order of the fields of a GrblSettings (output_settings_dialog.cpp);
  // each is named by its settings key ("feed").
  std::array<QLineEdit*, std::size(kGrblNumberSettings)> numbers_{};
  std::array<QCheckBox*, std::size(kGrblFlagSettings)> flags_{};
  QLabel* problem_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// The settings kept in `settings` under "output/grbl/" + key, as texts that
// read back as the same values, and read from there: a missing value, or one
// that is not a number of its range, gives its default.
void RememberGrblSettings(QSettings& settings, const GrblSettings& grbl);
GrblSettings RememberedGrblSettings(const QSettings& settings);

}  // namespace velmora
