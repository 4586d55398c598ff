// The item reader's kernels: the scalar ones against their plain rules,
// and the kernels this CPU runs against the scalar ones.
#include "kernels/item_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/byte_sweeps.hpp"
#include "kernels/cpu_features.hpp"

namespace korvane::testing {
namespace {

constexpr ByteSet kItemBytes = {0, '\n', '\r', 26, '"', ','};

// Bytes of every value, the members of kItemBytes and their neighbours
// more often than the rest.
std::vector<std::uint8_t> random_bytes(std::mt19937& random, std::size_t size, int noted_in_100) {
  static const std::uint8_t near[] = {0, 1, 9, 10, 11, 12, 13, 14, 25, 26, 27, 32, 33, 34, 35, 43, 44, 45, 128, 255};
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes)
    byte = int(random() % 100) < noted_in_100 ? near[random() % std::size(near)] : std::uint8_t('0' + random() % 40);
  return bytes;
}

TEST(ItemKernels, AMaskHasTheBitsOfTheSetsMembersInTheFirst64Bytes) {
  std::vector<std::uint8_t> bytes(70, 'A');
  bytes[0] = ',';
  bytes[5] = 0;
  bytes[63] = '"';
  bytes[64] = '\r';  // past the block
  bytes[7] = ' ';    // in no set here
  const std::uint64_t expected = 1 | std::uint64_t(1) << 5 | std::uint64_t(1) << 63;
  EXPECT_EQ(byte_set_mask_scalar(bytes, kItemBytes), expected);
  EXPECT_EQ(byte_set_mask(bytes, kItemBytes), expected);
  EXPECT_EQ(byte_set_mask_scalar(std::span(bytes).first(6), kItemBytes), 1 | std::uint64_t(1) << 5);
  for (int value = 0; value < 256; ++value) {
    const std::vector<std::uint8_t> one(1, std::uint8_t(value));
    const bool member = value == 0 || value == 10 || value == 13 || value == 26 || value == 34 || value == 44;
    EXPECT_EQ(byte_set_mask_scalar(one, kItemBytes), member ? 1u : 0u) << value;
  }
}

TEST(ItemKernels, FastMasksMatchTheScalarOnes) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the scalar kernel is the one that runs";
  std::mt19937 random(87);
  const ByteSet sets[] = {kItemBytes, {' ', '\t', 0}, {'"', 26}, {255}};
  for (int round = 0; round < 4000; ++round) {
    const auto bytes = random_bytes(random, random() % 100, int(random() % 60));
    const ByteSet& set = sets[random() % std::size(sets)];
    ASSERT_EQ(byte_set_mask(bytes, set), byte_set_mask_scalar(bytes, set)) << round;
  }
}

TEST(ItemKernels, ScansFindTheFirstByteInAndOutOfTheSet) {
  std::mt19937 random(88);
  const ByteSet blanks = {' ', '\t', 0};
  for (int round = 0; round < 2000; ++round) {
    const auto bytes = random_bytes(random, random() % 300, round % 3 == 0 ? 1 : int(random() % 30));
    const auto outside = std::size_t(
        std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return kItemBytes.contains(b); }) - bytes.begin());
    const auto inside = std::size_t(
        std::find_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return !blanks.contains(b); }) - bytes.begin());
    ASSERT_EQ(bytes_outside(bytes, kItemBytes), outside) << round;
    ASSERT_EQ(bytes_inside(bytes, blanks), inside) << round;
    // From any place on, as the batch reader asks.
    ByteSetScan scan(bytes, kItemBytes);
    for (std::size_t from = 0; from < bytes.size(); from += 1 + random() % 20) {
      const auto found = std::find_if(bytes.begin() + std::ptrdiff_t(from), bytes.end(),
                                      [](std::uint8_t b) { return kItemBytes.contains(b); });
      ASSERT_EQ(scan.next(from), std::size_t(found - bytes.begin())) << round << " from " << from;
    }
  }
}

TEST(ItemKernels, CopiesWithoutNulsKeepEveryOtherByteInOrder) {
  std::mt19937 random(89);
  for (int round = 0; round < 3000; ++round) {
    auto bytes = random_bytes(random, random() % 120, 0);
    for (auto& byte : bytes) {
      if (int(random() % 100) < (round % 4) * 30) byte = 0;
    }
    std::string expected;
    for (const std::uint8_t byte : bytes) {
      if (byte != 0) expected += char(byte);
    }
    std::string scalar(bytes.size(), '?');
    scalar.resize(copy_without_nuls_scalar(bytes, scalar.data()));
    ASSERT_EQ(scalar, expected) << round;
    std::string fast(bytes.size(), '?');
    fast.resize(copy_without_nuls(bytes, fast.data()));
    ASSERT_EQ(fast, expected) << round;
  }
}

// The masks of every set the reader asks for, over a block, less than one
// (left to the scalar kernel) and more (whose bytes past the block do not
// count), and the copy without bytes 0 over two blocks of 16 and a tail,
// with and without bytes 0 among the bytes kept: each byte, line end and
// pair of class edges at each place.
TEST(ItemKernels, FastKernelsMatchTheScalarOnesForEveryByteAtEveryPlace) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the scalar kernels are the ones that run";
  const ByteSet sets[] = {kItemBytes, {' ', '\t', 0}, {',', '\r', '\n', 26}, {'"', 26}, {255},
                          {0, 1, 2, 3, 0x7F, 0x80, 0xFE, 0xFF}};
  for (const std::size_t length : {64, 63, 70}) {
    for (const ByteSet& set : sets) {
      expect_same_at_every_place(std::to_string(length) + " bytes kept", hex_run(length),
                                 [&set](std::span<const std::uint8_t> bytes) -> std::string {
                                   const std::uint64_t fast = byte_set_mask(bytes, set);
                                   const std::uint64_t scalar = byte_set_mask_scalar(bytes, set);
                                   if (fast == scalar) return {};
                                   return "the mask has " + std::to_string(fast) + " for " + std::to_string(scalar);
                                 });
    }
  }
  std::string with_nuls = hex_run(39);
  for (std::size_t at = 0; at < with_nuls.size(); at += 3) with_nuls[at] = '\0';
  const std::pair<const char*, std::string> copied[] = {
      {"two blocks and a tail", hex_run(39)}, {"three blocks", hex_run(48)}, {"every third byte 0", with_nuls}};
  for (const auto& [what, background] : copied) {
    expect_same_at_every_place(what, background, [](std::span<const std::uint8_t> bytes) -> std::string {
      std::string fast(bytes.size(), '?');
      fast.resize(copy_without_nuls(bytes, fast.data()));
      std::string scalar(bytes.size(), '?');
      scalar.resize(copy_without_nuls_scalar(bytes, scalar.data()));
      return fast == scalar ? std::string() : "copied " + shown(fast);
    });
  }
}

}  // namespace
}  // namespace korvane::testing
