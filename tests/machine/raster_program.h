// GRBL-style raster programs for the machine tests: LF lines without spaces,
// relative moves (so the end position sums every move: a lost or repeated
// line shows there), power lines between the moves.
#pragma once

#include <string>
#include <vector>

struct RasterProgram {
  std::vector<std::string> lines;
  long endX = 0;  // where it ends, in the simulator's steps (80 per mm)
  long endY = 0;
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

// `rows` serpentine rows of `moves` moves of 0.5 mm each at F`feed`, each
// move followed by `powerLines` lines that set the power only ("S412"); rows
// 0.1 mm apart.
inline RasterProgram MakeRaster(int rows, int moves, int powerLines, int feed = 6000) {
  RasterProgram program;
  program.lines = {"G21G91M4F" + std::to_string(feed)};
  for (int row = 0; row < rows; ++row) {
    for (int move = 0; move < moves; ++move) {
      program.lines.push_back(std::string(row % 2 == 0 ? "G1X0.5S" : "G1X-0.5S") +
                              std::to_string((row * 37 + move * 11) % 1000));
      for (int k = 0; k < powerLines; ++k) program.lines.push_back("S" + std::to_string((row + move + k * 7) % 1000));
    }
    program.lines.push_back("G1Y0.1S0");
    program.endX += (row % 2 == 0 ? 40L : -40L) * moves;
    program.endY += 8;
  }
  program.lines.push_back("M5");
  return program;
}
