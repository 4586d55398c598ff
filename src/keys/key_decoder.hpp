// Turns the bytes a terminal sends for one key into the program's KeyString:
// the character itself, or NUL + the PC scan code for a key without one.
// Pure: no I/O and no clock; the caller says whether the escape timeout has
// passed. The keyboard (keyboard.cpp, through key_queue) stands on it.
// Each byte is read once, even while a long unfinished front waits for more.
#pragma once

#include <cstddef>
#include <string_view>

#include "keys/key_sequences.hpp"
#include "keys/key_string.hpp"

namespace korvane {

/// Decodes the key at the front of `pending`, which is not empty. Every byte
/// but ESC is a key of its own (127, the terminals' Backspace, becomes 8).
/// ESC starts a sequence of xterm, tmux and screen, the Linux console or
/// rxvt. `timed_out`: the escape timeout has passed since the front byte
/// arrived, so an unfinished sequence is final: a lone ESC is the key 27,
/// anything longer is dropped whole. A sequence never comes out as ESC
/// followed by characters, since ESC alone ends the program.
KeyDecode decode_key(std::string_view pending, bool timed_out);

/// decode_key over bytes that arrive a few at a time. It keeps how far it
/// has read a front that is not decided yet, so that a front of any length
/// (a paste of ESC bytes, a sequence that never ends) is read once, not
/// again with every read that adds to it.
class KeyDecoder {
 public:
  /// As decode_key. `pending` is what the last call was given, less what
  /// that call consumed, perhaps with more bytes behind; for other bytes,
  /// forget() first.
  KeyDecode decode(std::string_view pending, bool timed_out);

  /// The next call starts afresh.
  void forget();

 private:
  void take(std::size_t consumed);

  std::size_t escapes_ = 0;   // the bytes at the front known to be ESC
  std::size_t measured_ = 0;  // the bytes of the sequence at the last of them measured as unfinished
};

}  // namespace korvane
