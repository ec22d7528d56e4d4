// The decoder process's side of its containment (decode_worker.h), shared by
// velmora-decode and velmora-decode-qt: Qt-free.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "decode_protocol.h"

namespace velmora {

// First thing: ends with the parent (PR_SET_PDEATHSIG), ignores SIGXFSZ and
// closes every descriptor above the protocol's.
void EnterWorker();
// No core dumps, `cpu_seconds` of processor time, kWorkerAddressSpace.
void LimitResources(long long cpu_seconds);
// Refuses every call but those decode_worker.h lists, with their arguments.
void InstallSeccompFilter();
// `text` on the report pipe.
void Report(const std::string& text);
// Runs `draw`, which draws the picture into the pixels and returns the drawn
// width and height, or nothing when it has made its own report; reports
// "ok W H", or "error\n<message>" for an Error or std::bad_alloc (kOutOfMemory).
void DrawAndReport(const std::function<std::optional<std::pair<int, int>>()>& draw);
// Sizes the pixels' memfd for `width` x `height`; false when there is nothing
// to draw. Throws Error ("... its pixels need N bytes, over the file size
// limit ...") or std::bad_alloc.
bool SizePixels(int width, int height);
// `length` bytes at `data` into the pixels' memfd at `offset`; std::bad_alloc
// when they cannot be written.
void WritePixels(const unsigned char* data, std::size_t length, std::size_t offset);

}  // namespace velmora
