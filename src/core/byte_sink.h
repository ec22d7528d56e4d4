// Where produced bytes go: the one seam between what makes an output (the
// program document, a PNG) and what stores it (the save, a pipe, a test's
// string). Nothing here knows about files.
#pragma once

#include <functional>
#include <string_view>

namespace velmora {

// Gets the bytes of an output in pieces, in order. May throw to stop the
// producer; the exception passes through it.
using ByteSink = std::function<void(std::string_view)>;

}  // namespace velmora
