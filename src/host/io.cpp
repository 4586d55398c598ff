// The transfer loops, with the one wait for a descriptor that is not ready.
#include "host/io.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace korvane {
namespace {

// After the first alarm the timer goes on ringing at this pace, so that a
// write entered just after an alarm is cut short by the next one.
constexpr suseconds_t kAlarmRepeatMicroseconds = 10'000;

// The page cache gives a write folios as large as the write. Large folios
// come from the large free blocks, which a virtual machine's host may have
// taken back and must fault in again: on such a guest, writes of 1 MiB made
// a disk's encoding of a GiB two to five times slower than writes of 256 KiB
// (bench/README.md).
constexpr std::size_t kMostWrittenAtOnce = 256 * 1024;

// Set by the alarm of write_all_within: from then on an interrupted call or
// wait is not tried again.
volatile sig_atomic_t time_is_up = 0;

extern "C" void note_time_up(int) { time_is_up = 1; }

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Until `fd` is ready for `events`; false when the wait itself fails.
bool wait_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR || time_is_up) return false;
  }
}

// Whether a failed call with this errno is tried again.
bool retry(int fd, int error, short events, WhenBlocked when_blocked) {
  if (time_is_up) return false;
  if (error == EINTR) return true;
  return would_block(error) && when_blocked == WhenBlocked::Wait && wait_ready(fd, events);
}

// `count` bytes by calls of `move(done)`, each of which moves what is left
// after the first `done`; a call that moves nothing ends it with
// `when_none_moved`.
template <typename Move>
Transfer transfer_all(std::size_t count, int when_none_moved, Move move) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = move(done);
    if (n > 0) {
      done += std::size_t(n);
    } else if (n == 0) {
      return {done, when_none_moved};
    } else if (errno != EINTR) {
      return {done, errno};
    }
  }
  return {done, 0};
}

itimerval alarm_after(std::chrono::microseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {{0, kAlarmRepeatMicroseconds}, {time_t(seconds.count()), suseconds_t((wait - seconds).count())}};
}

}  // namespace

bool write_all(int fd, std::string_view bytes, WhenBlocked when_blocked) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote > 0) {
      bytes.remove_prefix(std::size_t(wrote));
    } else if (wrote == 0 || !retry(fd, errno, POLLOUT, when_blocked)) {
      return false;
    }
  }
  return true;
}

// A blocking descriptor waits inside write(), where no poll limit reaches:
// the alarm, without SA_RESTART, interrupts it. setitimer is a plain system
// call; POSIX's async-signal-safe alarm() counts whole seconds only.
bool write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  struct sigaction ring {};
  ring.sa_handler = note_time_up;
  sigemptyset(&ring.sa_mask);
  struct sigaction ring_before {};
  sigaction(SIGALRM, &ring, &ring_before);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t mask_before;
  sigprocmask(SIG_UNBLOCK, &alarm_only, &mask_before);
  time_is_up = 0;
  const itimerval start = alarm_after(limit);
  setitimer(ITIMER_REAL, &start, nullptr);
  const bool whole = write_all(fd, bytes, WhenBlocked::Wait);
  const itimerval stop{};
  setitimer(ITIMER_REAL, &stop, nullptr);
  time_is_up = 0;
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGALRM, &ring_before, nullptr);
  return whole;
}

Transfer read_some(int fd, void* out, std::size_t count, WhenBlocked when_blocked) {
  for (;;) {
    const ssize_t got = read(fd, out, count);
    if (got >= 0) return {std::size_t(got), 0};
    if (!retry(fd, errno, POLLIN, when_blocked)) return {0, errno};
  }
}

Transfer pread_all(int fd, std::int64_t offset, void* out, std::size_t count) {
  auto* const bytes = static_cast<unsigned char*>(out);
  // Nothing read is the end of the file, which is no failure.
  return transfer_all(count, 0, [&](std::size_t done) {
    return pread(fd, bytes + done, count - done, off_t(offset + std::int64_t(done)));
  });
}

Transfer pwrite_all(int fd, std::int64_t offset, const void* data, std::size_t count) {
  const auto* const bytes = static_cast<const unsigned char*>(data);
  // Nothing written is a medium that took no more.
  return transfer_all(count, ENOSPC, [&](std::size_t done) {
    return pwrite(fd, bytes + done, std::min(count - done, kMostWrittenAtOnce),
                  off_t(offset + std::int64_t(done)));
  });
}

void grow_pipe(int fd, std::size_t bytes) {
  const int held = fcntl(fd, F_GETPIPE_SZ);
  if (held >= 0 && std::size_t(held) < bytes) (void)fcntl(fd, F_SETPIPE_SZ, int(bytes));
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

}  // namespace korvane
