// Send-and-wait, the simplest way to stream G-code: one line, then its answer,
// then the next. The product streams by character counting only; this is the
// streaming bench's yardstick for it, on the machine layer's link.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "grbl_link.h"

namespace velmora::machine {

// Waits for the machine's welcome on `link` (resetting it with Ctrl-X when it
// does not greet on its own within a second), sends `lines` one at a time,
// each after the answer to the one before, then waits for the machine to
// report Idle. Every wait gives up after `patience`. Throws MachineError
// ("no answer to G1X2 within the deadline", "G1X2: error:33") or LinkError.
void SendAndWait(GrblLink& link, const std::vector<std::string>& lines, std::chrono::milliseconds patience);

}  // namespace velmora::machine
