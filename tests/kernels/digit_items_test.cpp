// The digit-item kernel: the scalar form against the item and pair rules
// written out plainly, and every form this CPU runs against the scalar one
// on random and adversarial texts.
#include "kernels/digit_items.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "kernels/byte_sweeps.hpp"
#include "kernels/text_bytes.hpp"
#include "item_model.hpp"

namespace korvane::testing {
namespace {

struct DigitItemsCase {
  const char* what;
  std::string text;
  std::size_t longest;
  std::size_t taken;
  std::string decoded;  // as hex digits
};

TEST(DigitItems, DigitItemsAreTakenWholeAsTheItemAndPairRulesReadThem) {
  const DigitItemsCase cases[] = {
      {"lines and a comma", "4142,43\r\n", 32767, 9, "414243"},
      {"an odd last digit is dropped", "414,2\r\n", 32767, 7, "41"},
      {"either case", "ab,Cd\r\n", 32767, 7, "ABCD"},
      {"empty items", ",,\r\n\r\n", 32767, 6, ""},
      {"a CR alone ends an item", "41\r42\r43", 32767, 6, "4142"},
      {"a last CR waits for the byte after it", "41\r42\r", 32767, 3, "41"},
      {"CR LF then a lone LF", "41\r\n\n42\r\n", 32767, 4, "41"},
      {"a lone LF inside an item", "41\n42\r\n", 32767, 0, ""},
      {"no end", "4142", 32767, 0, ""},
      {"a blank among the digits", "41,4 2,43,", 32767, 3, "41"},
      {"a quote after digits", "41,4\"2\",", 32767, 3, "41"},
      {"blanks, tabs and bytes 0 around the digits", std::string(" 41 \0,\t\0 42  \r\n\0,", 17), 32767, 17,
       "4142"},
      {"a tab after the digits", "41,42\t,", 32767, 3, "41"},
      {"quoted items, blanks after the quote", " \"41\"  ,\"\",\t\"4243\"\r\n", 32767, 20, "414243"},
      {"a comma inside quotes", "41,\"4,2\",", 32767, 3, "41"},
      {"a byte 0 after the closing quote", std::string("41,\"42\"\0,", 10), 32767, 3, "41"},
      {"a comma inside quotes among many digits", "41,\"" + std::string(40, '4') + "," + std::string(30, '5') + "\",",
       32767, 3, "41"},
      {"a tab among the blanks after many digits", std::string(64, '7') + " \t," + std::string(64, '8') + ",", 32767,
       0, ""},
      {"a byte 0", std::string("41,4\0\x32,", 7), 32767, 3, "41"},
      {"a Ctrl-Z", "41,42\x1a", 32767, 3, "41"},
      {"a sign", "41,+5,", 32767, 3, "41"},
      {"an item one digit too long", "41,414243,", 5, 3, "41"},
      {"an item as long as allowed", "41,41424,", 5, 9, "414142"},
      {"a CR first", "\r\n41,", 32767, 5, "41"},
      {"a CR last at the end of a block", "41," + std::string(60, '0') + "\r", 32767, 3, "41"},
      {"a CR LF across two blocks", "41," + std::string(60, '0') + "\r\n" + std::string(62, '1') + "\r", 32767, 65,
       "41" + std::string(60, '0')},
      {"runs across two blocks", std::string(63, '2') + "," + std::string(65, '3') + "\r\n", 32767, 131,
       std::string(62, '2') + std::string(64, '3')},
      {"the encoder's lines", std::string(64, '4') + "\r\n" + std::string(64, '5') + "\r\n" + std::string(64, '6'),
       32767, 132, std::string(64, '4') + std::string(64, '5')},
      {"digits alone after a CR that ends the block before", "41," + std::string(60, '0') + "\r" +
       std::string(64, '7') + " ", 32767, 64, "41" + std::string(60, '0')},
      {"a CR LF after a CR that ends the block before, then a lone LF", "41," + std::string(60, '0') + "\r\r\n\n" +
       std::string(64, '7') + ",", 32767, 66, "41" + std::string(60, '0')},
      {"an odd line and then digits alone", "414\r\n" + std::string(128, '9') + "\r\n", 32767, 135,
       "41" + std::string(128, '9')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(begins_with_digit_item(bytes_of(c.text), c.longest), c.taken > 0) << c.what;
    for (const DigitItemsForm& form : digit_items_forms()) {
      std::vector<std::uint8_t> bytes(c.text.size() / 2 + 16);
      const DigitItems done = form.decode(bytes_of(c.text), bytes.data(), c.longest);
      EXPECT_EQ(done.taken, c.taken) << c.what << ", " << form.name;
      std::string decoded;
      for (std::size_t i = 0; i < done.decoded; ++i) decoded += byte_to_hex(bytes[i]);
      EXPECT_EQ(decoded, c.decoded) << c.what << ", " << form.name;
    }
  }
}

// Runs of digits of every length around the 64-byte blocks (the encoder's
// lines of 64 among them), some with blanks, tabs and bytes 0 around them
// or in quotes, between commas, CR LFs and lone CRs, and now and then a
// byte that ends the text of such items.
std::size_t run_length(std::mt19937& random) {
  switch (random() % 8) {
    case 0:
    case 1:
      return random() % 140;
    case 2:
      return 64 * (1 + random() % 2) + random() % 3 - 1;
    default:
      return random() % 9;
  }
}

// Undressed, the items have no blanks, tabs, bytes 0 or quotes around
// them, so that most blocks hold commas and line ends among digits alone.
std::string digit_items_text(std::mt19937& random, std::size_t pieces, bool dressed = true) {
  static const std::string digits = "0123456789abcdefABCDEF";
  static const std::string enders[] = {" ", "\n", std::string(1, '\0'), "\"", "G", "\x1a", "\t", "+"};
  static const std::string leads[] = {"", "", "", " ", "\t", std::string(1, '\0'), std::string("  \0\t", 4)};
  static const std::string trails[] = {"", "", "", " ", std::string(1, '\0'), std::string(" \0 ", 3)};
  std::string text;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::size_t length = run_length(random);
    const bool quoted = dressed && random() % 8 == 0;
    if (dressed) text += leads[random() % std::size(leads)];
    if (quoted) text += '"';
    for (std::size_t i = 0; i < length; ++i) text += digits[random() % digits.size()];
    if (dressed) text += quoted ? std::string(random() % 2 == 0 ? "\"" : "\" ") : trails[random() % std::size(trails)];
    const int kind = int(random() % (dressed ? 100 : 500));
    text += kind < 50 ? "," : kind < 90 ? "\r\n" : kind < 97 ? "\r" : kind < 100 ? enders[random() % std::size(enders)]
          : kind < 300 ? "," : "\r\n";
  }
  return text;
}

// Where the scalar form parts from the item rules and decode_pair on a text:
// what it took, read item by item, gives the same bytes, and it stopped
// where an item of digits alone could not be read whole.
FormDifference scalar_difference_from_the_rules(std::size_t longest) {
  return [longest](std::span<const std::uint8_t> text) -> std::string {
    std::vector<std::uint8_t> bytes(text.size() / 2 + 16);
    const DigitItems done = decode_digit_items_scalar(text, bytes.data(), longest);
    ItemModel items(std::string(reinterpret_cast<const char*>(text.data()), done.taken), 1);
    std::string expected;
    while (done.taken > 0) {
      const std::string item = std::get<std::string>(items.read_line());
      if (item.size() > longest) return "the scalar form took an item longer than " + std::to_string(longest);
      for (std::size_t i = 0; i + 1 < item.size(); i += 2) expected += char(decode_pair(item.substr(i, 2)));
      if (items.at_end() != 0) break;
    }
    if (std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(done.decoded)) != expected)
      return "the scalar form gave other bytes than the item rules";
    if (begins_with_digit_item(text.subspan(done.taken), longest)) return "the scalar form left an item of digits";
    return {};
  };
}

// What the scalar kernel took, read by the item rules written out plainly,
// item by item, each pair by decode_pair: the same bytes, and it stopped
// where an item of digits alone could not be read whole.
TEST(DigitItems, ScalarDigitItemsDecodeAsTheItemRulesAndDecodePairDo) {
  std::mt19937 random(85);
  for (int round = 0; round < 1000; ++round) {
    const std::string text = digit_items_text(random, 1 + random() % 40);
    const std::size_t longest = round % 5 == 0 ? 70 : 32767;
    ASSERT_EQ(scalar_difference_from_the_rules(longest)(bytes_of(text)), "") << round;
  }
}

TEST(DigitItems, EveryFormThisCpuRunsMatchesTheScalarOne) {
  const auto forms = digit_items_forms();
  if (forms.size() == 1) GTEST_SKIP() << "no AVX2 here: the scalar form is the one that runs";
  std::mt19937 random(86);
  for (int round = 0; round < 4000; ++round) {
    const std::string text = digit_items_text(random, 1 + random() % 60, round % 2 == 0);
    const std::size_t longest = std::array<std::size_t, 6>{3, 63, 64, 65, 130, 32767}[random() % 6];
    // From every start of the first 64 bytes, so that blocks fall everywhere.
    const std::size_t from = random() % std::min<std::size_t>(64, text.size());
    const auto part = bytes_of(text).subspan(from);
    std::vector<std::uint8_t> scalar(part.size() / 2 + 16, 0xAA);
    const DigitItems by_scalar = decode_digit_items_scalar(part, scalar.data(), longest);
    ASSERT_EQ(begins_with_digit_item(part, longest), by_scalar.taken > 0) << round;
    for (const DigitItemsForm& form : forms.subspan(1)) {
      std::vector<std::uint8_t> fast(part.size() / 2 + 16, 0xAA);
      const DigitItems by_fast = form.decode(part, fast.data(), longest);
      ASSERT_EQ(by_fast.taken, by_scalar.taken) << round << ", " << form.name;
      ASSERT_EQ(by_fast.decoded, by_scalar.decoded) << round << ", " << form.name;
      ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast.decoded), scalar.begin()))
          << round << ", " << form.name;
    }
  }
}

