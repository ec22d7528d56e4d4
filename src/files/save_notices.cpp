/*
 * Keeps one mutex-guarded set of reported keys and the notice sink, so each key is told once, to
 * the sink or stderr.
 */
#include "save_notices.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "output_file.h"

namespace velmora {
namespace files {
namespace {

std::mutex g_noticeMutex;
SaveNoticeSink g_noticeSink;
std::set<std::string> g_noticed;

}  // namespace

void NoticeOnce(const std::string& key, const std::string& text) {
  SaveNoticeSink sink;
  {
    const std::lock_guard<std::mutex> lock(g_noticeMutex);
    if (!g_noticed.insert(key).second) return;
    // Copied so that the sink runs outside the lock and may itself call SetSaveNotices.
    sink = g_noticeSink;
  }
  if (sink)
    sink(text);
  else
    std::fprintf(stderr, "velmora: warning: %s\n", text.c_str());
}

}  // namespace files

void SetSaveNotices(SaveNoticeSink sink) {
  const std::lock_guard<std::mutex> lock(files::g_noticeMutex);
  files::g_noticeSink = std::move(sink);
}

}  // namespace velmora
