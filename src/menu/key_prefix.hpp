// Turns a two-character key (NUL + scan code) into the character of its
// scan code; shared by the menu and the line editor.
#pragma once

namespace korvane {

/// Leaves the last character of ProgramState.key when it holds more than one.
void strip_key_prefix();

}  // namespace korvane
