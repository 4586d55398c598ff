// Printing to a standard output that is not a terminal: the bytes that
// reach the stream and the column the print rules see on it.
#include "screen/stream_printer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Feeds items to a StreamPrinter through print_item, the same function that prints to the screen,
// and checks the bytes that come out and the column it keeps. The column starts at 1 and decides
// where tabs and commas lead and whether an item still fits on the line. take_pending empties the
// bytes but leaves the column, and several tests rely on that to start in the middle of a line.
struct Printed {
  std::string bytes;
  std::int64_t column;
};

Printed print_all(const std::vector<std::pair<std::string, ItemSeparator>>& items) {
  StreamPrinter stream;
  for (const auto& [text, separator] : items) print_item(stream, text, separator);
  return {stream.take_pending(), stream.column()};
}

TEST(StreamPrinter, CarriageReturnAndLineFeedEachBecomeCrLf) {
  // The CR LF pair in the text counts as two line ends, so an empty line appears between c and d.
  const auto printed = print_all({{"a\rb\nc\r\nd", ItemSeparator::StatementEnd}});
  EXPECT_EQ(printed.bytes, "a\r\nb\r\nc\r\n\r\nd\r\n");
  EXPECT_EQ(printed.column, 1);
}

// Tabs and other control codes pass through as they are and are not expanded to blanks. The item
// is 254 bytes long, yet gets no line end because it starts in column 1.
TEST(StreamPrinter, EveryOtherByteGoesOutUnchanged) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != '\r' && byte != '\n') all += char(byte);
  }
  EXPECT_EQ(print_all({{all, ItemSeparator::Semicolon}}).bytes, all);
}

TEST(StreamPrinter, ColumnIsCountedOnTheStream) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t column;
  };
  // Tab stops are 8 apart at 1, 9, 17 and so on. After 81 characters the column is 82, and the
  // next stop is 89.
  const std::vector<Case> cases = {
      {"each byte adds one", "abc", 4},
      {"a control code without a rule adds one", "\a\x1c", 3},
      {"CR goes back to 1", "abc\r", 1},
      {"VT goes back to 1", "abc\v", 1},
      {"FF goes back to 1", "abc\f", 1},
      {"TAB from 1 goes to 9", "\t", 9},
      {"TAB from 8 goes to 9", "1234567\t", 9},
      {"TAB on a stop goes to the next", "12345678\t", 17},
      {"TAB goes on past 81", std::string(81, 'x') + "\t", 89},
      {"no wrapping past 80", std::string(100, 'x'), 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto printed = print_all({{c.text, ItemSeparator::Semicolon}});
    EXPECT_EQ(printed.column, c.column);
    // One comparison covers both kinds of case: a CR in the text must give a CR LF at the same
    // place, and text without one must give none, even where VT or FF resets the column.
    EXPECT_EQ(printed.bytes.find("\r\n"), c.text.find('\r')) << "no line end may be added";
  }
}

TEST(StreamPrinter, FitRuleUsesTheStreamColumn) {
  struct Case {
    const char* name;
    std::int64_t before;  // stream column before the item
    std::string item;
    bool line_end_first;
  };
  // From column 75, 6 characters end in column 80 and fit; a seventh would land in 81.
  const std::vector<Case> cases = {
      {"6 chars from 75 fit", 75, "abcdef", false},
      {"7 chars from 75 do not", 75, "abcdefg", true},
      {"a long item from column 1 is not wrapped", 1, std::string(200, 'y'), false},
      {"an empty item past the width stays", 120, "", false},
      {"one char past the width ends the line", 120, "z", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPrinter stream;
    stream.put_text(std::string(std::size_t(c.before - 1), '.'));
    // Drops the dots that only served to reach the column, so the next take holds just the item's
    // own bytes.
    stream.take_pending();
    print_item(stream, c.item, ItemSeparator::Semicolon);
    EXPECT_EQ(stream.take_pending(), (c.line_end_first ? "\r\n" : "") + c.item);
  }
}

TEST(StreamPrinter, CommaWritesBlanksToTheNextZoneOrEndsTheLine) {
  struct Case {
    std::int64_t before;
    std::string bytes;
    std::int64_t after;
  };
  // Zones are 14 columns wide and start at 1, 15, 29, 43 and 57. A comma on the start of a zone
  // moves a full zone on, and from 57 or beyond it ends the line.
  const std::vector<Case> cases = {
      {1, std::string(14, ' '), 15},
      {9, std::string(6, ' '), 15},
      {43, std::string(14, ' '), 57},
      {57, "\r\n", 1},
      {81, "\r\n", 1},
      {150, "\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    StreamPrinter stream;
    stream.put_text(std::string(std::size_t(c.before - 1), '.'));
    stream.take_pending();
    print_item(stream, "", ItemSeparator::Comma);
    EXPECT_EQ(stream.take_pending(), c.bytes);
    EXPECT_EQ(stream.column(), c.after);
  }
}

TEST(StreamPrinter, MenuClockLineFromColumn1IsTimeTwentyBlanksAndDate) {
  const auto printed = print_all({{"10:59:59", ItemSeparator::Semicolon},
                                  {"", ItemSeparator::Comma},
                                  {"", ItemSeparator::Comma},
                                  {"01-05-2000", ItemSeparator::Semicolon}});
  // The time ends with the column at 9, so the first comma writes 6 blanks to reach 15 and the
  // second 14 to reach 29. The 10 characters of the date then lead to 39.
  EXPECT_EQ(printed.bytes, "10:59:59" + std::string(6, ' ') + std::string(14, ' ') + "01-05-2000");
  EXPECT_EQ(printed.column, 39);
}

TEST(StreamPrinter, TakePendingHandsOverEachByteOnce) {
  StreamPrinter stream;
  print_item(stream, "one", ItemSeparator::StatementEnd);
  // Three letters and the CR LF of the statement end.
  EXPECT_EQ(stream.pending_size(), 5u);
  EXPECT_EQ(stream.take_pending(), "one\r\n");
  EXPECT_EQ(stream.pending_size(), 0u);
  print_item(stream, "two", ItemSeparator::Semicolon);
  EXPECT_EQ(stream.take_pending(), "two");
}

}  // namespace
}  // namespace korvane
