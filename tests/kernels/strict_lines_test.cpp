// The strict-line kernel: the scalar form against the strict rules written
// out plainly, and every form this CPU runs against the scalar one on
// random and adversarial texts.
#include "kernels/strict_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/hex_encoder.hpp"
#include "kernels/byte_sweeps.hpp"
#include "kernels/text_bytes.hpp"
#include "fuzz/strict_hex_by_the_rules.hpp"

namespace korvane::testing {
namespace {

struct StrictLinesCase {
  const char* what;
  std::string text;
  std::size_t taken;
  std::size_t lines;
  std::string decoded;  // as hex digits
};

TEST(StrictLines, WholeLinesOfPairsAreTakenWithTheirEnds) {
  const std::string line64 = std::string(64, 'A');
  const StrictLinesCase cases[] = {
      {"LF and CR LF", "4142\n43\r\n", 9, 2, "414243"},
      {"empty lines", "\n\r\n\n41\n", 7, 4, "41"},
      {"either case", "aB\ncD\n", 6, 2, "ABCD"},
      {"a last line without its end", "41\n4243", 3, 1, "41"},
      {"a last CR without its LF", "41\n42\r", 3, 1, "41"},
      {"a lone CR", "41\n42\r43\n", 3, 1, "41"},
      {"an odd line", "41\n414\n42\n", 3, 1, "41"},
      {"a blank", "41\n41 42\n", 3, 1, "41"},
      {"a Ctrl-Z", "41\n\x1a", 3, 1, "41"},
      {"a CR LF inside a pair", "41\n4\r\n1\n", 3, 1, "41"},
      {"the encoder's lines", line64 + "\r\n" + line64 + "\r\n" + line64, 132, 2, line64 + line64},
      {"a fault in the second block of a line", line64 + "\r\n" + std::string(40, '1') + "G1\r\n", 66, 1, line64},
      {"a line of 31 digits and one of 33", std::string(31, '2') + "\n" + std::string(33, '3') + "\n", 0, 0, ""},
      {"long lines", std::string(130, '5') + "\n" + std::string(98, '6') + "\r\n", 231, 2,
       std::string(130, '5') + std::string(98, '6')},
  };
  for (const auto& c : cases) {
    for (const StrictLinesForm& form : strict_lines_forms()) {
      std::vector<std::uint8_t> bytes(c.text.size() / 2 + 1);
      const StrictLines done = form.decode(bytes_of(c.text), bytes.data());
      EXPECT_EQ(done.taken, c.taken) << c.what << ", " << form.name;
      EXPECT_EQ(done.lines, c.lines) << c.what << ", " << form.name;
      std::string decoded;
      for (std::size_t i = 0; i < done.decoded; ++i) decoded += byte_to_hex(bytes[i]);
      EXPECT_EQ(decoded, c.decoded) << c.what << ", " << form.name;
    }
  }
}

// Lines of every length around the 32-byte blocks (the encoder's 64 among
// them), ended by LF or CR LF, and now and then a byte that breaks them:
// a blank, a lone CR, a Ctrl-Z, a letter past F, or a digit too many.
std::string strict_lines_text(std::mt19937& random, std::size_t lines) {
  static const std::string digits = "0123456789abcdefABCDEF";
  static const std::string breakers[] = {" ", "\r", "\x1a", "G", "0", std::string(1, '\0')};
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t length = random() % 4 == 0 ? random() % 140 : 2 * (random() % 3 == 0 ? random() % 40 : 32);
    for (std::size_t i = 0; i < length; ++i) text += digits[random() % digits.size()];
    if (random() % 60 == 0) text.insert(random() % (text.size() + 1), breakers[random() % std::size(breakers)]);
    text += random() % 2 == 0 ? "\n" : "\r\n";
  }
  if (random() % 2 == 0) text.resize(random() % (text.size() + 1));
  return text;
}

// Whether `text` begins with a whole line of pairs and its end.
bool begins_with_whole_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return false;
  std::string_view line = text.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const bool digits = std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(std::uint8_t(c)); });
  return digits && line.size() % 2 == 0;
}

// Where the scalar form parts from the strict rules on a text: what it took
// must decode by them to the same bytes, in whole lines, and what it left
// must not begin with a whole line it could have taken.
std::string scalar_difference_from_the_rules(std::span<const std::uint8_t> text) {
  std::vector<std::uint8_t> bytes(text.size() / 2 + 1);
  const StrictLines done = decode_strict_lines_scalar(text, bytes.data());
  const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  const std::string_view taken = all.substr(0, done.taken);
  const fuzz::StrictOutcome by_rules = fuzz::strict_hex_by_the_rules(taken);
  if (by_rules.fault) return "the scalar form took text the rules refuse";
  if (std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(done.decoded)) != by_rules.bytes)
    return "the scalar form gave other bytes than the rules";
  if (std::size_t(std::count(taken.begin(), taken.end(), '\n')) != done.lines || (!taken.empty() && taken.back() != '\n'))
    return "the scalar form took no whole lines";
  if (begins_with_whole_line(all.substr(done.taken))) return "the scalar form left a whole line";
  return {};
}

// What the scalar kernel took decodes by the strict rules to the same
// bytes and no fault, and ends a line; what it left does not begin with a
// whole line.
TEST(StrictLines, ScalarStrictLinesDecodeAsTheStrictRulesDo) {
  std::mt19937 random(87);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = strict_lines_text(random, 1 + random() % 20);
    ASSERT_EQ(scalar_difference_from_the_rules(bytes_of(text)), "") << round;
  }
}

