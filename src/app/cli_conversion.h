// The conversion of velmora-cli: a converter session driven through its
// domain operations in the order a user drives a new window: PICTURE loaded
// (with the picture steps), the levels points, "Grayscale", scale, offsets
// and power limits, "Create Gcode" and "Save...".
//
//   options -> intake -> session (load, levels points, grayscale, placement,
//   power limits, create) -> OUTPUT and the PNGs saved together (output_file.h)
//
// Needs a QCoreApplication; pictures are decoded and drawn by the decoder
// process (decode_worker.h).
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <string>

#include "cli_options.h"

namespace velmora {
class ConverterSession;
class ProgramDocument;
}  // namespace velmora

namespace velmora_cli {

using StatusSink = std::function<void(const std::string&)>;
// The generator's rows written (SessionView::RowsWritten), before its text.
using RowsSink = std::function<void(int row, int total)>;

// Stands for standard output ("-") in messages.
inline constexpr const char* kStandardOutput = "standard output";

// Runs the conversion and writes OUTPUT (and the PNGs asked for). Status
// texts of the load and of the generator go to `status` (may be empty).
// Returns the final status text, "Done Writing; laser min ...". What the
// program warns of (a job beyond the working area; in the GRBL dialect also
// its overscan and travel: ConverterSession::Warnings), and dithering whose
// light dots burn in the exact dialect (DitherPowerWarning), go to `warn` (may
// be empty), a line each, once the program is made; nothing else changes for them.
//
// Throws velmora::Error with the message for the user when the picture cannot
// be loaded, is over 4000 pixels on a side (TooBigRefusal, cli_picture.h:
// "Image too big: 4032 x 3024 pixels, ..."), or a PNG cannot be made; velmora::CannotCreateError or
// velmora::StreamWriteError (path and cause) when an output cannot be
// written. OUTPUT and the PNGs are saved all or nothing: a failure before the
// final renames leaves every one of them as it was (an output rewritten in
// place, for more than one link, a folder the user may not write..., gets its
// old content back from its backup), except standard output, which keeps what
// was written before the failure.
std::string Convert(const CliOptions& options, const StatusSink& status, const StatusSink& warn = {});

// Convert in two steps, for a program that is also sent to a machine: the
// constructor makes the program (and the PNGs asked for) and throws what
// Convert throws before its save; Save then writes OUTPUT, when one is given,
// and the PNGs as Convert does, and returns the final status text. The
// program stays in Document() until the conversion is destroyed. The rows
// the generator has written go to `rows` (may be empty), each report before
// its status text.
class Conversion {
 public:
  Conversion(const CliOptions& options, const StatusSink& status, const StatusSink& warn = {},
             const RowsSink& rows = {});
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  const velmora::ProgramDocument& Document() const;
  std::string Save();

 private:
  class View;
  const CliOptions& options_;
  std::unique_ptr<View> view_;
  std::unique_ptr<velmora::ConverterSession> session_;
  QByteArray previewPng_, rasterPng_, levelsPng_, grayscalePng_;
};

}  // namespace velmora_cli
