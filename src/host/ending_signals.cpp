// The handler of the signals that end a shell command, and the one file it
// removes.
#include "host/ending_signals.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "host/signal_table.hpp"

namespace korvane {
namespace {

// What the handler must know, in plain fields it can read at any moment:
// it is written only while the signals are held.
struct FileToRemove {
  volatile sig_atomic_t noted = 0;
  int directory_fd = -1;
  FileId id;
  char name[NAME_MAX + 1] = {};
};
// The process's one: a command converts one file at a time.
FileToRemove file_to_remove;


// The signal is blocked while the handler runs: raised again under its
// default action, it ends the process as soon as the handler returns. So
// does a fault's, before the instruction that faulted runs again; were it
// not, that instruction would fault again under the default action.
extern "C" void remove_and_end(int signal_number) {
  remove_noted_file_now();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

// A signal the process was started ignoring (nohup's SIGHUP, the SIGINT of
// a background job) stays ignored. No second ending signal cuts into the
// handler: each waits until the process has ended.
void remove_noted_file_on_ending_signals() { end_through(SignalFront::Command, remove_and_end); }

void note_file_to_remove(int directory_fd, const std::string& name, const FileId& id) {
  const EndingSignalsHeld held;
  file_to_remove.noted = 0;
  if (name.size() >= sizeof file_to_remove.name) return;
  file_to_remove.directory_fd = directory_fd;
  file_to_remove.id = id;
  std::memcpy(file_to_remove.name, name.c_str(), name.size() + 1);
  file_to_remove.noted = 1;
}

void forget_file_to_remove() { file_to_remove.noted = 0; }

// Whatever holds the name by now is removed only if it is the noted file.
void remove_noted_file_now() {
  if (!file_to_remove.noted) return;
  struct stat status;
  if (fstatat(file_to_remove.directory_fd, file_to_remove.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      status.st_dev == file_to_remove.id.device && status.st_ino == file_to_remove.id.inode)
    unlinkat(file_to_remove.directory_fd, file_to_remove.name, 0);
}

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t held = ending_signal_set();
  sigprocmask(SIG_BLOCK, &held, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace korvane
