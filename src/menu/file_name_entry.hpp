// The file-name prompt and its one-line editor on row 24.
#pragma once

#include <optional>
#include <string>

#include "keys/key_string.hpp"

namespace korvane {

/// Clears the screen, shows the hint on row 1 and reads a name: the text
/// entered, possibly empty, or nothing when ESC cancelled it.
std::optional<std::string> ask_file_name();

/// The editor: ENTER takes the text, ESC cancels, Backspace takes back the
/// last character; every other key is typed. The 79th character ends the
/// entry at once and is not echoed.
std::optional<std::string> edit_line();

/// Waits for a key and returns it with its prefix stripped.
KeyString wait_key();

}  // namespace korvane
