// Runs the real korvane binary with keys from a redirected standard input
// and its standard output captured, as a script would.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvane::testing {

struct ProcessResult {
  int status = -1;     // the exit status, -1 when it did not exit normally
  std::string output;  // everything written to standard output
};

struct ProcessOptions {
  std::optional<rlim_t> file_size_limit;  // bytes, as `ulimit -f` sets it
};

/// Runs `start` in a child process in `directory` with `keys` as its
/// standard input (a file, so it ends) and a pipe as its standard output,
/// which a file-size limit does not cut; `start` ends the child (it execs a
/// program or exits).
inline ProcessResult run_in_child(const std::filesystem::path& directory, const std::string& keys,
                                  ProcessOptions options, const std::function<void()>& start) {
  char in_name[] = "/tmp/korvane-in-XXXXXX";
  const int in_fd = mkstemp(in_name);
  int out[2];
  if (write(in_fd, keys.data(), keys.size()) != ssize_t(keys.size()) || pipe(out) != 0) return {};
  lseek(in_fd, 0, SEEK_SET);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in_fd, 0);
    dup2(out[1], 1);
    close(out[0]);
    if (chdir(directory.c_str()) != 0) _exit(120);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    start();
    _exit(121);
  }
  close(out[1]);
  ProcessResult result;
  char chunk[4096];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) result.output.append(chunk, std::size_t(n));
    else if (errno != EINTR) break;
  }
  close(out[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  close(in_fd);
  unlink(in_name);
  return result;
}

/// Starts korvane in `directory` with `keys` as its standard input and its
/// standard output captured, as a script would.
inline ProcessResult run_korvane(const std::filesystem::path& directory, const std::string& keys,
                                 ProcessOptions options = {}) {
  return run_in_child(directory, keys, options,
                      [] { execl(KORVANE_BINARY, KORVANE_BINARY, static_cast<char*>(nullptr)); });
}

}  // namespace korvane::testing
