// What a raster engraving is, before any dialect writes it: where each column
// and row lies, the laser power of each tone value, and the tone value of
// each pixel. "Create Gcode" makes the plan; a dialect turns it into lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "converter_state.h"
#include "huge_pages.h"

namespace velmora {

// What the writers know of a run before its rows: the picture's size, its
// placement, the levels points and the power limits.
struct RasterSetup {
  std::int32_t picW = 0;
  std::int32_t picH = 0;
  float scale = 0.0f;
  std::int32_t Xoffset = 0;
  std::int32_t Yoffset = 0;
  std::int32_t startBlack = 0;
  std::int32_t endWhite = 0;
  std::int32_t minwhite = 0;
  std::int32_t maxblack = 0;
};

inline RasterSetup SetupOf(const ConverterState& s) {
  return {s.picW, s.picH, s.scale, s.Xoffset, s.Yoffset, s.startBlack, s.endWhite, s.minwhite, s.maxblack};
}

struct RasterPlan {
  std::int32_t width = 0;   // > 0
  std::int32_t height = 0;  // > 0
  // The placement the positions come from: column x spans x / scale + Xoffset
  // to (x + 1) / scale + Xoffset millimetres, row y likewise from Yoffset.
  float scale = 0.0f;
  std::int32_t Xoffset = 0;
  std::int32_t Yoffset = 0;
  std::vector<float> columnX;                   // width entries: xval of each column, stored as float32
  std::vector<float> rowY;                      // height entries: yval of each row
  std::array<std::int32_t, 256> power{};        // the laser power 0..255 of each tone value
  LargeBytes tones;                             // width * height tone values, rows from the top
  std::array<std::uint64_t, 256> tone_count{};  // how many pixels have each tone value

  const std::uint8_t* Row(std::int32_t y) const {
    return tones.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }
};

// The smallest and largest xval and yval that a run wrote.
struct PlanExtent {
  float minx;
  float miny;
  float maxx;
  float maxy;
};

// Everything a dialect's writer gets at the end of a run: the setup, the plan
// (null: a run without pixels), the extent written and the lowest and highest
// laser power written (min and max of the run).
struct FinishedRaster {
  RasterSetup setup;
  std::unique_ptr<RasterPlan> plan;
  PlanExtent extent;
  std::int32_t min = 0;
  std::int32_t max = 0;
};

}  // namespace velmora
