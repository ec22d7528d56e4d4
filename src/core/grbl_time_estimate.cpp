#include "grbl_time_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "design.h"
#include "grbl_dialect.h"
#include "number_text.h"

namespace velmora {

std::string DurationText(double seconds, DurationStyle style) {
  if (style == DurationStyle::kClock) {
    const std::int64_t total = std::llround(std::max(seconds, 0.0));
    const std::int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
    const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + IntegerText(v); };
    if (h > 0) return IntegerText(h) + ":" + two(m) + ":" + two(s);
    return IntegerText(m) + ":" + two(s);
  }
  if (!(seconds < 1e12)) return "over 30000 years";
  if (seconds < 9.95) return GrblNumber(std::round(seconds * 10) / 10, 1) + " s";
  const std::int64_t whole = std::llround(seconds);
  if (whole < 60) return IntegerText(whole) + " s";
  if (whole < 3600) return IntegerText(whole / 60) + " min " + IntegerText(whole % 60) + " s";
  const std::int64_t minutes = (whole + 30) / 60;
  const std::int64_t rest = minutes % 60;
  return IntegerText(minutes / 60) + " h " + (rest < 10 ? "0" : "") + IntegerText(rest) + " min";
}

double GrblLinkSeconds(std::size_t bytes) { return static_cast<double>(bytes) * 10.0 / kGrblBaud; }

std::string GrblEstimate(double motionSeconds, std::size_t programBytes) {
  const double link = GrblLinkSeconds(programBytes);
  std::string estimate = "about " + DurationText(std::max(motionSeconds, link), DurationStyle::kWords);
  if (link > motionSeconds)
    estimate += ", set by the link at " + IntegerText(kGrblBaud) + " baud; motion " +
                DurationText(motionSeconds, DurationStyle::kWords);
  return estimate;
}

namespace {

// The largest value of `limits` along `unit` that no axis exceeds: an axis
// limit l_i caps the value at l_i / |u_i|.
double AlongAxes(const AxisPair& limits, double ux, double uy) {
  double value = std::numeric_limits<double>::infinity();
  if (std::abs(ux) > 1e-12) value = std::min(value, limits.x / std::abs(ux));
  if (std::abs(uy) > 1e-12) value = std::min(value, limits.y / std::abs(uy));
  return value;
}

}  // namespace

double GrblMotionSeconds(const std::vector<GrblMove>& moves, const GrblSettings& settings) {
  struct Block {
    double length;
    double nominal;  // mm/s
    double acceleration;
    double maxEntry2;
    double entry2 = 0;
  };
  const AxisPair rate{settings.maxRate.x / 60, settings.maxRate.y / 60};
  std::vector<Block> blocks;
  blocks.reserve(moves.size());
  double px = 0, py = 0;
  double pux = 0, puy = 0;  // the previous block's direction
  double previousNominal = 0;
  for (const GrblMove& move : moves) {
    const double dx = move.x - px, dy = move.y - py;
    const double length = std::hypot(dx, dy);
    px = move.x;
    py = move.y;
    if (length < 1e-9) continue;  // no steps: GRBL drops the block
    const double ux = dx / length, uy = dy / length;
    Block b{length, AlongAxes(rate, ux, uy), AlongAxes(settings.acceleration, ux, uy), 0};
    if (!move.rapid) b.nominal = std::min(b.nominal, (move.feed > 0 ? move.feed : settings.feed) / 60);
    // GRBL's junction deviation: the speed at which the corner's centripetal
    // acceleration stays within the axes' limits on a circle that deviates
    // kGrblJunctionDeviation from the corner.
    double junction2 = 0;
    if (!blocks.empty()) {
      const double cosTheta = -(pux * ux + puy * uy);
      if (cosTheta < -0.999999) {
        junction2 = std::numeric_limits<double>::infinity();  // straight on
      } else if (cosTheta <= 0.999999) {
        const double jx = ux - pux, jy = uy - puy;
        const double jl = std::hypot(jx, jy);
        const double accel = AlongAxes(settings.acceleration, jx / jl, jy / jl);
        const double sinHalf = std::sqrt(0.5 * (1.0 - cosTheta));
        junction2 = accel * kGrblJunctionDeviation * sinHalf / (1.0 - sinHalf);
      }
    }
    b.maxEntry2 = std::min({junction2, b.nominal * b.nominal, previousNominal * previousNominal});
    blocks.push_back(b);
    pux = ux;
    puy = uy;
    previousNominal = b.nominal;
  }
  // Backward: each block can brake to the next one's entry; forward: each can
  // reach its exit from its entry.
  double exit2 = 0;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    it->entry2 = std::min(it->maxEntry2, exit2 + 2 * it->acceleration * it->length);
    exit2 = it->entry2;
  }
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    const Block& b = blocks[i];
    blocks[i + 1].entry2 = std::min(blocks[i + 1].entry2, b.entry2 + 2 * b.acceleration * b.length);
  }
  double seconds = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const double v0 = std::sqrt(b.entry2);
    const double e2 = i + 1 < blocks.size() ? blocks[i + 1].entry2 : 0.0;
    const double v1 = std::sqrt(e2);
    const double a = b.acceleration;
    const double peak2 = std::min(b.nominal * b.nominal, (2 * a * b.length + b.entry2 + e2) / 2);
    const double peak = std::sqrt(peak2);
    const double cruise = std::max(0.0, b.length - (peak2 - b.entry2) / (2 * a) - (peak2 - e2) / (2 * a));
    seconds += (peak - v0) / a + (peak - v1) / a + cruise / peak;
  }
  return seconds;
}

}  // namespace velmora
