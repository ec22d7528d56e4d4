// The conversion of velmora-cli: a converter session driven the way a user
// drives a new window: PICTURE loaded, the levels graph clicked, "Grayscale",
// the sliders moved, "Create Gcode" and "Save..." clicked.
//
//   options -> intake -> session (load, clicks, grayscale, sliders, create)
//   -> OUTPUT and the PNGs saved together (output_file.h)
//
// Needs a QGuiApplication (metafile text, PNG writing).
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
// Returns the final status text, "Done Writing; laser min ...".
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
std::string Convert(const CliOptions& options, const StatusSink& status);

}  // namespace velmora_cli
