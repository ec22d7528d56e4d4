// SIGTERM, SIGHUP and SIGINT (logging out, kill, Ctrl-C in the terminal that
// started the window) while a machine job runs: the job is stopped as the
// Stop button stops it (feed hold, reset, laser off), then the window ends as
// the signal ends it otherwise. Between jobs a signal does what it did before
// (the handlers of output_file.h, or the system's default).
//
//   SuperviseStopSignals(*form.Machine);   // once, after the window is made
//
// The handler only writes the signal's number to a pipe while a job runs; the
// window's thread reads it (QSocketNotifier), so the stop runs there.
#pragma once

#include <functional>

namespace velmora {

class MachinePanel;

// Installs the handlers for `panel` (one panel per process). `end` is called
// with the signal once the job has stopped; by default it restores the
// signal's former handler and raises the signal again.
void SuperviseStopSignals(MachinePanel& panel, std::function<void(int)> end = {});

// Whether a job runs: set by the panel as its jobs start and end.
void SetJobSupervised(bool running);

}  // namespace velmora
