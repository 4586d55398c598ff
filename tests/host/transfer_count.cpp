// The counting wraps of pread and pwrite (see transfer_count.hpp).
#include "host/transfer_count.hpp"

#include <sys/types.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> transfers{0};

}  // namespace

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
extern "C" ssize_t __real_pwrite(int fd, const void* buffer, size_t count, off_t offset);

extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  ++transfers;
  return __real_pread(fd, buffer, count, offset);
}

extern "C" ssize_t __wrap_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  ++transfers;
  return __real_pwrite(fd, buffer, count, offset);
}

namespace korvane::testing {

std::uint64_t host_transfer_count() { return transfers; }

}  // namespace korvane::testing
