// korvane in a real terminal: a private tmux server with one pane (80 x 25
// unless asked otherwise), driven by send-keys, resized by resize-window
// and read back by capture-pane.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {

/// Runs a command and returns what it wrote to standard output.
inline std::string command_output(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char chunk[4096];
  for (ssize_t got; (got = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, std::size_t(got));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return output;
}

inline bool tmux_available() { return command_output({"sh", "-c", "command -v tmux"}).size() > 0; }

using Screen = std::vector<std::string>;  // the pane's rows, each as wide as the pane

struct TerminalOptions {
  int columns = 80;
  int rows = 25;
  std::string binary = KORVANE_BINARY;
};

class TmuxSession {
 public:
  /// Starts korvane in `directory`; the terminal's settings are saved
  /// before and after the run, and its exit status when it ends.
  explicit TmuxSession(const std::filesystem::path& directory, const TerminalOptions& options = {})
      : socket_("korvane-test-" + std::to_string(getpid()) + "-" + std::to_string(next_id()++)),
        columns_(options.columns),
        rows_(options.rows) {
    const auto run = [this](const std::string& name) { return (books_.path() / name).string(); };
    const std::string script = "stty -g >" + run("before") + "; " + options.binary + "; echo $? >" +
                               run("status.tmp") + "; stty -g >" + run("after") + "; mv " +
                               run("status.tmp") + " " + run("status") + "; exec sleep 1000";
    tmux({"new-session", "-d", "-x", std::to_string(columns_), "-y", std::to_string(rows_), "-c",
          directory.string(), "sh", "-c", script});
  }
  ~TmuxSession() { tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  /// Keys by tmux name ("F1", "Escape", "C-c", "a").
  void send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }

  /// Types `first`, then `rest` `gap` later, as two writes to the terminal
  /// (one tmux command list, so that nothing but the gap lies between them).
  void type_split(const std::string& first, std::chrono::milliseconds gap, const std::string& rest) {
    run_tmux({"send-keys", "-t", "0", "-l", first, ";", "run-shell", "-d", std::to_string(gap.count() / 1000.0), ";",
              "send-keys", "-t", "0", "-l", rest});
  }

  /// Writes `bytes` to the terminal as a paste does, exactly as they are
  /// and as fast as korvane reads them.
  void paste(const std::string& bytes) {
    books_.write("paste", bytes);
    tmux({"load-buffer", "-b", "paste", (books_.path() / "paste").string()});
    tmux({"paste-buffer", "-d", "-r", "-b", "paste", "-t", "0"});
  }

  /// The process the pane's shell runs now (korvane while it runs), 0 when none.
  pid_t child_pid() { return first_child(std::stoi(tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"}))); }

  /// The pane's terminal device, for stty -F and for writes as another program's.
  std::string terminal_device() { return first_word(tmux({"display-message", "-p", "-t", "0", "#{pane_tty}"})); }

  /// The terminal takes its new size, and korvane is told of it.
  void resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    tmux({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  Screen screen() {
    std::istringstream lines(tmux({"capture-pane", "-p", "-t", "0"}));
    Screen rows;
    for (std::string line; std::getline(lines, line) && int(rows.size()) < rows_;) {
      line.resize(std::size_t(columns_), ' ');
      rows.push_back(line);
    }
    rows.resize(std::size_t(rows_), std::string(std::size_t(columns_), ' '));
    return rows;
  }

  /// 1-based row and column of the terminal's cursor.
  std::pair<int, int> cursor() {
    std::istringstream where(tmux({"display-message", "-p", "-t", "0", "#{cursor_y} #{cursor_x}"}));
    int row = 0, column = 0;
    where >> row >> column;
    return {row + 1, column + 1};
  }

  /// Polls the screen until `ready` holds it or the wait runs out.
  bool wait_for(const std::function<bool(const Screen&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (ready(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready(screen());
  }

  /// The exit status once korvane has ended, waiting for it up to `limit`.
  std::optional<int> exit_status(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(books_.path() / "status")) {
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::stoi(books_.read("status"));
  }

  std::string stty_before() const { return books_.read("before"); }
  std::string stty_after() const { return books_.read("after"); }

 private:
  static int& next_id() {
    static int id = 0;
    return id;
  }
  std::string tmux(std::vector<std::string> args) {
    // A lone ";" separates tmux commands; "\\;" is the key.
    for (auto& arg : args)
      if (arg == ";") arg = "\\;";
    return run_tmux(std::move(args));
  }
  std::string run_tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return command_output(args);
  }
  static std::string first_word(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    words >> word;
    return word;
  }

  ScratchDir books_;
  std::string socket_;
  int columns_;
  int rows_;
};

/// True when `row` (1-based) of the screen starts with `text` and is blank after it.
inline bool row_is(const Screen& screen, int row, const std::string& text) {
  std::string expected = text;
  expected.resize(screen[std::size_t(row - 1)].size(), ' ');
  return screen[std::size_t(row - 1)] == expected;
}

}  // namespace korvane::testing
