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
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, bytes + got, count - got, off_t(offset + std::int64_t(got)));
    if (n > 0) {
      got += std::size_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return {got, errno};
    }
  }
  return {got, 0};
}

Transfer pwrite_all(int fd, std::int64_t offset, const void* data, std::size_t count) {
  const auto* const bytes = static_cast<const unsigned char*>(data);
  std::size_t written = 0;
  while (written < count) {
    const ssize_t n = pwrite(fd, bytes + written, count - written, off_t(offset + std::int64_t(written)));
    if (n > 0) {
      written += std::size_t(n);
    } else if (n == 0) {
      return {written, ENOSPC};
    } else if (errno != EINTR) {
      return {written, errno};
    }
  }
  return {written, 0};
}

}  // namespace korvane
