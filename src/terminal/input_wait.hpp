// The program's one wait, and the redraw that ends it: a resize of the
// terminal (SIGWINCH) or a continue after a stop (SIGCONT) asks for the
// whole screen to be drawn anew, and a wait under way ends at once.
#pragma once

namespace korvane {

/// Installs `handler` for a signal that asks for a redraw: the calls it
/// interrupts are restarted, since only the wait looks for it.
void on_redraw_signal(int signal_number, void (*handler)(int));

/// Notes SIGWINCH: from now on every resize asks for a redraw.
void follow_resizes();

/// Asks for a redraw. Async-signal-safe: the SIGCONT handler calls it.
void request_redraw();

/// Whether the whole terminal must be drawn anew since the last take_redraw:
/// it has been resized, or korvane was stopped and continued, and another
/// program had the terminal in between.
bool redraw_pending();
/// As redraw_pending, and forgets the redraw.
bool take_redraw();

/// Sleeps until `fd` is readable, `timeout_ms` milliseconds have passed
/// (-1: no limit) or a redraw is wanted; at once when one is already
/// pending.
void wait_readable(int fd, int timeout_ms);

}  // namespace korvane
