// The keyboard over standard input: a terminal is read without waiting and
// its bytes decoded through the key queue; a redirected standard input is
// read byte by byte, each byte one key. Every wait is one poll of standard
// input (wait_readable), which a resize of the terminal or a continue
// after a stop also ends.
#include "keys/keyboard.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "errors/run_state.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"
#include "keys/key_queue.hpp"
#include "screen/console.hpp"
#include "terminal/input_wait.hpp"

namespace korvane {
namespace {

using Clock = KeyQueue::Clock;

// The run's keyboard, made and ended by the run (see Keyboard): the key
// operations are called without naming one, as the program's statements
// read keys, and reach the run's through it.
Keyboard* in_use = nullptr;

Keyboard& keyboard() { return made_by_the_run(in_use, "the keyboard"); }

KeyQueue& terminal_keys() { return keyboard().queue(); }

int input_fd() { return keyboard().input_fd(); }

// Sleeps until standard input is readable, `wake` passes (none: no limit)
// or the terminal is to be drawn anew.
void wait_for_input(std::optional<Clock::time_point> wake) {
  int timeout_ms = -1;
  if (wake) {
    // Rounded up, so that the wait never ends just before the moment it is for.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
    timeout_ms = int(std::clamp<decltype(left)>(left, 0, INT_MAX));
  }
  wait_readable(input_fd(), timeout_ms);
}

// Moves every byte the terminal has ready into the key queue, never
// waiting. False once the terminal has hung up: no key will come again,
// and a poll() on it would return at once for ever.
bool take_ready_bytes() {
  for (;;) {
    pollfd input{input_fd(), POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return true;
    if ((input.revents & POLLIN) == 0) return false;
    char bytes[256];
    const Transfer got = read_some(input_fd(), bytes, sizeof bytes, WhenBlocked::Fail);
    if (got.error == EAGAIN || got.error == EWOULDBLOCK) return true;
    if (got.done == 0) return false;
    terminal_keys().add_bytes({bytes, got.done}, Clock::now());
  }
}

// The screen is brought up to date first, since the read may wait, and
// again after a resize or a stop during the wait.
KeyString read_redirected_byte() {
  for (;;) {
    flush_screen();
    wait_for_input(std::nullopt);
    if (redraw_pending()) continue;
    char byte;
    const Transfer got = read_some(input_fd(), &byte, 1, WhenBlocked::Fail);
    if (got.done == 1) return KeyString(1, byte);
    // A descriptor shared with a non-blocking user has no byte yet, which
    // is not the end of the input.
    if (got.error == EAGAIN || got.error == EWOULDBLOCK) continue;
    throw KeysEnded{got.error, current_call_site()};
  }
}

}  // namespace

Keyboard::Keyboard(int input_fd) : input_fd_(input_fd), previous_(in_use) { in_use = this; }

Keyboard::~Keyboard() { in_use = previous_; }

KeyString poll_key(std::source_location where) {
  const ServiceCall call(where);
  if (input_redirected()) return read_redirected_byte();
  const bool terminal_open = take_ready_bytes();
  KeyString key = terminal_keys().next_key(Clock::now());
  if (key.empty() && !terminal_open) throw KeysEnded{0, current_call_site()};
  return key;
}

void await_key(std::optional<std::chrono::steady_clock::time_point> deadline) {
  flush_screen();
  auto& keys = terminal_keys();
  if (input_redirected() || keys.has_key()) return;
  auto wake = keys.escape_deadline();
  if (deadline && (!wake || *deadline < *wake)) wake = deadline;
  wait_for_input(wake);
}

void discard_waiting_keys() {
  take_ready_bytes();
  terminal_keys().clear();
}

KeyString read_key_blocking() {
  auto& keys = terminal_keys();
  for (;;) {
    flush_screen();
    const bool terminal_open = take_ready_bytes();
    KeyString key = keys.next_key(Clock::now());
    if (!key.empty() || !terminal_open) return key;
    wait_for_input(keys.escape_deadline());
  }
}

}  // namespace korvane
