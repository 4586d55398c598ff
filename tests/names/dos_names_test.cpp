// Normalisation of typed names and device names.
#include "names/dos_names.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/mounted_directory.hpp"
#include "names/name_places.hpp"
#include "names/start_directory_fixture.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// C current with \WORK its current directory, and A: at its root.
const DriveState kWorkDrives{'C', {{'C', "WORK"}, {'A', ""}}};
// The tests that use this expect a bare "x" to become "C:\X", so they rely on a default DriveState
// having C: as the current drive with its root as the current directory.
const DriveState kRootDrive{};

// One table row. A successful name always gets at least a drive prefix, so an empty `result` is
// free to mark a name that must be refused. Such a row has to give its `error` as well: left at 0,
// it would assert that the call raises nothing.
struct NameCase {
  const char* what;
  std::string name;
  std::string result;  // empty: the name raises `error`
  int error = 0;
};

// Checks one row in one of two ways. A row with no `result` compares just the number raised; any
// other row needs 0, meaning nothing was raised, and then the exact text. `what` goes into the
// failure message, since many rows share one call site.
void expect_normalised(const NameCase& c, const DriveState& drives) {
  if (c.result.empty()) {
    EXPECT_EQ(raised_number([&] { normalize_file_name(c.name, drives); }), c.error) << c.what << ": " << c.name;
    return;
  }
  // Declared outside the lambda so that the result outlives the call that raised_number wraps.
  NormalizedName normalized;
  EXPECT_EQ(raised_number([&] { normalized = normalize_file_name(c.name, drives); }), 0) << c.what;
  EXPECT_EQ(normalized.text, c.result) << c.what << ": " << c.name;
}

TEST(FileNames, NormalisesTheExampleNames) {
  const NameCase cases[] = {
      {"relative to the current directory", "file.dat", "C:\\WORK\\FILE.DAT"},
      {"another drive at its root", "a:x", "A:\\X"},
      {"\"..\" drops the component before it", "\\TMP\\..\\DATA.BIN", "C:\\DATA.BIN"},
      {"\".\" is dropped", "X\\.\\Y", "C:\\WORK\\X\\Y"},
      {"separators stay as typed", "SUB/X.TXT", "C:\\WORK\\SUB/X.TXT"},
      {"a 9th character starts the extension", "LONGFILENAME", "C:\\WORK\\LONGFILE.NAM"},
      {"the extension keeps 3 characters", "FILE.TEXT", "C:\\WORK\\FILE.TEX"},
      {"a drive alone is its current directory", "C:", "C:\\WORK\\"},
      {"a dot after the inserted one", "ABCDEFGHI.TXT", "", 64},
      {"two dots", "A.B.C", "", 64},
      {"two dots in a row", "A..B", "", 64},
      {"a leading dot", ".X", "", 64},
      {"\"..\" at the root", "\\..", "", 64},
  };
  for (const auto& c : cases) expect_normalised(c, kWorkDrives);
}

TEST(FileNames, AppliesTheComponentRules) {
  // Traced from C:\WORK: "X\Y\.." appends X and Y, takes Y away again and keeps the separator,
  // giving C:\WORK\X\. "..\.." removes WORK and then has nothing left to remove, so it raises 64.
  // In A.TXTX.B the fourth extension character is dropped, yet the component still has its dot, so
  // the next dot is refused.
  const NameCase cases[] = {
      {"\"..\" alone leaves the current directory", "..", "C:\\"},
      {"\"..\" drops a component of the current directory", "..\\X", "C:\\X"},
      {"\"..\" after a typed component", "SUB/../X", "C:\\WORK\\X"},
      {"\".\" alone is the current directory", ".", "C:\\WORK\\"},
      {"a name ending in \".\" ends with a separator", "X\\.", "C:\\WORK\\X\\"},
      {"a name ending in \"..\" ends with a separator", "X\\Y\\..", "C:\\WORK\\X\\"},
      {"\"..\" past the root", "..\\..", "", 64},
      {"\"..\" at the root of another drive", "A:..", "", 64},
      {"three dots", "...", "", 64},
      {"three dots inside a path", "X\\...\\Y", "", 64},
      {"two dots and a letter", "..X", "", 64},
      {"12 characters: the 12th plays no part", "abcdefghijkl", "C:\\WORK\\ABCDEFGH.IJK"},
      {"a full short name stays", "ABCDEFGH.TXT", "C:\\WORK\\ABCDEFGH.TXT"},
      {"a dot after dropped extension characters", "A.TXTX.B", "", 64},
      {"an empty extension stays", "FILE.", "C:\\WORK\\FILE."},
      {"a leading slash is absolute and kept", "/x", "C:/X"},
      {"drive and slash", "c:/x", "C:/X"},
      {"a drive without a separator takes its current directory", "c:file", "C:\\WORK\\FILE"},
      {"blanks are ordinary characters", "a b.c", "C:\\WORK\\A B.C"},
      {"only a to z change case", "\xe4\xb5.x", "C:\\WORK\\\xe4\xb5.X"},
      {"a device name is a bad name here for its colon", "LPT1:", "", 64},
      {"a device name without the colon is a file", "lpt1", "C:\\WORK\\LPT1"},
      {"a colon after a drive", "C:\\A:B", "", 64},
      {"the empty name is the current directory", "", "C:\\WORK\\"},
  };
  for (const auto& c : cases) expect_normalised(c, kWorkDrives);
}

