// The plain-words line after a fatal report: through the real binary for
// each kind of failure, with the files' true state checked beside the line;
// through tmux after the terminal is handed back; and for the states that
// only a failing medium or a second program can bring about, from the scene.
#include "menu_run/failure_outcome.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "convert/conversion_runs.hpp"
#include "menu/terminal_fixture.hpp"
#include "test_support.hpp"
#include "channels/channel_dir.hpp"
#include "convert/conversion.hpp"
#include "convert/hex_encoder.hpp"

namespace korvane::testing {
namespace {

// One row of the table of real runs. The loop in the test below calls lay_out to fill a fresh
// directory, types keys into korvane there, compares line with the whole of standard error, and
// lets check_files look at what the run left behind.
struct FailureCase {
  const char* what;
  std::function<bool(const ScratchDir&)> lay_out;  // false: this machine cannot make the case
  // The first character picks the conversion: ; writes a file's bytes as hex text, < turns hex
  // text back into bytes. The name follows, ended by \r. The loop adds the ESC itself, so a row
  // leaves it out.
  std::string keys;
  std::string line;
  std::function<void(const ScratchDir&)> check_files;
};

// The lists are compared whole, so a stray HEX.WRK fails a row as surely as a lost file does. Only
// the top level counts: the row that leaves sub/data.bin and sub/HEX.WRK expects just "sub". Where
// two names are expected, capitals stand before small letters.
void expect_names(const ScratchDir& dir, std::vector<std::string> names) { EXPECT_EQ(dir.names(), names); }

// The mode is set after the bytes are written, because a file made with 0444 first would refuse an
// ordinary user's write. The result serves as lay_out's own: false when the mode could not be set,
// and the row is then skipped.
bool write_read_only(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
  dir.write(name, bytes);
  return chmod((dir / name).c_str(), 0444) == 0;
}

// The tail of the line when the run stopped before it touched any file. Rows where HEX.WRK was
// written spell out its contents instead. It carries the newline that ends the line, so nothing
// may be added after it.
const std::string kNothingChanged = "; nothing was changed\n";

TEST(FailureOutcome, EachFailureIsToldWithTheFilesTrueState) {
  // Rows do not depend on each other, since each gets its own directory. A new row needs the line
  // word for word and a check of the files that proves what the line claims.
  const FailureCase cases[] = {
      {"missing file",
       [](const ScratchDir&) { return true; }, "<data.bin\r",
       "korvane: no file data.bin" + kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {}); }},
      {"read-only target: the replacement is refused after the complete result",
       [](const ScratchDir& dir) { return write_read_only(dir, "data.bin", "AB"); }, ";data.bin\r",
       "korvane: data.bin is read-only and was left as it was; HEX.WRK beside it holds the complete result\n",
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("data.bin"), "AB");
         // The conversion itself had finished: A is 0x41 and B is 0x42, so the two bytes become
         // the digits 4142 and a line end. Only the step that puts them in the target's place was
         // refused.
         EXPECT_EQ(dir.read("HEX.WRK"), "4142\r\n");
       }},
      {"read-only target typed in another case, in a subdirectory",
       [](const ScratchDir& dir) {
         // The name is typed with a backslash and in capitals but must reach sub/data.bin. As the
         // two spellings differ, the line gives the typed one first and the one on disk in
         // brackets.
         create_directory(dir / "sub");
         return write_read_only(dir, "sub/data.bin", "\x01");
       },
       ";SUB\\DATA.BIN\r",
       "korvane: SUB\\DATA.BIN (sub/data.bin) is read-only and was left as it was; HEX.WRK beside it holds the "
       "complete result\n",
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("sub/data.bin"), "\x01");
         EXPECT_EQ(dir.read("sub/HEX.WRK"), "01\r\n");
         // The work file belongs beside the target, not in the directory korvane was started in,
         // so the top level still shows nothing but sub.
         expect_names(dir, {"sub"});
       }},
      {"read-only HEX.WRK in the way",
       [](const ScratchDir& dir) {
         dir.write("data.bin", "AB");
         return write_read_only(dir, "HEX.WRK", "old");
       },
       ";data.bin\r",
       "korvane: HEX.WRK beside data.bin is read-only and in the way of the work file" + kNothingChanged,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("data.bin"), "AB");
         // The earlier bytes must survive: a work file opened for writing in spite of its mode
         // would have been emptied or overwritten here, and "nothing was changed" would be untrue.
         EXPECT_EQ(dir.read("HEX.WRK"), "old");
       }},
      {"a directory named HEX.WRK in the way",
       [](const ScratchDir& dir) {
         dir.write("data.bin", "AB");
         // create_directory returns true only when it made the directory, so its result can stand
         // for the success of the whole layout.
         return create_directory(dir / "HEX.WRK");
       },
       "<data.bin\r",
       "korvane: HEX.WRK beside data.bin is a directory in the way of the work file" + kNothingChanged,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("data.bin"), "AB");
         EXPECT_TRUE(is_empty(dir / "HEX.WRK"));
       }},
      {"a directory as the target",
       [](const ScratchDir& dir) { return create_directory(dir / "data"); }, ";data\r",
       "korvane: data is a directory, not a file" + kNothingChanged,
       [](const ScratchDir& dir) {
         EXPECT_TRUE(is_empty(dir / "data"));
         expect_names(dir, {"data"});
       }},
      {"a FIFO as the target",
       [](const ScratchDir& dir) { return mkfifo((dir / "pipe").c_str(), 0644) == 0; }, "<pipe\r",
       "korvane: pipe is a named pipe (FIFO), not a file" + kNothingChanged,
       [](const ScratchDir& dir) {
         // Opening a FIFO for reading normally blocks until a writer comes, and here none does.
         // The run has to tell what the entry is before it reads from it, or this row would hang
         // instead of failing.
         EXPECT_TRUE(is_fifo(dir / "pipe"));
         expect_names(dir, {"pipe"});
       }},
      {"a device node as the target",
       [](const ScratchDir& dir) { return mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       ";null\r", "korvane: null is a device, not a file" + kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {"null"}); }},
      {"a device name",
       [](const ScratchDir&) { return true; }, ";SCRN:\r",
       "korvane: SCRN: is a device name, not a file" + kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {}); }},
      {"a bad name",
       [](const ScratchDir& dir) {
         // The file gives expect_names something to find: a refused name must neither add an entry
         // nor take this one away.
         dir.write("a", "x");
         return true;
       },
       ";a..b\r",
       "korvane: a..b is not a name korvane can use (at most 8 characters, a dot and 3; no leading dot, no "
       "second dot, none of \" + , : ; < = > [ ] |)" +
           kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {"a"}); }},
      {"a name that climbs out of drive C:, which is no fault of its form",
       [](const ScratchDir& dir) {
         // sub has to exist, so that the path fails for one reason alone. From sub the first ..
         // leads back to the starting directory, and the second one leaves it.
         create_directory(dir / "sub");
         return true;
       },
       ";sub\\..\\..\\x.bin\r",
       "korvane: sub\\..\\..\\x.bin leaves drive C: (the directory korvane was started in), which no name can" +
           kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {"sub"}); }},
      {"a bad name with control bytes, which are shown written out",
       [](const ScratchDir&) { return true; }, ";a\x01\tb\x7f\r",
       "korvane: a\\x01\\tb\\x7F is not a name korvane can use (at most 8 characters, a dot and 3; no leading "
       "dot, no second dot, none of \" + , : ; < = > [ ] |)" +
           kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {}); }},
      {"no name at all", [](const ScratchDir&) { return true; }, ";\r",
       "korvane: no file name was typed" + kNothingChanged, [](const ScratchDir& dir) { expect_names(dir, {}); }},
      {"a directory of the path missing", [](const ScratchDir&) { return true; }, "<nodir\\x\r",
       "korvane: a directory in nodir\\x does not exist" + kNothingChanged,
       [](const ScratchDir& dir) { expect_names(dir, {}); }},
      // Who made a file named HEX.WRK is beyond korvane's sight: only that
      // the name of its work file holds the target.
      {"a file named HEX.WRK",
       [](const ScratchDir& dir) {
         // The contents are valid hex text, so a decode would succeed if it were tried. The
         // refusal can come only from the name, which is typed in small letters and still
         // recognised.
         dir.write("HEX.WRK", "41");
         return true;
       },
       "<hex.wrk\r", "korvane: hex.wrk is named HEX.WRK, the name of korvane's work file, and cannot be converted" +
                         kNothingChanged,
       [](const ScratchDir& dir) { EXPECT_EQ(dir.read("HEX.WRK"), "41"); }},
      {"a hard link named HEX.WRK of another file",
       [](const ScratchDir& dir) {
         dir.write("other", "41");
         // Both names now lead to one file. Typing HEX.WRK is refused for the name itself,
         // although the same data also goes by a harmless name; both entries must remain
         // afterwards.
         return link((dir / "other").c_str(), (dir / "HEX.WRK").c_str()) == 0;
       },
       "<HEX.WRK\r", "korvane: HEX.WRK is named HEX.WRK, the name of korvane's work file, and cannot be converted" +
                         kNothingChanged,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("HEX.WRK"), "41");
         expect_names(dir, {"HEX.WRK", "other"});
       }},
      {"a file that HEX.WRK beside it is a hard link of",
       [](const ScratchDir& dir) {
         dir.write("data.bin", "AB");
         // Here the typed name is harmless, but writing the work file would write over the
         // target's own bytes, since both names are the same file. Comparing names would not
         // reveal that; the files themselves have to be compared.
         return link((dir / "data.bin").c_str(), (dir / "HEX.WRK").c_str()) == 0;
       },
       ";data.bin\r",
       "korvane: data.bin is the same file as HEX.WRK beside it, the name of korvane's work file, and cannot be "
       "converted" + kNothingChanged,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("data.bin"), "AB");
         expect_names(dir, {"HEX.WRK", "data.bin"});
       }},
      {"a symbolic link to HEX.WRK beside it, which is no file to convert",
       [](const ScratchDir& dir) {
         dir.write("HEX.WRK", "41");
         // The link's text is relative and is resolved from the directory the link lies in, so it
         // points at the HEX.WRK beside it.
         return symlink("HEX.WRK", (dir / "link").c_str()) == 0;
       },
       "<link\r",
       "korvane: link is a symbolic link to HEX.WRK, which korvane does not follow: convert that file by its own "
       "name" + kNothingChanged,
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("HEX.WRK"), "41");
         expect_names(dir, {"HEX.WRK", "link"});
       }},
      {"text that is not hex text",
       [](const ScratchDir& dir) {
         // The first pair, 41, decodes to the byte A. The second, 5@, is refused. That leaves
         // exactly the 1 byte that the line reports and that HEX.WRK is checked for.
         dir.write("t.hex", "41\r\n5@\r\n");
         return true;
       },
       "<t.hex\r",
       "korvane: t.hex is not hex text korvane can decode: it holds a pair with \"@\", or \"&\" or \"%\" right "
       "after a sign; t.hex was left as it was; HEX.WRK beside it holds the 1 byte converted before the failure\n",
       [](const ScratchDir& dir) {
         EXPECT_EQ(dir.read("t.hex"), "41\r\n5@\r\n");
         EXPECT_EQ(dir.read("HEX.WRK"), "A");
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const ScratchDir dir;
    // Some layouts depend on rights or on the file system: mknod for a device, for one, is refused
    // to ordinary users. Such a row is printed as skipped and the others still run, where
    // GTEST_SKIP would end the whole test.
    if (!row.lay_out(dir)) {
      std::cout << "[ SKIPPED  ] " << row.what << ": cannot be laid out on this machine\n";
      continue;
    }
    // The ESC keeps a row that wrongly succeeds from waiting for more keys: it leaves the menu
    // with status 0, and the check for 255 then fails.
    const auto result = run_korvane(dir.path(), row.keys + "\x1b");
    EXPECT_EQ(result.status, 255);
    // This is all of standard error, not a search within it, so a second line or a missing newline
    // fails the row too.
    EXPECT_EQ(result.errors, row.line);
    row.check_files(dir);
  }
}

