// Bad input of every kind through the real binary, grouped by kind: keys,
// device names, links, the user's rights, the medium, other programs at
// work during a conversion, and a standard input that cannot be read. Each
// case shows the error korvane reports and that no file lost a byte. The
// cases already shown elsewhere are listed in the head of each group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "convert/conversion_runs.hpp"
#include "convert/hex_text.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/mounted_directory.hpp"

namespace korvane::testing {
namespace {

using Contents = std::map<std::string, std::string>;

// --- Keys ------------------------------------------------------------------
// Shown elsewhere: every forbidden character of a name (FileNames.
// ForbiddenCharactersAreBadNames), keys at the menu and in the editor on a
// terminal (MenuInTerminal, FileNameEntry).

std::string name_with(char byte) { return std::string("AB") + byte + "C"; }

// Where a key typed into a name leads, by the byte.
enum class Typed { Converts, Edits, BadName, NoDirectory };

Typed typed_byte(unsigned char byte) {
  // The characters no name may hold, and the two patterns.
  static const std::set<unsigned char> forbidden = {'"', '+', ',', ':', ';', '<', '=', '>', '[', ']', '|', '*', '?'};
  if (byte == '\b' || byte == '\r' || byte == 0x1b) return Typed::Edits;
  if (byte < 32 || forbidden.contains(byte)) return Typed::BadName;
  if (byte == '/' || byte == '\\') return Typed::NoDirectory;
  return Typed::Converts;
}

// The F1 after them shows that every one was taken and passed over.
TEST(BadInput, EveryByteValueAtTheMenuIsIgnoredButItsThreeKeys) {
  std::string keys;
  for (int byte = 0; byte < 256; ++byte)
    if (byte != ';' && byte != '<' && byte != 0x1b) keys += char(byte);
  ScratchDir dir;
  dir.write("data.bin", "x");
  const auto result = run_korvane(dir.path(), keys + ";data.bin\r\x1b");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.contents(), (Contents{{"data.bin", "78\r\n"}}));
}

// Every byte typed into a name between "AB" and "C", through a redirected
// standard input: the name it makes is converted, or the byte edits the
// line (Backspace, ENTER, ESC), or the name is refused before any file is
// touched.
TEST(BadInput, EveryByteValueTypedIntoANameIsTakenAsTyped) {
  ScratchDir dir;
  std::string keys;
  Contents expected;
  for (int byte = 0; byte < 256; ++byte) {
    if (typed_byte(byte) != Typed::Converts) continue;
    dir.write(name_with(char(byte)), "x");
    keys += ";" + name_with(char(byte)) + "\r";
    expected[name_with(char(byte))] = "78\r\n";
  }
  // Backspace erases the B, ENTER ends the name after it, ESC leaves the prompt.
  for (const auto& [name, typed] : {std::pair<std::string, std::string>{"AC", "AB\bC"}, {"AB", "AB\rC"}}) {
    dir.write(name, "x");
    keys += ";" + typed + "\r";
    expected[name] = "78\r\n";
  }
  dir.write("ABD", "x");
  keys += ";AB\x1b" "D\r";
  expected["ABD"] = "x";
  const auto result = run_korvane(dir.path(), keys + "\x1b");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.contents(), expected);

  for (int byte = 0; byte < 256; ++byte) {
    const Typed typed = typed_byte(byte);
    if (typed != Typed::BadName && typed != Typed::NoDirectory) continue;
    ScratchDir refused;
    refused.write("ABC", "x");
    const auto run = encode(refused, name_with(char(byte)));
    EXPECT_TRUE(ended_with_report(run, typed == Typed::BadName ? "Bad file name" : "Path not found")) << "byte " << byte;
    EXPECT_EQ(refused.contents(), (Contents{{"ABC", "x"}})) << "byte " << byte;
  }
}

// --- Device names ------------------------------------------------------------
// Shown elsewhere: each device's modes, fields and length
// (FileChannels.DevicesTakeTheirModesAndNeitherBindNorMeasure), and the
// plain-words line of one (FailureOutcome.EachFailureIsToldWithTheFilesTrueState).

