// Normalisation of typed names, device names, and delete and rename on real
// files in a scratch start directory.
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
#include "names/start_directory_fixture.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// C current with \WORK its current directory, and A: at its root.
const DriveState kWorkDrives{'C', {{'C', "WORK"}, {'A', ""}}};
const DriveState kRootDrive{};

struct NameCase {
  const char* what;
  std::string name;
  std::string result;  // empty: the name raises `error`
  int error = 0;
};

void expect_normalised(const NameCase& c, const DriveState& drives) {
  if (c.result.empty()) {
    EXPECT_EQ(raised_number([&] { normalize_file_name(c.name, drives); }), c.error) << c.what << ": " << c.name;
    return;
  }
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
  const std::set<int> forbidden = {34, 43, 44, 58, 59, 60, 61, 62, 91, 93, 124};
  for (int code = 0; code < 256; ++code) {
    // Third place: a ":" second would be read as a drive.
    const std::string name = std::string("AB") + char(code) + "C";
    const int expected = code < 32 || forbidden.count(code) ? 64 : 0;
    EXPECT_EQ(raised_number([&] { normalize_file_name(name, kRootDrive); }), expected) << "code " << code;
  }
}

TEST(FileNames, ResultsLongerThan129CharactersAreBadNames) {
  std::string directories;  // "C:\" and these are 120 characters
  for (int i = 0; i < 13; ++i) directories += "ABCDEFGH\\";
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
  expect_normalised({"129 with the current directory", "ABCDE.TXT", "C:\\" + directories + "ABCDE.TXT"}, deep);
  expect_normalised({"130 with the current directory", "ABCDEF.TXT", "", 64}, deep);
}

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
  const DriveState at_sign_listed{'C', {{'@', ""}, {'C', ""}}};
  expect_normalised({"lower case drive", "a:x", "A:\\X"}, a_and_c);
  expect_normalised({"a drive not in the table", "B:X", "", 68}, a_and_c);
  expect_normalised({"the same in lower case", "b:", "", 68}, a_and_c);
  expect_normalised({"the character before A", "@:X", "", 68}, a_and_c);
  expect_normalised({"the character before A, even when listed", "@:X", "", 68}, at_sign_listed);
  expect_normalised({"the current drive", "x", "A:\\DOS\\X"}, a_current);
  expect_normalised({"another drive than the current", "c:x", "C:\\X"}, a_current);
}

TEST(FileNames, ThisRunHasOnlyDriveCAtItsRoot) {
  for (const char* name : {"data.bin", "\\data.bin", "C:DATA.BIN", "c:\\Data.bin"})
    EXPECT_EQ(normalize_file_name(name).text, "C:\\DATA.BIN") << name;
  EXPECT_EQ(normalize_file_name("SUB\\X").text, "C:\\SUB\\X");
  for (const char* name : {"A:X", "D:\\X", "z:"}) EXPECT_EQ(raised_number([&] { normalize_file_name(name); }), 68);
}

