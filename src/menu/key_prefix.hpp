// Turns a two-character key (NUL + scan code) into the character of its
// scan code; shared by the menu and the line editor.
#pragma once

#include "keys/key_string.hpp"

namespace korvane {

/// The last character of `key` when it holds more than one, else `key`.
KeyString without_key_prefix(const KeyString& key);

}  // namespace korvane
