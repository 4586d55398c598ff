// The transfer loops, with the one wait for a descriptor that is not ready.
#include "host/io.hpp"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace korvane {
namespace {

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Until `fd` is ready for `events`; false when the wait itself fails.
bool wait_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether a failed call with this errno is tried again.
bool retry(int fd, int error, short events, WhenBlocked when_blocked) {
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
    return pwrite(fd, bytes + done, count - done, off_t(offset + std::int64_t(done)));
  });
}

}  // namespace korvane
