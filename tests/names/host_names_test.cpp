// Which host entry a normalised name reaches in a scratch start directory,
// and which host name a new entry gets.
#include "names/host_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "names/name_places.hpp"
#include "names/start_directory_fixture.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// Passes both forms of the name on, because the normalised one alone cannot tell siblings apart:
// data.json and data.jsonl both become DATA.JSO. Normalisation happens inside this call, so an
// error caught around it may come from either step.
HostEntry entry_for(HostDrive& drive, std::string_view typed_name) {
  return find_host_entry(drive, normalize_file_name(typed_name), typed_name);
}

// `path` is relative to the start directory, in the host's spelling and with "/" as separator; the
// directory itself is ".".
struct ReachCase {
  const char* typed;
  const char* path;
  EntryKind kind;
};

TEST(HostNames, NamesReachTheirEntriesWhateverTheCase) {
  StartDirectory dir;
  // Entries are made in the order given, so a directory has to be listed before what it holds.
  dir.make({"data.bin", "longfilename", "sub/", "sub/x.txt", "Docs/"});
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // The targets are relative and resolve from the directory holding the link, so they work
  // wherever the scratch directory lies.
  ASSERT_EQ(symlink("data.bin", (dir / "link.bin").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "linkdir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  // "longfilenamX" shows the reach of the short form: its 12th character is dropped, leaving
  // LONGFILE.NAM, which is also what longfilename cuts to.
  const ReachCase cases[] = {
      {"DATA.BIN", "data.bin", EntryKind::RegularFile},
      {"data.bin", "data.bin", EntryKind::RegularFile},
      {"C:\\Data.Bin", "data.bin", EntryKind::RegularFile},
      {"LONGFILE.NAM", "longfilename", EntryKind::RegularFile},
      {"LONGFILENAME", "longfilename", EntryKind::RegularFile},
      {"longfilenamX", "longfilename", EntryKind::RegularFile},
      {"SUB\\X.TXT", "sub/x.txt", EntryKind::RegularFile},
      {"sub/x.txt", "sub/x.txt", EntryKind::RegularFile},
      {"SUB\\..\\DATA.BIN", "data.bin", EntryKind::RegularFile},
      {"DOCS", "Docs", EntryKind::Directory},
      {"docs\\", "Docs", EntryKind::Directory},
      {"C:", ".", EntryKind::Directory},
      {"\\", ".", EntryKind::Directory},
      {"PIPE", "pipe", EntryKind::Other},
      // A link is a link in the last component and what it leads to on the way.
      {"LINK.BIN", "link.bin", EntryKind::SymbolicLink},
      {"LINKDIR", "linkdir", EntryKind::SymbolicLink},
      {"LINKDIR\\", "linkdir", EntryKind::Directory},
      {"LINKDIR\\X.TXT", "linkdir/x.txt", EntryKind::RegularFile},
      {"DANGLING", "dangling", EntryKind::SymbolicLink},
  };
  for (const auto& c : cases) {
    const HostEntry entry = entry_for(dir.drive(), c.typed);
    EXPECT_EQ(entry.path, c.path) << c.typed;
    EXPECT_EQ(entry.kind, c.kind) << c.typed;
  }
}

// `error` stands before `kind`, so a row that expects a directory has to write the 0 out.
struct OrderCase {
  const char* what;
  Names entries;
  const char* typed;
  const char* path;  // the entry reached, or "" when the name raises `error`
  int error = 0;
  EntryKind kind = EntryKind::RegularFile;
};

// Builds a new directory for the row, since the outcome depends on exactly which siblings exist.
void expect_reached(const OrderCase& c) {
  StartDirectory dir;
  dir.make(c.entries);
  HostEntry entry;
  EXPECT_EQ(raised_number([&] { entry = entry_for(dir.drive(), c.typed); }), c.error) << c.what;
  // After an expected error `entry` was not assigned, so there is no path or kind to compare.
  if (c.error != 0) return;
  EXPECT_EQ(entry.path, c.path) << c.what;
  EXPECT_EQ(entry.kind, c.kind) << c.what;
}

// The order for a component is an entry spelled as typed, then one spelled as the normalised name,
// then a short-form match if there is exactly one. Several matches with neither exact spelling
// raise 64.
TEST(HostNames, TypedSpellingThenNormalisedNameThenTheOneShortFormMatch) {
  // With data.bin, Data.Bin and DATA.BIN present, "dAtA.bIn" matches none as typed, but its
  // normalised form is the third. Without that third entry the other two tie. A match that differs
  // just in case earns no preference: abcdefgh- cuts to ABCDEFGH.- and so ties with abcdefgh.-.
  // The ".." row checks that typed components stay paired with the normalised ones after one has
  // been removed.
  const OrderCase cases[] = {
      {"the typed spelling among short-form siblings", {"data.json", "data.jsonl"}, "data.jsonl", "data.jsonl"},
      {"the other sibling by its own spelling", {"data.json", "data.jsonl"}, "data.json", "data.json"},
      {"the short form of both is ambiguous", {"data.json", "data.jsonl"}, "DATA.JSO", "", 64},
      {"a long name of both is ambiguous", {"data.json", "data.jsonl"}, "DATA.JSONX", "", 64},
      {"the typed spelling among case variants", {"data.bin", "Data.Bin", "DATA.BIN"}, "Data.Bin", "Data.Bin"},
      {"the normalised name among case variants", {"data.bin", "Data.Bin", "DATA.BIN"}, "dAtA.bIn", "DATA.BIN"},
      {"case variants without the normalised name", {"data.bin", "Data.Bin"}, "DATA.BIN", "", 64},
      {"the typed spelling of a 12-character name", {"abcdefghijk1", "abcdefghijk2"}, "abcdefghijk2",
       "abcdefghijk2"},
      {"another 12th character of both", {"abcdefghijk1", "abcdefghijk2"}, "abcdefghijk3", "", 64},
      {"the normalised name before a cut one", {"abcdefghijk1", "ABCDEFGH.IJK"}, "abcdefghijk2", "ABCDEFGH.IJK"},
      {"an upper-case match alone is no better than a cut one", {"abcdefgh-", "abcdefgh.-"}, "ABCDEFGH.-", "", 64},
      {"the only short-form match", {"LongFileName.data", "other.data"}, "longfile.dat", "LongFileName.data"},
      {"two long names with one dot", {"holiday-photo.jpg", "holiday-video.jpg"}, "HOLIDAY-.JPG", "", 64},
      {"a typed directory among short-form siblings", {"projects-2023/", "projects-2023/x", "projects-2024/",
       "projects-2024/x"}, "projects-2024\\x", "projects-2024/x"},
      {"an ambiguous directory", {"projects-2023/", "projects-2023/x", "projects-2024/", "projects-2024/x"},
       "PROJECTS.-20\\X", "", 64},
      {"typed spellings across \"..\"", {"projects-2023/", "projects-2023/x", "projects-2024/",
       "projects-2024/x"}, "projects-2024/../projects-2023/x", "projects-2023/x"},
      {"an ambiguous last component as a directory", {"abcdefghijk1/", "abcdefghijk2/"}, "ABCDEFGH.IJK\\", "", 64},
  };
  for (const auto& c : cases) expect_reached(c);
}

// The last component wants a file and the ones before it want a directory. That wish can override
// an exact spelling, but once an entry has the exact name, it may be passed over just for one that
// differs from it in case.
TEST(HostNames, TheKindWantedGoesFirstButNeverToAnotherName) {
  // DATA/ beside data gives the file data, as the two differ in case alone. DATA.BIN/ beside
  // data.binx gives the directory, because the file matches merely by being cut. On the way the
  // same rule turns into an error: the file projects-2023 is what was typed, so projects-2024/ may
  // not stand in for it and the result is 76.
  const OrderCase cases[] = {
      {"a file before a directory", {"DATA/", "data"}, "DATA", "data"},
      {"a file before a directory of the normalised name", {"DATA/", "data"}, "Data", "data"},
      {"a directory before a file on the way", {"DATA", "data/", "data/x"}, "DATA\\X", "data/x"},
      {"the kind before the exact match", {"longfile.nam/", "longfilename"}, "LONGFILE.NAM", "longfilename"},
      {"a file of the normalised name before a typed directory", {"data/", "DATA"}, "data", "DATA"},
      {"two files beside a typed directory", {"DATA/", "data", "Data"}, "DATA", "", 64},
      {"no cut file in place of a typed directory", {"abcdefghijk1", "abcdefghijk2/"}, "abcdefghijk2",
       "abcdefghijk2", 0, EntryKind::Directory},
      {"no cut file in place of the normalised directory", {"DATA.BIN/", "data.binx"}, "data.bin", "DATA.BIN", 0,
       EntryKind::Directory},
      {"no cut directory in place of a typed file on the way", {"projects-2023", "projects-2024/",
       "projects-2024/x"}, "projects-2023\\x", "", 76},
      {"a directory when no file answers", {"longfilenamea/"}, "LONGFILE.NAM", "longfilenamea", 0,
       EntryKind::Directory},
      {"two directories where a file is wanted", {"longfilenamea/", "longfilenameb/"}, "LONGFILE.NAM", "", 64},
  };
  for (const auto& c : cases) expect_reached(c);
}

TEST(HostNames, HostNamesWithoutAShortFormAreUnreachable) {
  // Error 0 here means that the look-up ends quietly with a Missing entry, not that it finds
  // something. The rows with 76 fail earlier, at a directory that no usable host name answers for.
  // In the last one the backslash belongs to a single host file name, while the typed one
  // separates two components.
  const std::tuple<const char*, Names, const char*, int> cases[] = {
      {"a leading dot", {".data"}, "DATA", 0},
      {"two dots", {"data.bin.bak"}, "DATA.BIN", 0},
      {"a forbidden character", {"data+"}, "DATA", 0},
      {"a directory with a leading dot", {".sub/", ".sub/x"}, "SUB\\X", 76},
      {"a backslash inside a host name", {"sub\\x"}, "SUB\\X", 76},
  };
  for (const auto& [what, entries, typed, error] : cases) {
    StartDirectory dir;
    dir.make(entries);
    HostEntry entry;
    EXPECT_EQ(raised_number([&] { entry = entry_for(dir.drive(), typed); }), error) << what;
    if (error == 0) {
      EXPECT_EQ(entry.kind, EntryKind::Missing) << what;
    }
  }
}

TEST(HostNames, AMissingDirectoryOnTheWayIsPathNotFound) {
  StartDirectory dir;
  dir.make({"data.bin", "sub/"});
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  // A file or a pipe on the way counts as no directory, and so does the empty component in
  // "SUB\\X". "NODIR\" fails without a further name, since its trailing separator already asks for
  // a directory.
  for (const char* typed : {"NODIR\\X", "NODIR\\", "DATA.BIN\\X", "SUB\\NODIR\\X", "PIPE\\X", "SUB\\\\X"})
    EXPECT_EQ(raised_number([&] { entry_for(dir.drive(), typed); }), 76) << typed;
  // The counterpart: when just the last component is absent nothing is raised, so a caller can use
  // the entry's path to create it.
  EXPECT_EQ(entry_for(dir.drive(), "SUB\\X").kind, EntryKind::Missing);
}

TEST(HostNames, NewEntriesKeepTheTypedNameWhenItIsShort) {
  // A directory that exists keeps the host's spelling, so "sub/New.Txt" gives Sub/New.Txt. A last
  // component that had to be cut takes the upper-case short form: file.text becomes FILE.TEX.
  const std::pair<const char*, const char*> cases[] = {
      {"data.bin", "data.bin"},        {"Data.Bin", "Data.Bin"},           {"DATA.BIN", "DATA.BIN"},
      {"longfilename", "LONGFILE.NAM"}, {"file.text", "FILE.TEX"},          {"abcdefghijkl", "ABCDEFGH.IJK"},
      {"C:new.txt", "new.txt"},         {"\\New", "New"},                    {"sub/New.Txt", "Sub/New.Txt"},
      {"SUB\\..\\x", "x"},              {"c:abcdefgh", "abcdefgh"},          {"sub\\x.", "Sub/x."},
  };
  StartDirectory dir;
  dir.make({"Sub/"});
  // The rows share one directory, and the three spellings of data.bin must all come out Missing,
  // so looking a name up may not create it.
  for (auto [typed, path] : cases) {
    const HostEntry entry = entry_for(dir.drive(), typed);
    EXPECT_EQ(entry.kind, EntryKind::Missing) << typed;
    EXPECT_EQ(entry.path, path) << typed;
  }
}

TEST(HostNames, ReadOnlyMeansNoWriteBitAtAll) {
  // One write bit for owner, group or others is enough to make a file writable here: 0020 is not
  // read-only although its owner may not write. The test is on the mode bits, not on what this
  // process could do.
  const std::pair<mode_t, bool> cases[] = {{0444, true}, {0400, true}, {0555, true}, {0000, true},
                                           {0644, false}, {0200, false}, {0020, false}, {0002, false}};
  for (auto [mode, read_only] : cases) {
    StartDirectory dir;
    dir.make({"data.bin"});
    // Set with chmod after the file is made, so the umask has no say in the bits.
    dir.set_mode("data.bin", mode);
    EXPECT_EQ(entry_for(dir.drive(), "DATA.BIN").read_only, read_only) << std::oct << mode;
  }
}

TEST(HostNames, OnlyDriveCHasHostEntries) {
  StartDirectory dir;
  // A: is listed so that normalisation accepts A:X. The 68 then has to come from the look-up;
  // entry_for would already raise it while normalising.
  const DriveState with_a{'C', {{'A', ""}, {'C', ""}}};
  EXPECT_EQ(raised_number([&] { find_host_entry(dir.drive(), normalize_file_name("A:X", with_a), "A:X"); }), 68);
}

TEST(HostNames, FindHostFilesGivesIdentityAndTheNameReachedBy) {
  StartDirectory dir;
  dir.make({"sub/", "sub/longfilename", "sub/b.txt"});
  // `struct` is needed because stat is also the name of a function.
  struct stat status {};
  ASSERT_EQ(stat((dir / "sub/longfilename").c_str(), &status), 0);
  const auto files = find_host_files(dir.drive(), normalize_file_name("sub/*.NAM"), "sub/*.NAM");
  // ASSERT and not EXPECT, since the lines below index files[0]. The pattern is matched against
  // short forms: longfilename answers as LONGFILE.NAM and b.txt does not.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "sub/longfilename");
  // Keeps the "/" as typed and carries the matched file's short form in place of the pattern,
  // whereas `path` has the host's spelling.
  EXPECT_EQ(files[0].identity.normalized_name, "C:\\SUB/LONGFILE.NAM");
  EXPECT_EQ(files[0].identity.device, status.st_dev);
  EXPECT_EQ(files[0].identity.inode, status.st_ino);
  EXPECT_FALSE(files[0].read_only);
}

TEST(HostNames, DriveCStaysTheCurrentDirectoryOfTheFirstUse) {
  ScratchDir dir;
  dir.write("data.bin", "x");
  const auto previous = std::filesystem::current_path();
  // "." is still unresolved at this point. The working directory changes before the first use, so
  // a drive that opened it here would look in the wrong place.
  HostDrive drive(".");
  std::filesystem::current_path(dir.path());
  // This first use ties the drive to the scratch directory. The working directory is then put back
  // before the look-up, which can find data.bin only through what was opened here.
  drive.fd();
  std::filesystem::current_path(previous);
  EXPECT_EQ(entry_for(drive, "DATA.BIN").kind, EntryKind::RegularFile);
}

// The characters a host name and a typed name can share: neither refused,
// nor a separator, the dot or a pattern mark.
bool short_name_character(std::uint8_t c) {
  return !refused_in_names(c) && c != '\\' && c != '/' && c != '.' && c != '*' && c != '?';
}

// A host name in one case and the name typed in the other.
struct CaseChange {
  // The two members are functions applied to a whole name, one for the file made on the host and
  // one for what the user types.
  char (*host)(char);
  char (*typed)(char);
};
constexpr CaseChange kCaseChanges[] = {{lower_letter, upper_letter}, {upper_letter, lower_letter}};

// Every such character at every place a short name keeps it, each letter
// in both cases: a host file named in one case is reached by its name
// typed in the other, and a name typed where no entry is gives a new
// entry of the typed name when that is short, of its short form else.
TEST(HostNames, EveryCharacterAtEveryPlaceReachesItsEntryInEitherCase) {
  for (const NamePlace& place : kNamePlaces) {
    if (place.kind == NamePlace::Dropped) continue;  // every such host name would cut to the same short form
    for (const auto& [host_case, typed_case] : kCaseChanges) {
      StartDirectory dir;
      // Stays without entries, so that the same typed name can also be checked as the name of a
      // new one.
      StartDirectory empty;
      // All files are made before the first look-up, so a name has to be picked out among the
      // others. Code 0 is left out, as a host file name cannot hold it.
      for (int code = 1; code < 256; ++code) {
        // Both cases of a letter give the same host name: with lower_letter, codes 65 and 97 both
        // name "a2345678.123" at the first place.
        if (short_name_character(std::uint8_t(code))) dir.make({with_case(place.with(char(code)), host_case)});
      }
      for (int code = 1; code < 256; ++code) {
        if (!short_name_character(std::uint8_t(code))) continue;
        const std::string host_name = with_case(place.with(char(code)), host_case);
        const std::string typed = with_case(host_name, typed_case);
        const HostEntry entry = entry_for(dir.drive(), typed);
        EXPECT_EQ(entry.kind, EntryKind::RegularFile) << place.what << ", code " << code << ": " << typed;
        EXPECT_EQ(entry.path, host_name) << place.what << ", code " << code << ": " << typed;
        const HostEntry made = entry_for(empty.drive(), typed);
        EXPECT_EQ(made.kind, EntryKind::Missing) << place.what << ", code " << code << ": " << typed;
        // Nine characters without a dot are not a short name, so "12345678a" would be created as
        // 12345678.A. At the other places tested the typed name is already short and keeps its
        // case.
        EXPECT_EQ(made.path, place.kind == NamePlace::StartsExtension ? short_component(place, char(code)) : typed)
            << place.what << ", code " << code << ": " << typed;
      }
    }
  }
}

// Changes case in both components at once: with the first pair, "A\DATA.BIN" has to reach
// a/data.bin among 26 directories that hold a file of the same name.
TEST(HostNames, EveryLetterReachesItsDirectoryInEitherCase) {
  for (const auto& [host_case, typed_case] : kCaseChanges) {
    StartDirectory dir;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string directory(1, host_case(letter));
      dir.make({directory + "/", directory + "/" + with_case("data.bin", host_case)});
    }
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string typed = std::string(1, typed_case(letter)) + "\\" + with_case("data.bin", typed_case);
      const HostEntry entry = entry_for(dir.drive(), typed);
      EXPECT_EQ(entry.kind, EntryKind::RegularFile) << typed;
      EXPECT_EQ(entry.path, std::string(1, host_case(letter)) + "/" + with_case("data.bin", host_case)) << typed;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
