/*
 * Places a job by one of nine anchor points of its burn rectangle, names anchors and origins both
 * ways, and writes and measures the frame program that traces that rectangle. With the
 * current-position origin, the frame first makes the laser's position the anchor, and MachineRect
 * shifts the rectangle the same way. FrameFacts rebuilds FrameLines' moves from the same rounded
 * numbers, so the two must change together.
 */
#include "job_origin.h"

#include <algorithm>
#include <cmath>

#include "grbl_dialect.h"
#include "program_facts.h"

namespace velmora {

namespace {

struct AnchorEntry {
  Anchor anchor;
  const char* name;
  double across;  // 0 left, 0.5 middle, 1 right
  double up;      // 0 bottom, 0.5 middle, 1 top
};

// Entry falls back to index 4, so the centre must stay at that place in the table.
constexpr AnchorEntry kAnchorTable[] = {
    {Anchor::kTopLeft, "top-left", 0, 1},         {Anchor::kTop, "top", 0.5, 1},
    {Anchor::kTopRight, "top-right", 1, 1},       {Anchor::kLeft, "left", 0, 0.5},
    {Anchor::kCentre, "centre", 0.5, 0.5},        {Anchor::kRight, "right", 1, 0.5},
    {Anchor::kBottomLeft, "bottom-left", 0, 0},   {Anchor::kBottom, "bottom", 0.5, 0},
    {Anchor::kBottomRight, "bottom-right", 1, 0},
};

const AnchorEntry& Entry(Anchor anchor) {
  for (const AnchorEntry& entry : kAnchorTable)
    if (entry.anchor == anchor) return entry;
  return kAnchorTable[4];
}

// At most 3 decimals, as the program's own positions.
std::string Mm(double value) { return GrblNumber(value, 3); }

std::string At(const char* motion, Point p) { return motion + ("X" + Mm(p.x)) + "Y" + Mm(p.y); }

}  // namespace

std::string_view AnchorName(Anchor anchor) { return Entry(anchor).name; }

std::optional<Anchor> AnchorNamed(std::string_view name) {
  // The American spelling is accepted on input only; AnchorName writes "centre".
  if (name == "center") return Anchor::kCentre;
  for (const AnchorEntry& entry : kAnchorTable)
    if (name == entry.name) return entry.anchor;
  return std::nullopt;
}

std::string_view OriginName(JobOrigin origin) { return origin == JobOrigin::kAbsolute ? "absolute" : "current"; }

std::optional<JobOrigin> OriginNamed(std::string_view name) {
  if (name == "absolute") return JobOrigin::kAbsolute;
  if (name == "current") return JobOrigin::kCurrentPosition;
  return std::nullopt;
}

Point AnchorPoint(const BurnRect& rect, Anchor anchor) {
  const AnchorEntry& entry = Entry(anchor);
  // Halves of the sum, so that a middle is exact where the corners are.
  const auto between = [](double low, double high, double share) {
    return share == 0 ? low : share == 1 ? high : (low + high) / 2;
  };
  return {between(rect.left, rect.right, entry.across), between(rect.bottom, rect.top, entry.up)};
}

std::string OriginLine(const JobPlacement& placement, const BurnRect& burn) {
  // An absolute job keeps the machine's work coordinates, so no line is written.
  if (placement.origin == JobOrigin::kAbsolute) return "";
  // G10 L20 P1 sets the first work coordinate system so that the head's present position reads as
  // the anchor point.
  return At("G10L20P1", AnchorPoint(burn, placement.anchor));
}

BurnRect MachineRect(const JobPlacement& placement, const BurnRect& burn, Point laser, Point workOffset) {
  Point shift = workOffset;
  // For example, a burn X 0 to 60, Y 0 to 40 with centre anchor (30, 20) and laser at (100, 50)
  // shifts by (70, 30) to X 70 to 130, Y 30 to 70.
  if (placement.origin == JobOrigin::kCurrentPosition) {
    const Point anchor = AnchorPoint(burn, placement.anchor);
    shift = {laser.x - anchor.x, laser.y - anchor.y};
  }
  return {burn.left + shift.x, burn.bottom + shift.y, burn.right + shift.x, burn.top + shift.y};
}

std::vector<std::string> FrameLines(const FrameRequest& request) {
  const BurnRect& r = request.burn;
  // Bottom-left, bottom-right, top-right, top-left, then bottom-left again to close the trace.
  const Point corners[] = {
      {r.left, r.bottom}, {r.right, r.bottom}, {r.right, r.top}, {r.left, r.top}, {r.left, r.bottom}};
  std::vector<std::string> lines = {"G21", "G90", "M5"};
  if (std::string origin = OriginLine(request.placement, r); !origin.empty()) lines.push_back(std::move(origin));
  lines.push_back(At("G0", corners[0]));
  // With power 0 the edges are rapids and the laser is never switched on.
  const bool lit = request.power > 0;
  if (lit) {
    lines.push_back("F" + Mm(request.feed));
    lines.push_back("M3S" + Mm(request.power));
  }
  for (std::size_t i = 1; i < std::size(corners); ++i) lines.push_back(At(lit ? "G1" : "G0", corners[i]));
  if (lit) lines.push_back("M5");
  // The head ends at the anchor for a current-position job, else at jobStart if given, else at the
  // first corner, where no move is needed.
  Point end = corners[0];
  if (request.placement.origin == JobOrigin::kCurrentPosition) {
    end = AnchorPoint(r, request.placement.anchor);
  } else if (request.jobStart) {
    end = *request.jobStart;
  }
  if (end != corners[0]) lines.push_back(At("G0", end));
  return lines;
}

ProgramFacts FrameFacts(const FrameRequest& request) {
  ProgramFacts f;
  const std::vector<std::string> lines = FrameLines(request);
  // Each line's size counts its LF, and lines are numbered from 1.
  for (std::size_t i = 0; i < lines.size(); ++i) f.CountLine(lines[i].size() + 1, i + 1);
  // The numbers as FrameLines writes them.
  const auto mm = [](double v) { return GrblValue(v, 3); };
  const auto written = [&mm](Point p) { return Point{mm(p.x), mm(p.y)}; };
  const BurnRect& r = request.burn;
  const Point corners[] = {written({r.left, r.bottom}), written({r.right, r.bottom}), written({r.right, r.top}),
                           written({r.left, r.top}), written({r.left, r.bottom})};
  const bool lit = request.power > 0;
  const double power = mm(request.power), feed = mm(request.feed);
  auto moves = std::make_shared<std::vector<GrblMove>>();
  // The planner starts at the origin, so the first move is the rapid to the first corner; lit
  // edges run at the rounded feed.
  moves->push_back({corners[0].x, corners[0].y, true});
  for (std::size_t i = 1; i < std::size(corners); ++i)
    moves->push_back({corners[i].x, corners[i].y, !lit, lit ? feed : 0});
  Point end{r.left, r.bottom};
  if (request.placement.origin == JobOrigin::kCurrentPosition) {
    end = AnchorPoint(r, request.placement.anchor);
  } else if (request.jobStart) {
    end = *request.jobStart;
  }
  // This compares unrounded points as FrameLines does, so both add or skip the final move alike.
  if (end != Point{r.left, r.bottom}) moves->push_back({mm(end.x), mm(end.y), true});
  f.firstMove = corners[0];
  for (const GrblMove& move : *moves) {
    f.minX = std::min(f.minX.value_or(move.x), move.x);
    f.maxX = std::max(f.maxX.value_or(move.x), move.x);
    f.minY = std::min(f.minY.value_or(move.y), move.y);
    f.maxY = std::max(f.maxY.value_or(move.y), move.y);
  }
  if (lit) {
    // G21, G90, M5, the origin line, G0 to the first corner, F, M3S.
    f.constantPowerLine = request.placement.origin == JobOrigin::kCurrentPosition ? 7 : 6;
    f.highestPower = power;
    const BurnRect traced{corners[0].x, corners[0].y, corners[2].x, corners[2].y};
    // A burn is recorded only for rounded power above 0 and a trace with extent on some axis.
    if (power > 0 && (traced.Width() > 0 || traced.Height() > 0)) {
      f.burn = traced;
      f.lowestPower = power;
      f.burnFeed = feed;
    }
  }
  f.motion.moves = std::move(moves);
  return f;
}

// The share of full power, rounded down, is never below 1.
double FramePowerCap(double fullPower) { return std::max(1.0, std::floor(fullPower * kFramePowerShare)); }

}  // namespace velmora
