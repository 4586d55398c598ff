// Text items read from real files on Input channels: where items end, what
// they keep, the end of the data, and the failures.
#include "channels/item_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "item_model.hpp"
#include "random_texts.hpp"
#include "channels/channel_dir.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/file_cache.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "host/host_files.hpp"
#include "host/transfer_count.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Items = std::vector<std::string>;

struct ItemCase {
  const char* what;
  std::string bytes;
  Items items;      // read one after the other
  int at_end_then;  // at_end after the items
  int read_then;    // what one more read_line raises
};

std::string bytes(const char* text, std::size_t size) { return std::string(text, size); }

TEST(TextInput, ItemsFollowTheCommaQuoteBlankAndLineEndRules) {
  const std::string long_item(32767, 'A');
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
  for (const int record_length : {1, 2, 512}) {
    for (const auto& c : cases) {
      ChannelDir dir;
      dir.write("ITEMS.TXT", c.bytes);
      open_channel("I", 1, "ITEMS.TXT", record_length);
      for (const auto& item : c.items)
        EXPECT_EQ(read_line(1), item) << c.what << ", " << record_length;
      EXPECT_EQ(at_end(1), c.at_end_then) << c.what << ", " << record_length;
      EXPECT_EQ(raised_number([] { read_line(1); }), c.read_then)
          << c.what << ", " << record_length;
    }
  }
}

TEST(TextInput, AtEndLooksWithoutTakingAndTheLengthCountsEveryByte) {
  ChannelDir dir;
  dir.write("Z.TXT", "AB\r\n\032CD\r\n");
  open_channel("I", 1, "Z.TXT", 2);
  EXPECT_EQ(at_end(1), 0);
  EXPECT_EQ(at_end(1), 0);
  EXPECT_EQ(read_line(1), "AB");
  EXPECT_EQ(at_end(1), -1);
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
    dir.write("F.TXT", "AB\r\n");
    if (c.mode) open_channel(c.mode, 1, "F.TXT", -1);
    EXPECT_EQ(raised_number(c.action), c.error) << c.what;
  }
}

// What a reader met: the items, at_end after each, the error that ended
// the reading (0: at_end said -1), and the host transfers of each item's
// read and of the at_end after it.
struct Trace {
  std::vector<std::string> items;
  std::vector<int> ends;
  int error = 0;
  std::vector<std::uint64_t> read_transfers;
  std::vector<std::uint64_t> end_transfers;

  bool operator==(const Trace&) const = default;
};

// Counts the host transfers that `action` makes.
template <typename Action>
std::uint64_t transfers_of(Action action) {
  const std::uint64_t before = host_transfer_count();
  action();
  return host_transfer_count() - before;
}

Trace read_one_at_a_time(int number) {
  Trace trace;
  trace.error = raised_number([&] {
    do {
      trace.read_transfers.push_back(
          transfers_of([&] { trace.items.push_back(read_line(number)); }));
      trace.end_transfers.push_back(transfers_of([&] { trace.ends.push_back(at_end(number)); }));
    } while (trace.ends.back() == 0);
  });
  return trace;
}

// Batches of random sizes. Inside a batch at_end was 0 after every item but
// the last, after which the reader tells it; the host transfers of the
// batch count as those of its first read, and the at_end after it as that
// of its last item.
Trace read_in_batches(int number, std::mt19937& random) {
  Trace trace;
  ItemReader reader(number);
  trace.error = raised_number([&] {
    do {
      const std::size_t first = trace.items.size();
      const std::uint64_t read = transfers_of([&] {
        if (random() % 8 == 0) {
          trace.items.emplace_back(reader.read_line());
        } else {
          for (const std::string_view item : reader.read_item_batch(random() % 2 ? 100 : 1 << 20))
            trace.items.emplace_back(item);
        }
      });
      trace.ends.resize(trace.items.size(), 0);
      trace.read_transfers.resize(trace.items.size(), 0);
      trace.end_transfers.resize(trace.items.size(), 0);
      trace.read_transfers[first] = read;
      trace.end_transfers.back() = transfers_of([&] { trace.ends.back() = reader.at_end(); });
    } while (trace.ends.back() == 0);
  });
  return trace;
}