TEST(FileNames, ForbiddenCharactersAreBadNames) {
  // Written out here instead of calling refused_in_names, which holds the same codes; a change to
  // the rule has to be made in both places.
  const std::set<int> forbidden = {34, 43, 44, 58, 59, 60, 61, 62, 91, 93, 124};
  // Code 0 is tested too: the name is built as a std::string, so a zero byte stays inside it and
  // does not end it. Separators, the dot and the pattern marks are accepted at this place.
  for (int code = 0; code < 256; ++code) {
    // Third place: a ":" second would be read as a drive.
    const std::string name = std::string("AB") + char(code) + "C";
    // The || binds tighter than ?:, so this reads as (below 32 or forbidden) ? 64 : 0.
    const int expected = code < 32 || forbidden.count(code) ? 64 : 0;
    EXPECT_EQ(raised_number([&] { normalize_file_name(name, kRootDrive); }), expected) << "code " << code;
  }
}

TEST(FileNames, ResultsLongerThan129CharactersAreBadNames) {
  std::string directories;  // "C:\" and these are 120 characters
  for (int i = 0; i < 13; ++i) directories += "ABCDEFGH\\";
  // Thirteen components of nine characters make 117, and "C:\" makes 120. ABCDE.TXT adds nine for
  // exactly 129. ABCDEFGHI is also nine as typed, but the inserted dot brings it to 130.
  // ABCDE.TXTX is refused at 130 although its cut form would fit, while ABCD.TXTX reaches 129
  // before its last character goes.
  const NameCase cases[] = {
      {"exactly 129", "\\" + directories + "ABCDE.TXT", "C:\\" + directories + "ABCDE.TXT"},
      {"130", "\\" + directories + "ABCDEF.TXT", "", 64},
      {"the inserted dot makes 130", "\\" + directories + "ABCDEFGHI", "", 64},
      {"an extension character counts before it is dropped", "\\" + directories + "ABCDE.TXTX", "", 64},
      {"a dropped character within the limit", "\\" + directories + "ABCD.TXTX", "C:\\" + directories + "ABCD.TXT"},
  };
  for (const auto& c : cases) expect_normalised(c, kRootDrive);

  // The current directory counts as well.
  const DriveState deep{'C', {{'C', directories.substr(0, directories.size() - 1)}}};
  // The stored directory has no trailing separator, so it is 116 characters long. Normalisation
  // puts one back: 3 + 116 + 1 + 9 = 129.
  expect_normalised({"129 with the current directory", "ABCDE.TXT", "C:\\" + directories + "ABCDE.TXT"}, deep);
  expect_normalised({"130 with the current directory", "ABCDEF.TXT", "", 64}, deep);
}

