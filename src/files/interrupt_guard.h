// The save's side of SIGINT, SIGTERM and SIGHUP (the handlers are installed
// by RemoveTemporariesOnInterrupt, output_file.h).
//
// A named temporary file is registered while it exists, so that the handler
// can remove it before the signal ends the process. While a file is rewritten
// in place (between RewriteBegins and RewriteEnds) the signal waits instead:
// the saving thread sees it (ThrowIfInterrupted), rolls the save back or
// finishes its renames, and then ends the process by it (EndIfInterrupted).
// Everything here may be called on any thread; the handler touches only
// lock-free atomics and fixed slots.
#pragma once

#include <signal.h>

#include <string>

namespace velmora::files {

// Thrown on the saving thread when an interrupt waits: the save is rolled back.
struct Interrupted {};

// Registers the named temporary file `name` in the folder `folder` (an open
// descriptor) for removal on an interrupt. Returns its slot, or -1 when every
// slot is taken (the file is then not removed on an interrupt).
int RegisterTemporary(int folder, const std::string& name);
// Frees the slot `index` (-1: none); the file is no longer removed.
void UnregisterTemporary(int index);

// A file is being rewritten in place (its backup exists): an interrupt waits
// until every rewrite has ended.
void RewriteBegins();
void RewriteEnds();

// Throws Interrupted when an interrupt waits.
void ThrowIfInterrupted();
// Once no rewrite is under way: ends the process by the interrupt that waited, if any.
void EndIfInterrupted();

// Holds SIGINT, SIGTERM and SIGHUP back on this thread while it lives: a
// temporary file is never without its slot, and the renames of a save are
// not cut in two by an interrupt on this thread.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace velmora::files