TEST(FailureOutcome, AFullDiskTellsHowMuchOfTheResultHexWrkHolds) {
  const ScratchDir dir;
  // Each byte becomes two hex digits, so the result needs at least 20000 bytes. That is far beyond
  // the limit of 4096, and the write is sure to fail partway.
  const std::string target(10000, 'k');
  dir.write("big.bin", target);
  const auto result = encode(dir, "big.bin", {.file_size_limit = 4096});
  EXPECT_TRUE(ended_with_report(result, "Disk full"));
  EXPECT_EQ(result.errors,
            "korvane: the disk is full (or the file-size limit was reached) while HEX.WRK was written; big.bin was "
            "left as it was; HEX.WRK beside it holds the 4096 bytes converted before the failure\n");
  EXPECT_EQ(dir.read("big.bin"), target);
  // The number in the line counts bytes of the result as they stand in HEX.WRK, not bytes read
  // from the target. It has to agree with the size on disk, which reaches the limit exactly.
  EXPECT_EQ(dir.read("HEX.WRK").size(), 4096u);
}

TEST(FailureOutcome, ASuccessfulRunWritesNoLine) {
  const ScratchDir dir;
  dir.write("data.bin", "AB");
  // The second conversion takes the first one's output as its input, so it also shows that a
  // finished replacement leaves nothing in the way of the next. Only then does ESC end the run.
  const auto result = run_korvane(dir.path(), ";data.bin\r;data.bin\r\x1b");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
}

