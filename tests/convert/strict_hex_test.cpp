// The strict decoder against a plain reference of its rules, byte by byte,
// on random texts cut into pieces anywhere: the same bytes (at a fault,
// those of the pairs before it), the same first fault, wherever the pieces
// end.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "convert/strict_hex.hpp"
#include "fuzz/strict_hex_by_the_rules.hpp"

namespace korvane::testing {
namespace {

using Outcome = fuzz::StrictOutcome;

Outcome reference(const std::string& text) { return fuzz::strict_hex_by_the_rules(text); }

// The decoder over `text` in the pieces that `cuts` (ascending offsets)
// make: every byte it gives, those before a fault among them, and the
// fault's way out into `way_out`, if asked.
Outcome decoded(const std::string& text, const std::vector<std::size_t>& cuts, StrictWayOut* way_out = nullptr) {
  StrictHexDecoder decoder;
  Outcome outcome;
  std::size_t begin = 0;
  for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
    const std::size_t end = piece < cuts.size() ? cuts[piece] : text.size();
    std::vector<std::uint8_t> bytes((end - begin) / 2 + 1);
    const std::size_t made = decoder.take(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + begin, end - begin), bytes.data());
    outcome.bytes.append(reinterpret_cast<const char*>(bytes.data()), made);
    begin = end;
  }
  if (const auto& fault = decoder.finish()) outcome.fault = {{fault->line, fault->column}};
  if (way_out && decoder.fault()) *way_out = decoder.fault()->way_out;
  return outcome;
}

std::string describe(const std::string& text) {
  std::string shown;
  for (const char c : text) shown += (c >= 32 && c < 127) ? std::string(1, c) : "\\x" + std::to_string(unsigned(std::uint8_t(c)));
  return shown;
}

TEST(StrictHexDecoder, AgreesWithTheRulesWhereverTheTextIsCut) {
  std::mt19937 random(2026);
  // Mostly digits, so that long valid texts come up as well as faults.
  const std::string alphabet = "0123456789abcdefABCDEF0123456789ABCDEF\r\n\r\n\n \x1a" "g,\t";
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::size_t length = random() % (round < 3000 ? 24 : 300);
    for (std::size_t at = 0; at < length; ++at) text += alphabet[random() % alphabet.size()];
    // A fair share of texts that hold no fault at all: pairs in lines.
    if (round % 3 == 0) {
      text.clear();
      for (std::size_t at = 0; at < length; ++at) text += at % 9 == 8 ? (random() % 2 ? "\r\n" : "\n") : "a5";
    }
    const Outcome expected = reference(text);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < text.size(); ++at)
      if (random() % 3 == 0) cuts.push_back(at);
    EXPECT_EQ(decoded(text, {}), expected) << describe(text);
    EXPECT_EQ(decoded(text, cuts), expected) << describe(text);
  }
}

TEST(StrictHexDecoder, EveryCutOfEveryPlaceAFaultCanLie) {
  const std::string texts[] = {
      "4142\r\n43\n\r\n44\x1a", "41\r42\r\n", "4142\r", "4142\r\n\x1a" "43", "414", "41 42", "4\n", "\x1a\x1a", "",
      "\n\n\r\n4a4B", "414\r\n42", "4142\t", "41 4",
  };
  for (const std::string& text : texts) {
    const Outcome expected = reference(text);
    StrictWayOut whole = StrictWayOut::None;
    decoded(text, {}, &whole);
    for (std::size_t a = 0; a <= text.size(); ++a)
      for (std::size_t b = a; b <= text.size(); ++b) {
        StrictWayOut cut = StrictWayOut::None;
        EXPECT_EQ(decoded(text, {a, b}, &cut), expected) << describe(text) << " cut at " << a << ", " << b;
        EXPECT_EQ(cut, whole) << describe(text) << " cut at " << a << ", " << b;
      }
  }
}

// The way out is only for what spaced pairs or an odd wrap show first: a
// blank or tab where a pair should begin, a line end inside a pair.
TEST(StrictHexDecoder, NamesTheFirstFaultByLineColumnWordsAndWayOut) {
  using enum StrictWayOut;
  const struct {
    std::string text;
    std::string words;
    StrictWayOut way_out;
  } cases[] = {
      {"4142\r\n41 42\r\n", "line 2, column 3: a blank, which is not a hex digit", RemoveBlanks},
      {"41\t42", "line 1, column 3: a tab, which is not a hex digit", RemoveBlanks},
      {"  4142", "line 1, column 1: a blank, which is not a hex digit", RemoveBlanks},
      {"4 142", "line 1, column 2: a blank, which is not a hex digit", None},
      {"41424\r\n", "line 1, column 6: the line ends inside a pair (an odd number of digits)", JoinLines},
      {"414\n2", "line 1, column 4: the line ends inside a pair (an odd number of digits)", JoinLines},
      {"414\x1a", "line 1, column 4: the line ends inside a pair (an odd number of digits)", None},
      {"4142\n414", "line 2, column 4: the last line ends inside a pair (an odd number of digits)", None},
      {"41\r42", "line 1, column 3: a CR that no LF follows", None},
      {"41\r", "line 1, column 3: a CR that no LF follows", None},
      {"0x41", "line 1, column 2: 'x', which is not a hex digit", None},
      {"41\x1a" "4", "line 1, column 4: text after the Ctrl-Z that ends the data", None},
      {std::string("\0", 1), "line 1, column 1: the byte 0x00, which is not a hex digit", None},
  };
  for (const auto& c : cases) {
    StrictHexDecoder decoder;
    std::vector<std::uint8_t> bytes(c.text.size() / 2 + 1);
    decoder.take(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()), bytes.data());
    ASSERT_TRUE(decoder.finish().has_value()) << describe(c.text);
    EXPECT_EQ(strict_fault_text(*decoder.fault()), c.words);
    EXPECT_EQ(decoder.fault()->way_out, c.way_out) << describe(c.text);
  }
}

}  // namespace
}  // namespace korvane::testing
