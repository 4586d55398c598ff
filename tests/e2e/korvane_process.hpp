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
#include <vector>

namespace korvane::testing {

struct ProcessResult {
  int status = -1;     // the exit status, -1 when it did not exit normally
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

struct ProcessOptions {
  std::optional<rlim_t> file_size_limit;  // bytes, as `ulimit -f` sets it
};

/// Which binary runs, with which arguments after its name.
struct ProcessCommand {
  std::string binary = KORVANE_BINARY;
  std::vector<std::string> arguments;
};

/// What has been written to a temporary file; the file is removed.
inline std::string take_temporary_file(int fd, const char* name) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string bytes(std::size_t(size), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) != size) bytes.clear();
  close(fd);
  unlink(name);
  return bytes;
}

/// Starts korvane in `directory` with `keys` as its standard input (a
/// file, so it ends) and files as its standard output and error.
inline ProcessResult run_korvane(const std::filesystem::path& directory, const std::string& keys,
                                 ProcessOptions options = {}, ProcessCommand command = {}) {
  char in_name[] = "/tmp/korvane-in-XXXXXX";
  char out_name[] = "/tmp/korvane-out-XXXXXX";
  char err_name[] = "/tmp/korvane-err-XXXXXX";
  const int in_fd = mkstemp(in_name);
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  if (write(in_fd, keys.data(), keys.size()) != ssize_t(keys.size())) return {};
  lseek(in_fd, 0, SEEK_SET);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (chdir(directory.c_str()) != 0) _exit(120);
    if (options.file_size_limit) {
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{command.binary.data()};
    for (auto& argument : command.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(121);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  ProcessResult result;
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  result.output = take_temporary_file(out_fd, out_name);
  result.errors = take_temporary_file(err_fd, err_name);
  close(in_fd);
  unlink(in_name);
  return result;
}

}  // namespace korvane::testing
