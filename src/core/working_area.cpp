/*
 * Works out where a job's picture lies on a GRBL machine's travel, in millimetres, and whether it
 * fits inside.
 */
#include "working_area.h"

namespace velmora {

bool WorkingArea::BurnInside() const {
  return burn.left >= 0 && burn.bottom >= 0 && burn.right <= travel.x && burn.top <= travel.y;
}

WorkingArea GrblWorkingArea(const ConverterState& state, const GrblSettings& grbl) {
  const double left = grbl.decimalPlace ? grbl.place.x : state.Xoffset;
  const double bottom = grbl.decimalPlace ? grbl.place.y : state.Yoffset;
  const double scale = state.scale;
  // A scale of zero or below gives a 0 x 0 burn instead of dividing by it; 600 px at 10 px/mm
  // gives 60 mm.
  const double width = scale > 0 ? state.picW / scale : 0;
  const double height = scale > 0 ? state.picH / scale : 0;
  return {grbl.travel, {left, bottom, left + width, bottom + height}};
}

}  // namespace velmora
