// Raw mode and its exact return. The terminal's settings as found are kept
// and given back on every way out: the normal end, a fatal error, SIGTERM
// and SIGHUP.
//
// A stop (SIGSTOP, or SIGTTIN or SIGTTOU sent from outside) hands the
// terminal to the shell, which sets its own mode and writes over the
// screen. SIGCONT sets korvane's raw mode again at once and asks for a
// redraw (input_wait.hpp), which sets the terminal up and draws the whole
// screen: the one redraw that a resize takes too.
#pragma once

namespace korvane {

bool is_terminal(int fd);

/// Takes standard input (`input`) and standard output (`output`) into raw
/// mode: no echo, no line editing, no signal keys, no flow control, no
/// translation of input or output, reads that return at once. The settings
/// found are kept for leave_raw_mode, and SIGTERM and SIGHUP give them
/// back before they end the process. After a stop (SIGCONT) raw mode is
/// set again at once and a redraw is asked for; so is every resize of a
/// raw standard output. Call it once, for terminals only.
void enter_raw_mode(bool input, bool output);

/// Shows the cursor and resets the colours on a raw standard output, then
/// gives every terminal the exact settings it had. Only the first call acts.
void leave_raw_mode();

}  // namespace korvane
