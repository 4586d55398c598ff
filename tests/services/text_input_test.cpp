// Text items read from real files on Input channels: where items end, what
// they keep, the end of the data, and the failures.
#include "services/text_input.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/channel_dir.hpp"
#include "services/file_channels.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Items = std::vector<std::string>;

// One file and what reading it must give: the items in order, then at_end, then the error of one
// more read. In at_end_then -1 means the end and 0 means there is more; in read_then 62 is reading
// past the end and 5 an item that is too long.
struct ItemCase {
  const char* what;
  std::string bytes;
  Items items;      // read one after the other
  int at_end_then;  // at_end after the items
  int read_then;    // what one more read_line raises
};

// The size is given because a string made from the pointer alone would stop at the first byte 0.
std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

TEST(TextInput, ItemsFollowTheCommaQuoteBlankAndLineEndRules) {
  const std::string long_item(32767, 'A');
  // Bytes 26 are written in octal, which ends after three digits; in hexadecimal the letters C and
  // D that follow would be read as part of the number. Blanks and bytes 0 left at the end differ:
  // three blanks give at_end 0 but no item, one byte 0 gives an empty item. The limit of 32767
  // applies to what an item keeps, so cut blanks, dropped bytes and quotes may come on top.
  const ItemCase cases[] = {
      {"CR LF ends each line", "AB\r\nCD\r\n", {"AB", "CD"}, -1, 62},
      {"no line end at the end", "AB", {"AB"}, -1, 62},
      {"a comma ends an item", "12,34\r\n", {"12", "34"}, -1, 62},
      {"lone LFs run lines together", "AB\nCD\n", {"ABCD"}, -1, 62},
      {"a byte 26 ends the data", "AB\r\n\032CD\r\n", {"AB"}, -1, 62},
      {"blanks after the last line are data, but no item", "AB\r\n   ", {"AB"}, 0, 62},
      {"an empty line is an empty item", "\r\n", {""}, -1, 62},
      {"blanks around an item are cut", "  7F  \r\n", {"7F"}, -1, 62},
      {"quoted commas and line ends", "\"A,B\"\r\n\"C\r\nD\"\r\n", {"A,B", "C\r\nD"}, -1, 62},
      {"bytes 0 are dropped", bytes("A\0B\r\n\0", 6), {"AB", ""}, -1, 62},
      {"a trailing tab stays", "AB\t\r\n", {"AB\t"}, -1, 62},
      {"trailing blanks go but a tab among them stays", "A \t \r\n", {"A \t"}, -1, 62},
      {"LF CR is dropped inside an item", "AB\n\rCD\r\n", {"ABCD"}, -1, 62},
      {"a lone CR ends an item", "AB\rCD", {"AB", "CD"}, -1, 62},
      {"blanks then a comma after a closing quote", "\"AB\"  ,CD\r\n", {"AB", "CD"}, -1, 62},
      {"a byte after a closing quote starts the next item", "\"AB\"CD\r\n", {"AB", "CD"}, -1, 62},
      {"a quote to the end of the data", "\"AB", {"AB"}, -1, 62},
      {"a quote after a leading tab", "\t\"X Y\" Z\r\n", {"X Y"}, -1, 62},
      {"a quote inside an item is a byte", "A\"B\r\n", {"A\"B"}, -1, 62},
      {"an empty file", "", {}, -1, 62},
      {"a byte 26 first", "\032AB", {}, -1, 62},
      {"an item of 32767 bytes", long_item, {long_item}, -1, 62},
      {"an item of 32768 bytes", long_item + "A", {}, 0, 5},
      {"dropped bytes do not count", long_item + bytes("\n\0\r\n", 4), {long_item}, -1, 62},
      {"cut blanks do not count", "\t" + long_item + "   \r\n", {long_item}, -1, 62},
      {"quotes do not count", "\"" + long_item + "\"\r\n", {long_item}, -1, 62},
      {"a quoted item of 32768 bytes", "\"" + long_item + "A\"\r\n", {}, 0, 5},
  };
  // The record length must not change the result, even when it is shorter than a CR LF pair or an
  // item.
  for (const int record_length : {1, 2, 512}) {
    for (const auto& c : cases) {
      ChannelDir dir;
      dir.write("ITEMS.TXT", c.bytes);
      open_channel("I", 1, "ITEMS.TXT", record_length);
      // For a case without items the loop does nothing, and at_end is asked before any read.
      for (const auto& item : c.items)
        EXPECT_EQ(read_line(1), item) << c.what << ", " << record_length;
      EXPECT_EQ(at_end(1), c.at_end_then) << c.what << ", " << record_length;
      // This read comes last because it may take data, which would spoil the at_end check above.
      EXPECT_EQ(raised_number([] { read_line(1); }), c.read_then)
          << c.what << ", " << record_length;
    }
  }
}

TEST(TextInput, AtEndLooksWithoutTakingAndTheLengthCountsEveryByte) {
  ChannelDir dir;
  dir.write("Z.TXT", "AB\r\n\032CD\r\n");
  open_channel("I", 1, "Z.TXT", 2);
  // Asked twice, since a look that took a byte would show in the second answer or in the item read
  // next.
  EXPECT_EQ(at_end(1), 0);
  EXPECT_EQ(at_end(1), 0);
  EXPECT_EQ(read_line(1), "AB");
  EXPECT_EQ(at_end(1), -1);
  // The nine bytes are AB, CR LF, the byte 26, CD and CR LF. The length counts those behind the
  // byte 26 too, though reading ends there, and asking for it does not move the end.
  EXPECT_EQ(channel_length(1), 9);
  EXPECT_EQ(at_end(1), -1);
}

TEST(TextInput, ReadAndEndRefuseChannelsTheyDoNotApplyTo) {
  struct Case {
    const char* what;
    const char* mode;  // channel 1's mode; nullptr: not open
    std::function<void()> action;
    int error;
  };
  // 52 stands for a number out of range or a channel that is not open, 54 for a mode the call does
  // not apply to. Output and Append differ between the calls: read_line raises 62 there, at_end
  // raises 54. An error of 0 means that at_end on Random is accepted.
  const Case cases[] = {
      {"read_line on number 0", "I", [] { read_line(0); }, 52},
      {"read_line on number 256", "I", [] { read_line(256); }, 52},
      {"read_line on a closed channel", nullptr, [] { read_line(1); }, 52},
      {"read_line on Output", "O", [] { read_line(1); }, 62},
      {"read_line on Append", "A", [] { read_line(1); }, 62},
      {"read_line on binary", "B", [] { read_line(1); }, 54},
      {"read_line on Random", "R", [] { read_line(1); }, 54},
      {"at_end on a closed channel", nullptr, [] { at_end(1); }, 52},
      {"at_end on number 256", nullptr, [] { at_end(256); }, 52},
      {"at_end on Output", "O", [] { at_end(1); }, 54},
      {"at_end on Append", "A", [] { at_end(1); }, 54},
      {"at_end on binary", "B", [] { at_end(1); }, 54},
      {"at_end on Random", "R", [] { at_end(1); }, 0},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    // The file is there before the opening, so Input mode finds it, and an error can come only
    // from the call under test.
    dir.write("F.TXT", "AB\r\n");
    if (c.mode) open_channel(c.mode, 1, "F.TXT", -1);
    EXPECT_EQ(raised_number(c.action), c.error) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing
