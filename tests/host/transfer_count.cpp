// The counting wraps of pread and pwrite, and the noting one of
// sync_file_range (see transfer_count.hpp).
#include "host/transfer_count.hpp"

#include <sys/types.h>

#include <atomic>

namespace {

std::atomic<std::uint64_t> transfers{0};

// Room for the requests of any test's conversions is made before main,
// so that noting one allocates nothing while a test counts allocations.
std::vector<korvane::testing::WritebackRequest> noted_requests() {
  std::vector<korvane::testing::WritebackRequest> noted;
  noted.reserve(std::size_t(1) << 16);
  return noted;
}

std::vector<korvane::testing::WritebackRequest>& requests() {
  static std::vector<korvane::testing::WritebackRequest> noted = noted_requests();
  return noted;
}

[[maybe_unused]] const auto& made_before_main = requests();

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

extern "C" int __real_sync_file_range(int fd, off_t offset, off_t length, unsigned int flags);

extern "C" int __wrap_sync_file_range(int fd, off_t offset, off_t length, unsigned int flags) {
  requests().push_back({fd, offset, length});
  return __real_sync_file_range(fd, offset, length, flags);
}

namespace korvane::testing {

std::uint64_t host_transfer_count() { return transfers; }

const std::vector<WritebackRequest>& writeback_requests() { return requests(); }

}  // namespace korvane::testing
