// What the machine panel's units share (machine_panel*.cpp only).
#pragma once

#include <QPushButton>
#include <QString>
#include <optional>
#include <string>

#include "design.h"
#include "grbl_link.h"
#include "job_origin.h"
#include "job_summary.h"

namespace velmora::panel_parts {

// Lines the console keeps.
inline constexpr int kConsoleLines = 2000;

inline QString Text(const std::string& text) { return QString::fromStdString(text); }

// The position of a machine not heard from.
inline QString Unknown() { return Text(machine::PositionText(machine::MachineInfo{})); }

// The most S the low-power frame may take on `info`'s machine.
inline double FramePowerLimit(const std::optional<machine::MachineInfo>& info) {
  std::optional<double> full;
  if (info) full = info->Setting(30);
  return FramePowerCap(full.value_or(kGrblSMax.start));
}

inline QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace velmora::panel_parts
