// Running korvane under strace, to watch or disturb its system calls.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {

inline bool strace_available() { return system("strace -V >/dev/null 2>&1") == 0; }

/// The wrapper that runs korvane under strace with `options`, writing the
/// calls it traces to `log` ("/dev/null" to keep none).
/// LeakSanitizer cannot work under ptrace, so a sanitized korvane keeps its
/// other checks there and leaves the leak check out.
inline std::vector<std::string> strace_command(const std::string& log, const std::vector<std::string>& options) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> command{"strace", "-o", log, "-E",
                                   std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") +
                                       "detect_leaks=0"};
  command.insert(command.end(), options.begin(), options.end());
  return command;
}

/// The lines of a strace log.
inline std::vector<std::string> log_lines(const std::string& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// korvane under strace that stops itself (SIGSTOP) on its way back from its
/// `when`th call of one system call (and of the `stops` - 1 calls of it
/// after that one), and stays there until it is let go on: a test acts
/// while korvane is held at a known step, however long either takes.
class HeldRun {
 public:
  /// `call` is the system call's name for strace.
  HeldRun(const std::filesystem::path& directory, const std::string& keys, const std::string& call, int when = 1,
          ProcessCommand command = {}, int stops = 1)
      : log_((books_ / "strace.log").string()),
        run_(directory, keys,
             {.wrapper = strace_command(log_, {"-e", "trace=" + call, "-e",
                                               "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(when) +
                                                   ".." + std::to_string(when + stops - 1)})},
             std::move(command)) {}
  ~HeldRun() { let_go_on(); }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  /// Waits until strace tells that korvane has stopped once more; false
  /// when it ended without.
  bool wait_until_held() {
    while (!strace_ended()) {
      int stops = 0;
      for (const std::string& line : log_lines(log_)) stops += line == "--- stopped by SIGSTOP ---";
      if (stops > stops_seen_) {
        stops_seen_ = stops;
        korvane_ = first_child(run_.pid());
        return korvane_ != 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  /// Lets korvane go on until it is held at its next stop; false when it
  /// ended without.
  bool let_go_on_until_held() {
    let_go_on();
    return wait_until_held();
  }

  ProcessResult finish() {
    let_go_on();
    return run_.finish();
  }

 private:
  void let_go_on() {
    if (korvane_ != 0) kill(korvane_, SIGCONT);
    korvane_ = 0;
  }

  // strace ends with korvane, and waits as a zombie to be reaped.
  bool strace_ended() const {
    std::ifstream stat("/proc/" + std::to_string(run_.pid()) + "/stat");
    std::string pid, name;
    char state = 'Z';
    stat >> pid >> name >> state;
    return state == 'Z';
  }

  ScratchDir books_;
  std::string log_;
  StartedKorvane run_;
  pid_t korvane_ = 0;
  int stops_seen_ = 0;
};

}  // namespace korvane::testing
