// How many pread and pwrite calls this test process has made, and the
// writebacks it asked for: every test binary is linked with
// -Wl,--wrap=pread,--wrap=pwrite,--wrap=sync_file_range, and
// transfer_count.cpp notes each call on its way to the real one.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::testing {

std::uint64_t host_transfer_count();

struct WritebackRequest {
  int fd;
  std::int64_t offset;
  std::int64_t length;
  bool operator==(const WritebackRequest&) const = default;
};

/// Every sync_file_range of this process so far, in order.
const std::vector<WritebackRequest>& writeback_requests();

}  // namespace korvane::testing
