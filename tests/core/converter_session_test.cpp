/*
 * Tests ConverterSession by driving it the way the window would and checking what it reports.
 * RecordingView logs each SessionView callback as a string, in order. The fixture wires the view
 * back to the session so scale callbacks can read the stored state. Most tests load generated
 * pictures through a decoder lambda and then check the ConverterState, the session's bitmaps and
 * the event log. Tests that need their own setup build a separate view and session pair and link
 * them the same way.
 */
#include "converter_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "design.h"
#include "engraving.h"
#include "number_text.h"
#include "numeric.h"
#include "placement.h"
#include "placement_table.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Records what the session reports, in order; the scale labels are taken as
// the window shows them when the scale changes.
class RecordingView : public SessionView {
 public:
  // Must point at the session before any scale change is reported, because ScaleChanged reads the
  // session's state through it.
  ConverterSession* session = nullptr;
  std::vector<std::string> events;
  // Both labels start as the window's initial text and change only when ScaleChanged recomputes
  // them.
  std::string label4 = "pixel/mm";
  std::string label3 = "Work area: ... x ... mm";
  int gcodeStarts = 0;

  // An immediate status is logged with "status! " and a deferred one with "status ", so tests can
  // tell them apart.
  void StatusText(const std::string& text, bool now) override {
    events.push_back((now ? "status! " : "status ") + text);
  }
  void ScaleChanged(float scale) override {
    // The scale is truncated for the log, so a fractional scale such as 0.5 is logged as "scale
    // 0".
    events.push_back("scale " + std::to_string(static_cast<int>(scale)));
    const ConverterState& s = session->State();
    // The session must store the new scale before it notifies the view, so the state and the
    // argument agree here.
    EXPECT_EQ(s.scale, scale);
    label4 = ScaleLabelText(s.scale);
    label3 = EngravingAreaText(s.picW, s.picH, s.scale, ".");
  }
  void PlacementChanged(const Placement& placement) override {
    events.push_back("placement " + std::to_string(placement.x) + " " + std::to_string(placement.y));
  }
  void PowerLimitsChanged(const PowerLimits& limits) override {
    events.push_back("power limits " + std::to_string(limits.minWhite) + " " + std::to_string(limits.maxBlack));
  }
  void GcodeStarted() override { ++gcodeStarts; }
  void PictureLoaded(const Bitmap& picture) override {
    events.push_back("picture " + std::to_string(picture.Width()) + " x " + std::to_string(picture.Height()));
  }
  void FootprintResized() override { events.push_back("footprint"); }
  void RepaintPreview() override { events.push_back("repaint preview"); }
  void RepaintGraph() override { events.push_back("repaint graph"); }
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
};

// A decoded picture of width x height pixels; pixel (x, y) has the tone value
// (x + y) & 255 in all three bytes.
Bitmap Picture(int width, int height) {
  // Pixel (3, 2), for example, gets tone 5, which LoadRunsItsStepsInOrder reads back from the
  // pixel buffer.
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, Gray((x + y) & 255));
  return bitmap;
}

class ConverterSessionTest : public ::testing::Test {
 protected:
  // view_ is declared before session_, so it already exists when session_ is built with a
  // reference to it; only the back pointer is set here.
  ConverterSessionTest() { view_.session = &session_; }

  void Load(int width, int height) {
    // The decoder lambda captures the sizes by value, so it stays valid after Load returns if the
    // session keeps or reruns it.
    session_.Load("/pictures/p.png", [=] { return Picture(width, height); });
  }

  RecordingView view_;
  ConverterSession session_{view_};
};

