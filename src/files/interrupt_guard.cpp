#include "interrupt_guard.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "output_file.h"

namespace velmora {
namespace files {
namespace {

// In-place rewrites under way (their backups exist), which an interrupt waits
// for, and the interrupt that waits (0: none).
std::atomic<int> g_rewrites{0};
std::atomic<int> g_deferred{0};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// --- Named temporary files, for the interrupt handler -----------------------
//
// The handler may run on any thread while the saving thread changes a slot, so
// each slot is read like a sequence lock: the name counts only when the slot
// held a name, with the same version, before and after it was copied.

struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 changing, 2 holds a name
  std::atomic<unsigned> version{0};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};

constexpr int kSlots = 16;
TemporarySlot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

// Removes the named temporary files and ends the process by the signal.
void EndByInterrupt(int signal_number) {
  for (TemporarySlot& slot : g_slots) {
    if (slot.state.load() != 2) continue;
    const unsigned version = slot.version.load();
    const int folder = slot.folder;
    char name[NAME_MAX + 1];
    std::memcpy(name, slot.name, sizeof name);
    name[NAME_MAX] = '\0';
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.state.load() == 2 && slot.version.load() == version) unlinkat(folder, name, 0);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
}

// The interrupt is noted before the rewrites are counted, and the saving
// thread counts a rewrite as ended before it looks for a noted interrupt: one
// of the two always sees the other.
void OnInterrupt(int signal_number) {
  const int saved = errno;
  g_deferred.store(signal_number);
  if (g_rewrites.load() > 0) {
    errno = saved;
    return;
  }
  EndByInterrupt(signal_number);
}

}  // namespace

int RegisterTemporary(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    TemporarySlot& slot = g_slots[i];
    int expected = 0;
    if (!slot.state.compare_exchange_strong(expected, 1)) continue;
    slot.version.fetch_add(1);
    slot.folder = folder;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.state.store(2);
    return i;
  }
  return -1;  // more unfinished saves than slots: not removed on an interrupt
}

void UnregisterTemporary(int index) {
  if (index < 0) return;
  TemporarySlot& slot = g_slots[index];
  slot.state.store(1);
  slot.version.fetch_add(1);
  slot.state.store(0);
}

void RewriteBegins() { g_rewrites.fetch_add(1); }

void RewriteEnds() { g_rewrites.fetch_sub(1); }

void ThrowIfInterrupted() {
  if (g_deferred.load() != 0) throw Interrupted{};
}

void EndIfInterrupted() {
  if (g_rewrites.load() != 0) return;
  if (const int signal_number = g_deferred.load()) EndByInterrupt(signal_number);
}

InterruptsHeld::InterruptsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kInterrupts) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace files

void RemoveTemporariesOnInterrupt() {
  for (int s : files::kInterrupts) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = files::OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int other : files::kInterrupts) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace velmora