TEST(StrictLines, EveryFormThisCpuRunsMatchesTheScalarOne) {
  const auto forms = strict_lines_forms();
  if (forms.size() == 1) GTEST_SKIP() << "no AVX2 here: the scalar form is the one that runs";
  std::mt19937 random(88);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = strict_lines_text(random, 1 + random() % 40);
    // From every start of the first 64 bytes, so that blocks fall everywhere.
    const std::size_t from = random() % std::max<std::size_t>(1, std::min<std::size_t>(64, text.size()));
    const auto part = bytes_of(text).subspan(std::min(from, text.size()));
    std::vector<std::uint8_t> scalar(part.size() / 2 + 1, 0xAA);
    const StrictLines by_scalar = decode_strict_lines_scalar(part, scalar.data());
    for (const StrictLinesForm& form : forms.subspan(1)) {
      // Exactly the room the kernel asks for, so that the sanitizers see a
      // write beyond it.
      std::vector<std::uint8_t> fast(part.size() / 2, 0xAA);
      const StrictLines by_fast = form.decode(part, fast.data());
      ASSERT_EQ(by_fast.taken, by_scalar.taken) << round << ", " << form.name;
      ASSERT_EQ(by_fast.lines, by_scalar.lines) << round << ", " << form.name;
      ASSERT_EQ(by_fast.decoded, by_scalar.decoded) << round << ", " << form.name;
      ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast.decoded), scalar.begin()))
          << round << ", " << form.name;
    }
  }
}

// Where a form and the scalar one part on a text. The form gets exactly the
// room it asks for, so that the sanitizers see a write beyond it.
FormDifference strict_lines_difference(const StrictLinesForm& form) {
  return [&form](std::span<const std::uint8_t> text) -> std::string {
    std::vector<std::uint8_t> scalar(text.size() / 2 + 1, 0xAA);
    std::vector<std::uint8_t> fast(text.size() / 2, 0x55);
    const StrictLines by_scalar = decode_strict_lines_scalar(text, scalar.data());
    const StrictLines by_fast = form.decode(text, fast.data());
    if (by_fast.taken != by_scalar.taken || by_fast.decoded != by_scalar.decoded || by_fast.lines != by_scalar.lines)
      return std::string(form.name) + " took " + std::to_string(by_fast.taken) + " in " +
             std::to_string(by_fast.lines) + " lines and gave " + std::to_string(by_fast.decoded) +
             ", the scalar form " + std::to_string(by_scalar.taken) + " in " + std::to_string(by_scalar.lines) +
             " and " + std::to_string(by_scalar.decoded);
    if (!std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast.decoded), scalar.begin()))
      return std::string(form.name) + " gave other bytes";
    return {};
  };
}

// The reference the forms are held to is held to the rules in turn, over the
// same sweeps: a fault of what the forms share would pass them all alike.
TEST(StrictLines, TheScalarFormKeepsTheRulesForEveryByteAtEveryPlace) {
  const std::pair<const char*, std::string> cases[] = {
      {"the encoder's lines", hex_run(64) + "\r\n" + hex_run(64, 5) + "\r\n"},
      {"lines of lengths around a block's", hex_run(30) + "\n" + hex_run(34, 3) + "\r\n\n" + hex_run(2, 7) +
       "\r\n" + hex_run(62, 9) + "\r\n"},
  };
  for (const auto& [what, background] : cases) expect_same_at_every_place(what, background, scalar_difference_from_the_rules);
}

class StrictLinesForms : public ::testing::TestWithParam<const char*> {};

// Whole lines of pairs, and each byte, line end and pair of class edges at
// each place of them.
TEST_P(StrictLinesForms, MatchTheScalarFormForEveryByteAtEveryPlace) {
  const StrictLinesForm* form = form_named(strict_lines_forms(), GetParam());
  if (form == nullptr) GTEST_SKIP() << "this CPU does not run the " << GetParam() << " form";
  const std::pair<const char*, std::string> cases[] = {
      {"the encoder's lines", hex_run(64) + "\r\n" + hex_run(64, 5) + "\r\n" + hex_run(64, 10) + "\r\n"},
      {"lines of 64 digits and LF", hex_run(64) + "\n" + hex_run(64, 5) + "\n" + hex_run(64, 10) + "\n"},
      {"lines of lengths around a block's", hex_run(30) + "\n" + hex_run(34, 3) + "\r\n\n" + hex_run(2, 7) +
       "\r\n" + hex_run(96, 1) + "\n" + hex_run(62, 9) + "\r\n"},
      {"a line over two blocks of 64", hex_run(128) + "\r\n" + hex_run(64, 3) + "\n"},
  };
  for (const auto& [what, background] : cases) {
    std::vector<std::uint8_t> bytes(background.size() / 2);
    ASSERT_EQ(decode_strict_lines_scalar(bytes_of(background), bytes.data()).taken, background.size())
        << what << ": the background is taken whole";
    expect_same_at_every_place(what, background, strict_lines_difference(*form));
  }
}

INSTANTIATE_TEST_SUITE_P(VectorForms, StrictLinesForms, ::testing::ValuesIn(kVectorForms), test_name_of_form);

TEST(StrictLines, EveryVectorFormIsSwept) { expect_every_vector_form_swept(strict_lines_forms()); }

}  // namespace
}  // namespace korvane::testing
