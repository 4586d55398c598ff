// Runs the real korvane binary, or any code in a child process, with keys
// from a redirected standard input and its standard output and error
// captured, as a script would.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

/// The first child of a process, 0 when it has none.
inline pid_t first_child(pid_t parent) {
  const std::string id = std::to_string(parent);
  std::ifstream children("/proc/" + id + "/task/" + id + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

/// The number of the system call `pid` is in now, -1 while it runs
/// outside one or once it is gone.
inline long system_call_of(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  call >> number;
  return number;
}

/// The descriptors ("/proc/PID/fd/N") by which the process `pid` holds open
/// a file in `directory` that has no name there: one made with O_TMPFILE,
/// or one removed since, which the kernel shows as "DIRECTORY/#INODE
/// (deleted)" and the like.
inline std::vector<std::filesystem::path> unnamed_files_of(pid_t pid, const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string name = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && name.starts_with(directory.string() + "/") && name.ends_with(" (deleted)")) found.push_back(fd.path());
  }
  return found;
}

struct ProcessResult {
  int status = -1;     // the exit status, -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, 0 when none did
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

struct ProcessOptions {
  std::optional<rlim_t> file_size_limit = std::nullopt;   // bytes, as `ulimit -f` sets it
  std::optional<rlim_t> core_file_limit = std::nullopt;   // bytes, as `ulimit -c` sets it
  std::optional<rlim_t> open_files_limit = std::nullopt;  // descriptors, as `ulimit -n` sets it
  // Bytes of address space, as `ulimit -v` sets it, set right before the
  // exec: the forked test would find no memory for the exec's arguments.
  std::optional<rlim_t> address_space_limit = std::nullopt;
  std::vector<std::string> wrapper = {};  // a command korvane runs under, such as strace and its options
  std::optional<uid_t> user = std::nullopt;  // run as this user and the group of that number (from root)
};

// Whether this build is the sanitizer build, whose program is built with the
// same flags as these tests.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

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

/// Sets both limits of `resource` to `value`, if one is given.
inline void limit(int resource, std::optional<rlim_t> value) {
  if (!value) return;
  const rlimit both{*value, *value};
  setrlimit(resource, &both);
}

/// `start` run in a child process in `directory` with `keys` as its
/// standard input (a file, so it ends), a pipe as its standard output
/// (which a file-size limit does not cut) and a file as its standard error;
/// `start` ends the child (it execs a program or exits). finish() waits.
class StartedChild {
 public:
  StartedChild(const std::filesystem::path& directory, const std::string& keys, const ProcessOptions& options,
               const std::function<void()>& start) {
    in_fd_ = mkstemp(in_name_);
    err_fd_ = mkstemp(err_name_);
    if (write(in_fd_, keys.data(), keys.size()) != ssize_t(keys.size()) || pipe(out_) != 0) return;
    lseek(in_fd_, 0, SEEK_SET);
    child_ = fork();
    if (child_ == 0) {
      dup2(in_fd_, 0);
      dup2(out_[1], 1);
      dup2(err_fd_, 2);
      close(out_[0]);
      if (chdir(directory.c_str()) != 0) _exit(120);
      limit(RLIMIT_FSIZE, options.file_size_limit);
      limit(RLIMIT_NOFILE, options.open_files_limit);
      limit(RLIMIT_CORE, options.core_file_limit);
      if (options.user && (setgroups(0, nullptr) != 0 || setgid(gid_t(*options.user)) != 0 || setuid(*options.user) != 0))
        _exit(122);
      start();
      _exit(121);
    }
    close(out_[1]);
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;
  ~StartedChild() {
    if (child_ > 0 && !finished_) finish();
  }

  /// The child process: korvane, or the wrapper it runs under.
  pid_t pid() const { return child_; }

  ProcessResult finish() {
    finished_ = true;
    ProcessResult result;
    char chunk[4096];
    for (ssize_t n; (n = read(out_[0], chunk, sizeof chunk)) != 0;) {
      if (n > 0)
        result.output.append(chunk, std::size_t(n));
      else if (errno != EINTR)
        break;
    }
    close(out_[0]);
    int wait_status = 0;
    waitpid(child_, &wait_status, 0);
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    result.errors = take_temporary_file(err_fd_, err_name_);
    close(in_fd_);
    unlink(in_name_);
    return result;
  }

 private:
  char in_name_[32] = "/tmp/korvane-in-XXXXXX";
  char err_name_[32] = "/tmp/korvane-err-XXXXXX";
  int in_fd_ = -1;
  int out_[2] = {-1, -1};
  int err_fd_ = -1;
  pid_t child_ = -1;
  bool finished_ = false;
};

/// Execs korvane (under the options' wrapper, if any) in a child.
inline std::function<void()> korvane_start(const ProcessOptions& options, ProcessCommand command) {
  return [wrapper = options.wrapper, address_space = options.address_space_limit, command = std::move(command)]() mutable {
    std::vector<char*> argv;
    for (auto& word : wrapper) argv.push_back(word.data());
    argv.push_back(command.binary.data());
    for (auto& argument : command.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // As from a shell, korvane starts with the three standard descriptors alone.
    close_range(3, ~0U, 0);
    limit(RLIMIT_AS, address_space);
    execvp(argv[0], argv.data());
  };
}

/// korvane started in the background, as run_korvane runs it.
class StartedKorvane : public StartedChild {
 public:
  StartedKorvane(const std::filesystem::path& directory, const std::string& keys, const ProcessOptions& options,
                 ProcessCommand command = {})
      : StartedChild(directory, keys, options, korvane_start(options, std::move(command))) {}
};

inline ProcessResult run_in_child(const std::filesystem::path& directory, const std::string& keys,
                                  const ProcessOptions& options, const std::function<void()>& start) {
  return StartedChild(directory, keys, options, start).finish();
}

inline ProcessResult run_korvane(const std::filesystem::path& directory, const std::string& keys,
                                 ProcessOptions options = {}, ProcessCommand command = {}) {
  return StartedKorvane(directory, keys, options, std::move(command)).finish();
}

}  // namespace korvane::testing
