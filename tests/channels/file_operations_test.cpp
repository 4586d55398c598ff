// Delete and rename on real files in a scratch start directory.
#include "channels/file_operations.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "e2e/mounted_directory.hpp"
#include "channels/channel_dir.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// Delete and rename on real files.

TEST(DeleteFile, RemovesTheFileTheNameReaches) {
  // Each row holds a label, the entries to create, the name as typed and the names that must
  // remain. An entry ending in "/" becomes a directory. "LONGFILENAMZ" has no dot, so it is cut
  // after 8 and 3 characters to LONGFILE.NAM; "longfilename" cuts to the same, and the differing
  // twelfth letter never counts. data.json and data.jsonl both cut to DATA.JSO, so there only the
  // exact spelling picks the file.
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
    ChannelDir dir;
    dir.make(entries);
    EXPECT_EQ(raised_number([&] { delete_file(name); }), 0) << what;
    EXPECT_EQ(dir.names(), left) << what;
  }
}

TEST(DeleteFile, FindsOnlyRegularFiles) {
  // A directory missing from the path gives 53 here, the same as a missing file, whereas
  // rename_file answers 76 for it. ".hidden" and "a.b.c" have no 8.3 form, so even "*.*" passes
  // them by and ends as a pattern without a match.
  const std::tuple<const char*, Names, const char*> cases[] = {
      {"missing", {"other"}, "NONE.BIN"},
      {"a directory", {"sub/"}, "SUB"},
      {"a directory named with its separator", {"sub/"}, "SUB\\"},
      {"a directory that is missing", {"other"}, "NODIR\\X"},
      {"a pattern without a match", {"a.txt"}, "*.BIN"},
      {"names without a short form", {".hidden", "a.b.c"}, "*.*"},
  };
  for (const auto& [what, entries, name] : cases) {
    ChannelDir dir;
    dir.make(entries);
    const auto before = dir.names();
    EXPECT_EQ(raised_number([&] { delete_file(name); }), 53) << what;
    EXPECT_EQ(dir.names(), before) << what;
  }
  ChannelDir dir;
  // A fifo is neither a regular file nor a directory, so this catches a check that merely rules
  // out directories.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(raised_number([] { delete_file("FIFO"); }), 53);
  EXPECT_TRUE(dir.exists("fifo"));
}