// A ".." above the root is refused as any bad name (64), and told apart
// from the other bad names by leaves_drive.
TEST(FileNames, ADotDotAboveTheRootLeavesTheDrive) {
  for (const char* name : {"..\\x.bin", "C:\\..\\x.bin", "sub\\..\\..", "\\..\\sub\\x"}) {
    // leaves_drive takes no drive state, so the comparison uses the state whose current directory
    // is the root. From \WORK, "..\x.bin" would be a good name.
    EXPECT_EQ(raised_number([&] { normalize_file_name(name, kRootDrive); }), 64) << name;
    EXPECT_TRUE(leaves_drive(name)) << name;
  }
  // Two of these are bad names for another reason: "a..b" has two dots in a row, and
  // toolongname.bin gets a dot inserted after its 8th character before the typed one. In
  // "sub\..\x.bin" the ".." merely cancels sub and comes back to the root.
  for (const char* name : {"sub\\..\\x.bin", "a..b", "toolongname.bin", "x.bin"}) EXPECT_FALSE(leaves_drive(name)) << name;
}

// A mark in an earlier component is accepted and stays in the text, but does not set has_pattern.
// "?/" counts as such a case, since its trailing separator leaves the last component empty.
TEST(FileNames, PatternMarkBelongsToTheLastComponent) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*.*", "C:\\*.*", true},
      {"data.b?n", "C:\\DATA.B?N", true},
      {"sub\\*.txt", "C:\\SUB\\*.TXT", true},
      {"a*\\x", "C:\\A*\\X", false},
      {"?/", "C:\\?/", false},
      {"data.bin", "C:\\DATA.BIN", false},
  };
  for (auto [name, text, pattern] : cases) {
    const NormalizedName normalized = normalize_file_name(name, kRootDrive);
    EXPECT_EQ(normalized.text, text) << name;
    EXPECT_EQ(normalized.has_pattern, pattern) << name;
  }
}

TEST(FileNames, DrivesMustExist) {
  const DriveState a_and_c{'C', {{'A', ""}, {'C', ""}}};
  const DriveState a_current{'A', {{'A', "DOS"}, {'C', ""}}};
  // The character just before A is put in the table on purpose: the name must still raise 68,
  // which shows that the letter's range is checked and not just its presence in the table.
  const DriveState at_sign_listed{'C', {{'@', ""}, {'C', ""}}};
  expect_normalised({"lower case drive", "a:x", "A:\\X"}, a_and_c);
  expect_normalised({"a drive not in the table", "B:X", "", 68}, a_and_c);
  expect_normalised({"the same in lower case", "b:", "", 68}, a_and_c);
  expect_normalised({"the character before A", "@:X", "", 68}, a_and_c);
  expect_normalised({"the character before A, even when listed", "@:X", "", 68}, at_sign_listed);
  expect_normalised({"the current drive", "x", "A:\\DOS\\X"}, a_current);
  expect_normalised({"another drive than the current", "c:x", "C:\\X"}, a_current);
}

// These calls pass no drive state and so use the one the run itself has, unlike the tests above,
// which supply their own.
TEST(FileNames, ThisRunHasOnlyDriveCAtItsRoot) {
  for (const char* name : {"data.bin", "\\data.bin", "C:DATA.BIN", "c:\\Data.bin"})
    EXPECT_EQ(normalize_file_name(name).text, "C:\\DATA.BIN") << name;
  EXPECT_EQ(normalize_file_name("SUB\\X").text, "C:\\SUB\\X");
  for (const char* name : {"A:X", "D:\\X", "z:"}) EXPECT_EQ(raised_number([&] { normalize_file_name(name); }), 68);
}

TEST(FileNames, DeviceNamesNeedTheColonAsFifthCharacter) {
  // The first five characters decide. LPT1:FILE.TXT is a device whatever follows the colon, LPT:
  // has its colon one place too early, XLPT1: one too late, and LPT4: has it in the right place
  // after a name that is no device.
  const std::pair<const char*, std::optional<Device>> cases[] = {
      {"KYBD:", Device::Kybd},      {"scrn:", Device::Scrn},  {"Cons:", Device::Cons},
      {"COM1:", Device::Com1},      {"com2:", Device::Com2},  {"LPT1:", Device::Lpt1},
      {"lpt2:", Device::Lpt2},      {"LPT3:", Device::Lpt3},  {"PIPE:", Device::Pipe},
      {"LPT1:FILE.TXT", Device::Lpt1},
      {"LPT1", std::nullopt},       {"LPT1.", std::nullopt},  {"LPT4:", std::nullopt},
      {"LPT:", std::nullopt},       {"C:", std::nullopt},     {"", std::nullopt},
      {"XLPT1:", std::nullopt},     {"COM3:", std::nullopt},
  };
  for (auto [name, device] : cases) EXPECT_EQ(device_name(name), device) << name;
}

