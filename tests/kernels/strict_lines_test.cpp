// The strict-line kernel: the scalar form against the strict rules written
// out plainly by the strict rule, and against the digit-item kernel by the
// item reader's; every form this CPU runs against the scalar one by either
// rule on random and adversarial texts.
#include "kernels/strict_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/hex_encoder.hpp"
#include "fuzz/strict_hex_by_the_rules.hpp"
#include "kernels/digit_items.hpp"
#include "kernels/text_bytes.hpp"

namespace korvane::testing {
namespace {

// The item reader's longest item among the smaller limits, which lines of
// one block, two or several reach.
constexpr std::size_t kLongestChoices[] = {64, 65, 100, 32767};

// Both rules the kernel takes lines by: the strict decoder's and the item
// reader's, with each limit.
std::vector<LineRule> every_rule() {
  std::vector<LineRule> rules{kStrictHexLines};
  for (const std::size_t longest : kLongestChoices) rules.push_back(item_lines(longest));
  return rules;
}

std::string rule_name(LineRule rule) {
  return rule.lf_alone_ends ? "strict lines" : "item lines of " + std::to_string(rule.longest);
}

struct Taken {
  std::size_t taken;
  std::size_t lines;
  std::string decoded;  // as hex digits
};

struct LinesCase {
  const char* what;
  std::string text;
  Taken strict;
  Taken items;  // by item_lines(64)
};

TEST(StrictLines, WholeLinesOfPairsAreTakenWithTheirEnds) {
  const std::string line64 = std::string(64, 'A');
  const Taken first_line{4, 1, "41"};
  const LinesCase cases[] = {
      {"LF and CR LF", "4142\n43\r\n", {9, 2, "414243"}, {0, 0, ""}},
      {"an LF alone inside a line", "41\n42\r\n", {7, 2, "4142"}, {0, 0, ""}},
      {"empty lines", "\r\n\n\r\n41\n", {8, 4, "41"}, {2, 1, ""}},
      {"either case", "aB\r\ncD\r\n", {8, 2, "ABCD"}, {8, 2, "ABCD"}},
      {"a last line without its end", "41\r\n4243", first_line, first_line},
      {"a last CR without its LF", "41\r\n42\r", first_line, first_line},
      {"a lone CR", "41\r\n42\r43\r\n", first_line, first_line},
      {"an odd line", "41\r\n414\r\n42\r\n", first_line, first_line},
      {"a blank", "41\r\n41 42\r\n", first_line, first_line},
      {"a byte 0", std::string("41\r\n42\0\r\n", 9), first_line, first_line},
      {"quotes", "41\r\n\"42\"\r\n", first_line, first_line},
      {"a comma", "41\r\n42,43\r\n", first_line, first_line},
      {"a Ctrl-Z", "41\r\n\x1a", first_line, first_line},
      {"a CR LF inside a pair", "41\r\n4\r\n1\r\n", first_line, first_line},
      {"the encoder's lines", line64 + "\r\n" + line64 + "\r\n" + line64, {132, 2, line64 + line64},
       {132, 2, line64 + line64}},
      {"a fault in the second block of a line", line64 + "\r\n" + std::string(40, '1') + "G1\r\n", {66, 1, line64},
       {66, 1, line64}},
      {"a line of 31 digits and one of 33", std::string(31, '2') + "\r\n" + std::string(33, '3') + "\r\n",
       {0, 0, ""}, {0, 0, ""}},
      {"a line of the longest and one longer", line64 + "\r\n" + std::string(66, '4') + "\r\n",
       {134, 2, line64 + std::string(66, '4')}, {66, 1, line64}},
      {"long lines", std::string(130, '5') + "\n" + std::string(98, '6') + "\r\n", {231, 2, std::string(130, '5') + std::string(98, '6')},
       {0, 0, ""}},
  };
  for (const auto& c : cases) {
    for (const StrictLinesForm& form : strict_lines_forms()) {
      for (const auto& [rule, expected] : {std::pair{kStrictHexLines, c.strict}, std::pair{item_lines(64), c.items}}) {
        std::vector<std::uint8_t> bytes(c.text.size() / 2 + 1);
        const StrictLines done = form.decode(bytes_of(c.text), bytes.data(), rule);
        const std::string where = std::string(c.what) + ", " + form.name + ", " + rule_name(rule);
        EXPECT_EQ(done.taken, expected.taken) << where;
        EXPECT_EQ(done.lines, expected.lines) << where;
        std::string decoded;
        for (std::size_t i = 0; i < done.decoded; ++i) decoded += byte_to_hex(bytes[i]);
        EXPECT_EQ(decoded, expected.decoded) << where;
      }
    }
  }
}

// Lines of every length around the 32-byte blocks (the encoder's 64 among
// them), ended mostly by CR LF and now and then by an LF alone, and now
// and then a byte that breaks them: a blank, a lone CR or LF, a Ctrl-Z, a
// letter past F, a digit too many, a byte 0, a quote or a comma.
std::string strict_lines_text(std::mt19937& random, std::size_t lines) {
  static const std::string digits = "0123456789abcdefABCDEF";
  static const std::string breakers[] = {" ", "\r", "\n", "\x1a", "G", "0", std::string(1, '\0'), "\"", ","};
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t length = random() % 4 == 0 ? random() % 140 : 2 * (random() % 3 == 0 ? random() % 40 : 32);
    for (std::size_t i = 0; i < length; ++i) text += digits[random() % digits.size()];
    if (random() % 60 == 0) text.insert(random() % (text.size() + 1), breakers[random() % std::size(breakers)]);
    text += random() % 6 == 0 ? "\n" : "\r\n";
  }
  if (random() % 2 == 0) text.resize(random() % (text.size() + 1));
  return text;
}

// Whether `text` begins with a whole line of pairs and its end by `rule`.
bool begins_with_whole_line(std::string_view text, LineRule rule) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return false;
  std::string_view line = text.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  else if (!rule.lf_alone_ends) return false;
  const bool digits = std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(std::uint8_t(c)); });
  return digits && line.size() % 2 == 0 && line.size() <= rule.longest;
}

