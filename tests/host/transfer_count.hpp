// How many pread and pwrite calls this test process has made: korvane_tests
// is linked with -Wl,--wrap=pread,--wrap=pwrite, and transfer_count.cpp
// counts each call on its way to the real one.
#pragma once

#include <cstdint>

namespace korvane::testing {

std::uint64_t host_transfer_count();

}  // namespace korvane::testing
