// The file-name prompt and its one-line editor on row 24.
#pragma once

namespace korvane {

/// Clears the screen, shows the hint on row 1 and reads a name. Afterwards
/// ProgramState.key is the single ESC character (cancelled) or the text
/// entered, possibly empty.
void ask_file_name();

/// The editor: ENTER takes the text, ESC cancels, Backspace takes back the
/// last character; every other key is typed. The 79th character ends the
/// entry at once and is not echoed.
void edit_line();

/// Waits for a key, leaves it in ProgramState.key with its prefix stripped.
void wait_key();

}  // namespace korvane