// Open by the same name with the other separator, or as the same file by
// another name (a hard link).
TEST(DeleteFile, RefusesAFileOpenOnAChannel) {
  for (const char* opened : {"sub/data.bin", "link"}) {
    ChannelDir dir;
    dir.make({"sub/", "sub/data.bin"});
    // Both names now lead to one inode. With "link" open, comparing path names would find no
    // conflict; only the identity of the file shows it.
    ASSERT_EQ(link((dir / "sub/data.bin").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(raised_number([&] { open_channel("I", 1, opened, -1); }), 0) << opened;
    EXPECT_EQ(raised_number([] { delete_file("sub\\data.bin"); }), 55) << opened;
    EXPECT_TRUE(dir.exists("sub/data.bin")) << opened;
    // The next round opens channel 1 again, so it must be free by then.
    close_all_channels();
  }
}

TEST(DeleteFile, RefusesAFileWithoutWritePermissionEvenForRoot) {
  // The mode bits decide, not what the system would allow: unlink asks for write permission on the
  // directory, and root passes such checks anyway. Modes without a write bit give 75, while a
  // single one is enough, even the group's in 0020.
  const std::tuple<mode_t, int> cases[] = {{0444, 75}, {0400, 75}, {0555, 75}, {0200, 0}, {0020, 0}};
  for (auto [mode, error] : cases) {
    ChannelDir dir;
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
  // Looked up before the fork, so that a missing user can still skip the test from the parent.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no user nobody to run as";
  ChannelDir dir;
  dir.make({"sub/", "sub/data.bin"});
  // The other user must be able to pass through the start directory, or the error would come from
  // there and not from "sub".
  dir.set_mode(".", 0755);
  // Write and search without read: a file can be reached by its exact name, but the directory
  // cannot be listed to match "DATA.BIN" to "data.bin".
  dir.set_mode("sub", 0333);
  // Giving up root cannot be undone within a process, so a child does it and the test itself keeps
  // its rights.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. Status 1 keeps
    // a failed switch apart from the expected 75.
    if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(1);
    // _exit leaves without running destructors or exit handlers, so the child's copy of `dir` does
    // not clean up the directory the parent still checks.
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
TEST(FileNames, AReadOnlyMediumRefusesDeleteAndRename) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"delete", [] { delete_file("RO\\DATA.BIN"); }},
      {"rename", [] { rename_file("RO\\DATA.BIN", "RO\\OTHER"); }},
  };
  for (const auto& [what, action] : cases) {
    ChannelDir dir;
    // Declared after `dir` and therefore destroyed before it, while the directory it is mounted on
    // still exists.
    MountedDirectory medium(dir / "ro");
    if (!medium.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
    dir.make({"ro/data.bin", "ro/HEX.WRK"});
    // Comes after make, which could not create the files on a read-only medium.
    ASSERT_TRUE(medium.set_read_only(true));
    EXPECT_EQ(raised_number(action), 70) << what;
    // Names are compared in byte order, where upper case sorts before lower case.
    EXPECT_EQ(dir.names_in("ro"), (Names{"HEX.WRK", "data.bin"})) << what;
    // make writes each file's own entry name into it, so the content tells which file this is.
    EXPECT_EQ(dir.read("ro/data.bin"), "ro/data.bin") << what;
  }
}

TEST(FileNames, AmbiguousNamesAreRefusedAndChangeNothing) {
  // "DATA.JSO", "data.jsox" and "Data.Json" all cut to DATA.JSO, as do both data.json and
  // data.jsonl, and none is spelled exactly like a file. The directories work alike: projects-2023
  // and projects-2024 both cut to PROJECTS.-20.
  const std::tuple<const char*, std::function<void()>> cases[] = {
      {"delete", [] { delete_file("DATA.JSO"); }},
      {"delete through a directory", [] { delete_file("PROJECTS.-20\\X"); }},
      {"rename from", [] { rename_file("data.jsox", "other"); }},
      {"rename to", [] { rename_file("other", "Data.Json"); }},
      {"rename into a directory", [] { rename_file("other", "projects-20\\x"); }},
  };
  for (const auto& [what, action] : cases) {
    ChannelDir dir;
    // "other" exists and both project directories hold an "x", so the ambiguity is the reason for
    // the error and not a missing file, whichever directory were picked.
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
  ChannelDir dir;
  // a.txt and A.TXT share a short form, yet a pattern takes both instead of failing as ambiguous.
  // The rest stays: .x.txt has no short form, d.txt is a directory, and sub/e.txt lies outside the
  // directory searched.
  dir.make({"a.txt", "B.TXT", "A.TXT", "c.bin", ".x.txt", "d.txt/", "sub/", "sub/e.txt"});
  EXPECT_EQ(raised_number([] { delete_file("*.TXT"); }), 0);
  EXPECT_EQ(dir.names(), (Names{".x.txt", "c.bin", "d.txt", "sub"}));
  EXPECT_TRUE(dir.exists("sub/e.txt"));
}

TEST(DeleteFile, PatternRulesOfNamePartAndExtension) {
  // Name part and extension are matched as fields padded with blanks to 8 and 3. "DATA?" accepts a
  // blank or "1" in the fifth place, but data12 has a "2" in the sixth, where the pattern has a
  // blank. "*" fills its field to the end, so the "B" in "A*B" has no effect and "a" matches too.
  const std::tuple<const char*, const char*, Names, Names> cases[] = {
      {"\"?\" matches the blank padding", "DATA?.BIN", {"data.bin", "data1.bin", "data12.bin"}, {"data12.bin"}},
      {"\"*\" alone matches no extension", "*", {"readme", "a.txt"}, {"a.txt"}},
      {"\"*\" fills the rest of the name part", "A*B.*", {"abc.txt", "a", "b.txt"}, {"b.txt"}},
      {"\"*\" fills the rest of the extension", "*.T*", {"x.txt", "x.t", "x.bin"}, {"x.bin"}},
      {"host names match by their short form", "LONGFILE.NA?", {"longfilename"}, {}},
      {"in a subdirectory", "SUB\\*.*", {"sub/", "sub/a", "b"}, {"b", "sub"}},
  };
  for (const auto& [what, pattern, entries, left] : cases) {
    ChannelDir dir;
    dir.make(entries);
    EXPECT_EQ(raised_number([&] { delete_file(pattern); }), 0) << what;
    EXPECT_EQ(dir.names(), left) << what;
  }
}

TEST(DeleteFile, PatternStopsAtTheFirstOpenFile) {
  ChannelDir dir;
  dir.make({"a.txt", "b.txt", "c.txt"});
  ASSERT_EQ(raised_number([] { open_channel("I", 1, "B.TXT", -1); }), 0);
  // Files go one at a time in byte order: a.txt is already deleted when b.txt raises 55, it is not
  // brought back, and c.txt is never reached.
  EXPECT_EQ(raised_number([] { delete_file("?.TXT"); }), 55);
  EXPECT_EQ(dir.names(), (Names{"b.txt", "c.txt"}));
  close_all_channels();
}

TEST(RenameFile, GivesTheFileItsNewName) {
  // `old_host` and `new_host` are the names on disk, `old_name` and `new_name` the typed ones.
  struct RenameCase {
    const char* what;
    Names entries;
    const char* old_host;
    const char* old_name;
    const char* new_name;
    const char* new_host;
  };
  // A new name that fits 8.3 keeps its typed case, as "Moved.Bin" does. One that does not fit is
  // cut and put in upper case: "Report.Text" becomes REPORT.TEX.
  const RenameCase cases[] = {
      {"typed short name kept as typed", {"HEX.WRK"}, "HEX.WRK", "hex.wrk", "data.bin", "data.bin"},
      {"upper case kept as well", {"hex.wrk"}, "hex.wrk", "HEX.WRK", "DATA.BIN", "DATA.BIN"},
      {"a long name takes its short form", {"HEX.WRK"}, "HEX.WRK", "HEX.WRK", "longfilename", "LONGFILE.NAM"},
      {"a long extension takes its short form", {"HEX.WRK"}, "HEX.WRK", "HEX.WRK", "Report.Text", "REPORT.TEX"},
      {"into a subdirectory", {"HEX.WRK", "sub/"}, "HEX.WRK", "HEX.WRK", "SUB\\Moved.Bin", "sub/Moved.Bin"},
      {"out of a subdirectory", {"sub/", "sub/x"}, "sub/x", "sub/x", "C:\\y", "y"},
  };
  for (const auto& c : cases) {
    ChannelDir dir;
    dir.make(c.entries);
    EXPECT_EQ(raised_number([&] { rename_file(c.old_name, c.new_name); }), 0) << c.what;
    // The content is still the old entry name, which proves that the file was moved and not
    // created anew.
    EXPECT_EQ(dir.read(c.new_host), c.old_host) << c.what;
    EXPECT_FALSE(dir.exists(c.old_host)) << c.what;
  }
}

TEST(RenameFile, FailsAndChangesNothing) {
  // "a" to "A" gives 58 because the new name reaches the file itself, so a change of case alone is
  // refused. In the last row both names are bad: drive D alone would give 68, so 64 shows that the
  // new name is checked before the old one.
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
    ChannelDir dir;
    dir.make({"a", "b", "sub/"});
    EXPECT_EQ(raised_number([&] { rename_file(old_name, new_name); }), error) << what;
    EXPECT_EQ(dir.names(), (Names{"a", "b", "sub"})) << what;
    EXPECT_EQ(dir.read("a"), "a") << what;
    EXPECT_EQ(dir.read("b"), "b") << what;
    EXPECT_EQ(dir.names_in("sub"), Names{}) << what;
  }
}

TEST(RenameFile, TheWorkFileTakesTheHostNameOfTheFileDeletedBeforeIt) {
  // The work file is the last of `entries`, and the file that takes the place of the target is the
  // first of `left`; the content check relies on both positions.
  struct ReplaceCase {
    const char* what;
    Names entries;
    const char* target;
    const char* work_file;
    const char* new_name;
    const char* folder;
    Names left;  // in `folder`
  };
  // Without the delete before it, "DATA.BIN" would be kept as typed; here the file becomes
  // "data.bin" again. In the sibling rows the new name would otherwise reach the file that is
  // left, such as a.jsonc through A.JSO, and fail with 58 as an existing file.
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
    ChannelDir dir;
    dir.make(c.entries);
    // The two calls belong together in this order, since the rename depends on which host name the
    // delete has just removed.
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
