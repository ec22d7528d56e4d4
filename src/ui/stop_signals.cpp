/*
 * Hands SIGINT, SIGTERM and SIGHUP to the window's thread through a non-blocking pipe. The handler
 * writes only while g_running is set. A QSocketNotifier on the read end asks the panel to stop the
 * job, then calls the end callback. g_previous keeps the actions that the first
 * SuperviseStopSignals call replaced. Both the handler's fallback and the default end go back to
 * those actions.
 */
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>

#include "machine_panel.h"

namespace velmora {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Atomic, because the signal handler reads it while the window's thread sets it.
std::atomic<bool> g_running{false};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];

int IndexOf(int signal) {
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == signal) return i;
  return 0;
}

// What the signal did before: the former handler, or the default action.
void Former(int signal) {
  const struct sigaction& previous = g_previous[IndexOf(signal)];
  // Only a plain one-argument handler is called directly; any other action is reached by putting
  // it back and raising the signal again.
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // An ignored signal stays ignored.
  if (previous.sa_handler == SIG_IGN) return;
  sigaction(signal, &previous, nullptr);
  // The old action is reinstalled before raise(), so the signal takes that effect and does not
  // come back into OnStopSignal.
  raise(signal);
}

extern "C" void OnStopSignal(int signal) {
  // errno is restored on every path, because write() may change it under the code the signal
  // interrupted.
  const int saved = errno;
  if (g_running.load()) {
    const char byte = static_cast<char>(signal);
    // The pipe is non-blocking, so with the pipe full the write fails at once and the signal takes
    // its former effect.
    if (write(g_pipe[1], &byte, 1) == 1) {
      errno = saved;
      return;
    }
  }
  errno = saved;
  Former(signal);
}

}  // namespace

void SetJobSupervised(bool running) { g_running.store(running); }

void SuperviseStopSignals(MachinePanel& panel, std::function<void(int)> end) {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (!end) {
    end = [](int signal) {
      sigaction(signal, &g_previous[IndexOf(signal)], nullptr);
      Former(signal);
    };
  }
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &panel);
  QObject::connect(notifier, &QSocketNotifier::activated, &panel, [&panel, end = std::move(end)] {
    // Signals that come while a stop is under way are drained but ignored, so StopJob is called
    // once until its callback clears the flag.
    static bool stopping = false;
    char byte = 0;
    if (read(g_pipe[0], &byte, 1) != 1 || stopping) return;
    stopping = true;
    panel.StopJob([end, signal = static_cast<unsigned char>(byte)] {
      stopping = false;
      end(signal);
    });
  });
  static bool installed = false;  // the former handlers are the ones from before the first call
  if (installed) return;
  installed = true;
  for (int i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Each handler blocks all three signals while it runs, so one stop signal cannot interrupt
    // another's handler.
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(kSignals[i], &action, &g_previous[i]);
  }
}

}  // namespace velmora
