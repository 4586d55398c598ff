// Runs the real korvane binary with keys from a redirected standard input
// and its standard output captured, as a script would.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace korvane::testing {

struct ProcessResult {
  int status = -1;     // the exit status, -1 when it did not exit normally
  std::string output;  // everything written to standard output
};

struct ProcessOptions {
  std::optional<rlim_t> file_size_limit;  // bytes, as `ulimit -f` sets it
  std::string binary = KORVANE_BINARY;
};

/// Starts korvane in `directory` with `keys` as its standard input (a
/// file, so it ends) and a file as its standard output.
inline ProcessResult run_korvane(const std::filesystem::path& directory, const std::string& keys,
                                 ProcessOptions options = {}) {
  char in_name[] = "/tmp/korvane-in-XXXXXX";
  char out_name[] = "/tmp/korvane-out-XXXXXX";
  const int in_fd = mkstemp(in_name);
  const int out_fd = mkstemp(out_name);
  if (write(in_fd, keys.data(), keys.size()) != ssize_t(keys.size())) return {};
  lseek(in_fd, 0, SEEK_SET);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    if (chdir(directory.c_str()) != 0) _exit(120);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execl(options.binary.c_str(), options.binary.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  ProcessResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  const off_t size = lseek(out_fd, 0, SEEK_END);
  result.output.resize(std::size_t(size));
  if (pread(out_fd, result.output.data(), result.output.size(), 0) != size) result.output.clear();
  close(in_fd);
  close(out_fd);
  unlink(in_name);
  unlink(out_name);
  return result;
}

}  // namespace korvane::testing
