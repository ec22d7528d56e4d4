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

GrblMotionLimits MotionLimits(const GrblSettings& settings) {
  return {settings.maxRate, settings.acceleration, kGrblJunctionDeviation, settings.feed};
}

GrblPlanner::GrblPlanner(const GrblMotionLimits& limits) : limits_(limits) {}

void GrblPlanner::Add(const GrblMove& move) {
  const AxisPair rate{limits_.maxRate.x / 60, limits_.maxRate.y / 60};
  const double dx = move.x - px_, dy = move.y - py_;
  const double length = std::hypot(dx, dy);
  px_ = move.x;
  py_ = move.y;
  if (length < 1e-9) return;  // no steps: GRBL drops the block
  const double ux = dx / length, uy = dy / length;
  Block b{length, AlongAxes(rate, ux, uy), AlongAxes(limits_.acceleration, ux, uy), 0};
  if (!move.rapid) b.nominal = std::min(b.nominal, (move.feed > 0 ? move.feed : limits_.feed) / 60);
  // GRBL's junction deviation: the speed at which the corner's centripetal
  // acceleration stays within the axes' limits on a circle that deviates
  // the junction deviation from the corner.
  double junction2 = 0;
  if (anyBlock_) {
    const double cosTheta = -(pux_ * ux + puy_ * uy);
    if (cosTheta < -0.999999) {
      junction2 = std::numeric_limits<double>::infinity();  // straight on
    } else if (cosTheta <= 0.999999) {
      const double jx = ux - pux_, jy = uy - puy_;
      const double jl = std::hypot(jx, jy);
      const double accel = AlongAxes(limits_.acceleration, jx / jl, jy / jl);
      const double sinHalf = std::sqrt(0.5 * (1.0 - cosTheta));
      junction2 = accel * limits_.junctionDeviation * sinHalf / (1.0 - sinHalf);
    }
  }
  b.maxEntry2 = std::min({junction2, b.nominal * b.nominal, previousNominal_ * previousNominal_});
  pending_.push_back(b);
  anyBlock_ = true;
  pux_ = ux;
  puy_ = uy;
  previousNominal_ = b.nominal;
  if (pending_.size() >= settleAt_) Settle(false);
}

void GrblPlanner::Settle(bool last) {
  // Backward, from rest after the last block: each block can brake to the
  // next one's entry. A block whose entry is its own limit keeps it whatever
  // follows, and so does every block before it: those are final.
  const std::size_t first = planned_ ? 1 : 0;  // pending_[0] is final already
  std::size_t final = last ? pending_.size() : first;
  double exit2 = 0;
  for (std::size_t i = pending_.size(); i-- > first;) {
    Block& b = pending_[i];
    b.entry2 = std::min(b.maxEntry2, exit2 + 2 * b.acceleration * b.length);
    exit2 = b.entry2;
    if (final == first && b.entry2 == b.maxEntry2) final = i + 1;
  }
  if (!last && final < 2 && pending_.size() >= kLookAhead) final = pending_.size() / 2;
  if (final < 2 && !last) {
    settleAt_ = std::max<std::size_t>(64, 2 * pending_.size());
    return;
  }
  // Forward: each block can reach its exit from its entry. A block is timed
  // once the next one's entry is final; with `last` the last block ends at rest.
  const std::size_t timed = last ? final : final - 1;
  for (std::size_t i = 0; i < timed; ++i) {
    const Block& b = pending_[i];
    double e2 = 0.0;
    if (i + 1 < final) {
      Block& next = pending_[i + 1];
      next.entry2 = std::min(next.entry2, b.entry2 + 2 * b.acceleration * b.length);
      e2 = next.entry2;
    }
    const double v0 = std::sqrt(b.entry2);
    const double v1 = std::sqrt(e2);
    const double a = b.acceleration;
    const double peak2 = std::min(b.nominal * b.nominal, (2 * a * b.length + b.entry2 + e2) / 2);
    const double peak = std::sqrt(peak2);
    const double cruise = std::max(0.0, b.length - (peak2 - b.entry2) / (2 * a) - (peak2 - e2) / (2 * a));
    seconds_ += (peak - v0) / a + (peak - v1) / a + cruise / peak;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(timed));
  planned_ = !pending_.empty();
  settleAt_ = std::max<std::size_t>(64, 2 * pending_.size());
}

double GrblPlanner::Finish() {
  if (!pending_.empty()) Settle(true);
  return seconds_;
}

double GrblMotionSeconds(const std::vector<GrblMove>& moves, const GrblSettings& settings) {
  GrblPlanner planner(MotionLimits(settings));
  for (const GrblMove& move : moves) planner.Add(move);
  return planner.Finish();
}

}  // namespace velmora