// A conversion that succeeded before the failing one leaves no mark: its
// replacement is over, so HEX.WRK is not called complete.
TEST(FailureOutcome, AnEarlierReplacementDoesNotCountForALaterFailure) {
  const ScratchDir dir;
  dir.write("a.bin", "A");
  // The very first pair is refused, so no byte is decoded and HEX.WRK must be called empty. Were
  // the mark of the earlier replacement still set, the line would speak of a complete result
  // instead.
  dir.write("t.hex", "-5\r\n");
  // Both conversions run in one process. Two separate runs would prove nothing here, since no
  // state could pass from one to the other.
  const auto result = run_korvane(dir.path(), ";a.bin\r<t.hex\r\x1b");
  EXPECT_EQ(result.errors,
            "korvane: t.hex is not hex text korvane can decode: it holds a pair below zero, a \"-\" before a digit "
            "1 to F; t.hex was left as it was; HEX.WRK beside it is empty\n");
  EXPECT_EQ(dir.read("a.bin"), "41\r\n");
}

using FailureOutcomeInTerminal = InTerminal;

TEST_F(FailureOutcomeInTerminal, TheLineFollowsTheExitPromptOnceTheTerminalIsHandedBack) {
  session_->send_keys({"F2"});
  session_->type("gone.bin");
  session_->send_keys({"Enter"});
  ASSERT_TRUE(session_->wait_for([](const Screen& screen) { return row_is(screen, 25, "Hit any key to return to system"); }))
      << dump(session_->screen());
  // Seeing the prompt on the screen does not yet mean that the program is waiting for the key. The
  // x is sent only once it is.
  ASSERT_TRUE(wait_until_waiting_for_a_key());
  session_->send_keys({"x"});
  // The exit status is asked for before the screen is read, because the line appears only as the
  // program ends.
  EXPECT_EQ(session_->exit_status(), 255);
  const auto screen = session_->screen();
  // The prompt is searched for, not expected in row 25: it stood on the bottom row, and whatever
  // is written below it scrolls it up.
  const auto prompt = std::find_if(screen.begin(), screen.end(), [](const std::string& row) {
    return row.starts_with("Hit any key to return to system");
  });
  ASSERT_NE(prompt, screen.end()) << dump(screen);
  // These two checks must stop the test, because the next step works out a row from prompt and
  // would otherwise count past the end of the screen.
  ASSERT_NE(prompt + 1, screen.end()) << dump(screen);
  // Rows count from 1 and the vector from 0, so the row after the prompt is its index plus 2. A
  // prompt at index 23 is row 24, and the line is expected in row 25.
  EXPECT_TRUE(row_is(screen, int(prompt - screen.begin()) + 2, "korvane: no file gone.bin; nothing was changed"))
      << dump(screen);
  EXPECT_EQ(session_->stty_after(), session_->stty_before());
}