TEST(FileNames, DeviceNamesNeedTheColonAsFifthCharacter) {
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

// Delete and rename on real files.

TEST(DeleteFile, RemovesTheFileTheNameReaches) {
  const std::tuple<const char*, Names, const char*, Names> cases[] = {
      {"lower case", {"data.bin", "other"}, "data.bin", {"other"}},
      {"upper case", {"data.bin", "other"}, "DATA.BIN", {"other"}},
      {"with drive and root", {"Data.Bin"}, "C:\\dAtA.bIn", {}},
      {"12 characters reach their 8.3 cut", {"longfilename"}, "LONGFILENAMZ", {}},
      {"in a subdirectory", {"sub/", "sub/x"}, "SUB/X", {"sub"}},
      {"the typed spelling among short-form siblings", {"data.json", "data.jsonl"}, "data.jsonl", {"data.json"}},
      {"a long name with one dot by its short form", {"holiday-photo.jpg"}, "HOLIDAY-.JPG", {}},
  };
  for (const auto& [what, entries, name, left] : cases) {
    StartDirectory dir;
    dir.make(entries);
    EXPECT_EQ(raised_number([&] { delete_file(name); }), 0) << what;
    EXPECT_EQ(dir.names(), left) << what;
  }
}

TEST(DeleteFile, FindsOnlyRegularFiles) {
  const std::tuple<const char*, Names, const char*> cases[] = {
      {"missing", {"other"}, "NONE.BIN"},
      {"a directory", {"sub/"}, "SUB"},
      {"a directory named with its separator", {"sub/"}, "SUB\\"},
      {"a directory that is missing", {"other"}, "NODIR\\X"},
      {"a pattern without a match", {"a.txt"}, "*.BIN"},
      {"names without a short form", {".hidden", "a.b.c"}, "*.*"},
  };
  for (const auto& [what, entries, name] : cases) {
    StartDirectory dir;
    dir.make(entries);
    const auto before = dir.names();
    EXPECT_EQ(raised_number([&] { delete_file(name); }), 53) << what;
    EXPECT_EQ(dir.names(), before) << what;
  }
  StartDirectory dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(raised_number([] { delete_file("FIFO"); }), 53);
  EXPECT_TRUE(dir.exists("fifo"));
}

TEST(DeleteFile, RefusesAFileOpenOnAChannel) {
  StartDirectory dir;
  dir.make({"sub/", "sub/data.bin"});
  struct stat status {};
  ASSERT_EQ(stat((dir / "sub/data.bin").c_str(), &status), 0);
  std::vector<FileIdentity> asked;
  set_open_file_check([&](const FileIdentity& file) {
    asked.push_back(file);
    return true;
  });
  EXPECT_EQ(raised_number([] { delete_file("sub\\data.bin"); }), 55);
  EXPECT_TRUE(dir.exists("sub/data.bin"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].normalized_name, "C:\\SUB\\DATA.BIN");
  EXPECT_EQ(asked[0].device, status.st_dev);
  EXPECT_EQ(asked[0].inode, status.st_ino);
}

TEST(DeleteFile, RefusesAFileWithoutWritePermissionEvenForRoot) {
  const std::tuple<mode_t, int> cases[] = {{0444, 75}, {0400, 75}, {0555, 75}, {0200, 0}, {0020, 0}};
  for (auto [mode, error] : cases) {
    StartDirectory dir;
    dir.make({"data.bin"});
    dir.set_mode("data.bin", mode);
    EXPECT_EQ(raised_number([] { delete_file("DATA.BIN"); }), error) << std::oct << mode;
    EXPECT_EQ(dir.exists("data.bin"), error != 0) << std::oct << mode;
  }
}

// As a user who may not list the directory (root may list any): which
// file the name reaches there cannot be told, which is an access error and
// no missing file. The child's status is the error raised.
TEST(DeleteFile, ADirectoryThatMayNotBeListedIsAnAccessError) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to run as";
  StartDirectory dir;
  dir.make({"sub/", "sub/data.bin"});
  dir.set_mode(".", 0755);
  dir.set_mode("sub", 0333);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(1);
    _exit(raised_number([] { delete_file("SUB\\DATA.BIN"); }));
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 75);
  dir.set_mode("sub", 0755);
  EXPECT_TRUE(dir.exists("sub/data.bin"));
}

// A write-protected disk fails as a device does, with 70, before anything changes.
TEST(FileNames, AReadOnlyMediumRefusesDeleteRenameAndReplace) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"delete", [] { delete_file("RO\\DATA.BIN"); }},
      {"rename", [] { rename_file("RO\\DATA.BIN", "RO\\OTHER"); }},
      {"replace", [] { replace_file("RO\\HEX.WRK", "RO\\DATA.BIN"); }},
  };
  for (const auto& [what, action] : cases) {
    StartDirectory dir;
    MountedDirectory medium(dir / "ro");
    if (!medium.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
    dir.make({"ro/data.bin", "ro/HEX.WRK"});
    ASSERT_TRUE(medium.set_read_only(true));
    EXPECT_EQ(raised_number(action), 70) << what;
    EXPECT_EQ(dir.names_in("ro"), (Names{"HEX.WRK", "data.bin"})) << what;
    EXPECT_EQ(dir.read("ro/data.bin"), "ro/data.bin") << what;
  }
}