// Where a form and the scalar one part on a text: what each took and gave,
// and the bytes.
FormDifference digit_items_difference(const DigitItemsForm& form, std::size_t longest) {
  return [&form, longest](std::span<const std::uint8_t> text) -> std::string {
    std::vector<std::uint8_t> scalar(text.size() / 2 + 16, 0xAA);
    std::vector<std::uint8_t> fast(text.size() / 2 + 16, 0x55);
    const DigitItems by_scalar = decode_digit_items_scalar(text, scalar.data(), longest);
    const DigitItems by_fast = form.decode(text, fast.data(), longest);
    if (by_fast.taken != by_scalar.taken || by_fast.decoded != by_scalar.decoded)
      return std::string(form.name) + " took " + std::to_string(by_fast.taken) + " and gave " +
             std::to_string(by_fast.decoded) + ", the scalar form " + std::to_string(by_scalar.taken) + " and " +
             std::to_string(by_scalar.decoded);
    if (!std::equal(fast.begin(), fast.begin() + std::ptrdiff_t(by_fast.decoded), scalar.begin()))
      return std::string(form.name) + " gave other bytes";
    return {};
  };
}

std::string lines_of(std::size_t lines, std::size_t digits, std::string_view end) {
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) text += hex_run(digits, 5 * line) + std::string(end);
  return text;
}