TEST_F(ConverterSessionTest, StartsAsANewWindow) {
  const ConverterState& s = session_.State();
  EXPECT_EQ(s.scale, 0.0f);
  EXPECT_EQ(s.minwhite, 0);
  EXPECT_EQ(s.maxblack, 255);
  EXPECT_EQ(s.startBlack, 0);
  EXPECT_EQ(s.endWhite, 255);
  EXPECT_EQ(s.picW, 0);
  // A new session's document holds only the memo's initial line.
  EXPECT_EQ(session_.Document().Text(), "Memo1\r\n");
  Bitmap preview(89, 41);
  preview.Line(0, 0, 89, 41, kBlack);
  // The initial preview is 89 x 41 with one black diagonal line, inside a 105 x 105 control.
  EXPECT_EQ(session_.Preview(), preview);
  EXPECT_EQ(session_.PreviewControlWidth(), 105);
  EXPECT_EQ(session_.PreviewControlHeight(), 105);
  EXPECT_EQ(session_.Graph(), Bitmap(300, 61));
  // The stored scale is 0.0, but the whole slider position it maps to is 1.
  EXPECT_EQ(WholeScale(s.scale), 1);
  EXPECT_EQ(session_.CurrentPlacement(), (Placement{0, 0}));
  EXPECT_EQ(session_.CurrentPowerLimits(), (PowerLimits{0, 255}));
  // Building a session reports nothing to the view.
  EXPECT_TRUE(view_.events.empty());
}

TEST_F(ConverterSessionTest, LoadRunsItsStepsInOrder) {
  session_.SetXOffset(5);
  session_.SetYOffset(7);
  session_.SetMaxBlack(200);
  // Clearing the log here leaves only the load's own events.
  view_.events.clear();

  Load(640, 480);

  // The load first resets placement and power limits, then decodes and announces the picture, sets
  // the scale, resizes the footprint, converts the pixels and builds the graph, reporting each
  // step in turn.
  EXPECT_THAT(view_.events, ElementsAre("placement 0 0", "power limits 0 255", "picture 640 x 480",
                                        "status! Image loaded: /pictures/p.png", "scale 11", "footprint",
                                        "status! Image converted", "repaint graph", "status! Graph built"));
  const ConverterState& s = session_.State();
  // The offsets and max black set before the load have been reset to their start values.
  EXPECT_EQ(s.Xoffset, 0);
  EXPECT_EQ(s.Yoffset, 0);
  EXPECT_EQ(s.minwhite, 0);
  EXPECT_EQ(s.maxblack, 255);
  // This is 640 / 480 as a float.
  EXPECT_EQ(s.ratio, 1.33333337306976318359375f);
  EXPECT_EQ(s.globalBPP, 3);
  // 640 x 480 pixels x 3 bytes = 921600.
  ASSERT_EQ(s.MyBytes.size(), 921600u);
  EXPECT_EQ(s.MyBytes[(2 * 640 + 3) * 3], 5);
  // The test expects the largest histogram entry to be 100.
  EXPECT_EQ(*std::max_element(s.tonals.begin(), s.tonals.end()), 100);
}

// Without the levels graph (velmora-cli saving none) a load draws none, and
// fails as the graph would on a picture without pixels.
TEST_F(ConverterSessionTest, LoadWithoutTheLevelsGraph) {
  RecordingView view;
  SessionSetup setup;
  setup.levelsGraph = false;
  ConverterSession session(view, setup);
  // This view and session are separate from the fixture's, so the back pointer is set by hand.
  view.session = &session;
  session.Load("/pictures/p.png", [] { return Picture(640, 480); });
  EXPECT_THAT(view.events, ElementsAre("picture 640 x 480", "status! Image loaded: /pictures/p.png", "scale 11",
                                       "footprint", "status! Image converted"));
  // With the graph off, the histogram stays all zero and the graph bitmap stays blank.
  EXPECT_EQ(session.State().tonals, (std::array<std::int32_t, 256>{}));
  EXPECT_EQ(session.Graph(), Bitmap(300, 61));
  ASSERT_EQ(session.State().MyBytes.size(), 921600u);

  EXPECT_THAT([&] { session.Load("/pictures/q.png", [] { return Picture(0, 5); }); },
              ThrowsMessage<Error>(StrEq("Invalid floating point operation")));
}

