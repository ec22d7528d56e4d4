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

#include <functional>
#include <string>

#include "cli_options.h"

namespace velmora_cli {

using StatusSink = std::function<void(const std::string&)>;

// Stands for standard output ("-") in messages.
inline constexpr const char* kStandardOutput = "standard output";

// Runs the conversion and writes OUTPUT (and the PNGs asked for). Status
// texts of the load and of the generator go to `status` (may be empty).
// Returns the final status text, "Done Writing; laser min ...". A job that
// reaches beyond the working area is named to `warn` (may be empty) once the
// program is made (WorkingAreaWarning); nothing else changes for it.
//
// Throws velmora::Error with the message for the user when the picture cannot
// be loaded, is over 4000 pixels on a side ("Image too big; please use a
// smaller image."), or a PNG cannot be made; velmora::CannotCreateError or
// velmora::StreamWriteError (path and cause) when an output cannot be
// written. OUTPUT and the PNGs are saved all or nothing: a failure before the
// final renames leaves every one of them as it was (an output rewritten in
// place, for more than one link, a folder the user may not write..., gets its
// old content back from its backup), except standard output, which keeps what
// was written before the failure.
std::string Convert(const CliOptions& options, const StatusSink& status, const StatusSink& warn = {});

}  // namespace velmora_cli