// What normalisation makes of a name of digits with `c` at `place`, by the
// rules written out; none where it refuses the name (64).
std::optional<NormalizedName> normalised_by_the_rules(const NamePlace& place, char c) {
  const bool dot = c == '.';
  // A dot is good in the 9th place alone, where the digits before it hold none and it opens an
  // empty extension. At the other places it either begins the component or is a second dot.
  if (refused_in_names(std::uint8_t(c)) || (dot && place.kind != NamePlace::StartsExtension)) return std::nullopt;
  if (c == '\\' || c == '/') {
    // What follows is a component of its own, which may not begin with a dot.
    if (place.after.starts_with('.')) return std::nullopt;
    // A separator typed first is itself the root's, so just "C:" goes before it. Anywhere else the
    // name is relative and needs "C:\" in front. The digits on either side carry no pattern mark.
    return NormalizedName{(place.before.empty() ? "C:" : "C:\\") + place.with(c), false};
  }
  // Has to come before the general case: short_component inserts a dot of its own at the 9th place
  // and would turn "12345678." into "12345678..".
  if (dot) return NormalizedName{"C:\\" + place.with(c), false};
  // A mark counts even where its character is cut away: "12345678.123*" gives the text
  // C:\12345678.123 with has_pattern set.
  return NormalizedName{"C:\\" + short_component(place, c), c == '*' || c == '?'};
}

// Every byte, both cases of every letter among them, at every place of the
// short form: refused, a separator, the dot, a pattern mark, or kept, the
// letters upper-cased.
TEST(FileNames, EveryCharacterAtEveryPlaceOfTheShortForm) {
  for (const NamePlace& place : kNamePlaces) {
    for (int code = 0; code < 256; ++code) {
      const std::string name = place.with(char(code));
      const auto expected = normalised_by_the_rules(place, char(code));
      NormalizedName normalized;
      const int error = raised_number([&] { normalized = normalize_file_name(name, kRootDrive); });
      EXPECT_EQ(error, expected ? 0 : 64) << place.what << ", code " << code;
      // Stops when either side refused the name. A mismatch has been reported just above, and
      // reading `expected` while it is empty would be undefined.
      if (error != 0 || !expected) continue;
      EXPECT_EQ(normalized.text, expected->text) << place.what << ", code " << code;
      EXPECT_EQ(normalized.has_pattern, expected->has_pattern) << place.what << ", code " << code;
    }
  }
}

TEST(FileNames, EveryDriveLetterInEitherCase) {
  DriveState every_drive{'C', {}};
  for (char drive = 'A'; drive <= 'Z'; ++drive) every_drive.current_directories[drive] = "";
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    for (const char typed : {drive, lower_letter(drive)}) {
      // The braces build the two-character string "a:"; parentheses would choose the constructor
      // that takes a count and a character.
      const std::string name = std::string{typed, ':'} + "x";
      expect_normalised({"a drive", name, std::string{drive, ':', '\\', 'X'}}, every_drive);
    }
  }
}

TEST(FileNames, DeviceNamesInEveryMixOfCase) {
  const std::pair<std::string_view, Device> devices[] = {
      {"KYBD", Device::Kybd}, {"SCRN", Device::Scrn}, {"CONS", Device::Cons}, {"COM1", Device::Com1},
      {"COM2", Device::Com2}, {"LPT1", Device::Lpt1}, {"LPT2", Device::Lpt2}, {"LPT3", Device::Lpt3},
      {"PIPE", Device::Pipe}};
  for (const auto& [upper, device] : devices) {
    // The bits of `lowered` choose which of the four letters to lower: 5 has bits 0 and 2 set and
    // turns KYBD into kYbD. A digit is left alone by lower_letter, so names such as COM1 meet each
    // spelling twice.
    for (unsigned lowered = 0; lowered < 16; ++lowered) {
      std::string name;
      for (std::size_t at = 0; at < 4; ++at) name += (lowered >> at & 1) != 0 ? lower_letter(upper[at]) : upper[at];
      EXPECT_EQ(device_name(name + ":"), device) << name;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