// The placement of a new picture, through real loads.
TEST_F(ConverterSessionTest, PlacementTable) {
  // Each row gets a fresh session, reaching its starting slider position either by loading a
  // previous picture or by setting the scale directly.
  for (const PlacementRow& row : kPlacementRows) {
    SCOPED_TRACE(std::to_string(row.picW) + " x " + std::to_string(row.picH));
    RecordingView view;
    ConverterSession session(view);
    view.session = &session;
    if (row.previousW)
      session.Load("previous", [&] { return Bitmap(row.previousW, row.previousH); });
    else if (row.sliderBefore != WholeScale(session.State().scale))
      session.SetScale(row.sliderBefore);
    // The slider position and preview size from before the load are recorded, so it can be checked
    // whether the load moved them.
    const int positionBefore = WholeScale(session.State().scale);
    const int bitmapBefore[] = {session.Preview().Width(), session.Preview().Height()};
    view.events.clear();

    session.Load("p", [&] { return Bitmap(row.picW, row.picH); });

    const ConverterState& s = session.State();
    EXPECT_EQ(WholeScale(s.scale), row.sliderAfter);
    EXPECT_EQ(s.scale, row.scale);
    EXPECT_EQ(s.widthMM, row.widthMM);
    EXPECT_EQ(s.heightMM, row.heightMM);
    // The slider counts as moved only if its whole position changed. Then exactly one scale event
    // carries the new position, and the preview becomes 3 pixels per mm of footprint. Otherwise
    // the preview keeps its earlier size.
    const bool moved = row.sliderAfter != positionBefore;
    const std::vector<std::string>::difference_type slider_moves =
        std::count(view.events.begin(), view.events.end(), "scale " + std::to_string(row.sliderAfter));
    EXPECT_EQ(slider_moves, moved ? 1 : 0);
    EXPECT_EQ(session.Preview().Width(), moved ? row.widthMM * 3 : bitmapBefore[0]);
    EXPECT_EQ(session.Preview().Height(), moved ? row.heightMM * 3 : bitmapBefore[1]);
    if (moved) {
      EXPECT_EQ(session.PreviewControlWidth(), row.widthMM * 3);
      EXPECT_EQ(session.PreviewControlHeight(), row.heightMM * 3);
    }
    // The labels are the ones ScaleChanged last computed, which may come from the previous load
    // when the slider did not move.
    EXPECT_EQ(view.label4, row.label4);
    EXPECT_EQ(view.label3, row.label3);
  }
}

// Each value is clamped to its range and changes (and is reported) only when
// it really changes.
TEST_F(ConverterSessionTest, ValuesClampAndWorkOnlyWhenTheyChange) {
  // Each setter is called through a member pointer, and each result is read back as a float so int
  // and float fields compare the same way.
  struct Row {
    const char* name;
    void (ConverterSession::*set)(int);
    int set_to;
    float (*value)(const ConverterState&);  // afterwards
    float after;
    const char* event;  // null: none
  };
  float (*const maxBlack)(const ConverterState&) = [](const ConverterState& s) {
    return static_cast<float>(s.maxblack);
  };
  float (*const minWhite)(const ConverterState&) = [](const ConverterState& s) {
    return static_cast<float>(s.minwhite);
  };
  float (*const x)(const ConverterState&) = [](const ConverterState& s) { return static_cast<float>(s.Xoffset); };
  float (*const y)(const ConverterState&) = [](const ConverterState& s) { return static_cast<float>(s.Yoffset); };
  float (*const scale)(const ConverterState&) = [](const ConverterState& s) { return s.scale; };
  // The rows run in order on one session, each starting from the state the row before left. For
  // example, max black 300 clamps to 255, which is already the value, so nothing is reported. Max
  // black 100 ends at 150, so the later 149 also ends at 150 with no event. A y of 101 clamps to
  // the 100 already set, so it is silent.
  const Row rows[] = {
      {"max black", &ConverterSession::SetMaxBlack, 255, maxBlack, 255, nullptr},
      {"max black", &ConverterSession::SetMaxBlack, 300, maxBlack, 255, nullptr},
      {"max black", &ConverterSession::SetMaxBlack, 100, maxBlack, 150, "power limits 0 150"},
      {"max black", &ConverterSession::SetMaxBlack, 149, maxBlack, 150, nullptr},
      {"min white", &ConverterSession::SetMinWhite, 100, minWhite, 100, "power limits 100 150"},
      {"min white", &ConverterSession::SetMinWhite, -1, minWhite, 0, "power limits 0 150"},
      {"x", &ConverterSession::SetXOffset, -500, x, -100, "placement -100 0"},
      {"y", &ConverterSession::SetYOffset, 100, y, 100, "placement -100 100"},
      {"y", &ConverterSession::SetYOffset, 101, y, 100, nullptr},
      // The start's scale 0.0 made whole.
      {"scale", &ConverterSession::SetScale, 0, scale, 1, "scale 1"},
      {"scale", &ConverterSession::SetScale, 1, scale, 1, nullptr},
      {"scale", &ConverterSession::SetScale, 1000, scale, 100, "scale 100"},
      {"scale", &ConverterSession::SetScale, 100, scale, 100, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " set to " + std::to_string(row.set_to));
    // The log is cleared per row, so each row sees only its own event.
    view_.events.clear();
    (session_.*row.set)(row.set_to);
    EXPECT_EQ(row.value(session_.State()), row.after);
    if (row.event) {
      EXPECT_THAT(view_.events, ElementsAre(row.event));
    } else {
      EXPECT_TRUE(view_.events.empty());
    }
  }
  const ConverterState& s = session_.State();
  EXPECT_EQ(s.maxblack, 150);
  EXPECT_EQ(s.minwhite, 0);
  EXPECT_EQ(s.Xoffset, -100);
  EXPECT_EQ(s.Yoffset, 100);
  EXPECT_EQ(s.scale, 100.0f);
  EXPECT_EQ(session_.CurrentPlacement(), (Placement{-100, 100}));
  EXPECT_EQ(session_.CurrentPowerLimits(), (PowerLimits{0, 150}));
}