TEST(BadInput, NoDeviceNameCanBeConverted) {
  const struct {
    const char* device;
    const char* encoding;  // F1's error
    const char* decoding;  // F2's error
  } cases[] = {
      {"KYBD:", "Bad file mode", "Illegal function call"},  {"SCRN:", "Bad file mode", "Bad file mode"},
      {"CONS:", "Bad file mode", "Bad file mode"},          {"LPT1:", "Illegal function call", "Bad file mode"},
      {"LPT2:", "Illegal function call", "Bad file mode"},  {"lpt3:x.bin", "Illegal function call", "Bad file mode"},
      {"COM1:", "Feature removed", "Feature removed"},      {"COM2:", "Feature removed", "Feature removed"},
      {"PIPE:", "Feature removed", "Feature removed"},
  };
  for (const auto& c : cases) {
    for (const bool encoding : {true, false}) {
      ScratchDir dir;
      dir.write("HEX.WRK", "left over");
      const auto result = encoding ? encode(dir, c.device) : decode(dir, c.device);
      EXPECT_TRUE(ended_with_report(result, encoding ? c.encoding : c.decoding)) << c.device << encoding;
      EXPECT_EQ(result.errors, "korvane: " + std::string(c.device) + " is a device name, not a file; nothing was changed\n");
      EXPECT_EQ(dir.contents(), (Contents{{"HEX.WRK", "left over"}})) << c.device << encoding;
    }
  }
}

// --- Links and entries that are not files --------------------------------------
// Shown elsewhere: a link as the target, whatever it leads to, and one put
// there during the run, refused and never read through (SymbolicLinks); a
// HEX.WRK that links to a file elsewhere, never written through
// (Replacement.AWorkFileThatLeadsElsewhereIsNeverWrittenThrough); a
// directory, a FIFO and a device node as the target
// (FailureOutcome.EachFailureIsToldWithTheFilesTrueState, FileChannels.
// DirectoriesAndFifosAreRefusedWithoutWaiting).

// In the work file's place: removed as an entry, and nothing made where it led.
TEST(BadInput, AWorkFileLinkThatLeadsNowhereIsRemovedAsAnEntry) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_symlink("elsewhere/made", dir / "HEX.WRK");
  dir.write("data.bin", "AB");
  EXPECT_EQ(encode(dir, "data.bin").status, 0);
  EXPECT_EQ(dir.contents(), (Contents{{"data.bin", "4142\r\n"}, {"elsewhere", "/"}}));
}

// --- The user's rights -------------------------------------------------------------
// Run as an ordinary user where the tests run as root, since root may read
// and write any directory. Shown elsewhere: a read-only target
// (HexEncoder.ReadOnlyTargetFailsAfterTheWholeWorkFile, HexDecoder.
// ReadOnlyTargetFailsAfterTheWholeWorkFile), a read-only work file in the
// way (FailureOutcome.EachFailureIsToldWithTheFilesTrueState).

std::optional<uid_t> ordinary_user() {
  if (geteuid() != 0) return std::nullopt;  // the tests run as that user already
  const passwd* nobody = getpwnam("nobody");
  return nobody ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
}

// What a user meets in a directory without one of their rights.
enum class Refusal { None, MayNotRead, MayNotWrite };

struct RightsCase {
  const char* what;
  bool as_root;
  mode_t start_mode;  // of the start directory
  mode_t sub_mode;    // of its subdirectory sub
  bool deeper;        // the file lies in sub/inner, a directory of all rights, not in sub
  char key;
  const char* report;
  Refusal refusal;
};

TEST(BadInput, WhatTheUserMayNotReadOrWriteIsRefusedBeforeAnythingChanges) {
  const auto user = ordinary_user();
  if (geteuid() == 0 && !user) GTEST_SKIP() << "no user nobody to run as";
  const char* access = "Path/File access error";
  const RightsCase cases[] = {
      {"a directory that may be written and searched, not listed", false, 0777, 0333, false, ';', access,
       Refusal::MayNotRead},
      {"the same for F2", false, 0777, 0333, false, '<', access, Refusal::MayNotRead},
      {"a directory that may be listed, not searched", false, 0777, 0644, false, ';', access, Refusal::MayNotRead},
      {"the same on the way to the file", false, 0777, 0644, true, ';', access, Refusal::MayNotRead},
      {"a start directory (drive C:) that may not be read", false, 0333, 0777, false, ';', "Device unavailable",
       Refusal::MayNotRead},
      {"a read-only directory", false, 0777, 0555, false, ';', access, Refusal::MayNotWrite},
      {"the same for F2", false, 0777, 0555, false, '<', access, Refusal::MayNotWrite},
      {"a read-only directory for root, which may write it", true, 0755, 0555, false, ';', "", Refusal::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_root && geteuid() != 0) continue;
    ScratchDir dir;
    const std::string path = c.deeper ? "sub/inner/data.bin" : "sub/data.bin";
    const std::string typed = c.deeper ? "sub\\inner\\data.bin" : "sub\\data.bin";
    std::filesystem::create_directories((dir / path).parent_path());
    const std::string bytes = c.key == ';' ? "AB" : "4142\r\n";
    dir.write(path, bytes);
    chmod((dir / path).c_str(), 0666);
    const Contents before = dir.contents();
    chmod((dir / "sub").c_str(), c.sub_mode);
    chmod(dir.path().c_str(), c.start_mode);
    const auto result =
        run_korvane(dir.path(), c.key + typed + "\r\x1b", {.user = c.as_root ? std::nullopt : user});
    chmod(dir.path().c_str(), 0755);
    chmod((dir / "sub").c_str(), 0755);
    if (c.refusal == Refusal::None) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(dir.read(path), hex_text(bytes));
      continue;
    }
    EXPECT_TRUE(ended_with_report(result, c.report));
    EXPECT_EQ(result.errors,
              c.refusal == Refusal::MayNotRead
                  ? "korvane: a directory on the way to " + typed + " may not be read by this user; nothing was changed\n"
                  : "korvane: the directory of " + typed + " (" + path +
                        ") may not be written, so HEX.WRK could not be made there; nothing was changed\n");
    EXPECT_EQ(dir.contents(), before);
  }
}

