// Output > "Material test...": the choices of a material test grid
// (material_test.h) typed as velmora-cli material-test takes them, each
// checked as it is typed by the same rules, and the first that is not good
// named below the fields, OK waiting until every field is good:
//   "Cell must be a number of mm from 5 to 50, got "4.9""
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <string>

#include "gcode_dialect.h"
#include "material_test.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

// The choices as typed: "10:100:10", "500:3000:500", "5", "1", "0.1", "1000".
struct MaterialTestChoices {
  QString powers;
  QString speeds;
  QString cell;
  QString gap;
  QString interval;
  QString sMax;
  bool operator==(const MaterialTestChoices&) const = default;
};

// The grid and the S max of `choices` into `grid` and `settings`; empty, or
// the first choice that is not good with its name in the dialog, as above.
std::string TakeMaterialTestChoices(const MaterialTestChoices& choices, MaterialTestGrid& grid, GrblSettings& settings);

class MaterialTestDialog : public QDialog {
  Q_OBJECT

 public:
  // The fields show `start`.
  explicit MaterialTestDialog(const MaterialTestChoices& start, QWidget* parent = nullptr);

  MaterialTestChoices Choices() const;
  // Why the fields give no grid; empty when they do.
  QString Problem() const;

 private:
  void Check();

  // By MaterialTestChoice; each named by its field ("powers").
  std::array<QLineEdit*, 6> fields_{};
  QLabel* problem_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace velmora
