// A name is shown written out on every line both fronts write for it,
// through the real binary: whatever bytes a file's name holds, no line
// korvane writes holds a control, a C1 control or a byte that is not UTF-8,
// and a newline in a name never starts a line of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/lock_holder.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

// One name of each kind of byte that may act on a terminal or is not
// UTF-8, one that holds them all, the same without the keys of the menu's
// name editor, and one of another script, which is shown as it is.
const std::string kEveryKind = "a\n\r\t\x1b]2;OWNED\a\x1b[2J\x7f\x9b\xc2\x9b\xff\x80\xe2\x82\xc0\xafz";
const std::string kCafe = "caf\xc3\xa9";
const std::vector<std::string> kNames = {
    "a\nb",          "a\rb",          "a\tb",       "x\x1b]2;OWNED\a\x1b[2J",
    "a\ab",          "a\x7f" "b",     "a\x9b" "2J", "a\xc2\x9b" "2J",
    "a\xff" "b",     "a\x80" "b",     "a\xe2\x82",  "a\xe2\x82" "b",
    "a\xc0\xaf" "b", kEveryKind,      "a\n\t\a\x7f\x9b\xc2\x9b\xff\x80\xe2\x82\xc0\xafz",
    kCafe,
};

// kEveryKind as a line shows it.
const std::string kEveryKindShown =
    "a\\n\\x0D\\t\\x1B]2;OWNED\\x07\\x1B[2J\\x7F\\x9B\\xC2\\x9B\\xFF\\x80\\xE2\\x82\\xC0\\xAFz";

// On the menu a CR ends the name, an ESC cancels it or begins a key's
// sequence and a backspace erases: those are no bytes of a typed name.
bool typable_on_menu(const std::string& name) { return name.find_first_of("\r\x1b\b") == std::string::npos; }

// The characters of `text` as UTF-8 decodes them; none when it is not
// well-formed UTF-8 (a bad lead or continuation byte, a cut sequence, an
// overlong form, a surrogate, a character beyond U+10FFFF).
std::optional<std::vector<char32_t>> utf8_characters(std::string_view text) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::vector<char32_t> characters;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = (unsigned char)text[at];
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    char32_t character = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t next = 1; next < length; ++next) {
      const auto byte = (unsigned char)text[at + next];
      if ((byte & 0xC0) != 0x80) return std::nullopt;
      character = character << 6 | (byte & 0x3F);
    }
    if (character < kLeast[length] || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
      return std::nullopt;
    characters.push_back(character);
    at += length;
  }
  return characters;
}

// Whether `text` is `lines` whole lines of well-formed UTF-8 that hold no
// control of any kind (C0, DEL, C1) but the line feed that ends each.
::testing::AssertionResult shown_lines(const std::string& text, std::size_t lines) {
  const auto characters = utf8_characters(text);
  if (!characters) return ::testing::AssertionFailure() << "not UTF-8: " << ::testing::PrintToString(text);
  const auto ends = std::size_t(std::count(characters->begin(), characters->end(), U'\n'));
  if (ends != lines || (lines > 0 && text.back() != '\n'))
    return ::testing::AssertionFailure() << ends << " line ends for " << lines << " lines: "
                                         << ::testing::PrintToString(text);
  for (const char32_t c : *characters)
    if (c != U'\n' && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
      return ::testing::AssertionFailure() << "control U+" << std::hex << unsigned(c) << " in "
                                           << ::testing::PrintToString(text);
  return ::testing::AssertionSuccess();
}

// A regular file of `bytes` under `name`, read-only where `mode` says so.
bool lay_out_file(const ScratchDir& dir, const std::string& name, const std::string& bytes, mode_t mode = 0644) {
  dir.write(name, bytes);
  return chmod((dir / name).c_str(), mode) == 0;
}

struct Situation {
  const char* what;
  std::function<bool(const ScratchDir&, const std::string&)> lay_out;  // the entry under a name
  std::vector<std::string> command;  // the command's words before its files
  std::string path_after;            // what follows the name in the path given or typed
  char menu_key;                     // F1 or F2 on the menu, 0 where the menu has no such failure
};

const Situation kSituations[] = {
    {"no file", [](const ScratchDir&, const std::string&) { return true; }, {"decode"}, "", '<'},
    {"a read-only file",
     [](const ScratchDir& dir, const std::string& name) { return lay_out_file(dir, name, "AB", 0444); }, {"encode"},
     "", ';'},
    {"a directory",
     [](const ScratchDir& dir, const std::string& name) { return std::filesystem::create_directory(dir / name); },
     {"encode"}, "", ';'},
    {"a FIFO", [](const ScratchDir& dir, const std::string& name) { return mkfifo((dir / name).c_str(), 0644) == 0; },
     {"decode"}, "", '<'},
    {"a missing directory on the way", [](const ScratchDir&, const std::string&) { return true; }, {"encode"}, "/x",
     ';'},
    {"spaced pairs, refused with a way out",
     [](const ScratchDir& dir, const std::string& name) { return lay_out_file(dir, name, "41 42\n"); }, {"decode"}, "",
     0},
    {"not hex text for the tolerant decoder",
     [](const ScratchDir& dir, const std::string& name) { return lay_out_file(dir, name, "41\r\n5@\r\n"); },
     {"decode", "--tolerant"}, "", '<'},
};

// A command takes every name at once and tells one line for each.
TEST(ShownNames, EveryFailureLineOfACommandShowsItsNameWrittenOut) {
  for (const auto& situation : kSituations) {
    SCOPED_TRACE(situation.what);
    const ScratchDir dir;
    ProcessCommand command{KORVANE_BINARY, situation.command};
    for (const auto& name : kNames) {
      ASSERT_TRUE(situation.lay_out(dir, name));
      command.arguments.push_back(name + situation.path_after);
    }
    const auto result = run_korvane(dir.path(), "", {}, command);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(shown_lines(result.errors, kNames.size()));
    EXPECT_NE(result.errors.find("korvane: " + kCafe + situation.path_after + ": "), std::string::npos)
        << result.errors;
  }
}

// The whole line, so that the form of what is written out is pinned: the
// name in the reason is shown as the one before it.
TEST(ShownNames, ANameIsShownTheSameBeforeTheLineAndInItsReason) {
  const ScratchDir dir;
  const auto result = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, {"encode", kEveryKind, kCafe}});
  EXPECT_EQ(result.errors, "korvane: " + kEveryKindShown + ": nothing was changed: no file " + kEveryKindShown +
                               "; File not found (53)\n"
                               "korvane: " + kCafe + ": nothing was changed: no file " + kCafe +
                               "; File not found (53)\n");
}

