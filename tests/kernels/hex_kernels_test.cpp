// The hex kernels: the scalar ones against the rules they speed up
// (byte_to_hex, decode_pair), and the kernels this CPU runs against the
// scalar ones on random and adversarial texts.
#include "kernels/hex_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "kernels/byte_sweeps.hpp"
#include "kernels/cpu_features.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

std::string encoded_scalar(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.size() / kBytesPerHexLine * kHexLineLength, '?');
  encode_hex_lines_scalar(bytes, text.data());
  return text;
}

std::string encoded_fast(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.size() / kBytesPerHexLine * kHexLineLength, '?');
  encode_hex_lines(bytes, text.data());
  return text;
}

TEST(HexKernels, ScalarEncodingIsByteToHexLinesWithCrLf) {
  std::vector<std::uint8_t> bytes(256);
  for (int value = 0; value < 256; ++value) bytes[std::size_t(value)] = std::uint8_t(value);
  std::string expected;
  for (int value = 0; value < 256; ++value) {
    expected += byte_to_hex(std::uint8_t(value));
    if (value % 32 == 31) expected += "\r\n";
  }
  EXPECT_EQ(encoded_scalar(bytes), expected);
}

TEST(HexKernels, FastEncodingMatchesTheScalarOne) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the scalar kernel is the one that runs";
  std::mt19937 random(81);
  for (const std::size_t lines : {1, 2, 3, 17, 2048}) {
    std::vector<std::uint8_t> bytes(lines * kBytesPerHexLine);
    for (auto& byte : bytes) byte = std::uint8_t(random());
    EXPECT_EQ(encoded_fast(bytes), encoded_scalar(bytes)) << lines << " lines";
  }
}

// The digits are the kernels' parameter: every form writes the ones it is
// given, each byte by its value, and the decoders read them back.
TEST(HexKernels, EveryFormWritesTheDigitsItIsGiven) {
  const HexDigits lower = hex_digits_of("0123456789abcdef");
  const HexDigits odd = hex_digits_of("ZYXWVUTSRQPONMLK");
  std::vector<std::uint8_t> bytes(256);
  for (std::size_t value = 0; value < 256; ++value) bytes[value] = std::uint8_t(value);
  for (const HexDigits* digits : {&kUpperCaseDigits, &lower, &odd}) {
    std::string expected;
    for (std::size_t value = 0; value < 256; ++value) {
      expected += digits->digits[value >> 4];
      expected += digits->digits[value & 15];
      if (value % kBytesPerHexLine == kBytesPerHexLine - 1) expected += "\r\n";
    }
    std::string scalar(expected.size(), '\0'), chosen(expected.size(), '\0');
    encode_hex_lines_scalar(bytes, scalar.data(), *digits);
    encode_hex_lines(bytes, chosen.data(), *digits);
    EXPECT_EQ(scalar, expected) << std::string(digits->digits.begin(), digits->digits.end());
    EXPECT_EQ(chosen, expected) << std::string(digits->digits.begin(), digits->digits.end());
  }
  std::string text(256 / kBytesPerHexLine * kHexLineLength, '\0');
  encode_hex_lines(bytes, text.data(), lower);
  std::vector<std::uint8_t> decoded(32);
  ASSERT_EQ(decode_plain_pairs(std::string_view(text).substr(0, 64), decoded.data()), 32u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), bytes.begin()));
}

TEST(HexKernels, ScalarPairDecodingTakesExactlyThePairsOfTwoDigitsAsDecodePairDoes) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string pair{char(first), char(second)};
      std::uint8_t byte = 0;
      const bool plain = hex_digit_value(pair[0]) >= 0 && hex_digit_value(pair[1]) >= 0;
      ASSERT_EQ(decode_plain_pairs_scalar(pair, &byte), plain ? 1u : 0u) << first << " " << second;
      if (plain) {
        std::int16_t value = -1;
        ASSERT_EQ(raised_number([&] { value = decode_pair(pair); }), 0);
        ASSERT_EQ(byte, value) << pair;
      }
    }
  }
}

TEST(HexKernels, HexDigitsAreTheTwentyTwoCharacters) {
  std::string digits;
  for (int c = 0; c < 256; ++c) {
    if (hex_digit_value(char(c)) >= 0) digits += char(c);
  }
  EXPECT_EQ(digits, "0123456789ABCDEFabcdef");
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('A'), 10);
}

// Hex text with other characters sown in: where they fall decides where the
// plain pairs stop, inside a block of 32 characters, at its edges, or in
// the tail after the last whole block.
std::string sown_text(std::mt19937& random, std::size_t length, int others_in_1000) {
  static const std::string digits = "0123456789abcdefABCDEF";
  static const std::string others =
      std::string("GgxX@&%+-. ,\"\r\n\t/:`", 19) + std::string("\0\x1a\x7f\x80\xff\xb0\xc6", 7);
  std::string text(length, '0');
  for (auto& c : text) {
    c = int(random() % 1000) < others_in_1000 ? others[random() % others.size()]
                                              : digits[random() % digits.size()];
  }
  return text;
}

TEST(HexKernels, FastPairDecodingMatchesTheScalarOne) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the scalar kernel is the one that runs";
  std::mt19937 random(82);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t length = random() % 3 == 0 ? random() % 200 : random() % 70;
    const std::string text = sown_text(random, length, round % 4 == 0 ? 0 : int(random() % 60));
    std::vector<std::uint8_t> fast(length / 2 + 1, 0xAA);
    std::vector<std::uint8_t> scalar(length / 2 + 1, 0xAA);
    const std::size_t fast_pairs = decode_plain_pairs_chosen(text, fast.data());
    ASSERT_EQ(fast_pairs, decode_plain_pairs_scalar(text, scalar.data())) << text;
    ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(fast_pairs), scalar.begin()))
        << text;
  }
}

// The encoder's lines from bytes of every value at every place of three
// lines, and the plain pairs of digits with each byte, line end and pair
// of class edges at each place of two blocks, exactly or with a tail.
TEST(HexKernels, FastKernelsMatchTheScalarOnesForEveryByteAtEveryPlace) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the scalar kernels are the ones that run";
  std::string bytes(3 * kBytesPerHexLine, '\0');
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = char(37 * at + 11);
  expect_same_at_every_place("bytes of three lines", bytes, [](std::span<const std::uint8_t> some) -> std::string {
    // The kernel takes whole lines only.
    const std::vector<std::uint8_t> whole(some.begin(), some.end() - std::ptrdiff_t(some.size() % kBytesPerHexLine));
    if (encoded_fast(whole) == encoded_scalar(whole)) return {};
    return "the text differs: " + encoded_fast(whole);
  });
  const auto pairs_differ = [](std::span<const std::uint8_t> text) -> std::string {
    const std::string_view pairs(reinterpret_cast<const char*>(text.data()), text.size());
    std::vector<std::uint8_t> fast(text.size() / 2 + 1, 0x55);
    std::vector<std::uint8_t> scalar(text.size() / 2 + 1, 0xAA);
    const std::size_t by_fast = decode_plain_pairs_chosen(pairs, fast.data());
    const std::size_t by_scalar = decode_plain_pairs_scalar(pairs, scalar.data());
    if (by_fast != by_scalar)
      return "decoded " + std::to_string(by_fast) + " pairs, the scalar kernel " + std::to_string(by_scalar);
    if (!std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast), scalar.begin())) return "other bytes";
    return {};
  };
  for (const std::size_t length : {64, 65, 95})
    expect_same_at_every_place(std::to_string(length) + " digits", hex_run(length), pairs_differ);
}

}  // namespace
}  // namespace korvane::testing