TEST(FileNames, AmbiguousNamesAreRefusedAndChangeNothing) {
  const std::tuple<const char*, std::function<void()>> cases[] = {
      {"delete", [] { delete_file("DATA.JSO"); }},
      {"delete through a directory", [] { delete_file("PROJECTS.-20\\X"); }},
      {"rename from", [] { rename_file("data.jsox", "other"); }},
      {"rename to", [] { rename_file("other", "Data.Json"); }},
      {"rename into a directory", [] { rename_file("other", "projects-20\\x"); }},
  };
  for (const auto& [what, action] : cases) {
    StartDirectory dir;
    dir.make({"data.json", "data.jsonl", "other", "projects-2023/", "projects-2024/", "projects-2023/x",
              "projects-2024/x"});
    const auto before = dir.names();
    EXPECT_EQ(raised_number(action), 64) << what;
    EXPECT_EQ(dir.names(), before) << what;
    EXPECT_EQ(dir.read("data.json"), "data.json") << what;
    EXPECT_EQ(dir.read("data.jsonl"), "data.jsonl") << what;
    EXPECT_EQ(dir.read("other"), "other") << what;
    EXPECT_EQ(dir.names_in("projects-2023"), Names{"x"}) << what;
    EXPECT_EQ(dir.names_in("projects-2024"), Names{"x"}) << what;
  }
}

TEST(DeleteFile, PatternDeletesEveryMatchingFileInByteOrder) {
  StartDirectory dir;
  dir.make({"a.txt", "B.TXT", "A.TXT", "c.bin", ".x.txt", "d.txt/", "sub/", "sub/e.txt"});
  std::vector<std::string> asked;
  set_open_file_check([&](const FileIdentity& file) {
    asked.push_back(file.normalized_name);
    return false;
  });
  EXPECT_EQ(raised_number([] { delete_file("*.TXT"); }), 0);
  EXPECT_EQ(asked, (Names{"C:\\A.TXT", "C:\\B.TXT", "C:\\A.TXT"}));
  EXPECT_EQ(dir.names(), (Names{".x.txt", "c.bin", "d.txt", "sub"}));
  EXPECT_TRUE(dir.exists("sub/e.txt"));
}

TEST(DeleteFile, PatternRulesOfNamePartAndExtension) {
  const std::tuple<const char*, const char*, Names, Names> cases[] = {
      {"\"?\" matches the blank padding", "DATA?.BIN", {"data.bin", "data1.bin", "data12.bin"}, {"data12.bin"}},
      {"\"*\" alone matches no extension", "*", {"readme", "a.txt"}, {"a.txt"}},
      {"\"*\" fills the rest of the name part", "A*B.*", {"abc.txt", "a", "b.txt"}, {"b.txt"}},
      {"\"*\" fills the rest of the extension", "*.T*", {"x.txt", "x.t", "x.bin"}, {"x.bin"}},
      {"host names match by their short form", "LONGFILE.NA?", {"longfilename"}, {}},
      {"in a subdirectory", "SUB\\*.*", {"sub/", "sub/a", "b"}, {"b", "sub"}},
  };
  for (const auto& [what, pattern, entries, left] : cases) {
    StartDirectory dir;
    dir.make(entries);
    EXPECT_EQ(raised_number([&] { delete_file(pattern); }), 0) << what;
    EXPECT_EQ(dir.names(), left) << what;
  }
}

TEST(DeleteFile, PatternStopsAtTheFirstOpenFile) {
  StartDirectory dir;
  dir.make({"a.txt", "b.txt", "c.txt"});
  set_open_file_check([](const FileIdentity& file) { return file.normalized_name == "C:\\B.TXT"; });
  EXPECT_EQ(raised_number([] { delete_file("?.TXT"); }), 55);
  EXPECT_EQ(dir.names(), (Names{"b.txt", "c.txt"}));
}

