// Planning a large G-code file from elsewhere, as `velmora-cli send` does
// before the first line: the scan (PlanJob) and the motion estimate, which
// reads the file again for its moves (MotionSeconds). Neither keeps the
// moves, so the peak memory stays that of one read buffer and the planner's
// few pending moves, whatever the size of the file.
//   plan_bench FILE [ROWS]    writes a raster of ROWS rows (default 20000) of
//                             250 moves each (5 million lines) to FILE, plans it
// Prints the lines, the estimate and the time taken; exits 1 when the plan
// misses a line or the estimate is not that of the same moves given one by one.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "grbl_dialect.h"
#include "grbl_machine.h"
#include "grbl_time_estimate.h"
#include "preflight.h"

using namespace velmora::machine;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: plan_bench FILE [ROWS]\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  const int rows = argc > 2 ? std::stoi(argv[2]) : 20000;
  constexpr int kRuns = 249;
  std::size_t lines = 0;
  velmora::GrblPlanner reference(MotionLimits(MachineInfo{}));
  {
    std::ofstream out(path, std::ios::binary);
    // Each line as written, and its move as the file states it.
    const auto move = [&out, &reference, &lines](const std::string& line, const char* x, const char* y, bool rapid) {
      out << line << "\n";
      ++lines;
      if (x == nullptr) return;
      double at[2] = {0, 0};
      for (const int axis : {0, 1}) {
        const char* word = axis == 0 ? x : y;
        std::from_chars(word, word + std::char_traits<char>::length(word), at[axis]);
      }
      reference.Add({at[0], at[1], rapid, 3000});
    };
    for (const char* line : {"G21", "G90", "F3000", "M4S0"}) move(line, nullptr, nullptr, false);
    for (int row = 0; row < rows; ++row) {
      const std::string y = velmora::GrblNumber(row * 0.1, 1);
      const bool forward = row % 2 == 0;
      const std::string start = velmora::GrblNumber(forward ? -2 : 27, 1);
      move("G0X" + start + "Y" + y, start.c_str(), y.c_str(), true);
      for (int i = 1; i <= kRuns; ++i) {
        const std::string x = velmora::GrblNumber(forward ? -2 + i * 29.0 / kRuns : 27 - i * 29.0 / kRuns, 3);
        move((i == 1 ? "G1X" : "X") + x + "S" + std::to_string((row * 7 + i * 13) % 1000), x.c_str(), y.c_str(), false);
      }
    }
    move("M5", nullptr, nullptr, false);
    move("G0X0Y0", "0", "0", true);
  }
  const FileSource source(path);
  const auto start = std::chrono::steady_clock::now();
  const JobPlan plan = PlanJob(source);
  const auto planned = std::chrono::steady_clock::now();
  const double seconds = MotionSeconds(MachineInfo{}, source, plan.summary);
  const auto estimated = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double expected = reference.Finish();
  std::printf("%zu lines planned in %.0f ms; estimate %.1f s (moves given one by one: %.1f s) in %.0f ms\n",
              plan.summary.lines, ms(planned - start), seconds, expected, ms(estimated - planned));
  std::remove(path.c_str());
  return plan.summary.lines == lines && seconds == expected ? 0 : 1;
}