// What the scalar kernel took decodes by the strict rules to the same
// bytes and no fault, and ends a line; what it left does not begin with a
// whole line.
TEST(StrictLines, ScalarStrictLinesDecodeAsTheStrictRulesDo) {
  std::mt19937 random(87);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = strict_lines_text(random, 1 + random() % 20);
    std::vector<std::uint8_t> bytes(text.size() / 2 + 1);
    const StrictLines done = decode_strict_lines_scalar(bytes_of(text), bytes.data());
    const std::string_view taken = std::string_view(text).substr(0, done.taken);
    const fuzz::StrictOutcome by_rules = fuzz::strict_hex_by_the_rules(taken);
    ASSERT_FALSE(by_rules.fault) << round;
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(done.decoded)), by_rules.bytes) << round;
    ASSERT_EQ(std::size_t(std::count(taken.begin(), taken.end(), '\n')), done.lines) << round;
    ASSERT_TRUE(taken.empty() || taken.back() == '\n') << round;
    ASSERT_FALSE(begins_with_whole_line(std::string_view(text).substr(done.taken), kStrictHexLines)) << round;
  }
}

// What the scalar kernel took as item lines the digit-item kernel takes
// whole, with the same bytes, as the items the reader gives; what it left
// does not begin with such a line.
TEST(StrictLines, ScalarItemLinesAreTakenAsTheDigitItemKernelTakesThem) {
  std::mt19937 random(89);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = strict_lines_text(random, 1 + random() % 20);
    const std::size_t longest = kLongestChoices[random() % std::size(kLongestChoices)];
    std::vector<std::uint8_t> by_lines(text.size() / 2 + 1);
    const StrictLines lines = decode_strict_lines_scalar(bytes_of(text), by_lines.data(), item_lines(longest));
    const std::string_view taken = std::string_view(text).substr(0, lines.taken);
    std::vector<std::uint8_t> by_items(taken.size() / 2 + 16);
    const DigitItems items = decode_digit_items_scalar(bytes_of(taken), by_items.data(), longest);
    const std::string what = std::to_string(round) + ", longest " + std::to_string(longest);
    ASSERT_EQ(items.taken, lines.taken) << what;
    ASSERT_EQ(items.decoded, lines.decoded) << what;
    ASSERT_TRUE(std::equal(by_lines.begin(), by_lines.begin() + std::ptrdiff_t(lines.decoded), by_items.begin()))
        << what;
    ASSERT_EQ(std::size_t(std::count(taken.begin(), taken.end(), '\n')), lines.lines) << what;
    ASSERT_FALSE(begins_with_whole_line(std::string_view(text).substr(lines.taken), item_lines(longest))) << what;
  }
}

TEST(StrictLines, EveryFormThisCpuRunsMatchesTheScalarOneByEitherRule) {
  const auto forms = strict_lines_forms();
  if (forms.size() == 1) GTEST_SKIP() << "no AVX2 here: the scalar form is the one that runs";
  std::mt19937 random(88);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = strict_lines_text(random, 1 + random() % 40);
    // From every start of the first 64 bytes, so that blocks fall everywhere.
    const std::size_t from = random() % std::max<std::size_t>(1, std::min<std::size_t>(64, text.size()));
    const auto part = bytes_of(text).subspan(std::min(from, text.size()));
    for (const LineRule rule : every_rule()) {
      std::vector<std::uint8_t> scalar(part.size() / 2 + 1, 0xAA);
      const StrictLines by_scalar = decode_strict_lines_scalar(part, scalar.data(), rule);
      for (const StrictLinesForm& form : forms.subspan(1)) {
        // Exactly the room the kernel asks for, so that the sanitizers see a
        // write beyond it.
        std::vector<std::uint8_t> fast(part.size() / 2, 0xAA);
        const StrictLines by_fast = form.decode(part, fast.data(), rule);
        const std::string what = std::to_string(round) + ", " + form.name + ", " + rule_name(rule);
        ASSERT_EQ(by_fast.taken, by_scalar.taken) << what;
        ASSERT_EQ(by_fast.lines, by_scalar.lines) << what;
        ASSERT_EQ(by_fast.decoded, by_scalar.decoded) << what;
        ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast.decoded), scalar.begin())) << what;
      }
    }
  }
}

}  // namespace
}  // namespace korvane::testing
