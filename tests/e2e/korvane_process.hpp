// Runs the real korvane binary with keys from a redirected standard input
// and its standard output and error captured, as a script would.
#pragma once

#include <fcntl.h>
#include <grp.h>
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
  std::optional<rlim_t> file_size_limit = std::nullopt;  // bytes, as `ulimit -f` sets it
  std::vector<std::string> wrapper = {};  // a command korvane runs under, such as strace and its options
  std::optional<uid_t> user = std::nullopt;  // run as this user and the group of that number (from root)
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

/// korvane started in `directory` with `keys` as its standard input (a
/// file, so it ends) and files as its standard output and error; finish()
/// waits for it.
class StartedKorvane {
 public:
  StartedKorvane(const std::filesystem::path& directory, const std::string& keys, const ProcessOptions& options,
                 ProcessCommand command = {}) {
    in_fd_ = mkstemp(in_name_);
    out_fd_ = mkstemp(out_name_);
    err_fd_ = mkstemp(err_name_);
    if (write(in_fd_, keys.data(), keys.size()) != ssize_t(keys.size())) return;
    lseek(in_fd_, 0, SEEK_SET);
    child_ = fork();
    if (child_ == 0) {
      dup2(in_fd_, 0);
      dup2(out_fd_, 1);
      dup2(err_fd_, 2);
      if (chdir(directory.c_str()) != 0) _exit(120);
      if (options.file_size_limit) {
        rlimit limit{*options.file_size_limit, *options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (options.user && (setgroups(0, nullptr) != 0 || setgid(gid_t(*options.user)) != 0 || setuid(*options.user) != 0))
        _exit(122);
      std::vector<char*> argv;
      for (const auto& word : options.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(command.binary.data());
      for (auto& argument : command.arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(121);
    }
  }
  StartedKorvane(const StartedKorvane&) = delete;
  StartedKorvane& operator=(const StartedKorvane&) = delete;
  ~StartedKorvane() {
    if (child_ > 0 && !finished_) finish();
  }

  ProcessResult finish() {
    finished_ = true;
    int wait_status = 0;
    waitpid(child_, &wait_status, 0);
    ProcessResult result;
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    result.output = take_temporary_file(out_fd_, out_name_);
    result.errors = take_temporary_file(err_fd_, err_name_);
    close(in_fd_);
    unlink(in_name_);
    return result;
  }

 private:
  char in_name_[32] = "/tmp/korvane-in-XXXXXX";
  char out_name_[32] = "/tmp/korvane-out-XXXXXX";
  char err_name_[32] = "/tmp/korvane-err-XXXXXX";
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  pid_t child_ = -1;
  bool finished_ = false;
};

inline ProcessResult run_korvane(const std::filesystem::path& directory, const std::string& keys,
                                 ProcessOptions options = {}, ProcessCommand command = {}) {
  return StartedKorvane(directory, keys, options, std::move(command)).finish();
}

}  // namespace korvane::testing
