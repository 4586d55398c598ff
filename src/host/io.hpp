// Whole transfers over POSIX descriptors: the loops that go on after
// partial and interrupted reads and writes, written once. The caller says
// what a descriptor that would block (EAGAIN, one another program made
// non-blocking) means: a wait until it is ready, or a failure. Beside them
// the one question the fronts ask of a descriptor before they draw on it:
// whether it is a terminal. Every function here is async-signal-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane {

enum class WhenBlocked { Wait, Fail };

/// How far a transfer got, and why it stopped short: 0 when it did not,
/// else the errno of the failed call (ENOSPC for a write the host cut
/// short without saying why).
struct Transfer {
  std::size_t done = 0;
  int error = 0;
};

/// Writes all of `bytes` to `fd`; on a failure the rest is dropped and
/// false returned, errno telling why.
bool write_all(int fd, std::string_view bytes, WhenBlocked when_blocked);

/// write_all with WhenBlocked::Wait for at most `limit`: a write or a wait
/// still under way then ends, and the rest is dropped. For the signal
/// handlers that end the program, which must end however stalled the
/// output is. It takes SIGALRM and the real-time interval timer for that
/// while it runs; korvane uses neither elsewhere, and has one thread, the
/// one the alarm interrupts.
bool write_all_within(int fd, std::string_view bytes, std::chrono::milliseconds limit);

/// How long a last resort (the handler of an ending signal, the end when
/// memory ran out for good) writes to an output that takes nothing.
inline constexpr std::chrono::milliseconds kLastWriteLimit{200};

/// One read of up to `count` bytes, going on after an interruption (and,
/// with Wait, after EAGAIN once `fd` is readable): done 0 and no error at
/// the end of the data.
Transfer read_some(int fd, void* out, std::size_t count, WhenBlocked when_blocked);

/// Reads `count` bytes at `offset`, fewer only at the end of the file.
Transfer pread_all(int fd, std::int64_t offset, void* out, std::size_t count);

/// Writes `count` bytes at `offset`, in calls of at most 256 KiB.
Transfer pwrite_all(int fd, std::int64_t offset, const void* data, std::size_t count);

/// Lets the pipe on `fd` hold `bytes` where the host allows that much: a
/// larger pipe moves its data in fewer turns between the programs at its
/// ends. A descriptor that is no pipe, a pipe that holds as much already,
/// and a host that refuses leave it as it is; the data is the same either way.
void grow_pipe(int fd, std::size_t bytes);

/// Whether `fd` is open on a terminal.
bool is_terminal(int fd);

}  // namespace korvane
