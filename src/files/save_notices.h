// What a save tells the user it chose to ignore (SetSaveNotices, output_file.h).
#pragma once

#include <string>

namespace velmora::files {

// Tells the user `text` once per process for each `key`: through the sink of
// SetSaveNotices, else on stderr as "velmora: warning: <text>". Any thread.
void NoticeOnce(const std::string& key, const std::string& text);

}  // namespace velmora::files