// The way out of a strict refusal names the file for the shell: a name the
// line writes out cannot be copied back, so it stands as FILE, a C1
// control without any C0 control as well.
TEST(ShownNames, TheWayOutOfARefusalNamesAWrittenOutFileAsFile) {
  const ScratchDir dir;
  const std::string c1 = "a\xc2\x9b" "2J";
  for (const auto& name : {c1, kCafe}) dir.write(name, "41 42\n");
  const auto result = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, {"decode", c1, kCafe}});
  EXPECT_TRUE(shown_lines(result.errors, 2));
  EXPECT_NE(result.errors.find("tr -d ' \\t' < FILE | korvane decode > OUT\n"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("tr -d ' \\t' < '" + kCafe + "' | korvane decode > OUT\n"), std::string::npos)
      << result.errors;
}

// Another program's lock makes a command wait for it, so one name, of
// every kind, meets it.
TEST(ShownNames, ALockedFileIsToldWithItsNameWrittenOut) {
  const ScratchDir dir;
  dir.write(kEveryKind, "AB");
  const LockHolder holder(dir / kEveryKind);
  ASSERT_TRUE(holder.held());
  const auto result = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, {"encode", kEveryKind}});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(shown_lines(result.errors, 1));
  EXPECT_NE(result.errors.find(kEveryKindShown + " is locked by another program"), std::string::npos) << result.errors;
}

TEST(ShownNames, TheVerboseLineOfEachConvertedFileShowsItsNameWrittenOut) {
  const ScratchDir dir;
  ProcessCommand command{KORVANE_BINARY, {"encode", "-v"}};
  for (const auto& name : kNames) {
    dir.write(name, "AB");
    command.arguments.push_back(name);
  }
  const auto result = run_korvane(dir.path(), "", {}, command);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(shown_lines(result.output, kNames.size()));
  EXPECT_NE(result.output.find(kCafe + ": 2 bytes in, 6 bytes out\n"), std::string::npos) << result.output;
}

TEST(ShownNames, AnArgumentThatIsRefusedIsShownWrittenOut) {
  const ScratchDir dir;
  for (const auto& name : kNames) {
    SCOPED_TRACE(::testing::PrintToString(name));
    for (const auto& arguments : {std::vector<std::string>{name}, std::vector<std::string>{"encode", "-" + name}}) {
      const auto result = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, arguments});
      EXPECT_EQ(result.status, 2);
      EXPECT_TRUE(shown_lines(result.errors, 1));
    }
  }
}

// The menu takes a name as keys: one with a control is refused as a name
// it cannot use, the others reach the file the name spells.
TEST(ShownNames, TheMenusLineShowsTheTypedNameWrittenOut) {
  for (const auto& situation : kSituations) {
    if (situation.menu_key == 0) continue;
    SCOPED_TRACE(situation.what);
    const ScratchDir dir;
    for (const auto& name : kNames) {
      if (!typable_on_menu(name)) continue;
      SCOPED_TRACE(::testing::PrintToString(name));
      std::error_code ignored;
      std::filesystem::remove_all(dir / name, ignored);
      ASSERT_TRUE(situation.lay_out(dir, name));
      std::string typed = name + situation.path_after;
      std::replace(typed.begin(), typed.end(), '/', '\\');
      const auto result = run_korvane(dir.path(), situation.menu_key + typed + "\r\x1b");
      EXPECT_EQ(result.status, 255);
      EXPECT_TRUE(shown_lines(result.errors, 1));
      if (name == kCafe) {
        EXPECT_NE(result.errors.find(kCafe), std::string::npos) << result.errors;
      }
    }
  }
}

// The directory's lock stops the menu before it opens anything.
TEST(ShownNames, TheMenusLineForALockedDirectoryShowsTheNameWrittenOut) {
  const ScratchDir dir;
  const LockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  for (const auto& name : kNames) {
    if (!typable_on_menu(name)) continue;
    SCOPED_TRACE(::testing::PrintToString(name));
    dir.write(name, "AB");
    const auto result = run_korvane(dir.path(), ";" + name + "\r\x1b");
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(shown_lines(result.errors, 1));
  }
}

}  // namespace
}  // namespace korvane::testing
