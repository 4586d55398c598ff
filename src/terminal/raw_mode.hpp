// Raw mode and its exact return. The terminal's settings as found are kept
// and given back on every way out: the normal end, a fatal error, and every
// signal that ends the menu (host/signal_table.hpp), the signals of a fault
// among them, a stack overflow's too.
//
// A stop (SIGSTOP, or SIGTTIN or SIGTTOU sent from outside) hands the
// terminal to the shell, which sets its own mode and writes over the
// screen. SIGCONT sets korvane's raw mode again at once and asks for a
// redraw (input_wait.hpp), which sets the terminal up and draws the whole
// screen: the one redraw that a resize takes too.
#pragma once

#include <string_view>

namespace korvane {

/// Takes standard input (`input`) and standard output (`output`) into raw
/// mode: no echo, no line editing, no signal keys, no flow control, no
/// translation of input or output, reads that return at once. The settings
/// found are kept for leave_raw_mode; every signal that ends the menu gives
/// them back at once, after the last frame, before the signal ends the
/// process as it would have, writing to a stalled terminal for a moment at
/// most. After a stop
/// (SIGCONT) raw mode is set again at once and a redraw is asked for; so is
/// every resize of a raw standard output. Call it once, for terminals only.
void enter_raw_mode(bool input, bool output);

/// The bytes an ending signal writes to a raw standard output before it
/// shows the cursor and resets the colours, in the same bounded write: the
/// last frame of the screen, so that the signal leaves the terminal as the
/// normal end does. Copied now, since the handler may not allocate; at most
/// 64 bytes (longer is a std::length_error). Empty, as at the start: none.
void set_last_frame_on_ending(std::string_view frame);

/// Shows the cursor and resets the colours on a raw standard output, then
/// gives every terminal the exact settings it had. Only the first call acts.
void leave_raw_mode();

/// As a fault's signal gives the terminals back, for the other last resort
/// that must not allocate, the menu's end when memory ran out for good: the
/// reset, written for a moment at most, then the settings found, at once.
/// Acts only while raw mode has not been left. Async-signal-safe.
void leave_raw_mode_at_once();

}  // namespace korvane