TEST_F(ConverterSessionTest, ScaleBeforeAnyLoadGivesAnEmptyFootprint) {
  session_.SetScale(2);
  EXPECT_EQ(session_.State().widthMM, 0);
  EXPECT_EQ(session_.State().heightMM, 0);
  // No picture is loaded, so the footprint, the preview and its control are all 0 wide.
  EXPECT_EQ(session_.Preview().Width(), 0);
  EXPECT_EQ(session_.PreviewControlWidth(), 0);
  // The label switches to the engraving-area wording, but with a 0 x 0 footprint.
  EXPECT_EQ(view_.label3, "Engraving area ~ 0 x 0 mm");
}

TEST_F(ConverterSessionTest, GraphClicksPickThePoints) {
  struct Click {
    int column;
    const char* caption;
  };
  // Column kGraphFirstColumn + t stands for tone t, and the picks carry over from click to click.
  // Tones 0 to 127 set the minimum and 129 to 254 set the maximum. Tones 128 and 255 leave both
  // unchanged, as the rows for them show.
  const Click clicks[] = {
      {kGraphFirstColumn, "Min: 0 ; Max: 255 (Click on graph to pick values)"},
      {kGraphFirstColumn + 1, "Min: 1 ; Max: 255 (Click on graph to pick values)"},
      {kGraphFirstColumn + 127, "Min: 127 ; Max: 255 (Click on graph to pick values)"},
      {kGraphFirstColumn + 128, "Min: 127 ; Max: 255 (Click on graph to pick values)"},
      {kGraphFirstColumn + 129, "Min: 127 ; Max: 129 (Click on graph to pick values)"},
      {kGraphFirstColumn + 254, "Min: 127 ; Max: 254 (Click on graph to pick values)"},
      {kGraphFirstColumn + 255, "Min: 127 ; Max: 254 (Click on graph to pick values)"},
  };
  for (const Click& click : clicks) {
    // The hover sets the column, and the click then picks the tone under it and returns the graph
    // caption.
    session_.MouseMoveOverGraph(click.column);
    EXPECT_EQ(session_.ClickGraph(), click.caption) << "column " << click.column;
  }
}