TEST(RenameFile, GivesTheFileItsNewName) {
  struct RenameCase {
    const char* what;
    Names entries;
    const char* old_host;
    const char* old_name;
    const char* new_name;
    const char* new_host;
  };
  const RenameCase cases[] = {
      {"typed short name kept as typed", {"HEX.WRK"}, "HEX.WRK", "hex.wrk", "data.bin", "data.bin"},
      {"upper case kept as well", {"hex.wrk"}, "hex.wrk", "HEX.WRK", "DATA.BIN", "DATA.BIN"},
      {"a long name takes its short form", {"HEX.WRK"}, "HEX.WRK", "HEX.WRK", "longfilename", "LONGFILE.NAM"},
      {"a long extension takes its short form", {"HEX.WRK"}, "HEX.WRK", "HEX.WRK", "Report.Text", "REPORT.TEX"},
      {"into a subdirectory", {"HEX.WRK", "sub/"}, "HEX.WRK", "HEX.WRK", "SUB\\Moved.Bin", "sub/Moved.Bin"},
      {"out of a subdirectory", {"sub/", "sub/x"}, "sub/x", "sub/x", "C:\\y", "y"},
  };
  for (const auto& c : cases) {
    StartDirectory dir;
    dir.make(c.entries);
    EXPECT_EQ(raised_number([&] { rename_file(c.old_name, c.new_name); }), 0) << c.what;
    EXPECT_EQ(dir.read(c.new_host), c.old_host) << c.what;
    EXPECT_FALSE(dir.exists(c.old_host)) << c.what;
  }
}

TEST(RenameFile, FailsAndChangesNothing) {
  const std::tuple<const char*, const char*, const char*, int> cases[] = {
      {"onto an existing file", "a", "B", 58},
      {"onto itself", "a", "A", 58},
      {"onto a directory", "a", "sub", 58},
      {"the old file is missing", "none", "x", 53},
      {"the old name is a directory", "sub", "x", 53},
      {"a directory of the old name is missing", "NODIR\\A", "x", 76},
      {"a directory of the new name is missing", "a", "NODIR\\x", 76},
      {"a file is no directory", "a", "B\\C", 76},
      {"a pattern in the new name", "a", "*.X", 64},
      {"a pattern in the old name", "?", "x", 64},
      {"another drive", "a", "D:x", 68},
      {"the new name goes first", "D:x", "*", 64},
  };
  for (const auto& [what, old_name, new_name, error] : cases) {
    StartDirectory dir;
    dir.make({"a", "b", "sub/"});
    EXPECT_EQ(raised_number([&] { rename_file(old_name, new_name); }), error) << what;
    EXPECT_EQ(dir.names(), (Names{"a", "b", "sub"})) << what;
    EXPECT_EQ(dir.read("a"), "a") << what;
    EXPECT_EQ(dir.read("b"), "b") << what;
    EXPECT_EQ(dir.names_in("sub"), Names{}) << what;
  }
}

TEST(RenameFile, TheWorkFileTakesTheHostNameOfTheFileDeletedBeforeIt) {
  struct ReplaceCase {
    const char* what;
    Names entries;
    const char* target;
    const char* work_file;
    const char* new_name;
    const char* folder;
    Names left;  // in `folder`
  };
  const ReplaceCase cases[] = {
      {"typed in upper case", {"data.bin", "HEX.WRK"}, "DATA.BIN", "HEX.WRK", "DATA.BIN", ".", {"data.bin"}},
      {"\"/\" and \"\\\" alike", {"sub/", "sub/Data.Bin", "sub/HEX.WRK"}, "sub/data.bin", "SUB\\HEX.WRK",
       "SUB\\DATA.BIN", "sub", {"Data.Bin"}},
      {"another name is kept as typed", {"data.bin", "HEX.WRK"}, "DATA.BIN", "HEX.WRK", "Other.Bin", ".",
       {"Other.Bin"}},
      {"a sibling cuts to the same short form", {"a.json", "a.jsonc", "HEX.WRK"}, "a.json", "HEX.WRK", "A.JSON",
       ".", {"a.json", "a.jsonc"}},
      {"a sibling differs only in case", {"DATA.BIN", "data.bin", "HEX.WRK"}, "DATA.BIN", "HEX.WRK", "DATA.BIN",
       ".", {"DATA.BIN", "data.bin"}},
  };
  for (const auto& c : cases) {
    StartDirectory dir;
    dir.make(c.entries);
    EXPECT_EQ(raised_number([&] {
                delete_file(c.target);
                rename_file(c.work_file, c.new_name);
              }),
              0)
        << c.what;
    EXPECT_EQ(dir.names_in(c.folder), c.left) << c.what;
    EXPECT_EQ(dir.read(std::string(c.folder) + "/" + c.left.front()), c.entries.back()) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing
