// The one table of the signals korvane takes over, and what each front
// does with each: the menu, whose terminal and screen must be given back
// however it ends, and a shell command, whose work file must not be left
// in the user's directory. Both fronts install their handlers from it.
#pragma once

#include <signal.h>

#include <span>

namespace korvane {

enum class SignalFront { Menu, Command };

/// What a front does on a signal.
enum class OnSignal {
  Untouched,  // the system's default action (a command's stop from the keyboard)
  Ignored,    // a key on the menu; for a write past the file-size limit, a failed write instead
  Ends,       // the front's handler runs, then the signal's default action ends the process
};

struct SignalEntry {
  int number;
  OnSignal menu;
  OnSignal command;
  // Comes from korvane's own code as well as from outside: handled even
  // where it was ignored at the start.
  bool fault;
};

/// Every signal of the table; the real-time ones, numbered by the C library
/// at run time, end both fronts and are not listed.
std::span<const SignalEntry> signal_table();

/// Every signal that ends one front or the other, the real-time ones among
/// them: what a handler holds while it runs, and what the steps that must
/// not be cut hold.
sigset_t ending_signal_set();

/// Ignores what `front` ignores.
void ignore_signals_of(SignalFront front);

/// Hands every signal that ends `front` to `handler`, on the signal stack
/// (host/signal_stack.hpp), with every ending signal held while it runs. A
/// signal that was ignored when korvane started stays ignored, as nohup
/// expects, but for the faults.
void end_through(SignalFront front, void (*handler)(int));

}  // namespace korvane