TEST_F(ConverterSessionTest, GrayscaleAndCreateUseTheLoadedPicture) {
  Load(4, 2);
  session_.SetScale(10);
  view_.events.clear();

  // Grayscale writes into a copy of the decoded picture, so the session's own bitmap is not
  // changed.
  Bitmap image = *session_.State().aBMP;
  session_.Grayscale(0, image);
  // Pixel (3, 1) has tone 3 + 1 = 4, and all three bytes are already equal, so it stays gray 4.
  EXPECT_EQ(image.Pixel(3, 1), Gray(4));
  EXPECT_THAT(view_.events, ElementsAre("status! Applying grayscale...", "status! Applied grayscale."));

  view_.events.clear();
  EXPECT_TRUE(session_.CreateGcode(true, false));
  // The expected count is written as 7 plus 2 x 8 for this 2-row picture.
  EXPECT_EQ(session_.Document().LineCount(), 7u + 2u * 8u);
  EXPECT_EQ(view_.events.front(), "status Writing row 0 of 2");
  EXPECT_EQ(view_.events.back(), "status Done Writing; laser min 251 , max 255; range 0, 0 to 0.3, 0.1");
  // After generation the preview comes from the generator: 4 pixels at scale 10 is 0.4 mm, times 3
  // is 1.2, which rounds to 1.
  EXPECT_EQ(session_.Preview().Width(), Round(4 / 10.0L * 3));  // the generator's preview
}

// The view hears that the run starts (the window then shows "." in its
// labels) after the size refusal and before the preview sizing that can fail.
TEST_F(ConverterSessionTest, CreateReportsItsStart) {
  // A side one pixel over the limit is refused before the run is reported as started.
  Load(kMaxPictureSide + 1, 1);
  EXPECT_FALSE(session_.CreateGcode(false, false));
  EXPECT_EQ(view_.gcodeStarts, 0);

  // This session shares view_, so gcodeStarts counts for both sessions.
  ConverterSession fresh(view_);  // no picture: the preview sizing divides 0 by 0
  EXPECT_THAT([&] { fresh.CreateGcode(true, false); }, ThrowsMessage<Error>(StrEq(kInvalidOperation)));
  // The start was reported before the throw.
  EXPECT_EQ(view_.gcodeStarts, 1);

  Load(4, 2);
  EXPECT_TRUE(session_.CreateGcode(false, false));
  EXPECT_EQ(view_.gcodeStarts, 2);
}

// The dialect is the session's value: exact until set, GRBL after, with the
// loaded picture's name in the comment.
TEST_F(ConverterSessionTest, CreateWritesTheSessionsDialect) {
  Load(4, 2);
  session_.SetScale(10);
  // A new session uses the default-constructed dialect.
  EXPECT_EQ(session_.CurrentDialect(), GcodeDialect{});
  GcodeDialect grbl;
  grbl.kind = Dialect::kGrbl;
  session_.SetDialect(grbl);
  EXPECT_EQ(session_.CurrentDialect(), grbl);
  EXPECT_TRUE(session_.CreateGcode(false, false));
  // The GRBL program starts with a comment naming only the file name of the loaded path, not its
  // directories.
  EXPECT_EQ(session_.Document().Text().rfind("(Velmora raster for GRBL laser mode: p.png)\n", 0), 0u);
  // The GRBL program's own warnings: its 3 mm run-up from X 0 (texts: tests/grbl).
  EXPECT_THAT(session_.Warnings(), ElementsAre(StartsWith("the job travels below 0 (X -3 to ")));
  // Going back to the default dialect drops the GRBL warnings and output.
  session_.SetDialect({});
  EXPECT_TRUE(session_.CreateGcode(false, false));
  // The default dialect's output begins with these two CRLF-terminated lines.
  EXPECT_EQ(session_.Document().Text().rfind("G1 X0 Y0\r\nW0 10\r\n", 0), 0u);
  EXPECT_THAT(session_.Warnings(), ElementsAre());
  session_.SetXOffset(100);
  EXPECT_TRUE(session_.CreateGcode(false, false));
  // An x offset of 100 puts the job past the working area, and the warning text must match
  // WorkingAreaWarning for the same state.
  EXPECT_THAT(session_.Warnings(), ElementsAre(StartsWith("the job reaches beyond the 60 x 60 mm working area")));
  EXPECT_THAT(session_.Warnings(), ElementsAre(WorkingAreaWarning(session_.State())));
}

