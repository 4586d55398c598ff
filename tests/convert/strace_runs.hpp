// Running korvane under strace, to watch or disturb its system calls.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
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

/// The strace options that trace the calls of `injections` and disturb them
/// so, each as strace's inject= takes it: "fchown:error=EIO",
/// "openat:error=EOPNOTSUPP:when=7".
inline std::vector<std::string> injection_options(const std::vector<std::string>& injections) {
  std::string calls;
  for (const std::string& injection : injections) calls += (calls.empty() ? "" : ",") + injection.substr(0, injection.find(':'));
  std::vector<std::string> options{"-e", "trace=" + calls};
  for (const std::string& injection : injections) options.insert(options.end(), {"-e", "inject=" + injection});
  return options;
}

/// The lines of a strace log.
inline std::vector<std::string> log_lines(const std::string& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The injection that fails korvane's O_TMPFILE open with EOPNOTSUPP, as a
/// file system that makes no unnamed files does; `trial` runs korvane once,
/// as the test will, under the options it is given, to tell which open that
/// is. None when that run made no such open.
inline std::optional<std::string> unnamed_files_refused(const std::function<void(const ProcessOptions&)>& trial) {
  const ScratchDir logs;
  const std::string log = (logs / "calls").string();
  trial({.wrapper = strace_command(log, {"-e", "trace=openat"})});
  int number = 0;
  for (const std::string& line : log_lines(log)) {
    if (!line.starts_with("openat(")) continue;
    ++number;
    if (line.find("O_TMPFILE") != std::string::npos) return "openat:error=EOPNOTSUPP:when=" + std::to_string(number);
  }
  return std::nullopt;
}

/// korvane under strace that stops itself (SIGSTOP) on its way back from its
/// `when`th call of one system call (and of the `stops` - 1 calls of it
/// after that one), and stays there until it is let go on: a test acts
/// while korvane is held at a known step, however long either takes.
/// `injections` disturb other calls meanwhile (injection_options).
class HeldRun {
 public:
  /// `call` is the system call's name for strace.
  HeldRun(const std::filesystem::path& directory, const std::string& keys, const std::string& call, int when = 1,
          ProcessCommand command = {}, std::vector<std::string> injections = {}, int stops = 1)
      : log_((books_ / "strace.log").string()),
        // A signal that dumps a core leaves none in the test's directory.
        run_(directory, keys,
             {.core_file_limit = 0,
              .wrapper = strace_command(log_, injection_options(held_at(call, when, stops, injections)))},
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

  /// Sends the held korvane `signal_number`; it comes once korvane is let go on.
  bool send(int signal_number) const { return korvane_ != 0 && kill(korvane_, signal_number) == 0; }

  ProcessResult finish() {
    let_go_on();
    return run_.finish();
  }

 private:
  static std::vector<std::string> held_at(const std::string& call, int when, int stops,
                                          std::vector<std::string> injections) {
    injections.insert(injections.begin(), call + ":signal=SIGSTOP:when=" + std::to_string(when) + ".." +
                                              std::to_string(when + stops - 1));
    return injections;
  }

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
