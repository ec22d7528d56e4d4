// Where a GRBL job burns: its origin, the frame that shows its place first,
// and the numbers that keep the frame's laser low. Pure functions of plain
// values; the sender (src/machine) sends what they give.
//
//   Absolute          the program's coordinates are the machine's work
//                     coordinates as they stand (G54), as the program was
//                     placed: nothing is sent before it.
//   Current position  the point `anchor` of the burn rectangle lies where the
//                     laser is when the job starts: the sender first sends
//                     "G10L20P1X<ax>Y<ay>" (OriginLine), which makes the
//                     laser's position the program point (ax, ay) in G54. The
//                     program itself does not change, so a saved file is the
//                     same whichever origin burns it. G54 keeps that offset
//                     after the job (a frame and then a job from the same
//                     place agree, and "G0X0Y0" at the end goes to the
//                     program's zero under it); "G10L2P1X0Y0" clears it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class JobOrigin { kAbsolute, kCurrentPosition };

// The nine points of a rectangle a job can be anchored at.
enum class Anchor { kTopLeft, kTop, kTopRight, kLeft, kCentre, kRight, kBottomLeft, kBottom, kBottomRight };
inline constexpr std::array<Anchor, 9> kAnchors = {Anchor::kTopLeft,    Anchor::kTop,    Anchor::kTopRight,
                                                   Anchor::kLeft,       Anchor::kCentre, Anchor::kRight,
                                                   Anchor::kBottomLeft, Anchor::kBottom, Anchor::kBottomRight};

// "top-left", "top", "top-right", "left", "centre", "right", "bottom-left",
// "bottom", "bottom-right": the names the command line takes.
std::string_view AnchorName(Anchor anchor);
// The anchor of a name (AnchorName's, or "center"); nullopt for another.
std::optional<Anchor> AnchorNamed(std::string_view name);
// "absolute", "current": the names of the origins.
std::string_view OriginName(JobOrigin origin);
std::optional<JobOrigin> OriginNamed(std::string_view name);

struct JobPlacement {
  JobOrigin origin = JobOrigin::kAbsolute;
  Anchor anchor = Anchor::kCentre;  // with kCurrentPosition
  bool operator==(const JobPlacement&) const = default;
};

struct Point {
  double x;
  double y;
  bool operator==(const Point&) const = default;
};

// A rectangle in mm, Y up: the area a program burns.
struct BurnRect {
  double left;
  double bottom;
  double right;
  double top;
  double Width() const { return right - left; }
  double Height() const { return top - bottom; }
  bool operator==(const BurnRect&) const = default;
};

// The point of `rect` that `anchor` names: kTopLeft -> (left, top), kCentre
// -> the middle, kBottom -> (middle of left and right, bottom).
Point AnchorPoint(const BurnRect& rect, Anchor anchor);

// What the sender sends before the program so that it burns where
// `placement` puts it: "" for kAbsolute; for kCurrentPosition
// "G10L20P1X<ax>Y<ay>" with the anchor point of `burn` (program
// coordinates), 3 decimals at most: the laser's position becomes that point.
std::string OriginLine(const JobPlacement& placement, const BurnRect& burn);

// Where `burn` (program coordinates) lies in machine coordinates when the job
// starts with the laser at `laser` (machine position, MPos) and the work
// offset `workOffset` (WCO: MPos - WPos): with kAbsolute burn + workOffset,
// with kCurrentPosition the anchor point at `laser`.
BurnRect MachineRect(const JobPlacement& placement, const BurnRect& burn, Point laser, Point workOffset);

// The frame: the lines that trace `burn` (program coordinates) once, the
// burn rectangle only (no run-up, no return to the origin), corners in the
// order bottom-left, bottom-right, top-right, top-left, bottom-left, ending
// at `end`: the anchor point with kCurrentPosition (where the laser stood, so
// that a job started after the frame burns where the frame showed), else
// `jobStart` (the first point the program goes to) or the first corner.
// With `power` 0 the laser stays off (M5) and the trace is at rapid speed
// (G0); otherwise it is on at M3 S`power` at `feed` mm/min (G1), and "M5"
// follows the last corner. kCurrentPosition starts with OriginLine.
//   G21 G90 M5 [G10L20P1..] G0<corner 1> [M3S<power> F<feed>] G0|G1<corner 2..5> [M5] G0<end>
struct FrameRequest {
  JobPlacement placement;
  BurnRect burn;
  std::optional<Point> jobStart;
  double power = 0;  // S, 0: laser off
  double feed = 0;   // mm/min, with power
};
std::vector<std::string> FrameLines(const FrameRequest& request);

// What the sender needs of the frame's lines (program_facts.h), from the
// request they are made of.
struct ProgramFacts;
ProgramFacts FrameFacts(const FrameRequest& request);

// The most S a low-power frame may use: kFramePowerShare of the machine's
// full power ($30), rounded down, at least 1.
inline constexpr double kFramePowerShare = 0.05;
double FramePowerCap(double fullPower);

}  // namespace velmora