TEST_F(ConverterSessionTest, RefusalsAndErrors) {
  Load(2, 1);
  const Bitmap picture = *session_.State().aBMP;
  const TMyByteArray bytes = session_.State().MyBytes;
  // The x offset is set so the failed load has a placement reset to report.
  session_.SetXOffset(9);

  // A file that cannot be decoded: the sliders are reset, the picture stays.
  view_.events.clear();
  EXPECT_THAT([&] { session_.Load("bad.jpg", []() -> Bitmap { throw Error("Unsupported image format"); }); },
              ThrowsMessage<Error>(StrEq("Unsupported image format")));
  // Only the placement is reported, because the power limits were already at their start values
  // and so did not change.
  EXPECT_THAT(view_.events, ElementsAre("placement 0 0"));
  EXPECT_EQ(*session_.State().aBMP, picture);
  EXPECT_EQ(session_.State().MyBytes, bytes);

  // A picture 0 pixels high: its sizes are taken, the ratio and the pixels are not.
  const struct {
    int width;
    const char* message;
  } flat[] = {{5, "Floating point division by zero"}, {0, "Invalid floating point operation"}};
  for (const auto& row : flat) {
    EXPECT_THAT([&] { Load(row.width, 0); }, ThrowsMessage<Error>(StrEq(row.message)));
    EXPECT_EQ(session_.State().picW, row.width);
    EXPECT_EQ(session_.State().picH, 0);
    // The ratio stays 2.0 from the 2 x 1 picture loaded earlier.
    EXPECT_EQ(session_.State().ratio, 2.0f);
    EXPECT_EQ(session_.State().MyBytes, bytes);
  }

  // Sizes the pixel buffer does not cover.
  session_.State().picW = 640;
  session_.State().picH = 480;
  for (const auto& step :
       std::vector<std::function<void()>>{[&] { session_.CreateGcode(false, false); }, [&] { session_.BuildGraph(); },
                                          [&] {
                                            Bitmap image(2, 1);
                                            session_.Grayscale(0, image);
                                          }}) {
    // Gcode creation, graph building and grayscale each check the buffer against the sizes and
    // throw the same error.
    EXPECT_THAT(step, ThrowsMessage<Error>(StrEq(kPictureIncomplete)));
  }

  // Too big for "Create Gcode": a plain message, nothing else changes.
  Load(kMaxPictureSide + 1, 1);
  view_.events.clear();
  EXPECT_FALSE(session_.CreateGcode(false, false));
  EXPECT_THAT(view_.events, ElementsAre("message Image too big; please use a smaller image."));
  // The refusal leaves the document at its initial text.
  EXPECT_EQ(session_.Document().Text(), "Memo1\r\n");
}

// The domain operations beside the events.
TEST_F(ConverterSessionTest, SetScaleMakesAFractionalScaleWhole) {
  // The 30 x 20 picture gets scale 0.5, while the slider stays at 1.
  Load(30, 20);  // the slider stays at 1, the scale is 0.5
  view_.events.clear();
  session_.SetScale(1);
  // Setting the slider's own position still counts as a change, because the stored 0.5 becomes
  // 1.0.
  EXPECT_EQ(session_.State().scale, 1.0f);
  EXPECT_EQ(session_.State().widthMM, 30);
  EXPECT_THAT(view_.events, ElementsAre("scale 1"));
  EXPECT_EQ(view_.label3, "Engraving area ~ 30 x 20 mm");

  view_.events.clear();
  session_.SetScale(1);
  session_.SetScale(0);  // clamped to 1: nothing left to do
  EXPECT_TRUE(view_.events.empty());
  // A scale of 500 clamps to 100, and the stored float is whole as well.
  session_.SetScale(500);
  EXPECT_EQ(WholeScale(session_.State().scale), 100);
  EXPECT_EQ(session_.State().scale, 100.0f);
}

