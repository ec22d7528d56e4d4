// The conversion of velmora-cli: a converter session driven the way a user
// drives a new window: PICTURE loaded, the levels graph clicked, "Grayscale",
// the sliders moved, "Create Gcode" and "Save..." clicked.
//
//   options -> intake -> session (load, clicks, grayscale, sliders, create)
//   -> SaveProgram (+ the PNGs)
//
// Needs a QGuiApplication (metafile text, PNG writing).
#pragma once

#include <functional>
#include <string>

#include "cli_options.h"

namespace velmora_cli {

using StatusSink = std::function<void(const std::string&)>;

// Runs the conversion and writes OUTPUT (and the PNGs asked for). Status
// texts of the load and of the generator go to `status` (may be empty).
// Returns the final status text, "Done Writing; laser min ...".
//
// Throws velmora::Error with the message for the user when the picture cannot
// be loaded, is over 4000 pixels on a side ("Image too big; please use a
// smaller image."), or an output cannot be written. OUTPUT and every PNG are
// then neither created nor changed, except that a PNG whose final rename
// fails after OUTPUT was saved leaves OUTPUT written.
std::string Convert(const CliOptions& options, const StatusSink& status);

}  // namespace velmora_cli