// --- The medium ------------------------------------------------------------------------
// Shown elsewhere: a file-size limit (`ulimit -f`) met while HEX.WRK is
// written (HexEncoder.FullDiskLeavesTheTargetAndAPrefix, HexDecoder.
// FullDiskLeavesTheTargetAndAPrefix), failures of every call of the medium
// (ReplacementFaults).

TEST(BadInput, AReadOnlyMediumIsPermissionDeniedWhicheverCallMeetsIt) {
  const struct {
    const char* what;
    char key;
    const char* typed;
    bool leftover;  // a HEX.WRK from an earlier run lies there
  } cases[] = {
      {"F1 on a file", ';', "ro\\data.bin", false},
      {"F2 on a file", '<', "ro\\data.hex", false},
      {"F1 on a name that would make a new file", ';', "ro\\new.bin", false},
      {"F1 with a work file left over", ';', "ro\\data.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    MountedDirectory medium(dir / "ro");
    if (!medium.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
    dir.write("ro/data.bin", "AB");
    dir.write("ro/data.hex", "4142\r\n");
    if (c.leftover) dir.write("ro/HEX.WRK", "left over");
    ASSERT_TRUE(medium.set_read_only(true));
    const Contents before = dir.contents();
    const auto result = run_korvane(dir.path(), c.key + std::string(c.typed) + "\r\x1b");
    EXPECT_TRUE(ended_with_report(result, "Permission denied"));
    EXPECT_NE(result.errors.find("lies on a read-only file system; nothing was changed"), std::string::npos)
        << result.errors;
    EXPECT_EQ(dir.contents(), before);
  }
}

// The medium turns read-only once the work file is complete, closed and has
// the target's attributes, while korvane is held on its way back from the
// fchmod that copies the mode: the rename is the call that meets it. A file
// the test holds open for writing keeps the medium writable until then.
TEST(BadInput, AMediumThatTurnsReadOnlyBeforeTheRenameKeepsTheTargetAndTheResult) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  MountedDirectory medium(dir / "ro");
  if (!medium.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  dir.write("ro/data.bin", "AB");
  const int holder = open((dir / "ro/holder").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  HeldRun korvane(dir.path(), ";ro\\data.bin\r\x1b", "fchmod");
  ASSERT_TRUE(korvane.wait_until_held());
  close(holder);
  std::filesystem::remove(dir / "ro/holder");
  ASSERT_TRUE(medium.set_read_only(true));
  const auto result = korvane.finish();
  EXPECT_TRUE(ended_with_report(result, "Permission denied"));
  EXPECT_EQ(result.errors,
            "korvane: ro\\data.bin (ro/data.bin) lies on a read-only file system and was left as it was; HEX.WRK "
            "beside it holds the complete result\n");
  EXPECT_EQ(dir.contents(), (Contents{{"ro", "/"}, {"ro/HEX.WRK", "4142\r\n"}, {"ro/data.bin", "AB"}}));
}

TEST(BadInput, AFullMediumLeavesTheTargetAndAPartOfTheResult) {
  ScratchDir dir;
  MountedDirectory medium(dir / "small");  // 1 MiB
  if (!medium.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  const std::string target(600 * 1024, 'k');
  dir.write("small/big.bin", target);
  const auto result = encode(dir, "small\\big.bin");
  EXPECT_TRUE(ended_with_report(result, "Disk full"));
  EXPECT_TRUE(result.errors.starts_with("korvane: the disk is full")) << result.errors;
  const Contents left = dir.contents();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.at("small/big.bin") == target);
  EXPECT_TRUE(hex_text(target).starts_with(left.at("small/HEX.WRK")));
}

// --- Other programs at work during the conversion ---------------------------------------
// korvane is held after its first write to the work file, a quarter of the
// way through the target of 256 KiB, while the other program acts.
// Shown elsewhere: a second korvane in the same directory
// (Replacement.ASecondRunInTheSameDirectoryStopsBeforeChangingAnything).

struct MeanwhileCase {
  const char* what;
  std::function<void(const ScratchDir&)> act;
  const char* report;
  const char* line;
  Contents left;  // what the directory holds afterwards
};

// The other program writes a file of its own and renames it to `name`.
std::function<void(const ScratchDir&)> puts_its_file_as(const char* name) {
  return [name](const ScratchDir& dir) {
    dir.write("new", "the other program's");
    std::filesystem::rename(dir / "new", dir / name);
  };
}

TEST(BadInput, WhatAnotherProgramDoesDuringTheConversionIsLeftAsItDidIt) {
  const std::string target(256 * 1024, 't');
  const std::string result = hex_text(target);
  const std::string other = "the other program's";
  const std::string vanished_directory =
      "korvane: the directory of sub\\big.bin was removed or renamed while korvane converted it; where it still "
      "is, it holds sub\\big.bin as it was and HEX.WRK with the complete result\n";
  const MeanwhileCase cases[] = {
      {"the target is deleted", [](const ScratchDir& dir) { std::filesystem::remove(dir / "sub/big.bin"); },
       "File not found",
       "korvane: sub\\big.bin was no longer there when its result was ready; sub\\big.bin is gone and HEX.WRK "
       "beside it holds the complete result\n",
       {{"sub", "/"}, {"sub/HEX.WRK", result}}},
      {"the target is replaced by another file", puts_its_file_as("sub/big.bin"), "Permission denied",
       "korvane: sub\\big.bin (sub/big.bin) was replaced by another program while korvane converted it and was "
       "left as it was; HEX.WRK beside it holds the complete result\n",
       {{"sub", "/"}, {"sub/HEX.WRK", result}, {"sub/big.bin", other}}},
      {"the work file is replaced by another file", puts_its_file_as("sub/HEX.WRK"), "File not found",
       "korvane: HEX.WRK beside sub\\big.bin (sub/big.bin) was removed or replaced by another program before it "
       "could take its place; sub\\big.bin (sub/big.bin) was left as it was and the result is lost\n",
       {{"sub", "/"}, {"sub/HEX.WRK", other}, {"sub/big.bin", target}}},
      {"the directory is removed", [](const ScratchDir& dir) { std::filesystem::remove_all(dir / "sub"); },
       "File not found", vanished_directory.c_str(), {}},
      {"the directory is renamed",
       [](const ScratchDir& dir) { std::filesystem::rename(dir / "sub", dir / "moved"); }, "File not found",
       vanished_directory.c_str(), {{"moved", "/"}, {"moved/HEX.WRK", result}, {"moved/big.bin", target}}},
      {"the directory is renamed and another made in its place",
       [](const ScratchDir& dir) {
         std::filesystem::rename(dir / "sub", dir / "moved");
         std::filesystem::create_directory(dir / "sub");
         puts_its_file_as("sub/big.bin")(dir);
       },
       "Permission denied",
       "korvane: sub\\big.bin (sub/big.bin) was replaced by another program while korvane converted it and was "
       "left as it was; HEX.WRK, which held the complete result, is no longer beside it\n",
       {{"moved", "/"}, {"moved/HEX.WRK", result}, {"moved/big.bin", target}, {"sub", "/"}, {"sub/big.bin", other}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "sub");
    dir.write("sub/big.bin", target);
    HeldRun korvane(dir.path(), ";sub\\big.bin\r\x1b", "pwrite64");
    ASSERT_TRUE(korvane.wait_until_held());
    ASSERT_TRUE(dir.exists("sub/HEX.WRK"));
    c.act(dir);
    const auto run = korvane.finish();
    EXPECT_TRUE(ended_with_report(run, c.report));
    EXPECT_EQ(run.errors, c.line);
    EXPECT_TRUE(dir.contents() == c.left) << "the files are not as the other program left them";
  }
}

// --- Standard input -----------------------------------------------------------------------
// Shown elsewhere: the end of a redirected input is a normal end, status 0
// (MainMenu.EndOfRedirectedInputEndsNormally).

TEST(BadInput, AStandardInputThatCannotBeReadEndsWithStatus1AndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"exec \"$0\" < .", "korvane: cannot read standard input: Is a directory\n"},
      {"exec \"$0\" <&-", "korvane: cannot read standard input: Bad file descriptor\n"},
  };
  for (const auto& [redirection, line] : cases) {
    ScratchDir dir;
    dir.write("data.bin", "AB");
    const auto result = run_korvane(dir.path(), "", {.wrapper = {"sh", "-c", redirection}});
    EXPECT_EQ(result.status, 1) << redirection;
    EXPECT_EQ(result.errors, line);
    EXPECT_TRUE(result.output.starts_with(menu_stream())) << redirection;
    EXPECT_EQ(dir.contents(), (Contents{{"data.bin", "AB"}}));
  }
}

}  // namespace
}  // namespace korvane::testing
