// The stack that the handlers of the signals ending korvane run on: a stack
// overflow's SIGSEGV finds none left of the thread's own. The menu's
// handlers (terminal/raw_mode.hpp) and the commands' (host/ending_signals.hpp)
// both run on it.
#pragma once

namespace korvane {

/// From now on a handler installed with SA_ONSTACK runs on the stack set
/// aside for them. korvane's one thread calls it before installing them.
void use_signal_stack();

}  // namespace korvane
