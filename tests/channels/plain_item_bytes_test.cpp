// The scan for the end of a plain run of item bytes: which bytes end it,
// and the kernel this CPU runs against the scalar one.
#include "channels/plain_item_bytes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/cpu_features.hpp"

namespace korvane::testing {
namespace {

TEST(PlainItemBytes, NulLfCrCtrlZBlankAndCommaEndARun) {
  for (int value = 0; value < 256; ++value) {
    const std::vector<std::uint8_t> bytes = {'4', '1', std::uint8_t(value), '4'};
    const bool ends = value == 0 || value == 10 || value == 13 || value == 26 || value == 32 ||
                      value == 44;
    EXPECT_EQ(plain_item_bytes_scalar(bytes), ends ? 2u : 4u) << value;
    EXPECT_EQ(plain_item_bytes(bytes), ends ? 2u : 4u) << value;
  }
}

TEST(PlainItemBytes, FastScanMatchesTheScalarOne) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the scalar kernel is the one that runs";
  static const std::uint8_t ends[] = {0, 10, 13, 26, 32, 44};
  std::mt19937 random(83);
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint8_t> bytes(random() % 160);
    for (auto& byte : bytes) byte = std::uint8_t(45 + random() % 211);
    // Now and then bytes just below and above the ends, and an end somewhere.
    for (auto& byte : bytes) {
      if (random() % 50 == 0) byte = std::uint8_t(random() % 46);
    }
    if (!bytes.empty() && round % 3 != 0) bytes[random() % bytes.size()] = ends[random() % 6];
    ASSERT_EQ(plain_item_bytes(bytes), plain_item_bytes_scalar(bytes)) << round;
  }
}

}  // namespace
}  // namespace korvane::testing