Trace read_by_model(const std::string& text) {
  ItemModel model(text, 1);
  Trace trace;
  do {
    auto item = model.read_line();
    if (std::holds_alternative<int>(item)) {
      trace.error = std::get<int>(item);
      break;
    }
    trace.items.push_back(std::get<std::string>(std::move(item)));
    trace.ends.push_back(model.at_end());
  } while (trace.ends.back() == 0);
  return trace;
}

std::string random_text(std::mt19937& random, int round) {
  if (round % 6 == 0) return hex_lines(random, 1 + random() % 2500);
  return adversarial_text(random, 1 + random() % 80, int(random() % 30), round % 12 == 1 ? 40 : 0);
}

// One at a time against the rules written out plainly, and in batches
// against one at a time, host reads included.
TEST(TextInput, ItemsFollowThePlainRulesOneAtATimeAndInBatches) {
  std::mt19937 random(84);
  for (int round = 0; round < 240; ++round) {
    const int record_length = std::array{1, 2, 3, 512}[std::size_t(round % 4)];
    const std::string text = random_text(random, round);
    ChannelDir dir;
    dir.write("ONE.TXT", text);
    dir.write("MANY.TXT", text);
    open_channel("I", 1, "ONE.TXT", record_length);
    open_channel("I", 2, "MANY.TXT", record_length);
    const Trace expected = read_one_at_a_time(1);
    const Trace batched = read_in_batches(2, random);
    // Only the first read of a batch reads the host.
    ASSERT_EQ(batched, expected) << round << ", record length " << record_length;
    Trace plain = expected;
    plain.read_transfers.clear();
    plain.end_transfers.clear();
    ASSERT_EQ(plain, read_by_model(text)) << round << ", record length " << record_length;
  }
}

TEST(TextInput, BatchesAtTheCacheWindowsEdgeKeepTheirItemsAndReadTheHostWhereOneAtATimeDoes) {
  // Lines of 66 bytes after a first one that makes a line end at `edge`,
  // near the end of the first window of the file's cache.
  const std::size_t window = FileCache::kWindowSize;
  for (const int record_length : {1, 2, 3, 7}) {
    for (std::size_t edge = window - 6; edge < window + 5; ++edge) {
      std::string text(edge % 66 - 2 + 66, 'A');
      text += "\r\n";
      for (int line = 0; text.size() < window + 1064; ++line)
        text += std::string(64, char('B' + line % 20)) + "\r\n";
      ChannelDir dir;
      dir.write("ITEMS.TXT", text);
      open_channel("I", 1, "ITEMS.TXT", record_length);
      std::mt19937 random{std::uint32_t(edge)};
      const Trace got = read_in_batches(1, random);
      open_channel("I", 2, "ITEMS.TXT", record_length);
      Trace expected = read_one_at_a_time(2);
      ASSERT_EQ(got, expected) << record_length << " " << edge;
      expected.read_transfers.clear();
      expected.end_transfers.clear();
      ASSERT_EQ(expected, read_by_model(text)) << record_length << " " << edge;
    }
  }
}

TEST(TextInput, ReadsSeeRandomWritesToBytesNotYetFetched) {
  // Lines of four bytes; a Random channel on the same file rewrites lines
  // at or just ahead of the reading, between the reads, so that some land in
  // bytes the Input channel has fetched already and some do not.
  constexpr int kLines = 30000;  // several windows of the cache
  std::mt19937 random(85);
  for (const int record_length : {1, 2, 3, 8}) {
    ChannelDir dir;
    std::string old_text;
    for (int i = 0; i < kLines; ++i) old_text += "--\r\n";
    dir.write("LINES.TXT", old_text);
    ItemModel model(old_text, std::size_t(record_length));
    FieldVariable line;
    open_channel("I", 1, "LINES.TXT", record_length);
    open_channel("R", 2, "LINES.TXT", 4);
    bind_field(2, {{4, &line}});
    ItemReader reader(1);
    for (int read = 0; read < kLines;) {
      const int record = read + 1 + int(random() % 3);
      const std::string text =
          std::string{char('A' + record % 26), char('a' + record / 26 % 26)} + "\r\n";
      assign_field(line, text);
      write_record(2, record);
      model.overwrite(std::size_t(record - 1) * 4, text);
      for (const std::string_view item : reader.read_item_batch(random() % 12)) {
        ASSERT_EQ(item, std::get<std::string>(model.read_line()))
            << record_length << " item " << read;
        ++read;
      }
      ASSERT_EQ(reader.at_end(), model.at_end()) << record_length << " item " << read;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
