// Channels on real files in a scratch start directory: opening and its
// failures, records and fields, lines, sharing, devices, what the files
// hold afterwards, and that holding bytes back changes none of it.
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "channels/channel_dir.hpp"
#include "screen/console.hpp"
#include "names/dos_names.hpp"
#include "host/host_files.hpp"
#include "channels/item_reader.hpp"
#include "host/transfer_count.hpp"
#include "channels/file_operations.hpp"
#include "keys/keyboard.hpp"
#include "menu_run/console_devices.hpp"
#include "screen/console.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// One open and the error number it must raise. A row may break several rules at once; `error` is
// then the number of the rule that is checked first, which is how the table pins the order.
struct OpenCase {
  const char* what;
  const char* mode;
  int number;
  const char* name;
  int record_length;
  int error;
};

// The order is read off the rows with two or more faults. Number 256 with mode "Q", an empty name
// and length 0 gives 52, so the upper bound of the number comes first; "A..B" on number 0 gives
// 64, so the name is judged before number 0; number 0 with length 0 gives 52, so the length comes
// after both.
TEST(FileChannels, OpenChecksRunInOrderAndLeaveNothingBehind) {
  const OpenCase cases[] = {
      {"a number above 255", "R", 256, "X.BIN", 1, 52},
      {"the number before the mode", "Q", 256, "", 0, 52},
      {"an empty mode", "", 1, "X.BIN", 1, 54},
      {"an unknown mode", "Q", 1, "X.BIN", 1, 54},
      {"the mode before the name", "Q", 1, "", 1, 54},
      {"an empty name", "R", 1, "", 1, 52},
      {"a pattern in the last component", "R", 1, "X*.BIN", 1, 64},
      {"a bad name before number 0", "R", 0, "A..B", 1, 64},
      {"number 0", "R", 0, "X.BIN", 1, 52},
      {"number 0 before the record length", "R", 0, "X.BIN", 0, 52},
      {"record length 0", "R", 1, "X.BIN", 0, 5},
      {"record length -2", "O", 1, "X.BIN", -2, 5},
      {"record length 32768", "R", 1, "X.BIN", 32768, 5},
      {"Input on a missing file", "I", 1, "MISSING.TXT", -1, 53},
      {"a missing directory in Input", "I", 1, "NODIR\\X.TXT", -1, 76},
      {"a missing directory in Output", "O", 1, "NODIR\\X.TXT", -1, 76},
      {"a missing directory in Random", "R", 1, "NODIR\\X.TXT", 1, 76},
      {"a file used as a directory", "R", 1, "KEEP.TXT\\X", 1, 76},
      {"a device on number 0", "O", 0, "LPT1:", 1, 52},
      {"a device with record length 0", "O", 1, "SCRN:", 0, 5},
      {"a device in a mode it does not take", "I", 1, "LPT1:", 1, 54},
      {"a removed device", "O", 1, "COM1:", 1, 80},
  };
  // A new directory for each row, so that a file or channel left by one failed open cannot be
  // taken for the work of another.
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.write("KEEP.TXT", "keep");
    EXPECT_EQ(raised_number([&] { open_channel(c.mode, c.number, c.name, c.record_length); }),
              c.error)
        << c.what;
    // KEEP.TXT serves twice: as the plain file that one row uses as a directory, and as the only
    // name that may be there after a failed open. A Random or Output open that made its file
    // before a later check failed would show up here.
    EXPECT_EQ(dir.names(), Names{"KEEP.TXT"}) << c.what;
    // A number that is not open raises 52, so this shows that no half-opened channel 1 stays in
    // the table.
    EXPECT_EQ(raised_number([] { channel_length(1); }), 52) << c.what;
  }
}

// What follows the first character does not matter, so "RX" is Random. A leading blank is not
// skipped: " R" has no mode, just as the empty text has none.
TEST(FileChannels, ModeIsTheFirstCharacterInEitherCase) {
  const std::pair<const char*, std::optional<ChannelMode>> cases[] = {
      {"I", ChannelMode::Input},   {"input", ChannelMode::Input},
      {"O", ChannelMode::Output},  {"r", ChannelMode::Random},
      {"RX", ChannelMode::Random}, {"a", ChannelMode::Append},
      {"B", ChannelMode::Binary},  {"", std::nullopt},
      {"X", std::nullopt},         {" R", std::nullopt},
  };
  for (const auto& [text, mode] : cases) EXPECT_EQ(channel_mode(text), mode) << text;
}

// Tables are made and ended in nested order: one made inside another is the
// one the channel operations work on until it ends, and then the outer one
// comes back with its channels as they were.
TEST(FileChannels, ATableMadeInsideAnotherEndsFirstAndGivesTheOuterOneBack) {
  ChannelDir dir;
  ChannelTable* const outer = table_in_use();
  open_channel("O", 1, "OUTER.TXT", -1);
  {
    // The directory is declared before the table made on it, so at the end of the block the table
    // goes first and its files after it.
    const ScratchDir other;
    ChannelTable inner(other.path().string(), kMenuRecordReach);
    EXPECT_EQ(table_in_use(), &inner);
    // Number 1 is open in the outer table, yet free here: each table counts its channels for
    // itself.
    EXPECT_EQ(find_channel(1), nullptr);
    open_channel("O", 1, "INNER.TXT", -1);
    // This reaches the inner table alone. Were the outer channel 1 closed as well, the look-up
    // after the block would find nothing.
    close_all_channels();
    EXPECT_EQ(other.names(), Names{"INNER.TXT"});
  }
  EXPECT_EQ(table_in_use(), outer);
  ASSERT_NE(find_channel(1), nullptr);
  close_channel(1);
  EXPECT_EQ(dir.names(), Names{"OUTER.TXT"});
}

TEST(FileChannels, WritingModesCreateAMissingFileThatStaysAfterClose) {
  for (const char* mode : {"R", "r", "O", "A"}) {
    ChannelDir dir;
    open_channel(mode, 1, "NEW.BIN", -1);
    EXPECT_EQ(channel_length(1), 0) << mode;
    close_channel(1);
    EXPECT_EQ(dir.names(), Names{"NEW.BIN"}) << mode;
    EXPECT_EQ(dir.size_of("NEW.BIN"), 0u) << mode;
  }
}

// A Random open does not need the right to write; the lack of it shows at the first write instead.
// Output and Append can do nothing without writing, so they already fail at the open, and with the
// same number, 75.
TEST(FileChannels, ReadOnlyFileOpensInRandomModeForReadingOnly) {
  ChannelDir dir;
  dir.write("RO.BIN", "XYZ");
  dir.set_mode("RO.BIN", 0444);
  FieldVariable byte;
  open_channel("R", 1, "RO.BIN", 1);
  bind_field(1, {{1, &byte}});
  // Record 2 of one byte starts at offset (2 - 1) * 1 = 1, which holds "Y".
  read_record(1, 2);
  EXPECT_EQ(byte.text(), "Y");
  assign_field(byte, "Q");
  EXPECT_EQ(raised_number([] { write_record(1, 1); }), 75);
  close_channel(1);
  EXPECT_EQ(raised_number([] { open_channel("O", 1, "RO.BIN", -1); }), 75);
  EXPECT_EQ(raised_number([] { open_channel("A", 1, "RO.BIN", -1); }), 75);
  open_channel("I", 1, "RO.BIN", -1);
  EXPECT_EQ(read_line(1), "XYZ");
  close_channel(1);
  // Neither the refused record nor the refused Output open may have touched the file; an Output
  // open that cut it before failing would leave it empty.
  EXPECT_EQ(dir.read("RO.BIN"), "XYZ");
}

// Two opens in a row, the second of which is judged. `second_number` is 1 in the row that takes a
// number already in use; an `error` of 0 means that both channels end up open.
struct ShareCase {
  const char* what;
  const char* first_mode;
  const char* first_name;
  int second_number;
  const char* second_mode;
  const char* second_name;
  int error;
};

