// The part of key decoding that does not depend on how a run of ESC bytes is
// walked: the one step an ESC and what follows it stand for, and the Alt form
// that an ESC before it makes of that step. The key decoder walks runs of ESC
// over these steps; the tests' recursive reference walks them another way.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "keys/key_string.hpp"

namespace korvane {

/// One decision about the front of the bytes read from a terminal.
struct KeyDecode {
  enum class Kind {
    Key,       ///< the first `consumed` bytes are the key `key`
    NeedMore,  ///< the front is an unfinished sequence; nothing is consumed
    Drop,      ///< the first `consumed` bytes are a sequence that means no key
  };
  Kind kind;
  std::size_t consumed;
  KeyString key;  ///< empty unless kind is Key
};

}  // namespace korvane

namespace korvane::key_sequences {

using Kind = KeyDecode::Kind;

inline constexpr char kEscape = '\x1b';

enum class NamedKey { F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
                      Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };
enum class Modifier { None, Shift, Alt, Ctrl };

struct KeyPress {
  NamedKey key;
  Modifier modifier;
};

/// What a whole sequence stands for: a named key with its modifier (which
/// an ESC in front may still turn into its Alt form), or a finished KeyString.
using Meaning = std::variant<KeyPress, KeyString>;

struct Step {
  Kind kind;
  std::size_t consumed;
  Meaning meaning;
};

/// The step at the front of `pending`, which starts with ESC; the byte after
/// it, if any, is not ESC. `measured` is how much of a sequence an earlier
/// call found unfinished, and is kept up to date.
Step escape_step(std::string_view pending, bool timed_out, std::size_t& measured);

/// What follows an ESC that stands alone says so for every ESC before it:
/// nothing is decided yet, or it is the ESC key, one at a time.
bool leaves_escapes_alone(const Step& inner);

/// ESC before a whole sequence: tmux and rxvt send Alt with a special key
/// so; before anything else it drops the whole.
Step with_alt(const Step& inner);

/// The key of a byte that is not ESC (127, the terminals' Backspace, is 8).
KeyDecode plain_byte(char byte);

/// A step as the decoder answers it.
KeyDecode decision(const Step& step);

KeyString key_string(const Meaning& meaning);

}  // namespace korvane::key_sequences
