// The signals that end a shell command (host/signal_table.hpp lists them):
// their handler removes the one file the command has named in a user's
// directory and must not leave there, then the command ends as the signal
// would have ended it; they are held over the few steps that must not be
// cut (channels/replacement.hpp says which). The menu has its own handler
// for the same table (terminal/raw_mode.hpp) and names no such file.
#pragma once

#include <signal.h>

#include <string>

#include "host/host_files.hpp"
#include "host/host_entries.hpp"

namespace korvane {

/// From now on each ending signal that this process does not ignore removes
/// the file noted below, if its name still holds that very file, then ends
/// the process with the signal's own default action. The handler runs on
/// the signal stack (host/signal_stack.hpp), so that a stack overflow's
/// SIGSEGV removes the file too. Everything it does is async-signal-safe:
/// fstatat, unlinkat, signal, raise.
void remove_noted_file_on_ending_signals();

/// The file an ending signal removes: the entry `name` of the directory
/// open on `directory_fd`, while that entry is the file `id`. One at a
/// time; a new note takes the place of the last.
void note_file_to_remove(int directory_fd, const std::string& name, const FileId& id);

/// No file to remove any more.
void forget_file_to_remove();

/// What the handler does first, for the other last resort that must not
/// allocate, the end of a command whose memory ran out for good: removes the
/// noted file now, if its name still holds that very file. Async-signal-safe.
void remove_noted_file_now();

/// While it lives, the ending signals wait, and each comes once it ends. A
/// fault of korvane's own meanwhile is not held: the kernel ends the process
/// with it at once.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace korvane
