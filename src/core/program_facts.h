// What the writer knows about the program it wrote, passed on as values with
// the program document, so that a sender of Velmora's own program does not
// read them back out of its text.
#pragma once

#include <optional>

namespace velmora {

// The dialect a program is written in (the writer's own, not gcode_dialect.h's
// registry place, so that the machine layer needs nothing but this header).
enum class ProgramDialect { kExact, kGrbl };

struct ProgramFacts {
  ProgramDialect dialect = ProgramDialect::kGrbl;
  // The S of full power the program was made for (GRBL's $30); none for the exact dialect.
  std::optional<double> fullPower;
  // The picture's pixels per mm as the program states it (three decimals); none for the exact dialect.
  std::optional<double> scale;
  // The passes over the whole raster; none when the program says nothing of passes (one pass).
  std::optional<int> passes;
  bool operator==(const ProgramFacts&) const = default;
};

}  // namespace velmora