// Builds by hand what a real run would observe on disk. With replacing false the names are left at
// their defaults, and the line has to rest on the two entry states and the size.
FailureScene scene_of(EntryState target, EntryState work_file, bool replacing) {
  FailureScene scene;
  scene.typed_name = "data.bin";
  scene.target_path = "data.bin";
  scene.target = target;
  scene.work_file = work_file;
  // The size shows in the line only when HEX.WRK may hold a partial result, as in the row that
  // ends in "66 bytes". A complete result is told without its size.
  scene.work_size = 66;
  scene.replacing = replacing;
  // Once the result is complete, HEX.WRK of that name is the result.
  if (replacing) scene.names.work_file = work_file == EntryState::File ? NameHolds::Result : NameHolds::Nothing;
  return scene;
}

// After the swap: the stage, and what the two names hold at the end.
FailureScene swapped_scene(ReplacementStage stage, NameHolds target, NameHolds work_file) {
  FailureScene scene = scene_of(EntryState::File, EntryState::File, true);
  scene.stage = stage;
  // Replaces what scene_of worked out for the names, because after a swap the result may stand
  // under either name or under none.
  scene.names = {target, work_file};
  scene.work_name = "HEX.WRK";
  return scene;
}

// The error number alone does not settle the words: 57 stands in several rows with different
// lines, told apart by the stage, the names and the replacing mark. Each row therefore pairs a
// number with a scene, and no file is touched.
TEST(FailureOutcome, TellsWhereTheDataIsWhateverTheReplacementLeft) {
  const struct {
    const char* what;
    RunTimeError error;
    FailureScene scene;
    std::string line;
  } cases[] = {
      {"a rename that failed: target untouched, result complete", 57,
       scene_of(EntryState::File, EntryState::File, true),
       "the replacement of data.bin failed (Device I/O error); data.bin was left as it was; HEX.WRK beside it "
       "holds the complete result"},
      {"HEX.WRK replaced by another program's file", 75,
       [] {
         auto scene = scene_of(EntryState::File, EntryState::File, true);
         // The target is still as it was, but the result is gone from its name. The line must not
         // promise a complete result in a file that another program wrote.
         scene.names.work_file = NameHolds::OtherFile;
         return scene;
       }(),
       "the directory of data.bin does not let korvane replace it; data.bin was left as it was; HEX.WRK, which "
       "held the complete result, is no longer beside it"},
      {"a look that failed right after the swap", 57,
       swapped_scene(ReplacementStage::Exchanged, NameHolds::Result, NameHolds::OldFile),
       "Device I/O error while korvane put the result of data.bin in its place; data.bin holds the complete result "
       "and HEX.WRK beside it holds the old contents"},
      {"the old contents that could not be removed", 57,
       swapped_scene(ReplacementStage::SwappedOldEntryLeft, NameHolds::Result, NameHolds::OldFile),
       "the old contents of data.bin could not be removed; data.bin holds the complete result and HEX.WRK beside "
       "it holds the old contents"},
      {"the directory that could not be committed", 57,
       swapped_scene(ReplacementStage::SwappedNotCommitted, NameHolds::Result, NameHolds::Nothing),
       "the directory of data.bin could not be committed to the medium; data.bin holds the complete result"},
      {"another program's save over the target right after the swap", 70,
       swapped_scene(ReplacementStage::Exchanged, NameHolds::OtherFile, NameHolds::OldFile),
       "another program put a file of its own in the place of data.bin while korvane replaced it; data.bin holds "
       "another program's file and HEX.WRK beside it holds the old contents; the result is lost"},
      {"the old file changed right after the swap, which was undone", 70,
       [] {
         auto scene = swapped_scene(ReplacementStage::Exchanged, NameHolds::OldFile, NameHolds::Result);
         // Tells this row from the one before it, which has the same number and stage: there
         // another file took the target's place, here the old file itself was changed.
         scene.target_changed = true;
         return scene;
       }(),
       "another program changed data.bin while korvane replaced it; data.bin holds the old contents and HEX.WRK "
       "beside it holds the complete result"},
      {"memory that ran out once the conversion was done", 7,
       swapped_scene(ReplacementStage::Done, NameHolds::Result, NameHolds::Nothing),
       "Out of memory after data.bin was converted; data.bin holds the complete result"},
      {"names that could not be looked at", 57,
       swapped_scene(ReplacementStage::Exchanged, NameHolds::Unseen, NameHolds::Unseen),
       "Device I/O error while korvane put the result of data.bin in its place; what data.bin holds could not be "
       "seen and HEX.WRK beside it could not be looked at"},
      {"a target deleted before a rename that failed", 5, scene_of(EntryState::Missing, EntryState::File, true),
       "the replacement of data.bin failed (Illegal function call); data.bin is gone and HEX.WRK beside it holds "
       "the complete result"},
      {"a target that vanished while it was converted", 53, scene_of(EntryState::Missing, EntryState::File, true),
       "data.bin was no longer there when its result was ready; data.bin is gone and HEX.WRK beside it holds the "
       "complete result"},
      {"a directory that refuses the replacement", 75, scene_of(EntryState::File, EntryState::File, true),
       "the directory of data.bin does not let korvane replace it; data.bin was left as it was; HEX.WRK beside "
       "it holds the complete result"},
      {"a failing medium before the replacement: HEX.WRK may be a leftover", 57,
       scene_of(EntryState::File, EntryState::File, false),
       "Device I/O error while data.bin was converted; data.bin was left as it was; HEX.WRK beside it may hold "
       "part of the result, 66 bytes"},
      {"a second korvane in the directory", 70, scene_of(EntryState::File, EntryState::Missing, false),
       "another korvane, or another program, holds a lock in the directory of data.bin; nothing was changed"},
      {"more than one file answers to the name", 64,
       [] {
         auto scene = scene_of(EntryState::Missing, EntryState::Missing, false);
         scene.typed_name = "DATA.JSO";
         // The target counts as missing in this scene, yet the line must not say so. The fault of
         // the name explains the failure and takes precedence.
         scene.name_fault = NameFault::Ambiguous;
         return scene;
       }(),
       "more than one file answers to DATA.JSO; type the name exactly as the file is named; nothing was changed"},
  };
  // The function returns the bare sentence. The "korvane: " in front and the newline at the end,
  // which the runs of the real binary show, are not part of it.
  for (const auto& row : cases) EXPECT_EQ(failure_outcome_line(row.error, row.scene), row.line) << row.what;
}

