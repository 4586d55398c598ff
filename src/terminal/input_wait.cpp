// The wait on standard input and the redraw flag that SIGWINCH and SIGCONT set.
#include "terminal/input_wait.hpp"

#include <poll.h>
#include <signal.h>

namespace korvane {
namespace {

// Set by SIGWINCH and SIGCONT, taken by the flush that redraws.
volatile sig_atomic_t redraw_wanted = 0;

extern "C" void note_resize(int) { redraw_wanted = 1; }

sigset_t redraw_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
  return set;
}

}  // namespace

void on_redraw_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void follow_resizes() { on_redraw_signal(SIGWINCH, note_resize); }

void request_redraw() { redraw_wanted = 1; }

bool redraw_pending() { return redraw_wanted != 0; }

bool take_redraw() {
  const bool was = redraw_wanted != 0;
  redraw_wanted = 0;
  return was;
}

// SIGWINCH and SIGCONT stay blocked from the look at the flag until ppoll
// lets them in, so one that comes just before the sleep still ends it.
void wait_readable(int fd, int timeout_ms) {
  const sigset_t redraw = redraw_signals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &redraw, &before);
  if (!redraw_wanted) {
    pollfd input{fd, POLLIN, 0};
    const timespec limit{timeout_ms / 1000, long(timeout_ms % 1000) * 1'000'000L};
    ppoll(&input, 1, timeout_ms < 0 ? nullptr : &limit, &before);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace korvane
