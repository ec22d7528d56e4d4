// The exact dialect: the program as the window's "Create Gcode" writes it.
//   G1 X0 Y0 / W0 <scale> / W1 <minwhite> / W2 <maxblack>
//   per pixel, rows serpentine: G1 X<xval> Y<yval> / M03 S<power>
//   M03 S00 / M05 / G1 X0 Y0
// every line ended by CR LF.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gcode_dialect.h"
#include "program_document.h"
#include "raster_block.h"
#include "raster_plan.h"

namespace velmora {

// The exact dialect's part of a run (gcode_generator.cpp).
class ExactWriter final : public DialectWriter {
 public:
  // Clears the document and appends the four header lines.
  void Begin(ProgramDocument& document, const RasterSetup& setup) override;
  // Appends the raster of the run's plan (none: a run without pixels) and
  // the footer; returns the final status text "Done Writing; laser min ...".
  std::string End(ProgramDocument& document, FinishedRaster run) override;
  // The working area (WorkingAreaWarning, engraving.h), when the job leaves it.
  std::vector<std::string> Warnings() const override;

 private:
  RasterSetup setup_;
};

// The line of an exact program that no GRBL machine runs first: "W0 <scale>".
inline constexpr std::size_t kExactFirstWLine = 2;

// "exact", "&Original engraver": the default dialect.
extern const DialectEntry kExactDialect;

// The raster block of a plan: its texts, and its tone bytes moved over.
std::unique_ptr<RasterBlock> ExactRaster(RasterPlan&& plan);

}  // namespace velmora
