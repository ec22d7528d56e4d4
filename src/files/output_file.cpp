// The transaction over the outputs of one save; each output's own steps are
// in save_output.cpp.
#include "output_file.h"

#include <exception>
#include <new>
#include <utility>

#include "interrupt_guard.h"
#include "save_output.h"

namespace velmora {

OutputFiles::OutputFiles(SaveOptions options) : options_(options) {}
OutputFiles::~OutputFiles() { Drop(); }

void OutputFiles::Drop() { outputs_.clear(); }

void OutputFiles::Add(std::string path, std::uint64_t size, ContentWriter write) {
  auto output = std::make_unique<Output>();
  output->options = options_;
  output->path = std::move(path);
  output->size = size;
  output->write = std::move(write);
  outputs_.push_back(std::move(output));
}

void OutputFiles::AddStream(int fd, std::string name, ContentWriter write) {
  auto output = std::make_unique<Output>();
  output->options = options_;
  output->path = std::move(name);
  output->write = std::move(write);
  output->mode = Output::Mode::kStream;
  output->fd = fd;
  output->ownsFd = false;
  outputs_.push_back(std::move(output));
}

void OutputFiles::Save() {
  try {
    for (auto& output : outputs_) output->Prepare();
    WriteTemporaries();
    WriteInPlaceAndStreams();
    files::ThrowIfInterrupted();  // an interrupt that waited: nothing is renamed
    CloseTemporaries();
    RenameTemporaries();
    for (auto& output : outputs_) output->backup.Remove();
  } catch (...) {
    Fail();
  }
  Drop();
  files::EndIfInterrupted();
}

// The new contents into the temporary files.
void OutputFiles::WriteTemporaries() {
  for (auto& output : outputs_)
    if (output->mode == Output::Mode::kReplace) output->WriteTemporary();
}

// Streams, and the files rewritten in place, each after its backup.
void OutputFiles::WriteInPlaceAndStreams() {
  for (auto& output : outputs_)
    if (output->mode != Output::Mode::kReplace) output->WriteDirect();
}

void OutputFiles::CloseTemporaries() {
  for (auto& output : outputs_)
    if (output->mode == Output::Mode::kReplace) output->CloseTemporary();
}

// Every rename at once, with no interrupt on this thread in between.
void OutputFiles::RenameTemporaries() {
  files::InterruptsHeld held;
  for (auto& output : outputs_)
    if (output->mode == Output::Mode::kReplace) output->RenameTemporary();
}

// In the handler of what Save caught: rolls the save back, drops what it
// holds, lets an interrupt that waited end the process, and throws again
// with what the roll-back did as the note.
void OutputFiles::Fail() {
  std::string note;
  try {
    note = RollBack();
  } catch (const std::bad_alloc&) {
    note.clear();
  }
  Drop();
  files::EndIfInterrupted();
  const auto noted = [&note](const std::string& message) { return note.empty() ? message : message + ". " + note; };
  try {
    throw;
  } catch (FileError& e) {
    if (!note.empty()) e.AddNote(note);
    throw;
  } catch (const std::bad_alloc&) {
    throw Error(noted(kOutOfMemory));
  } catch (const files::Interrupted&) {
    // Another thread's rewrite still holds the interrupt back.
    throw Error(noted(SystemReason(EINTR)));
  } catch (const std::exception& e) {
    if (note.empty()) throw;
    throw Error(noted(e.what()));
  }
}

// Gives the files rewritten in place their old content back and removes their
// backups; what was done, for the error's note.
std::string OutputFiles::RollBack() {
  std::string note;
  for (auto& output : outputs_) {
    const std::string done = output->RollBack();
    if (done.empty()) continue;
    if (!note.empty()) note += ". ";
    note += done;
  }
  return note;
}

}  // namespace velmora
