// The table, and the installing of each front's actions from it.
#include "host/signal_table.hpp"

#include "host/signal_stack.hpp"

namespace korvane {
namespace {

using S = OnSignal;

// Every signal whose default action ends or stops the process, as signal(7)
// lists them, but for SIGKILL and SIGSTOP, which nothing can catch, and
// SIGTTIN and SIGTTOU, which stop korvane as the shell wants.
constexpr SignalEntry kSignals[] = {
    // number     menu        command      fault
    {SIGHUP, S::Ends, S::Ends, false},
    {SIGINT, S::Ignored, S::Ends, false},      // Ctrl-C is a key on the menu
    {SIGQUIT, S::Ignored, S::Ends, false},     // Ctrl-\ too
    {SIGTSTP, S::Ignored, S::Untouched, false},  // and Ctrl-Z
    {SIGPIPE, S::Ignored, S::Ends, false},     // the menu sees a write that fails
    {SIGXFSZ, S::Ignored, S::Ignored, false},  // both see the file-size limit as a write that fails
    {SIGUSR1, S::Ends, S::Ends, false},
    {SIGUSR2, S::Ends, S::Ends, false},
    {SIGALRM, S::Ends, S::Ends, false},  // also the timer of the handlers' bounded writes, which take it for a moment
    {SIGTERM, S::Ends, S::Ends, false},
    {SIGSTKFLT, S::Ends, S::Ends, false},
    {SIGVTALRM, S::Ends, S::Ends, false},
    {SIGPROF, S::Ends, S::Ends, false},
    {SIGIO, S::Ends, S::Ends, false},
    {SIGPWR, S::Ends, S::Ends, false},
    {SIGXCPU, S::Ends, S::Ends, false},
    {SIGSEGV, S::Ends, S::Ends, true},
    {SIGBUS, S::Ends, S::Ends, true},
    {SIGFPE, S::Ends, S::Ends, true},
    {SIGILL, S::Ends, S::Ends, true},
    {SIGABRT, S::Ends, S::Ends, true},
    {SIGTRAP, S::Ends, S::Ends, true},
    {SIGSYS, S::Ends, S::Ends, true},
};

OnSignal action_of(const SignalEntry& entry, SignalFront front) {
  return front == SignalFront::Menu ? entry.menu : entry.command;
}

bool ignored_now(int number) {
  struct sigaction found {};
  return sigaction(number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

void take(int number, const struct sigaction& action, bool fault) {
  if (fault || !ignored_now(number)) sigaction(number, &action, nullptr);
}

}  // namespace

std::span<const SignalEntry> signal_table() { return kSignals; }

sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalEntry& entry : kSignals)
    if (entry.menu == OnSignal::Ends || entry.command == OnSignal::Ends) sigaddset(&set, entry.number);
  // From SIGRTMIN on: the C library keeps the ones below for itself.
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) sigaddset(&set, real_time);
  return set;
}

void ignore_signals_of(SignalFront front) {
  for (const SignalEntry& entry : kSignals)
    if (action_of(entry, front) == OnSignal::Ignored) signal(entry.number, SIG_IGN);
}

void end_through(SignalFront front, void (*handler)(int)) {
  use_signal_stack();
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  action.sa_mask = ending_signal_set();
  for (const SignalEntry& entry : kSignals)
    if (action_of(entry, front) == OnSignal::Ends) take(entry.number, action, entry.fault);
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) take(real_time, action, false);
}

}  // namespace korvane