// Whether two channels meet on one file is decided by the file and not by the spelling of its
// name: lower case, a drive prefix, a slash for a backslash and a hard link all lead to the same
// file and so to the same verdict.
TEST(FileChannels, InputAndRandomShareAFileOutputSharesItWithNothing) {
  const ShareCase cases[] = {
      {"Input, then Random", "I", "F.TXT", 2, "R", "F.TXT", 0},
      {"Random, then Input in lower case", "R", "F.TXT", 2, "I", "f.txt", 0},
      {"two Random channels", "R", "F.TXT", 2, "R", "C:\\F.TXT", 0},
      {"Output after Input", "I", "F.TXT", 2, "O", "F.TXT", 55},
      {"Input after Output", "O", "F.TXT", 2, "I", "F.TXT", 55},
      {"Append after Random", "R", "F.TXT", 2, "A", "F.TXT", 55},
      {"Output through a hard link", "R", "F.TXT", 2, "O", "LINK.TXT", 55},
      {"a symbolic link, never opened", "I", "F.TXT", 2, "O", "SYM.TXT", 75},
      {"Output by slash for backslash", "I", "SUB\\G.TXT", 2, "O", "SUB/G.TXT", 55},
      {"channel 1 twice", "I", "F.TXT", 1, "I", "OTHER.TXT", 55},
      {"Output on another file", "O", "F.TXT", 2, "O", "OTHER.TXT", 0},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.make({"SUB/"});
    dir.write("F.TXT", "content");
    dir.write("OTHER.TXT", "other");
    dir.write("SUB/G.TXT", "content");
    // A hard link is a second name of the very same file, so comparing names alone would let
    // Output through here.
    ASSERT_EQ(link((dir / "F.TXT").c_str(), (dir / "LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink("F.TXT", (dir / "SYM.TXT").c_str()), 0);
    open_channel(c.first_mode, 1, c.first_name, -1);
    EXPECT_EQ(
        raised_number([&] { open_channel(c.second_mode, c.second_number, c.second_name, -1); }),
        c.error)
        << c.what;
    // A refused Output open must not have emptied the file that the first channel is using. Where
    // channel 1 itself has F.TXT for Output, the contents are still there as well, since nothing
    // has been flushed or closed yet.
    EXPECT_EQ(dir.read("F.TXT"), "content") << c.what;
    EXPECT_EQ(dir.read("SUB/G.TXT"), "content") << c.what;
    // Channel 2 is open exactly when the second open went through. In the row that opens channel 1
    // twice, number 2 was not used at all, and 52 is right there too.
    EXPECT_EQ(raised_number([&] { channel_length(2); }), c.error == 0 ? 0 : 52) << c.what;
  }
}

TEST(FileChannels, DefaultRecordLengthIs128ForRandomAnd512ForOutput) {
  ChannelDir dir;
  open_channel("R", 1, "R.BIN", -1);
  // The record length shows through the file's length: record 2 ends at 2 * 128 = 256. No field is
  // bound; the write takes the record buffer as it is.
  write_record(1, 2);
  EXPECT_EQ(channel_length(1), 256);

  // 511 bytes wait in the buffer and leave the old contents alone; the
  // 512th fills it, and its flush cuts the file first.
  dir.write("O.TXT", std::string(1000, 'x'));
  open_channel("O", 2, "O.TXT", -1);
  // 509 characters and CR LF make 511 bytes, one short of the default buffer of 512.
  write_line(2, std::string(509, 'a'));
  EXPECT_EQ(dir.read("O.TXT"), std::string(1000, 'x'));
  // The CR of this empty line is byte 512 and the LF byte 513. The full buffer goes on and the LF
  // waits for the close, so the finished file has 513 bytes.
  write_line(2, "");
  // Only an upper bound, as the flushed bytes may still be held back from the host; what matters
  // is that the 1000 old bytes are no longer there.
  EXPECT_LE(dir.size_of("O.TXT"), 512u);
  close_channel(2);
  EXPECT_EQ(dir.read("O.TXT"), std::string(509, 'a') + "\r\n\r\n");
}

TEST(FileChannels, ReadingAtOrPastTheEndGivesZeroBytesAndAtEnd) {
  ChannelDir dir;
  dir.write("AB.BIN", "AB");
  dir.write("SIX.BIN", "ABCDEF");
  FieldVariable byte;
  FieldVariable record;
  open_channel("R", 1, "AB.BIN", 1);
  bind_field(1, {{1, &byte}});
  EXPECT_EQ(at_end(1), 0);
  // The reads go back and forth over the end to show that at_end tells how the last read went and
  // not where the channel stands: after record 2, the last byte of the file, it is still 0, and it
  // returns to 0 after each read that finds its byte.
  const std::tuple<int, std::string, int> reads[] = {
      {3, std::string(1, '\0'), -1}, {2, "B", 0}, {5, std::string(1, '\0'), -1}, {1, "A", 0}};
  for (const auto& [n, text, end] : reads) {
    read_record(1, n);
    EXPECT_EQ(byte.text(), text) << n;
    EXPECT_EQ(at_end(1), end) << n;
  }
  open_channel("R", 2, "SIX.BIN", 4);
  bind_field(2, {{4, &record}});
  // Record 2 starts at offset 4, where only "EF" is left of the six bytes. The rest of the record
  // is filled with zeros, and a read that is short counts as at the end just like one that finds
  // nothing.
  read_record(2, 2);
  EXPECT_EQ(record.text(), std::string("EF\0\0", 4));
  EXPECT_EQ(at_end(2), -1);
  // The buffer still holds "EF" and two zeros, and these now replace "ABCD" at the start of the
  // file. A write also takes back the at-end state that the short read left.
  write_record(2, 1);
  EXPECT_EQ(at_end(2), 0);
  close_all_channels();
  EXPECT_EQ(dir.read("AB.BIN"), "AB");
  EXPECT_EQ(dir.read("SIX.BIN"), std::string("EF\0\0EF", 6));
}

// Record numbers below 1 raise 63 even on channels 9 and 300, which are not open, so that check
// needs no channel. The offset is (record - 1) * record length and can be checked only once the
// channel is known. It is the start of the record that must stay within 4294967295; its last bytes
// may lie beyond.
TEST(FileChannels, RecordNumberIsCheckedBeforeTheChannelAndItsOffsetAfter) {
  ChannelDir dir;
  open_channel("R", 1, "R.BIN", 1);
  open_channel("R", 2, "R2.BIN", 2);
  open_channel("R", 3, "R3.BIN", 3);
  const std::pair<std::function<void()>, int> cases[] = {
      {[] { read_record(1, 0); }, 63},
      {[] { write_record(1, -1); }, 63},
      {[] { read_record(9, 0); }, 63},
      {[] { write_record(300, 0); }, 63},
      {[] { read_record(9, 1); }, 52},
      {[] { write_record(0, 1); }, 52},
      {[] { read_record(1, 2147483647); }, 0},
      {[] { read_record(2, 2147483647); }, 0},    // byte 4294967292
      {[] { read_record(3, 1431655766); }, 0},    // byte 4294967295, the last a seek reaches
      {[] { write_record(3, 1431655767); }, 63},  // byte 4294967298
  };
  for (const auto& [action, error] : cases) EXPECT_EQ(raised_number(action), error);
}

// A closed channel is not the same error everywhere: bind_field answers 54, as for a wrong mode,
// while write_line and channel_length answer 52.
TEST(FileChannels, OperationsRefuseChannelsOfTheWrongMode) {
  struct Case {
    const char* what;
    const char* mode;  // channel 1's mode; nullptr: channel 1 not open
    std::function<void()> action;
    int error;
  };
  FieldVariable field;
  // Kept apart from the table because three rows use it. The field is declared outside the loop
  // and so outlives every channel that it gets bound to.
  const std::function<void()> bind_one = [&] { bind_field(1, {{1, &field}}); };
  const Case cases[] = {
      {"read_record on Input", "I", [] { read_record(1, 1); }, 54},
      {"write_record on Output", "O", [] { write_record(1, 1); }, 54},
      {"read_record on binary", "B", [] { read_record(1, 1); }, 54},
      {"bind_field on Input", "I", bind_one, 54},
      {"bind_field on Output", "O", bind_one, 54},
      {"bind_field on a closed channel", nullptr, bind_one, 54},
      {"write_line on Input", "I", [] { write_line(1, "x"); }, 54},
      {"write_line on Random", "R", [] { write_line(1, "x"); }, 54},
      {"write_line on binary", "B", [] { write_line(1, "x"); }, 54},
      {"write_line on number 0", "O", [] { write_line(0, "x"); }, 52},
      {"write_line on number 256", "O", [] { write_line(256, "x"); }, 52},
      {"write_line on a closed channel", nullptr, [] { write_line(1, "x"); }, 52},
      {"write_line on Append", "A", [] { write_line(1, "x"); }, 0},
      {"channel_length on a closed channel", nullptr, [] { channel_length(1); }, 52},
      {"channel_length on binary", "B", [] { channel_length(1); }, 0},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.write("F.TXT", "F");
    if (c.mode) open_channel(c.mode, 1, "F.TXT", 1);
    EXPECT_EQ(raised_number(c.action), c.error) << c.what;
  }
}

// For an Output channel `record_length` is the size of the line buffer, not a limit on the lines;
// -1 asks for the default. `bytes` is the whole file after the close.
struct LineCase {
  const char* what;
  int record_length;
  std::vector<std::string> lines;
  std::string bytes;
};

TEST(FileChannels, WriteLineAddsCrLfAndNothingElse) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // The last byte, 0x1A, is the DOS end-of-file mark and must be written like any other.
  const std::string odd_bytes("A\rB\nC\0D\x1a", 8);
  const LineCase cases[] = {
      {"no line at all empties the file", -1, {}, ""},
      {"an empty text is CR LF alone", -1, {""}, "\r\n"},
      {"64 characters make 66 bytes", -1, {std::string(64, 'F')}, std::string(64, 'F') + "\r\n"},
      {"bytes pass unchanged", -1, {odd_bytes}, odd_bytes + "\r\n"},
      {"a line longer than the buffer", 4, {"ABCDEFGHIJ", "K"}, "ABCDEFGHIJ\r\nK\r\n"},
      {"lines that fill the buffer exactly", 3, {"A", "BC", "DEFG"}, "A\r\nBC\r\nDEFG\r\n"},
      {"a buffer of one byte", 1, {"XYZ", ""}, "XYZ\r\n\r\n"},
      {"a line of 32767 bytes", -1, {std::string(32767, 'L')}, std::string(32767, 'L') + "\r\n"},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.write("OUT.TXT", "old contents that must go");
    open_channel("O", 1, "OUT.TXT", c.record_length);
    for (const auto& line : c.lines) write_line(1, line);
    // The length counts bytes that are still in the buffer. With no line written it is 0 although
    // the old contents may still be in the host file, for the channel is to replace them.
    EXPECT_EQ(channel_length(1), std::int64_t(c.bytes.size())) << c.what;
    close_channel(1);
    EXPECT_EQ(dir.read("OUT.TXT"), c.bytes) << c.what;
  }
}

TEST(FileChannels, AppendKeepsTheContentsAndWritesAtTheEnd) {
  ChannelDir dir;
  dir.write("LOG.TXT", "one\r\n");
  open_channel("A", 1, "LOG.TXT", -1);
  write_line(1, "two");
  close_channel(1);
  EXPECT_EQ(dir.read("LOG.TXT"), "one\r\ntwo\r\n");
}

TEST(FileChannels, RandomWritesNeverShortenAFile) {
  ChannelDir dir;
  dir.write("TEN.BIN", "0123456789");
  FieldVariable byte;
  open_channel("R", 1, "TEN.BIN", 1);
  bind_field(1, {{1, &byte}});
  for (int record = 1; record <= 4; ++record) {
    // The literal is indexed from 0 and records count from 1, so record 1 gets 'W' and record 4
    // gets 'Z'. Bytes 4 to 9 of the file lie outside the four records and must stay.
    assign_field(byte, std::string(1, "WXYZ"[record - 1]));
    write_record(1, record);
  }
  EXPECT_EQ(channel_length(1), 10);
  close_channel(1);
  EXPECT_EQ(dir.read("TEN.BIN"), "WXYZ456789");
}

TEST(FileChannels, AssignFieldFillsWithBlanksOrCutsToTheWidth) {
  const std::tuple<int, const char*, const char*> cases[] = {
      {1, "", " "},       {1, "ABC", "A"}, {3, "A", "A  "},
      {3, "ABCD", "ABC"}, {0, "X", ""},    {5, "HELLO", "HELLO"},
  };
  for (const auto& [width, text, result] : cases) {
    ChannelDir dir;
    dir.write("REC.BIN", "-----");
    FieldVariable field;
    FieldVariable rest;
    open_channel("R", 1, "REC.BIN", 5);
    // The second field takes what the first leaves of the five bytes, so a blank or a character
    // too many would be seen to spill into it. With widths 0 and 5 one of the two is empty.
    bind_field(1, {{width, &field}, {5 - width, &rest}});
    read_record(1, 1);
    assign_field(field, text);
    EXPECT_EQ(field.text(), result) << text;
    EXPECT_EQ(rest.text(), std::string(std::size_t(5 - width), '-')) << text;
    write_record(1, 1);
    close_channel(1);
    EXPECT_EQ(dir.read("REC.BIN"), result + std::string(std::size_t(5 - width), '-')) << text;
  }
}

TEST(FileChannels, FieldsLieSideBySideAndTheCloseEmptiesThem) {
  ChannelDir dir;
  dir.write("REC.BIN", "ABCDEFGH");
  FieldVariable first;
  FieldVariable last;
  open_channel("R", 1, "REC.BIN", 4);
  {
    FieldVariable gone;
    // This variable ends while the channel is still open and its binding in place. The bind, read
    // and close that follow must not reach for it any more.
    bind_field(1, {{4, &gone}});
  }
  // The widths are laid out from the start of the record in the order given: `first` is byte 0 and
  // `last` bytes 1 to 3. Record 2 is "EFGH", which gives "E" and "FGH".
  bind_field(1, {{1, &first}, {3, &last}});
  read_record(1, 2);
  EXPECT_EQ(first.text(), "E");
  EXPECT_EQ(last.text(), "FGH");
  // Two characters in a field of three are filled up to "xy ". The buffer is then "Exy ", and
  // writing it as record 1 replaces "ABCD" and leaves record 2 alone.
  assign_field(last, "xy");
  write_record(1, 1);
  close_channel(1);
  EXPECT_EQ(first.text(), "");
  EXPECT_EQ(last.text(), "");
  // After the close the variable has no width left, so an assignment has nowhere to put its text
  // and is dropped without an error.
  assign_field(first, "Z");
  EXPECT_EQ(first.text(), "");
  EXPECT_EQ(dir.read("REC.BIN"), "Exy EFGH");
}

// A negative width raises 5, and a sum beyond the record length of 4 raises 50: 3 + 2 is too much,
// 1 + 3 just fits. A width of 0 is allowed.
TEST(FileChannels, BindFieldRefusesNegativeWidthsAndOverflow) {
  const std::tuple<const char*, int, int, int> cases[] = {
      {"a negative width", -1, 0, 5},           {"a negative second width", 2, -1, 5},
      {"widths beyond the record", 3, 2, 50},   {"one width beyond the record", 5, 0, 50},
      {"widths that fill the record", 1, 3, 0}, {"a width of 0", 0, 4, 0},
  };
  for (const auto& [what, first_width, second_width, error] : cases) {
    ChannelDir dir;
    FieldVariable first;
    FieldVariable second;
    open_channel("R", 1, "REC.BIN", 4);
    const auto bind_both = [&] { bind_field(1, {{first_width, &first}, {second_width, &second}}); };
    EXPECT_EQ(raised_number(bind_both), error) << what;
  }
}

TEST(FileChannels, RebindingMovesAFieldToTheOtherChannel) {
  ChannelDir dir;
  dir.write("ONE.BIN", "1");
  dir.write("TWO.BIN", "2");
  FieldVariable byte;
  open_channel("R", 1, "ONE.BIN", 1);
  open_channel("R", 2, "TWO.BIN", 1);
  bind_field(1, {{1, &byte}});
  bind_field(2, {{1, &byte}});
  read_record(2, 1);
  // The close empties the fields bound to channel 1. The variable was bound to channel 2
  // afterwards, so it must no longer be among them and keeps its "2".
  close_channel(1);
  EXPECT_EQ(byte.text(), "2");
}

TEST(FileChannels, CloseIgnoresNumbersNotOpenAndFreesTheNumber) {
  ChannelDir dir;
  // Closing is forgiving where other operations raise 52: a number that is not open and numbers
  // outside the range are passed over in silence.
  for (int number : {7, 0, -1, 300})
    EXPECT_EQ(raised_number([&] { close_channel(number); }), 0) << number;
  open_channel("O", 1, "A.TXT", -1);
  close_channel(1);
  close_channel(1);
  open_channel("O", 1, "B.TXT", -1);
  write_line(1, "b");
  close_channel(1);
  EXPECT_EQ(dir.read("B.TXT"), "b\r\n");
}

// Opening a FIFO that has no other end normally blocks until one turns up, so a plain open for
// reading or writing would hang this test. The refusal has to come without such a wait.
TEST(FileChannels, DirectoriesAndFifosAreRefusedWithoutWaiting) {
  for (const char* mode : {"I", "O", "R", "A"}) {
    for (const char* name : {"FIFO.TXT", "SUB", "SUB\\"}) {
      ChannelDir dir;
      dir.make({"SUB/"});
      ASSERT_EQ(mkfifo((dir / "FIFO.TXT").c_str(), 0666), 0);
      EXPECT_EQ(raised_number([&] { open_channel(mode, 1, name, 1); }), 75) << mode << " " << name;
    }
  }
}

TEST(FileChannels, ResetClosesEveryChannelWithItsDataInTheFiles) {
  ChannelDir dir;
  dir.write("C.TXT", "c");
  FieldVariable byte;
  open_channel("R", 1, "A.BIN", 1);
  bind_field(1, {{1, &byte}});
  for (int record = 1; record <= 3; ++record) {
    // 'w' + 1 is 'x', so the records 1 to 3 spell "xyz". None of them needs to be in the host file
    // before the reset.
    assign_field(byte, std::string(1, char('w' + record)));
    write_record(1, record);
  }
  open_channel("O", 2, "B.TXT", -1);
  write_line(2, "hello");
  open_channel("I", 3, "C.TXT", -1);
  reset_channels();
  // Each of the three modes has its own closing work: held-back records, a line buffer that is not
  // full, and nothing to write at all. Their numbers must all be free afterwards.
  for (int number : {1, 2, 3})
    EXPECT_EQ(raised_number([&] { channel_length(number); }), 52) << number;
  EXPECT_EQ(byte.text(), "");
  EXPECT_EQ(dir.read("A.BIN"), "xyz");
  EXPECT_EQ(dir.read("B.TXT"), "hello\r\n");
}

TEST(FileChannels, AnyRaisedErrorFirstHandsHeldBackBytesToTheHost) {
  ChannelDir dir;
  FieldVariable byte;
  open_channel("R", 1, "W.BIN", 1);
  bind_field(1, {{1, &byte}});
  for (int record = 1; record <= 3; ++record) {
    assign_field(byte, std::string(1, char('a' + record - 1)));
    write_record(1, record);
  }
  // The failing read has nothing to do with the three writes before it. The file is then looked at
  // on the host with the channel still open, so it is the raised error and not a close that
  // brought the bytes there.
  EXPECT_EQ(raised_number([] { read_record(1, 0); }), 63);
  EXPECT_EQ(dir.read("W.BIN"), "abc");
}

TEST(FileChannels, DeleteRefusesAFileOpenOnAChannelByAnyOfItsNames) {
  ChannelDir dir;
  dir.write("F.TXT", "f");
  // L.TXT is the same file under a second name. Its deletion is refused too, although the channel
  // was opened by the other name, so the file itself is compared.
  ASSERT_EQ(link((dir / "F.TXT").c_str(), (dir / "L.TXT").c_str()), 0);
  open_channel("I", 1, "f.txt", -1);
  EXPECT_EQ(raised_number([] { delete_file("F.TXT"); }), 55);
  EXPECT_EQ(raised_number([] { delete_file("L.TXT"); }), 55);
  close_channel(1);
  EXPECT_EQ(raised_number([] { delete_file("L.TXT"); }), 0);
  EXPECT_EQ(dir.names(), Names{"F.TXT"});
}

// `bind_error` and `length_error` count only where the open succeeds; in the other rows they are 0
// and are not looked at.
struct DeviceCase {
  const char* name;
  const char* mode;
  int open_error;
  int bind_error;
  int length_error;
};

// Device names are matched in either case, and text after the colon does not make a file:
// "lpt3:X.TXT" is still the printer. A removed device gives 80 in any mode tried here, even in
// Binary, for which LPT1: gives 54. CONS: alone answers a question for its length with 54 instead
// of 5.
TEST(FileChannels, DevicesTakeTheirModesAndNeitherBindNorMeasure) {
  const DeviceCase cases[] = {
      {"KYBD:", "I", 0, 54, 5},     {"kybd:", "O", 54, 0, 0}, {"SCRN:", "O", 0, 54, 5},
      {"SCRN:", "R", 0, 54, 5},     {"SCRN:", "I", 54, 0, 0}, {"CONS:", "O", 0, 54, 54},
      {"CONS:", "R", 54, 0, 0},     {"LPT1:", "O", 0, 54, 5}, {"LPT2:", "R", 0, 0, 5},
      {"lpt3:X.TXT", "R", 0, 0, 5}, {"LPT1:", "A", 54, 0, 0}, {"LPT1:", "B", 54, 0, 0},
      {"KYBD:", "A", 54, 0, 0},     {"COM1:", "O", 80, 0, 0}, {"COM2:", "I", 80, 0, 0},
      {"PIPE:", "R", 80, 0, 0},     {"COM1:", "B", 80, 0, 0},
  };
  // Lent to the table of each row, so it is declared outside the loop and outlives them.
  ConsoleDevices devices;
  for (const auto& c : cases) {
    ChannelDir dir(kMenuRecordReach, &devices);
    FieldVariable field;
    EXPECT_EQ(raised_number([&] { open_channel(c.mode, 1, c.name, 1); }), c.open_error)
        << c.name << c.mode;
    if (c.open_error == 0) {
      EXPECT_EQ(raised_number([&] {
                  bind_field(1, {{1, &field}});
                }),
                c.bind_error)
          << c.name << c.mode;
      EXPECT_EQ(raised_number([] { channel_length(1); }), c.length_error) << c.name << c.mode;
      close_channel(1);
    }
    EXPECT_EQ(dir.names(), Names{}) << c.name << c.mode;
  }
}

// A shell command's table is lent no keyboard and no screen: it has the
// printers and no other device.
TEST(FileChannels, ATableLentNoDevicesHasNoKeyboardOrScreen) {
  // Two of these modes, KYBD: for Output and CONS: for Random, give 54 when the devices are there.
  // Here they give 68, so a missing device is noticed before the mode is judged.
  const std::pair<const char*, const char*> cases[] = {
      {"KYBD:", "I"}, {"kybd:", "O"}, {"SCRN:", "O"}, {"SCRN:", "R"}, {"CONS:", "O"}, {"CONS:", "R"},
  };
  for (const auto& [name, mode] : cases) {
    ChannelDir dir;
    EXPECT_EQ(raised_number([&] { open_channel(mode, 1, name, 1); }), 68) << name << mode;
    EXPECT_EQ(raised_number([] { channel_length(1); }), 52) << name << mode;
  }
  ChannelDir dir;
  EXPECT_EQ(raised_number([] { open_channel("O", 1, "LPT1:", -1); }), 0);
}

TEST(FileChannels, PrintersSwallowWhatIsWrittenAndGiveNothingBack) {
  ChannelDir dir;
  FieldVariable byte;
  open_channel("O", 1, "LPT1:", -1);
  write_line(1, "to the printer");
  open_channel("R", 2, "LPT2:", 1);
  bind_field(2, {{1, &byte}});
  assign_field(byte, "P");
  // The printed record is taken without an error and leaves at_end at 0. Reading the same record
  // back then clears the buffer to a zero byte and reports the end: nothing of the "P" was kept.
  write_record(2, 1);
  EXPECT_EQ(at_end(2), 0);
  read_record(2, 1);
  EXPECT_EQ(byte.text(), std::string(1, '\0'));
  EXPECT_EQ(at_end(2), -1);
  close_all_channels();
  EXPECT_EQ(dir.names(), Names{});
}

TEST(FileChannels, ScreenLinesGoToTheConsoleAndKeyboardItemsComeFromTheKeys) {
  ConsoleDevices devices;
  ChannelDir dir(kMenuRecordReach, &devices);
  // Two items of keyboard input: the first ends at the CR and the second at the comma, and neither
  // separator becomes part of the text.
  dir.write("keys", "AB\rCD,");
  const int keys = open((dir / "keys").c_str(), O_RDONLY);
  const int screen = open((dir / "screen").c_str(), O_WRONLY | O_CREAT, 0600);
  // The console and keyboard work on standard input and output, so a child process gets them
  // redirected to files and the test's own stay as they are.
  const pid_t child = fork();
  if (child == 0) {
    // The redirection comes before the Console and the Keyboard are made, so whatever they do with
    // the two descriptors already concerns the files.
    dup2(keys, STDIN_FILENO);
    dup2(screen, STDOUT_FILENO);
    Console console;
    Keyboard keyboard;
    start_console();
    // Becomes the exit status of the child: 0 when nothing was raised, else the error number,
    // which the parent's check then shows.
    const int failed = raised_number([] {
      open_channel("O", 1, "SCRN:", -1);
      write_line(1, "HELLO");
      open_channel("O", 2, "CONS:", -1);
      write_line(2, "WORLD");
      open_channel("I", 3, "KYBD:", -1);
      const std::string first = read_line(3);
      write_line(1, first + "|" + read_line(3));
      close_all_channels();
    });
    restore_screen();
    // Ends the child without unwinding. A return would run the destructors of objects copied from
    // the parent, among them the scratch directory, whose files the parent still has to read.
    _exit(failed);
  }
  close(keys);
  close(screen);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The lines of SCRN: and CONS: appear in the order in which they were written, although they
  // went through two channels. The keys themselves are not echoed.
  EXPECT_EQ(dir.read("screen"), "HELLO\r\nWORLD\r\nAB|CD\r\n");
}

TEST(FileChannels, AnInputChannelSeesRandomWritesItHasNotReadAhead) {
  // Lines of four bytes, read eight bytes at a time: each refill takes the
  // line just rewritten and the next one, which is rewritten only after.
  constexpr int kLines = 40000;  // several windows of the cache
  ChannelDir dir;
  std::string old_text;
  for (int i = 0; i < kLines; ++i) old_text += "--\r\n";
  dir.write("LINES.TXT", old_text);
  auto new_line = [](int i) { return std::string{char('A' + i % 26), char('a' + i / 26 % 26)}; };
  FieldVariable line;
  open_channel("I", 1, "LINES.TXT", 8);
  open_channel("R", 2, "LINES.TXT", 4);
  bind_field(2, {{4, &line}});
  for (int i = 0; i < kLines; ++i) {
    assign_field(line, new_line(i) + "\r\n");
    write_record(2, i + 1);
    ASSERT_EQ(read_line(1), i % 2 == 0 ? new_line(i) : "--") << i;
  }
  EXPECT_EQ(at_end(1), -1);
  close_all_channels();
  std::string new_text;
  for (int i = 0; i < kLines; ++i) new_text += new_line(i) + "\r\n";
  EXPECT_EQ(dir.read("LINES.TXT"), new_text);
}

// The same transfers made straight on a second copy of the file, one host
// call each, are what the channels must match.
class UnbufferedCopy {
 public:
  UnbufferedCopy(const ChannelDir& dir, const std::string& name)
      : fd_(open((dir / name).c_str(), O_RDWR)) {}
  ~UnbufferedCopy() { close(fd_); }
  /// The bytes a record read there holds (zeros after a short read), and
  /// whether the read was whole.
  std::pair<std::string, bool> read(std::int64_t offset, std::size_t count) const {
    // Filled with zeros first, so the part that a short read does not reach looks like the zeros
    // that a record read leaves past the end of the file.
    std::string bytes(count, '\0');
    const bool whole = pread(fd_, bytes.data(), count, offset) == ssize_t(count);
    return {bytes, whole};
  }
  void write(std::int64_t offset, const std::string& bytes) const {
    // The assertion leaves the function with a plain return, which is why this returns nothing. A
    // write past the end makes the file longer, with zeros in the gap, and that is what the
    // channel must match.
    ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
  }
  std::int64_t size() const {
    struct stat status {};
    fstat(fd_, &status);
    return status.st_size;
  }

 private:
  int fd_;
};

TEST(FileChannels, TwoRandomChannelsOnOneFileMatchUnbufferedTransfers) {
  ChannelDir dir;
  // A fixed seed gives the same steps in each run, so a step number printed by a failure can be
  // reached again.
  std::mt19937 random(20240611);
  std::string initial(150000, '\0');
  for (auto& byte : initial) byte = char(random());
  dir.write("SHARED.BIN", initial);
  dir.write("COPY.BIN", initial);
  const UnbufferedCopy copy(dir, "COPY.BIN");
  struct Side {
    int number;
    int length;
    FieldVariable field;
    int last_record = 0;
  };
  // Single bytes against records of 4099 bytes: the long ones do not line up with blocks of a
  // power-of-two size, so they often lie across a boundary of whatever is held.
  Side sides[2] = {{1, 1, {}}, {2, 4099, {}}};
  for (auto& side : sides) {
    open_channel("R", side.number, "SHARED.BIN", side.length);
    bind_field(side.number, {{side.length, &side.field}});
  }
  for (int step = 0; step < 3000; ++step) {
    Side& side = sides[random() % 2];
    // About half of the steps go on to the next record, the others jump. Jumps reach nearly 400000
    // bytes, record 97 for the long side, while the file starts with 150000: reads fall past the
    // end, and writes leave gaps.
    const int record =
        random() % 2 ? side.last_record + 1 : 1 + int(random() % (400000 / side.length));
    // Widened before the multiplication, so the product is worked out in 64 bits.
    const std::int64_t offset = std::int64_t(record - 1) * side.length;
    side.last_record = record;
    switch (random() % 3) {
      case 0: {
        read_record(side.number, record);
        const auto [bytes, whole] = copy.read(offset, std::size_t(side.length));
        // The bytes may have been written a moment ago through the other channel and not have
        // reached the host yet. The copy has them at once, so a channel that missed its
        // neighbour's held-back writes would differ here.
        ASSERT_EQ(side.field.text(), bytes) << step;
        ASSERT_EQ(at_end(side.number), whole ? 0 : -1) << step;
        break;
      }
      case 1: {
        std::string bytes(std::size_t(side.length), '\0');
        for (auto& byte : bytes) byte = char(random());
        assign_field(side.field, bytes);
        write_record(side.number, record);
        copy.write(offset, bytes);
        break;
      }
      // The length has to count bytes that are held back on either channel, since the copy's size
      // grows with each write.
      default: ASSERT_EQ(channel_length(side.number), copy.size()) << step;
    }
  }
  close_all_channels();
  EXPECT_EQ(dir.read("SHARED.BIN"), dir.read("COPY.BIN"));
}

// What the run does between its writes and the close. Each choice but the first gives a refused
// write another place to come to light than the close.
enum class Then { Nothing, AFailureOfItsOwn, ALineToAnotherFile, ARecordToAnotherFile };

struct LimitCase {
  const char* what;
  char mode;  // 'R': records of one byte, 'O': lines of 64 characters
  rlim_t limit;
  int count;         // records or lines, from the first on
  int split;         // those from this one on are written from a second call site
  int beyond;        // a record written before all others, from the second site (0: none)
  Then then;         // what follows the writes
  int blamed;        // the call site the failure names: 1 or 2
  std::size_t kept;  // bytes that reach the file
  std::size_t line_length = 64;
};

// Sent through a pipe byte for byte, so it must stay made of plain values; a pointer or a string
// would mean nothing to the process that reads it.
struct ChildReport {
  int error = 0;
  int blamed = 0;         // 1 or 2 for the two write sites, 0 for any other
  int channel_after = 0;  // what at_end raises afterwards: 52 when the channel is gone
};

std::string record_bytes(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += char('A' + i % 26);
  return bytes;
}

std::string line_text(int i, std::size_t length) { return std::string(length, char('a' + i % 26)); }

// The file as it would be had no byte been refused. The test compares its first `kept` bytes with
// what really arrived.
std::string big_file_bytes(const LimitCase& c) {
  if (c.mode == 'R') return record_bytes(c.count);
  std::string bytes;
  for (int i = 0; i < c.count; ++i) bytes += line_text(i, c.line_length) + "\r\n";
  return bytes;
}

// std::source_location has no comparison of its own. Line and column are enough here, as the two
// sites stand on different lines of one function.
int site_number(const std::source_location& site, const std::source_location (&sites)[2]) {
  for (int i = 0; i < 2; ++i) {
    if (site.line() == sites[i].line() && site.column() == sites[i].column()) return i + 1;
  }
  return 0;
}

// What `writes` reports when run in a child process under a file-size
// limit of `limit` bytes; nothing when the child failed to report.
std::optional<ChildReport> report_under_limit(rlim_t limit,
                                              const std::function<ChildReport()>& writes) {
  int report_pipe[2];
  if (pipe(report_pipe) != 0) return std::nullopt;
  // The limit is set in a child because lowering the hard limit cannot be undone by an ordinary
  // process; it would stay on the test for all that follows.
  const pid_t child = fork();
  if (child == 0) {
    const rlimit size_limit{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    // The default action of this signal ends the process. With it ignored, the write beyond the
    // limit fails with an error instead, and that is what the channels are to turn into theirs.
    signal(SIGXFSZ, SIG_IGN);
    const ChildReport report = writes();
    _exit(write(report_pipe[1], &report, sizeof report) == sizeof report ? 0 : 1);
  }
  // The parent has to give up its own writing end: while that is open, the read below would wait
  // forever for a child that died without a report instead of seeing the end of the pipe.
  close(report_pipe[1]);
  ChildReport report;
  const bool reported = read(report_pipe[0], &report, sizeof report) == sizeof report;
  close(report_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!reported) return std::nullopt;
  return report;
}

// The writes, then the end sequence's close-all, as a run that fails this
// way would.
ChildReport write_under_limit(const LimitCase& c) {
  // Two different lines give two different locations. They are handed to the write calls in place
  // of the real call sites, so the test can choose whom a refused write will blame.
  const std::source_location sites[2] = {std::source_location::current(),
                                         std::source_location::current()};
  ChildReport report;
  FieldVariable byte;
  try {
    // The second file is opened before any write to the first, so that the only thing done to it
    // after them is the single write at the end.
    if (c.then == Then::ALineToAnotherFile) open_channel("O", 2, "OTHER.TXT", -1);
    if (c.then == Then::ARecordToAnotherFile) open_channel("R", 2, "OTHER.TXT", 1);
    open_channel(std::string(1, c.mode), 1, "BIG.BIN", c.mode == 'R' ? 1 : -1);
    if (c.mode == 'R') {
      bind_field(1, {{1, &byte}});
      // Record 2000 is byte 1999, beyond the limit of 1000, and it is written first. The 999
      // records after it would fit, but the row expects none of them in the file: the bytes go to
      // the host in the order of the writes, and the first refusal stops those behind it.
      if (c.beyond) write_record(1, c.beyond, sites[1]);
      const std::string bytes = record_bytes(c.count);
      for (int i = 0; i < c.count; ++i) {
        assign_field(byte, bytes.substr(std::size_t(i), 1));
        write_record(1, i + 1, sites[i < c.split ? 0 : 1]);
      }
    } else {
      for (int i = 0; i < c.count; ++i)
        write_line(1, line_text(i, c.line_length), sites[i < c.split ? 0 : 1]);
    }
    // Record number 0 would raise 63 by itself. The row expects 61 from site 1, so the write
    // refused earlier comes before the failure that brought it to light.
    if (c.then == Then::AFailureOfItsOwn) read_record(1, 0);
    if (c.then == Then::ALineToAnotherFile) write_line(2, "late");
    if (c.then == Then::ARecordToAnotherFile) write_record(2, 1);
    close_channel(1);
  } catch (const RaisedError& raised) {
    // Bytes may still be held back when the error arrives here. The report is made from what this
    // call returns, since that is the error a run would show, with the site of the write that was
    // refused.
    const RaisedError error = write_out_held_back(raised);
    report.error = error_number(error.id);
    report.blamed = site_number(error.site, sites);
    // The channel whose write was refused must be closed by now, so asking it for its end has to
    // raise 52.
    report.channel_after = raised_number([] { at_end(1); });
  }
  // Wrapped for its side effect: whatever this close-all raises is dropped, as the report is
  // already made up.
  raised_number(close_all_channels);
  return report;
}

// The blame follows the first byte that does not fit. With a limit of 1000 that is record 1001,
// index 1000: a split at 1500 puts it at site 1, a split at 500 at site 2. In the last row the
// first line alone has 1102 bytes, so the limit of 1024 falls inside it and site 1 is named,
// although the second line comes from site 2.
TEST(FileChannels, AWriteBeyondTheFileSizeLimitClosesTheChannelAndKeepsWhatFit) {
  const LimitCase cases[] = {
      {"records within one window", 'R', 1000, 3000, 3000, 0, Then::Nothing, 1, 1000},
      {"records across windows", 'R', 100000, 150000, 150000, 0, Then::Nothing, 1, 100000},
      {"lines within one window", 'O', 5000, 200, 200, 0, Then::Nothing, 1, 5000},
      {"lines across windows", 'O', 100000, 3000, 3000, 0, Then::Nothing, 1, 100000},
      {"the write of the refused byte is named", 'R', 1000, 3000, 1500, 0, Then::Nothing, 1, 1000},
      {"not a later write from elsewhere", 'R', 1000, 3000, 500, 0, Then::Nothing, 2, 1000},
      {"a record beyond the limit stops those after it", 'R', 1000, 999, 999, 2000, Then::Nothing,
       2, 0},
      {"a later failure waits for the refused write", 'R', 1000, 3000, 3000, 0,
       Then::AFailureOfItsOwn, 1, 1000},
      {"a line to another file waits for it too", 'R', 1000, 3000, 3000, 0,
       Then::ALineToAnotherFile, 1, 1000},
      {"a record to another file waits for it too", 'R', 1000, 3000, 3000, 0,
       Then::ARecordToAnotherFile, 1, 1000},
      {"the rest of a long line is written by its own call", 'O', 1024, 2, 1, 0, Then::Nothing, 1, 1024,
       1100},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    const auto reported = report_under_limit(c.limit, [&] { return write_under_limit(c); });
    ASSERT_TRUE(reported) << c.what;
    const ChildReport& report = *reported;
    EXPECT_EQ(report.error, 61) << c.what;
    EXPECT_EQ(report.blamed, c.blamed) << c.what;
    EXPECT_EQ(report.channel_after, 52) << c.what;
    EXPECT_EQ(dir.read("BIG.BIN"), big_file_bytes(c).substr(0, c.kept)) << c.what;
    if (c.then == Then::ALineToAnotherFile || c.then == Then::ARecordToAnotherFile) {
      // The write to the other file is never carried out: the refused write on channel 1 is raised
      // in its place, so the file stays as empty as the open made it.
      EXPECT_EQ(dir.read("OTHER.TXT"), "") << c.what;
    }
  }
}

TEST(FileChannels, ReadingTenMebibytesByteByByteTakesAFewHundredHostTransfers) {
  ChannelDir dir;
  std::string content(10 << 20, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern from block to block,
  // so bytes taken from a wrong place in the file are likely to show as mismatches.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 4096);
  dir.write("BIG.BIN", content);
  FieldVariable byte;
  open_channel("R", 1, "BIG.BIN", 1);
  bind_field(1, {{1, &byte}});
  const std::uint64_t before = host_transfer_count();
  // Counted and checked once after the loop, which runs more than ten million times.
  std::size_t mismatches = 0;
  for (std::int32_t record = 1; record <= std::int32_t(content.size()); ++record) {
    read_record(1, record);
    if (byte.text()[0] != content[std::size_t(record - 1)]) ++mismatches;
  }
  const std::uint64_t transfers = host_transfer_count() - before;
  EXPECT_EQ(mismatches, 0u);
  // Fewer than 1000 transfers for 10485760 bytes means that each brings over 10000 bytes on
  // average; one transfer per record would be ten million.
  EXPECT_LT(transfers, 1000u);
}

// --- Many records or lines at once ----------------------------------------

std::string field_bytes(const std::vector<std::uint8_t>& records, std::size_t record,
                        std::size_t length) {
  // `record` is an index from 0 into the bytes of a group, unlike the record numbers of the
  // channels, which begin at 1.
  return std::string(records.begin() + std::ptrdiff_t(record * length),
                     records.begin() + std::ptrdiff_t((record + 1) * length));
}

// The same random file twice, each on a Random channel with a field over
// the whole record: channel 1 for one call at a time, channel 2 for a stream.
struct TwinRecords {
  TwinRecords(const ChannelDir& dir, std::mt19937& random, std::size_t most_bytes, int length) {
    // The size can be anything from 0 up to one less than `most_bytes`, and is not rounded to
    // whole records, so the last record is often a partial one.
    std::string content(random() % most_bytes, '\0');
    for (auto& byte : content) byte = char(random());
    dir.write("ONE.BIN", content);
    dir.write("MANY.BIN", content);
    open_channel("R", 1, "ONE.BIN", length);
    open_channel("R", 2, "MANY.BIN", length);
    bind_field(1, {{length, &one}});
    bind_field(2, {{length, &many}});
    size = content.size();
  }
  FieldVariable one;
  FieldVariable many;
  std::size_t size;
};

// A bulk read of records into `got` from `first`, by one of the two forms;
// how many records it read.
using BulkRead = std::function<std::size_t(CachedChannel&, std::int32_t first, std::span<std::uint8_t> got)>;

// What a bulk read gives, against one record at a time; `stops_for_the_host`:
// it stops early only where the next record needs the host.
void expect_bulk_reads_as_one_at_a_time(const BulkRead& bulk_read, bool stops_for_the_host) {
  std::mt19937 random(87);
  for (const int length : {1, 3, 4099}) {
    ChannelDir dir;
    const TwinRecords twins(dir, random, 300000, length);
    const FieldVariable& one = twins.one;
    const FieldVariable& many = twins.many;
    CachedChannel stream(2);
    // Reaches a little past the end. A file of 10 bytes in records of 3 gives 3 + 3 = 6: record 4
    // holds one byte, and records 5 and 6 lie wholly beyond.
    const std::int32_t records = std::int32_t(twins.size) / length + 3;
    std::int32_t next = 1;
    for (int step = 0; step < 150; ++step) {
      // Two steps in three carry on where the last read stopped, the usual way of a stream; the
      // others jump to any record.
      const std::int32_t first =
          random() % 3 == 0 ? 1 + std::int32_t(random() % std::uint32_t(records)) : next;
      // Now and then more than a window of the cache.
      const std::size_t most = random() % 8 == 0 ? 140000 : 3000;
      // At least one record. With a length of 4099 and 3000 bytes the quotient is 0, so it is
      // exactly one; with 140000 bytes it is 1 to 35.
      std::vector<std::uint8_t> got(std::size_t(length) *
                                    (1 + random() % (most / std::size_t(length) + 1)));
      const std::size_t asked = got.size() / std::size_t(length);
      std::uint64_t before = host_transfer_count();
      const std::size_t read = bulk_read(stream, first, got);
      const std::uint64_t bulk_transfers = host_transfer_count() - before;
      // The first record is read whatever it costs, even past the end of the file, so a caller
      // that loops until it has everything gets on with each call.
      ASSERT_GE(read, 1u);
      ASSERT_LE(read, asked);
      // Only the first record may need the host.
      before = host_transfer_count();
      read_record(1, first);
      // Channel 1 has made one single read so far, and that must cost as much as the whole bulk
      // read did. The same check after the loop shows that the other records cost nothing more.
      ASSERT_EQ(host_transfer_count() - before, bulk_transfers) << step;
      ASSERT_EQ(field_bytes(got, 0, std::size_t(length)), one.text()) << step;
      for (std::size_t i = 1; i < read; ++i) {
        read_record(1, first + std::int32_t(i));
        ASSERT_EQ(field_bytes(got, i, std::size_t(length)), one.text())
            << step << " record " << first + i;
      }
      ASSERT_EQ(host_transfer_count() - before, bulk_transfers) << step;
      // A bulk read leaves the channel as single reads would: its field shows the last record
      // read, and at_end speaks of that record.
      ASSERT_EQ(many.text(), one.text()) << step;
      ASSERT_EQ(at_end(2), at_end(1)) << step;
      next = first + std::int32_t(read);
      if (read < asked && stops_for_the_host) {
        // It stopped early only where the next record needs the host.
        before = host_transfer_count();
        read_record(1, next);
        ASSERT_GT(host_transfer_count(), before) << step;
        // Channel 2 makes the same read that channel 1 has just made for the check. Without it the
        // two would hold different parts of their files, and the transfer counts of later steps
        // could not be compared.
        read_record(2, next);
        ++next;
      }
    }
  }
}

TEST(FileChannels, BulkRecordReadsGiveWhatOneAtATimeGivesWithTheSameHostReads) {
  expect_bulk_reads_as_one_at_a_time(
      [](CachedChannel& stream, std::int32_t first, std::span<std::uint8_t> got) {
        return stream.read_records(first, got);
      },
      true);
}

// The records where they lie: the same bytes, record buffer and host reads;
// it may stop sooner, at the window's end.
TEST(FileChannels, RecordViewsGiveWhatOneAtATimeGivesWithTheSameHostReads) {
  expect_bulk_reads_as_one_at_a_time(
      [](CachedChannel& stream, std::int32_t first, std::span<std::uint8_t> got) {
        // The bytes are copied out at once, before another operation on the channel can move the
        // window in which they lie.
        const auto held = stream.view_records(first, got.size());
        std::copy(held.begin(), held.end(), got.begin());
        return held.size() / stream.channel()->record_length;
      },
      false);
}

TEST(FileChannels, BulkRecordReadsStopBeforeARecordThatRaises) {
  ChannelDir dir;
  open_channel("R", 1, "THREE.BIN", 3);
  CachedChannel stream(1);
  // The filler shows which bytes the read has set. The file is empty, so records that are read
  // come back as zeros and cannot be mistaken for it.
  std::vector<std::uint8_t> records(15, 0xEE);
  // The last offset that a seek reaches is 4294967295, in record 1431655766.
  EXPECT_EQ(stream.read_records(1431655765, records), 2u);
  std::vector<std::uint8_t> expected(15, 0xEE);
  // Of the five records asked for, two are allowed: they start at 4294967292 and 4294967295, and
  // the next would start at 4294967298. That makes 6 zeros and leaves 9 bytes of filler.
  std::fill_n(expected.begin(), 6, 0);
  EXPECT_EQ(records, expected);
  // When it is the first record that may not be read, there is nothing to return, and the call
  // raises as a single read would.
  EXPECT_EQ(raised_number([&] { stream.read_records(1431655767, records); }), 63);
  EXPECT_EQ(raised_number([&] { stream.read_records(0, records); }), 63);
  open_channel("R", 2, "ONE.BIN", 1);
  CachedChannel bytes(2);
  EXPECT_EQ(bytes.read_records(2147483646, records), 2u);  // records end at 2^31 - 1
  EXPECT_EQ(raised_number([&] { CachedChannel(3).read_records(1, records); }), 52);
  EXPECT_EQ(raised_number([&] { stream.view_records(1431655767, records.size()); }), 63);
  EXPECT_EQ(raised_number([&] { stream.view_records(0, records.size()); }), 63);
  EXPECT_EQ(raised_number([&] { CachedChannel(3).view_records(1, records.size()); }), 52);
}

TEST(FileChannels, BulkRecordWritesLeaveWhatOneAtATimeLeaves) {
  std::mt19937 random(88);
  for (const int length : {1, 5}) {
    ChannelDir dir;
    TwinRecords twins(dir, random, 150000, length);
    FieldVariable& one = twins.one;
    const FieldVariable& many = twins.many;
    CachedChannel stream(2);
    std::int32_t next = 1;
    for (int step = 0; step < 80; ++step) {
      // A quarter of the steps jump, to as far as record 40000. With records of 5 that is byte
      // 199995, beyond the longest file to start from, so gaps are written as well.
      const std::int32_t first = random() % 4 == 0 ? 1 + std::int32_t(random() % 40000) : next;
      std::vector<std::uint8_t> records(std::size_t(length) *
                                        (1 + random() % (random() % 8 == 0 ? 70000 : 3000)));
      for (auto& byte : records) byte = std::uint8_t(random());
      const std::size_t count = records.size() / std::size_t(length);
      // Unlike a bulk read, a write here takes the whole group in one call, also when it is larger
      // than what is held at a time.
      ASSERT_EQ(stream.write_records(first, records), count) << step;
      for (std::size_t i = 0; i < count; ++i) {
        assign_field(one, field_bytes(records, i, std::size_t(length)));
        write_record(1, first + std::int32_t(i));
      }
      // The field on channel 2 shows the last record of the group, just as after single writes.
      ASSERT_EQ(many.text(), one.text()) << step;
      ASSERT_EQ(channel_length(2), channel_length(1)) << step;
      next = first + std::int32_t(count);
    }
    close_all_channels();
    // Compared inside EXPECT_TRUE, so that a failure prints the record length and not two files of
    // many thousand bytes.
    EXPECT_TRUE(dir.read("MANY.BIN") == dir.read("ONE.BIN")) << length;
  }
}

TEST(FileChannels, BulkRecordWritesStopAtTheLastRecordNumber) {
  ChannelDir dir;
  open_channel("R", 1, "END.BIN", 1);
  const std::vector<std::uint8_t> records = {'w', 'x', 'y', 'z'};
  // Four records are offered and two fit: numbers 2147483646 and 2147483647. The count tells the
  // caller that "y" and "z" were not written; no error is raised for them.
  EXPECT_EQ(CachedChannel(1).write_records(2147483646, records), 2u);
  EXPECT_EQ(raised_number([&] { CachedChannel(1).write_records(0, records); }), 63);
  EXPECT_EQ(raised_number([&] { CachedChannel(2).write_records(1, records); }), 52);
  close_all_channels();
  EXPECT_EQ(dir.size_of("END.BIN"), 2147483647u);
  // Only the last two bytes are read. They lie at offsets 2147483645 and 2147483646, one below
  // their record numbers, and reading the whole file would mean two gibibytes, nearly all zeros.
  std::ifstream end(dir / "END.BIN", std::ios::binary);
  end.seekg(2147483645);
  std::string last(2, '\0');
  end.read(last.data(), 2);
  EXPECT_EQ(last, "wx");
}

// The menu numbers records with signed 32 bits and seeks within 32 bits of
// offset; the commands' channels reach as far as a host file does. Each
// transfer where the menu raises 63, under both reaches, on sparse files.
TEST(FileChannels, OnlyTheMenusRecordsStopAtThirtyTwoBits) {
  constexpr std::int64_t k4GiB = std::int64_t(1) << 32;
  std::vector<std::uint8_t> records(6, 'r');
  const struct {
    const char* what;
    std::function<void()> action;
    int menu_error;
    int commands_error;
  } cases[] = {
      {"record 2^31", [] { read_record(1, 2147483648); }, 63, 0},
      {"byte 2^32 in records of 1", [] { write_record(1, k4GiB + 1); }, 63, 0},
      {"byte 2^32 + 2 in records of 3", [] { write_record(3, 1431655767); }, 63, 0},
      {"many records of 3 from byte 2^32 + 2", [&] { CachedChannel(3).write_records(1431655767, records); }, 63, 0},
      {"many records of 1 from record 2^31", [&] { CachedChannel(1).read_records(2147483648, records); }, 63, 0},
      {"a record of 3 that follows the one at byte 2^32 - 1",
       [] {
         // This record starts at 2^32 - 1, the last offset allowed to the menu. The next one,
         // refused when asked for on its own as in the third row, passes here because it follows
         // directly and needs no seek.
         write_record(3, 1431655766);
         write_record(3, 1431655767);
       },
       0, 0},
      {"an offset past 64 bits", [] { read_record(3, INT64_MAX); }, 63, 63},
  };
  for (const bool menu : {true, false}) {
    for (const auto& c : cases) {
      // The reach belongs to the table, so the same actions run once under each. A fresh directory
      // keeps the position and file of one row from helping the next.
      ChannelDir dir(menu ? kMenuRecordReach : kHostFileRecordReach);
      open_channel("R", 1, "ONE.BIN", 1);
      open_channel("R", 3, "THREE.BIN", 3);
      EXPECT_EQ(raised_number(c.action), menu ? c.menu_error : c.commands_error)
          << c.what << (menu ? ", menu" : ", commands");
    }
  }
}

// Records past 2^32 bytes on the commands' channels, many at once across
// byte 2^32 and one at a time by a seek beyond it: in the host file where
// they belong, and read back both ways after the file is opened afresh.
TEST(FileChannels, TheCommandsChannelsMoveRecordsPastFourGibibytes) {
  // A record number, which is one more than the offset in records of one byte. The eight bytes
  // from here take the offsets 2^32 - 4 to 2^32 + 3, so "ABCD" lies below the boundary and "EFGH"
  // above it.
  constexpr std::int64_t kAcross = (std::int64_t(1) << 32) - 3;  // holds byte 2^32 - 4
  constexpr std::int64_t kBeyond = kAcross + 100000;                // more than a window on
  const std::string across = "ABCDEFGH";
  ChannelDir dir(kHostFileRecordReach);
  FieldVariable byte;
  open_channel("R", 1, "BIG.BIN", 1);
  bind_field(1, {{1, &byte}});
  EXPECT_EQ(CachedChannel(1).write_records(kAcross, std::vector<std::uint8_t>(across.begin(), across.end())), 8u);
  assign_field(byte, "Z");
  write_record(1, kBeyond);
  close_all_channels();
  // The last record written is also the last byte of the file, so its number is the size. An
  // offset cut to 32 bits would have put the bytes near the start and left a much smaller file.
  EXPECT_EQ(dir.size_of("BIG.BIN"), std::size_t(kBeyond));
  EXPECT_EQ(dir.read_at("BIG.BIN", kAcross - 1, 8), across);
  // The byte before "Z" was not written by anyone and must read as zero.
  EXPECT_EQ(dir.read_at("BIG.BIN", kBeyond - 2, 2), std::string("\0Z", 2));

  open_channel("R", 1, "BIG.BIN", 1);
  bind_field(1, {{1, &byte}});
  read_record(1, kBeyond);
  EXPECT_EQ(byte.text(), "Z");
  std::vector<std::uint8_t> got(across.size());
  // One call may stop early, where the next record needs the host, so the rest is asked for again.
  // The loop ends because a call that does not raise reads at least one record.
  for (std::size_t done = 0; done < got.size();)
    done += CachedChannel(1).read_records(kAcross + std::int64_t(done), std::span(got).subspan(done));
  EXPECT_EQ(std::string(got.begin(), got.end()), across);
  // The fifth byte of the group, at offset 2^32 exactly: the first that 32 bits cannot address.
  read_record(1, kAcross + 4);
  EXPECT_EQ(byte.text(), "E");
  read_record(1, kBeyond + 1);
  EXPECT_EQ(byte.text(), std::string(1, '\0'));
  EXPECT_EQ(at_end(1), -1);
}

// Writes of lines or records, by one call each at the first site or in
// groups by the bulk operation at the same site, then a close at the second
// site; what reached the file, and which site a refused write blamed.
struct WriteRun {
  char mode;                       // 'O': lines, 'R': records
  int record_length;               // -1: the Output default
  std::vector<std::string> lines;  // or records, record_length bytes each
  std::vector<std::size_t> group_ends;
  bool rest_without_line_end;      // the last line goes to write_lines without its CR LF
};

// Both ways go through the same loop and pass the same site, so the two reports may differ only by
// what the bulk operations do. Without `in_groups` the joined text is built but not used.
ChildReport write_run(const WriteRun& run, bool in_groups) {
  const std::source_location sites[2] = {std::source_location::current(),
                                         std::source_location::current()};
  ChildReport report;
  FieldVariable record;
  try {
    open_channel(std::string(1, run.mode), 1, "OUT.BIN", run.record_length);
    CachedChannel stream(1);
    if (run.mode == 'R') bind_field(1, {{run.record_length, &record}});
    std::size_t start = 0;
    for (const std::size_t end : run.group_ends) {
      std::string joined;
      for (std::size_t i = start; i < end; ++i) {
        if (!in_groups) {
          if (run.mode == 'O') {
            write_line(1, run.lines[i], sites[0]);
          } else {
            assign_field(record, run.lines[i]);
            write_record(1, std::int32_t(i + 1), sites[0]);
          }
        }
        joined += run.lines[i];
        // When the last line goes without its CR LF, write_lines has to supply it: the single
        // calls write one for that line, and the files are compared byte by byte.
        if (run.mode == 'O' && !(run.rest_without_line_end && i + 1 == run.lines.size()))
          joined += "\r\n";
      }
      if (in_groups && run.mode == 'O') stream.write_lines(joined, sites[0]);
      if (in_groups && run.mode == 'R')
        stream.write_records(
            std::int32_t(start + 1),
            std::span(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()),
            sites[0]);
      start = end;
    }
    // The close has a site of its own, so the report can tell a refusal blamed on the writes from
    // one blamed on the close that brought it to light.
    close_channel(1, sites[1]);
  } catch (const RaisedError& raised) {
    const RaisedError error = write_out_held_back(raised);
    report.error = error_number(error.id);
    report.blamed = site_number(error.site, sites);
  }
  raised_number(close_all_channels);
  return report;
}

WriteRun random_write_run(std::mt19937& random) {
  WriteRun run;
  run.mode = random() % 3 == 0 ? 'R' : 'O';
  run.record_length = run.mode == 'R' ? std::array{1, 3}[random() % 2]
                                      : std::array{-1, 1, 3, 64, 512}[random() % 5];
  const std::size_t count = 1 + random() % 400;
  for (std::size_t i = 0; i < count; ++i) {
    // Three lines in four have 64 characters; the others have 0 to 1299, which is longer than any
    // of the buffers and also covers the empty line.
    const std::size_t size = run.mode == 'R' ? std::size_t(run.record_length)
                             : random() % 4 == 0 ? random() % 1300 : 64;
    std::string line(size, char('a' + i % 26));
    // Lone CRs and LFs are bytes of a line like any other.
    for (auto& byte : line) {
      if (random() % 40 == 0) byte = random() % 2 ? '\r' : '\n';
    }
    // CR LF inside a line would end it early for write_lines, while write_line would pass it on as
    // text, and the two runs would no longer write the same lines. Each pass removes one CR, so
    // the search comes to an end.
    for (std::size_t at = line.find("\r\n"); at != line.npos; at = line.find("\r\n"))
      line[at] = 'x';
    run.lines.push_back(line);
  }
  // Groups of 1 to 60 lines; the last is cut to fit, so that its end is the number of lines and
  // none is left out.
  for (std::size_t end = 0; end < count;) {
    end = std::min(count, end + 1 + random() % 60);
    run.group_ends.push_back(end);
  }
  run.rest_without_line_end = run.mode == 'O' && random() % 3 == 0;
  return run;
}

TEST(FileChannels, BulkWritesUnderAFileSizeLimitStopAtTheSameByteAndBlameTheSameCall) {
  std::mt19937 random(89);
  for (int round = 0; round < 40; ++round) {
    const WriteRun run = random_write_run(random);
    std::size_t total = 0;
    for (const auto& line : run.lines) total += line.size() + (run.mode == 'O' ? 2 : 0);
    // Rounds 0, 10, 20 and 30 have no limit, so that complete files are compared as well. The
    // others stop at any byte from 0 to `total`; at `total` itself nothing is refused.
    const rlim_t limit = round % 10 == 0 ? RLIM_INFINITY : rlim_t(random() % (total + 1));
    ChannelDir dir;
    const auto one_at_a_time = report_under_limit(limit, [&] { return write_run(run, false); });
    const std::string one_at_a_time_bytes = dir.read("OUT.BIN");
    // The second run must start without a file. A Random channel does not shorten what it finds,
    // so bytes left by the first run could hide some that the second failed to write.
    std::filesystem::remove(dir / "OUT.BIN");
    const auto in_groups = report_under_limit(limit, [&] { return write_run(run, true); });
    ASSERT_TRUE(one_at_a_time && in_groups) << round;
    ASSERT_EQ(in_groups->error, one_at_a_time->error) << round;
    ASSERT_EQ(in_groups->blamed, one_at_a_time->blamed) << round;
    ASSERT_TRUE(dir.read("OUT.BIN") == one_at_a_time_bytes) << round;
    if (limit == RLIM_INFINITY) {
      // Guards against both runs losing the same bytes, which comparing them with each other would
      // not show.
      ASSERT_EQ(one_at_a_time_bytes.size(), total) << round;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