// The reference the forms are held to is held to the rules in turn: a
// fault of what the forms share would pass every comparison of them.
TEST(DigitItems, TheScalarFormKeepsTheRulesForEveryByteAtEveryPlace) {
  const struct {
    const char* what;
    std::string background;
    std::size_t longest;
  } cases[] = {
      {"the encoder's lines", lines_of(2, 64, "\r\n"), 32767},
      {"items as long as allowed", hex_run(62) + "," + hex_run(64, 1) + "\r\n", 64},
      {"items among blanks, bytes 0 and quotes",
       std::string(" \t\0 ", 4) + hex_run(20) + std::string("  \0 ,\"", 6) + hex_run(30, 2) + "\"  ,", 32767},
  };
  for (const auto& c : cases)
    expect_same_at_every_place(c.what, c.background, scalar_difference_from_the_rules(c.longest));
}

class DigitItemsForms : public ::testing::TestWithParam<const char*> {};

// Texts the item reader takes on its fast path, and each byte, line end
// and pair of class edges at each place of them.
TEST_P(DigitItemsForms, MatchTheScalarFormForEveryByteAtEveryPlace) {
  const DigitItemsForm* form = form_named(digit_items_forms(), GetParam());
  if (form == nullptr) GTEST_SKIP() << "this CPU does not run the " << GetParam() << " form";
  // Two or more of each byte passed over, so that one byte written over
  // them mixes them; around items of 64 digits they start blocks.
  const std::string dressed = std::string(" \t\0 ", 4) + hex_run(20) + std::string("  \0 ,\"", 6) + hex_run(70, 2) +
                              "\"  ,\t\t" + hex_run(40, 4) + "\r\n\"\"," + std::string("\0\0", 2) + hex_run(64, 9) +
                              std::string(" \0\r\n", 4);
  const std::string dressed_64 = "\"" + hex_run(64) + "\"  ," + std::string(" \t\0 ", 4) + hex_run(64, 3) +
                                 std::string("  \0 \r\n \t\0\t\"", 11) + hex_run(64, 6) + "\" \r\n" + hex_run(64, 9) + ",";
  const struct {
    const char* what;
    std::string background;
    std::size_t longest;
  } cases[] = {
      {"the encoder's lines", lines_of(3, 64, "\r\n"), 32767},
      {"the encoder's lines, items of 64 digits at most", lines_of(3, 64, "\r\n"), 64},
      {"lines of 70 digits", lines_of(3, 70, "\r\n"), 32767},
      // The longest items go on from a block's last place: one more digit
      // in them is one too many.
      {"items as long as allowed, across blocks", hex_run(62) + "," + hex_run(64, 1) + "\r\n" + hex_run(63, 2) + "," +
       hex_run(64, 3) + ",", 64},
      {"items of lengths around a block's", hex_run(63) + "," + hex_run(65, 3) + "\r" + hex_run(1) + ",," +
       hex_run(30, 5) + "\r\n" + hex_run(33, 7) + ",", 32767},
      {"items among blanks, tabs, bytes 0 and quotes", dressed, 32767},
      {"items of 64 digits among blanks, tabs, bytes 0 and quotes", dressed_64, 32767},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.background.size() / 2 + 16);
    ASSERT_EQ(decode_digit_items_scalar(bytes_of(c.background), bytes.data(), c.longest).taken, c.background.size())
        << c.what << ": the background is taken whole";
    expect_same_at_every_place(c.what, c.background, digit_items_difference(*form, c.longest));
  }
}

INSTANTIATE_TEST_SUITE_P(VectorForms, DigitItemsForms, ::testing::ValuesIn(kVectorForms), test_name_of_form);

TEST(DigitItems, EveryVectorFormIsSwept) { expect_every_vector_form_swept(digit_items_forms()); }

}  // namespace
}  // namespace korvane::testing