TEST_F(ConverterSessionTest, LevelsPointsInTheirRanges) {
  struct Row {
    bool black;
    int tone;
    const char* error;  // null: taken
  };
  // The black point takes 0 to 127 and the white point takes 129 to 255; tone 128 belongs to
  // neither.
  const Row rows[] = {{true, 0, nullptr},
                      {true, 127, nullptr},
                      {true, 128, "The black point must be 0 to 127"},
                      {true, -1, "The black point must be 0 to 127"},
                      {false, 129, nullptr},
                      {false, 255, nullptr},
                      {false, 128, "The white point must be 129 to 255"},
                      {false, 256, "The white point must be 129 to 255"}};
  for (const Row& row : rows) {
    SCOPED_TRACE((row.black ? "black " : "white ") + std::to_string(row.tone));
    // Both points are reset to the new-window values before each row, so a refused row can be
    // checked against 0 and 255.
    const ConverterState before = NewWindowState();
    session_.State().startBlack = before.startBlack;
    session_.State().endWhite = before.endWhite;
    const auto set = [&] { row.black ? session_.SetBlackPoint(row.tone) : session_.SetWhitePoint(row.tone); };
    if (row.error) {
      EXPECT_THAT(set, ThrowsMessage<Error>(StrEq(row.error)));
      EXPECT_EQ(session_.State().startBlack, 0);
      EXPECT_EQ(session_.State().endWhite, 255);
    } else {
      set();
      EXPECT_EQ(row.black ? session_.State().startBlack : session_.State().endWhite, row.tone);
    }
  }
}

TEST_F(ConverterSessionTest, PictureStepsRunAgainOnTheKeptPicture) {
  // The offset, max black and black point set here must survive the step reruns below.
  Load(4, 2);
  session_.SetXOffset(5);
  session_.SetMaxBlack(200);
  session_.SetBlackPoint(3);
  view_.events.clear();

  // A quarter turn: a new size, so a new placement; the settings stay.
  PictureSteps steps;
  steps.quarterTurns = 1;
  session_.SetPictureSteps(steps);
  // The turn reruns decoding on the kept picture, giving 2 x 4 and a new footprint, but no
  // placement or power-limit event.
  EXPECT_THAT(view_.events, ElementsAre("picture 2 x 4", "footprint", "status! Image converted", "repaint graph",
                                        "status! Graph built"));
  const ConverterState& s = session_.State();
  EXPECT_EQ(s.picW, 2);
  EXPECT_EQ(s.picH, 4);
  // Tone 1 is (0 + 1) of the Picture pattern.
  EXPECT_EQ(s.MyBytes[0], 1);  // (0, 0) of the turned picture is (0, 1) of the picture
  EXPECT_EQ(s.Xoffset, 5);
  EXPECT_EQ(s.maxblack, 200);
  EXPECT_EQ(s.startBlack, 3);
  // TurnedSourceWidth reports the width after the turn.
  EXPECT_EQ(session_.TurnedSourceWidth(), 2);

  // A mirror keeps the size and so the scale chosen since.
  session_.SetScale(10);
  view_.events.clear();
  steps.mirrorLeftRight = true;
  session_.SetPictureSteps(steps);
  // The size is unchanged, so no footprint event is sent and scale 10 stays.
  EXPECT_THAT(view_.events,
              ElementsAre("picture 2 x 4", "status! Image converted", "repaint graph", "status! Graph built"));
  EXPECT_EQ(s.scale, 10.0f);
  // Tone 0 is (0 + 0) of the original picture.
  EXPECT_EQ(s.MyBytes[0], 0);  // (1, 0) of the turned picture, (0, 0) of the picture

  // Dithering waits for "Create Gcode".
  view_.events.clear();
  steps.dither = DitherMethod::kThreshold;
  session_.SetPictureSteps(steps);
  // Setting only a dither method reports nothing, but the session keeps the new steps.
  EXPECT_TRUE(view_.events.empty());
  EXPECT_EQ(session_.Steps(), steps);

  // Without a resampler a size cannot be had; nothing changes.
  PictureSteps sized = steps;
  sized.size = {8, 0, 20};
  EXPECT_THAT([&] { session_.SetPictureSteps(sized); },
              ThrowsMessage<Error>(StrEq("This program cannot resample a picture")));
  // The failed size step leaves both the stored steps and the picture as they were.
  EXPECT_EQ(session_.Steps(), steps);
  EXPECT_EQ(s.picW, 2);
}

