// Keys: from the terminal, decoded into KeyStrings, or one byte per poll
// from a redirected standard input.
#pragma once

#include <unistd.h>

#include <chrono>
#include <optional>
#include <source_location>

#include "keys/key_queue.hpp"
#include "keys/key_string.hpp"

namespace korvane {

/// What the keyboard throws when no key will come again: the end of a
/// redirected standard input or of the terminal (error 0), or a redirected
/// standard input that cannot be read (its errno). The run ends on it; the
/// site is the program's call that met it.
struct KeysEnded {
  int error = 0;
  std::source_location site;
};

/// The keys of one run: a terminal's bytes decoded through its type-ahead
/// queue, or one byte a key from a redirected input. The run makes one over
/// the descriptor of its keys (the menu over standard input, a test over
/// its own); while it lives the operations below read from it, and the one
/// made before comes back after it.
class Keyboard {
 public:
  explicit Keyboard(int input_fd = STDIN_FILENO);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  int input_fd() const { return input_fd_; }
  KeyQueue& queue() { return queue_; }

 private:
  int input_fd_;
  KeyQueue queue_;
  Keyboard* previous_;
};

/// The next key, at once. A redirected standard input gives its next byte,
/// waiting for it; at its end, and once the terminal has hung up, it throws
/// KeysEnded.
KeyString poll_key(std::source_location where = std::source_location::current());

/// The program's one wait: flushes the screen, then sleeps until a key may
/// be ready or `deadline` passes (no deadline: until a key). Returns at once
/// when standard input is redirected, since poll_key waits there itself.
void await_key(std::optional<std::chrono::steady_clock::time_point> deadline);

/// Drops every key that is waiting, typed or half-decoded.
void discard_waiting_keys();

/// Waits for one key from the terminal and returns it (the exit prompt).
KeyString read_key_blocking();

}  // namespace korvane
