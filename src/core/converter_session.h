// The converter session: the window's workflow without the window. It owns
// the converter state (the one home of the scale, the placement and the power
// limits), the program document, the working-area preview and the levels
// graph, and runs every step that a handler of the window runs. The window and velmora-cli are two faces
// of it: each reads its own controls or options, calls the session and shows
// what the session reports through a SessionView.
//
//   new session (FormCreate) -> Load (slider resets, intake, picture steps,
//   placement, buffer fill, levels graph) -> levels points / Grayscale /
//   scale, offsets, power limits / picture steps -> CreateGcode (dithering,
//   generator) -> Document() -> the G-code file
//
// The faces set values (SetScale, SetXOffset, SetBlackPoint, SetPictureSteps
// ...) and hear what changed as values (ScaleChanged, PlacementChanged,
// PowerLimitsChanged); a value set to what it already is changes nothing and
// is not reported. How a value maps to a control is the face's business.
//
// Errors are velmora::Error, thrown where the window shows an error box. A
// failed step keeps what the steps before it did, as the window's handlers do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "converter_state.h"
#include "design.h"
#include "dither.h"
#include "picture_steps.h"
#include "gcode_dialect.h"
#include "program_document.h"
#include "session_view.h"

namespace velmora {

// What a program chooses once for its session.
struct SessionSetup {
  // The size step of the picture steps; without one a size step fails.
  Resampler resample;
  // Keep the decoded picture, so that changed picture steps run again on it
  // (the window). Without it (velmora-cli) the picture steps are fixed at
  // the load and the decoded picture is freed as soon as they have run.
  bool keepSource = true;
  // Draw the levels graph (the window shows it). Without it (velmora-cli
  // when it saves no levels graph) the graph and its tonals stay as they are
  // and "Graph built" is not said; a load still fails as the graph would on
  // a picture without pixels or a buffer short of its size.
  bool levelsGraph = true;
};

class ConverterSession {
 public:
  // The state of a new window after FormCreate: power limits 0 and 255, levels
  // points 0 and 255, scale 0.0, placement 0, 0, the preview a white
  // 89 x 41 bitmap with its diagonal in a 105 x 105 control, a white graph,
  // the document "Memo1". `view` must outlive the session.
  explicit ConverterSession(SessionView& view, SessionSetup setup = {});

  ConverterState& State() { return state_; }
  const ConverterState& State() const { return state_; }
  // Memo1, the program document. Each "Create Gcode" writes a new one and
  // never changes it after the run, so a holder of SharedDocument() (a job
  // sending it) keeps reading the program it took, whatever runs come later.
  const ProgramDocument& Document() const { return *document_; }
  std::shared_ptr<const ProgramDocument> SharedDocument() const { return document_; }
  // The working-area preview (the bitmap of Image2) and the size of the
  // control that shows it.
  Bitmap& Preview() { return preview_; }
  const Bitmap& Preview() const { return preview_; }
  int PreviewControlWidth() const { return previewControlWidth_; }
  int PreviewControlHeight() const { return previewControlHeight_; }
  // The levels graph (the bitmap of Image3).
  Bitmap& Graph() { return graph_; }
  const Bitmap& Graph() const { return graph_; }

  // The values the faces set (held in State(): Xoffset, Yoffset, minwhite,
  // maxblack).
  Placement CurrentPlacement() const { return {state_.Xoffset, state_.Yoffset}; }
  PowerLimits CurrentPowerLimits() const { return {state_.minwhite, state_.maxblack}; }

  // "Load image..." once the dialog gave `path` (shown in the status text):
  //  1. the placement := 0, 0, then the power limits := 0, 255 (the view
  //     hears each of the two values that changes);
  //  2. `decode` reads the file; the picture steps `steps` (all but
  //     dithering) make of it the new 24-bit working bitmap (aBMP);
  //  3. picW, picH (view: PictureLoaded), ratio, "Image loaded: " + path;
  //  4. the initial placement, then the size step's scale (SetScale) when
  //     `steps` resample; the buffer fill, "Image converted";
  //  5. the levels graph, "Graph built".
  // Errors end the load where they arise (the decoder's, those of the picture
  // steps, "Floating point division by zero" for a picture 0 pixels high,
  // "Out of memory"); until the working bitmap is made, the previous picture
  // and its steps stay.
  void Load(const std::string& path, const std::function<Bitmap()>& decode, const PictureSteps& steps = {});

  // The picture steps of the loaded picture (those of the next CreateGcode).
  const PictureSteps& Steps() const { return steps_; }
  // Changes the picture steps. When a kept source picture is loaded and a
  // step that makes the picture changed, the steps run again on it: the
  // working bitmap (view: PictureLoaded), picW, picH, ratio; the initial
  // placement when the size changed, then the size step's scale; the buffer
  // fill ("Image converted") and the levels graph ("Graph built"). Offsets,
  // power limits and levels points stay. A failure (RasterSizeError, "Out of
  // memory") changes nothing. A change of dithering alone only waits for the
  // next CreateGcode. Before any load the steps wait for the next Load; where
  // the decoded picture is not kept (released, or SessionSetup::keepSource
  // off) a change of the picture throws Error and changes nothing.
  void SetPictureSteps(const PictureSteps& steps);
  // True when a loaded picture can take new picture steps.
  bool HasSourcePicture() const { return source_ != nullptr; }
  // The kept source picture through the current steps except the tone
  // adjustment: what that adjustment works on. Empty without a kept source.
  Bitmap PictureBeforeAdjustment() const;
  // The kept source picture's size, turned by the current steps (the size the
  // size step resamples from); 0 x 0 without one.
  int TurnedSourceWidth() const;
  int TurnedSourceHeight() const;