TEST_F(ConverterSessionTest, SizeStepsResampleAndSetTheirScale) {
  RecordingView view;
  // This resampler ignores the source and returns a blank bitmap of the requested size.
  const Resampler white = [](const Bitmap&, int width, int height) { return Bitmap(width, height); };
  // The resampler is passed in the session setup.
  ConverterSession session(view, {.resample = white});
  view.session = &session;
  session.Load("p", [] { return Picture(4, 1); });

  PictureSteps steps;
  steps.size = {8, 0, 20};
  session.SetPictureSteps(steps);
  // A 0 height is derived from the aspect ratio: 4 x 1 at width 8 gives 8 x 2. The 20 in the size
  // step becomes the scale.
  EXPECT_EQ(session.State().picW, 8);
  EXPECT_EQ(session.State().picH, 2);
  EXPECT_EQ(session.State().scale, 20.0f);
  EXPECT_EQ(WholeScale(session.State().scale), 20);

  // 1 pixel wide makes the height Round(0.25) = 0: refused with the widths that fit.
  steps.size = {1, 0, 20};
  try {
    session.SetPictureSteps(steps);
    ADD_FAILURE() << "no RasterSizeError";
  } catch (const RasterSizeError& e) {
    EXPECT_STREQ(e.what(), "The size makes the picture 1 x 0 pixels; each side must be 1 to 4000 pixels");
    EXPECT_TRUE(e.WidthGiven());
    // The expected least width is 3, where 3 x 0.25 = 0.75 rounds to 1.
    EXPECT_EQ(e.Least(), 3);
    EXPECT_EQ(e.Most(), 4000);
  }
  // The refused step leaves the previous 8-pixel size and its steps in place.
  EXPECT_EQ(session.State().picW, 8);
  EXPECT_EQ(session.Steps().size, (RasterSize{8, 0, 20}));
}

TEST_F(ConverterSessionTest, DitheringComesWithCreateAndLeavesTheTonesForTheGraph) {
  PictureSteps steps;
  steps.dither = DitherMethod::kThreshold;
  // This Load overload also takes the steps to apply to the decoded picture.
  session_.Load(
      "p",
      [] {
        Bitmap picture(2, 1);
        picture.SetPixel(0, 0, Gray(10));
        picture.SetPixel(1, 0, Gray(200));
        return picture;
      },
      steps);
  session_.SetScale(10);
  ASSERT_TRUE(session_.CreateGcode(false, false));
  const ConverterState& s = session_.State();
  // Byte 3 is the tone of pixel (1, 0). The threshold makes 200 light (255), and 10 becomes dark.
  EXPECT_EQ(s.MyBytes[3], 255);  // 200: light
  EXPECT_EQ(s.min, 1);           // only the two extreme powers
  EXPECT_EQ(s.max, 255);
  // Building the graph restores the picture's own tones, so dithering affects only the gcode run.
  session_.BuildGraph();
  EXPECT_EQ(s.MyBytes[3], 200);  // the picture's own tone again
}

TEST_F(ConverterSessionTest, ReleasedPictureTakesNoNewSteps) {
  Load(4, 2);
  // ReleasePicture hands the decoded bitmap to the caller, and the session no longer holds one.
  const Bitmap picture = session_.ReleasePicture();
  EXPECT_EQ(picture.Width(), 4);
  EXPECT_EQ(session_.State().aBMP, nullptr);
  EXPECT_FALSE(session_.HasSourcePicture());
  PictureSteps steps;
  steps.negative = true;
  EXPECT_THAT([&] { session_.SetPictureSteps(steps); },
              ThrowsMessage<Error>(StrEq("The picture as decoded is not kept; load it again to change its steps")));
  // Gcode creation needs only the pixel buffer, which survives the release.
  EXPECT_TRUE(session_.CreateGcode(false, false));  // the pixel buffer stays
  session_.ReleasePixelBuffer();
  EXPECT_TRUE(session_.State().MyBytes.empty());
}

}  // namespace
}  // namespace velmora