// The same words for a conversion by host path, as the commands run it.
TEST(FailureOutcome, TellsACommandsConversionByItsHostPath) {
  ChannelDir dir;
  dir.make({"sub/"});
  dir.write("sub/data.bin", "AB");
  // A read-only target lets the conversion finish and makes only the replacement fail, which is
  // what raises 75.
  dir.set_mode("sub/data.bin", 0444);
  Conversion conversion(TargetName{"sub/data.bin", TargetName::Kind::HostPath}, WorkFilePolicy::Shared, channel_table());
  EXPECT_EQ(raised_number([&] { encode_target(conversion); }), 75);
  abandon_channels();
  // The scene is observed from the real files this time, and the number is the one just raised.
  // The path appears as it was given, with its forward slash and no second spelling in brackets.
  EXPECT_EQ(failure_outcome_line(75, observe_failure_scene(conversion)),
            "sub/data.bin is read-only and was left as it was; HEX.WRK beside it holds the complete result");
  EXPECT_EQ(dir.read("sub/HEX.WRK"), "4142\r\n");
}

// The mark decides whether HEX.WRK is called the complete result or only a possible part of it. It
// must therefore outlive a failure, and must be cleared by a success before the next conversion
// can fail.
TEST(FailureOutcome, TheReplacementMarkStaysOnlyWhenTheReplacementFails) {
  ChannelDir dir;
  Conversion conversion(TargetName{"data.bin"}, WorkFilePolicy::Shared, channel_table());
  { const ReplacementUnderway replacing(conversion); EXPECT_TRUE(conversion.replacing); }
  EXPECT_FALSE(conversion.replacing);
  try {
    // The guard is destroyed while the exception unwinds, before the handler runs. The handler
    // thus sees what the destructor left: the mark still set, unlike after the plain end of the
    // block above.
    const ReplacementUnderway replacing(conversion);
    raise_error(ErrorNumber::PathFileAccessError);
  } catch (const RaisedError&) {
    EXPECT_TRUE(conversion.replacing);
  }
}

}  // namespace
}  // namespace korvane::testing