  // The scale set to the whole `pixelsPerMM`, clamped to kScaleSlider's
  // range. Unless the scale is that already: scale, widthMM, heightMM, the
  // preview bitmap renewed (RenewPreview), and the view hears ScaleChanged.
  // A load's fractional scale is so made whole.
  void SetScale(int pixelsPerMM);
  // The offsets (mm, kOffsetSlider's range) and the power limits
  // (kMinWhiteSlider's, kMaxBlackSlider's), each clamped to its range; the
  // view hears PlacementChanged or PowerLimitsChanged when the value changes.
  void SetXOffset(int mm);
  void SetYOffset(int mm);
  void SetMinWhite(int power);
  void SetMaxBlack(int power);
  // The levels points, as a click on the graph sets them: black 0..127 (0 is
  // the start-up point), white 129..255. Throws Error for other values.
  void SetBlackPoint(int tone);
  void SetWhitePoint(int tone);

  // Frees the working bitmap and the kept source picture and hands the
  // working bitmap over (velmora-cli draws its grayscale preview into it).
  // The pixel buffer stays, so CreateGcode still works; new picture steps
  // need a new load.
  Bitmap ReleasePicture();
  // Frees the pixel buffer (after the last CreateGcode).
  void ReleasePixelBuffer();

  // The placement of a new picture: the scale that lets the longer side span
  // the working area; where that scale rounded and clamped (WholeScale) is
  // another than the previous scale's, the scale becomes that whole one as
  // SetScale sets it; otherwise it stays fractional and the preview bitmap
  // as it was. Then widthMM and heightMM, the footprint (FootprintResized).
  void InitialPlacement();

  // Image3MouseMove and Image3Click: a click picks the black or the white
  // point at the last mouse column (levels_graph.h) and returns the caption
  // of Label10.
  void MouseMoveOverGraph(int x);
  std::string ClickGraph();

  // The graph build of a load: counts the tones and draws the graph.
  void BuildGraph();

  // "Grayscale": draws the picture through the levels points into `image`,
  // the picW x picH picture preview, with channel item `channel`.
  void Grayscale(int channel, Bitmap& image);

  // The dialect that CreateGcode writes: the exact one until set.
  const GcodeDialect& CurrentDialect() const { return dialect_; }
  void SetDialect(const GcodeDialect& dialect) { dialect_ = dialect; }

  // "Create Gcode" with the check boxes "Preview" and "Preview shows laser
  // intensity". With a dithering step the tone bytes of the pixel buffer are
  // first dithered under the current levels points (dither.h), so that only
  // the two extreme powers are written; the levels graph and a later
  // grayscale preview show the picture undithered. Returns false when the
  // picture is over kMaxPictureSide; the view has then shown kImageTooBig and
  // nothing else changed. Otherwise the view hears GcodeStarted, the program
  // is written in CurrentDialect() and the view hears GcodeCreated after a
  // finished run.
  // `previewScale`: the preview's pixels per millimetre (kPreviewScale);
  // throws Error for one outside it, before anything changes.
  bool CreateGcode(bool preview, bool intensity, int previewScale = kPreviewPixelsPerMM);
  // What the last finished CreateGcode warns of, one line each (CreateGcode
  // of gcode_generator.h): the job beyond the working area, and in the GRBL
  // dialect its overscan and travel.
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  // The scale becomes the whole `pixelsPerMM`: widthMM, heightMM, the preview.
  void ChangeScale(int pixelsPerMM);
  void ChangePlacement(const Placement& placement);
  void ChangePowerLimits(const PowerLimits& limits);
  // The stepped picture becomes the working bitmap; picW, picH, ratio.
  void TakeWorkingBitmap(Bitmap picture);
  void FillBuffer();
  // The pixel buffer as the working bitmap gives it, where dithering changed it.
  void Undithered();

  SessionView& view_;
  ConverterState state_;
  std::shared_ptr<const ProgramDocument> document_ = std::make_shared<ProgramDocument>();
  Bitmap preview_;
  int previewControlWidth_ = kPreviewControlStartSize;
  int previewControlHeight_ = kPreviewControlStartSize;
  Bitmap graph_;
  SessionSetup setup_;
  PictureSteps steps_;
  std::unique_ptr<Bitmap> source_;  // the decoded picture, with setup_.keepSource
  bool bufferDithered_ = false;
  GcodeDialect dialect_;
  std::string picturePath_;  // of the last load, named in the GRBL dialect's comment
  std::vector<std::string> warnings_;
};

// The whole scale that `scale` stands for: Round(scale) clamped to
// kScaleSlider's range (0.0 before any load -> 1; 10.666667 -> 11; 116.67 -> 100).
int WholeScale(float scale);

// The captions of the window's labels.
std::string PictureSizeCaption(std::int32_t picW, std::int32_t picH);  // "640 x 480 pixels"
std::string XOffsetCaption(std::int32_t Xoffset);                      // "X Pos: -5 mm"
std::string YOffsetCaption(std::int32_t Yoffset);                      // "Y Pos: 7 mm"
std::string MinWhiteCaption(std::int32_t minwhite);                    // "Min value for Black: 40"
std::string MaxBlackCaption(std::int32_t maxblack);                    // "Max value for White: 200"

}  // namespace velmora
