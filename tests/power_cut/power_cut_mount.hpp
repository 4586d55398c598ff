// The power-cut file system (power_cut_fs.cpp) mounted for one test over a
// backing directory, and taken down again whatever happens: at the cut it
// answers nothing, so the test ends what waits on it (korvane, by SIGKILL),
// aborts the connection, which answers every waiting request with an
// error, and unmounts it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "power_cut/request_log.hpp"

namespace korvane::testing {

inline const std::filesystem::path kFuseConnections = "/sys/fs/fuse/connections";

/// Why no power-cut file system can be mounted here; "" where one can. The
/// kernel's control file system (fusectl), which aborts a connection, is
/// mounted where it is not yet, as a system does at its start.
inline std::string power_cut_refusal() {
  if (geteuid() != 0) return "the power-cut tests mount file systems and abort them: they need root";
  const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fuse);
  std::ifstream mounts("/proc/self/mounts");
  const std::string table{std::istreambuf_iterator<char>(mounts), std::istreambuf_iterator<char>()};
  if (table.find(" " + kFuseConnections.string() + " fusectl ") == std::string::npos &&
      mount("fusectl", kFuseConnections.c_str(), "fusectl", 0, nullptr) != 0 && errno != EBUSY)
    return std::string("the FUSE control file system cannot be mounted: ") + std::strerror(errno);
  return "";
}

/// Where the power-cut file system cannot be had, the test is skipped with
/// the reason, or fails where CI=true: there it must run.
#define POWER_CUT_OR_SKIP(refusal)                                      \
  do {                                                                  \
    const std::string why = (refusal);                                  \
    if (!why.empty()) {                                                 \
      const char* ci = std::getenv("CI");                               \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << why;    \
      GTEST_SKIP() << why;                                              \
    }                                                                   \
  } while (false)

struct PowerCutOptions {
  long cut_at = 0;   // the request that changes state after which the file system answers nothing; 0: none
  long fail_at = 0;  // the write, fsync or fsyncdir that fails with EIO; 0: none
  bool refuse_exchange = false;
};

class PowerCutMount {
 public:
  /// Mounts the file system at `mount_point` over `backing`, logging to
  /// `log`; refusal() says why when it could not.
  PowerCutMount(const std::filesystem::path& backing, const std::filesystem::path& mount_point,
                const std::filesystem::path& log, const PowerCutOptions& options)
      : mount_point_(mount_point), log_(log), errors_(log.string() + ".errors") {
    std::filesystem::create_directories(mount_point);
    int notify[2];
    if (pipe2(notify, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> words = {KORVANE_POWER_CUT_FS, backing.string(), mount_point.string(), log.string(), "3"};
    if (options.cut_at > 0) words.insert(words.end(), {"--cut", std::to_string(options.cut_at)});
    if (options.fail_at > 0) words.insert(words.end(), {"--fail", std::to_string(options.fail_at)});
    if (options.refuse_exchange) words.push_back("--refuse-exchange");
    // libfuse keeps some of its session's memory when a connection is
    // aborted, as a cut aborts it; that is the library's, not the test's,
    // so the daemon is not checked for leaks (the later option wins).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string daemon_sanitizer = (sanitizer ? std::string(sanitizer) + ":" : "") + "detect_leaks=0";
    daemon_ = fork();
    if (daemon_ == 0) {
      setenv("ASAN_OPTIONS", daemon_sanitizer.c_str(), 1);
      const int errors = open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(notify[1], 3);
      dup2(errors, 2);
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(notify[1]);
    notify_ = notify[0];
    if (daemon_ < 0) throw std::runtime_error("fork");
    struct stat status;
    if (next_notice() == 'm' && stat(mount_point.c_str(), &status) == 0) connection_ = minor(status.st_dev);
    if (connection_ < 0) stop_daemon();
  }
  ~PowerCutMount() {
    if (daemon_ > 0) {
      abort();
      stop_daemon();
    }
    if (notify_ >= 0) close(notify_);
  }
  PowerCutMount(const PowerCutMount&) = delete;
  PowerCutMount& operator=(const PowerCutMount&) = delete;

  /// Why the file system is not mounted; "" while it is.
  std::string refusal() const {
    if (connection_ >= 0) return "";
    std::ifstream errors(errors_);
    return "the power-cut file system did not mount: " +
           std::string{std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()};
  }

  /// Waits until the process `pid` ends (false) or the file system stops
  /// answering at the cut (true). A run that does neither within the
  /// guard's minutes has hung, which throws.
  bool cut_before_end(pid_t pid) {
    const int process = int(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) throw std::runtime_error("pidfd_open");
    pollfd waits[2] = {{notify_, POLLIN, 0}, {process, POLLIN, 0}};
    const int ready = poll(waits, 2, kHangGuardMs);
    close(process);
    if (ready <= 0) throw std::runtime_error("neither the run ended nor the cut came");
    if (waits[0].revents != 0 && next_notice() == 'c') answering_ = false;
    return !answering_;
  }

  /// Every waiting request is answered with an error, and none is sent to
  /// the file system again.
  void abort() {
    if (connection_ < 0) return;
    std::ofstream(kFuseConnections / std::to_string(connection_) / "abort") << "1";
    answering_ = false;
  }

  /// Unmounts it and ends the file system; its log is complete then. One
  /// that still answers ends by itself once unmounted (a sanitizer build
  /// checks it then), one that stopped answering is killed.
  void stop_daemon() {
    if (connection_ >= 0 && !(answering_ && umount2(mount_point_.c_str(), 0) == 0)) {
      umount2(mount_point_.c_str(), MNT_DETACH);
      answering_ = false;
    }
    connection_ = -1;
    if (daemon_ > 0) {
      const int process = int(syscall(SYS_pidfd_open, daemon_, 0));
      pollfd wait = {process, POLLIN, 0};
      if (!answering_ || process < 0 || poll(&wait, 1, kHangGuardMs) != 1) kill(daemon_, SIGKILL);
      if (process >= 0) close(process);
      waitpid(daemon_, nullptr, 0);
    }
    daemon_ = -1;
  }

  std::vector<LoggedRequest> log() const { return read_request_log(log_.string()); }

 private:
  static constexpr int kHangGuardMs = 5 * 60 * 1000;

  char next_notice() {
    pollfd wait = {notify_, POLLIN, 0};
    char notice = 0;
    if (poll(&wait, 1, kHangGuardMs) != 1 || read(notify_, &notice, 1) != 1) return 0;
    return notice;
  }

  std::filesystem::path mount_point_;
  std::filesystem::path log_;
  std::string errors_;
  pid_t daemon_ = -1;
  int notify_ = -1;
  int connection_ = -1;
  bool answering_ = true;  // false from the cut or the abort on
};

}  // namespace korvane::testing
