// A GRBL machine's working area and where a job lies on it: what the
// window's "Working area" view draws. Plain values, millimetres, Y up.
#pragma once

#include "converter_state.h"
#include "gcode_dialect.h"
#include "job_origin.h"

namespace velmora {

struct WorkingArea {
  AxisPair travel;  // the machine's travel: 0..x, 0..y
  BurnRect burn;    // the picture's rectangle (no run-up)
  // True when the burn lies within the travel (edges included).
  bool BurnInside() const;
};

// The working area of `grbl` with the picture of `state` at its place: from
// the decimal place when `grbl` has one, else from Xoffset and Yoffset; its
// size picW / scale x picH / scale (0 x 0 before a scale or a picture).
//   600 x 400 px at 10 px/mm, X 5 Y 0 -> burn 5..65 x 0..40.
WorkingArea GrblWorkingArea(const ConverterState& state, const GrblSettings& grbl);

}  // namespace velmora
