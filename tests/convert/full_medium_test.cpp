// The refusals of every kind of run on a medium that is full or nearly
// full, through the real binary: a text or a file that korvane refuses is
// told as that refusal, as on the same medium with room, and is left as it
// was. The medium's own refusal comes first only where korvane writes
// before it meets the refusal, by its rules: the tolerant decoder writes
// each pair as it decodes it, a filter writes out every pair before a
// fault, and a read-only target is refused at the replacement, once its
// result is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/fronts.hpp"
#include "e2e/mounted_directory.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

using Contents = std::map<std::string, std::string>;
using Layout = std::function<void(const std::filesystem::path&)>;

// Every way korvane converts one file or stream.
enum class Kind {
  CommandEncode,
  CommandStrict,
  CommandTolerant,
  FilterEncode,
  FilterStrict,
  FilterTolerant,
  MenuEncode,
  MenuDecode,
};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::CommandEncode: return "korvane encode FILE";
    case Kind::CommandStrict: return "korvane decode FILE";
    case Kind::CommandTolerant: return "korvane decode --tolerant FILE";
    case Kind::FilterEncode: return "korvane encode <FILE";
    case Kind::FilterStrict: return "korvane decode <FILE";
    case Kind::FilterTolerant: return "korvane decode --tolerant <FILE";
    case Kind::MenuEncode: return "F1";
    case Kind::MenuDecode: return "F2";
  }
  return "";
}

bool is_filter(Kind kind) {
  return kind == Kind::FilterEncode || kind == Kind::FilterStrict || kind == Kind::FilterTolerant;
}
bool is_menu(Kind kind) { return kind == Kind::MenuEncode || kind == Kind::MenuDecode; }

constexpr Kind kStrictKinds[] = {Kind::CommandStrict, Kind::FilterStrict};
constexpr Kind kTolerantKinds[] = {Kind::CommandTolerant, Kind::FilterTolerant, Kind::MenuDecode};
constexpr Kind kInPlaceKinds[] = {Kind::CommandEncode, Kind::CommandStrict, Kind::CommandTolerant, Kind::MenuEncode,
                                  Kind::MenuDecode};
constexpr Kind kMenuKinds[] = {Kind::MenuEncode, Kind::MenuDecode};

// The run of `kind` on `name` in `directory`. A filter's standard input is
// the file and its standard output "out" beside it, on the same medium.
ProcessResult run_kind(Kind kind, const std::filesystem::path& directory, const std::string& name) {
  const ProcessOptions redirected{.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" <" + name + " >out"}};
  const auto command = [&](std::vector<std::string> words, const ProcessOptions& options = {}) {
    return run_korvane(directory, "", options, {KORVANE_BINARY, std::move(words)});
  };
  switch (kind) {
    case Kind::CommandEncode: return command({"encode", name});
    case Kind::CommandStrict: return command({"decode", name});
    case Kind::CommandTolerant: return command({"decode", "--tolerant", name});
    case Kind::FilterEncode: return command({"encode"}, redirected);
    case Kind::FilterStrict: return command({"decode"}, redirected);
    case Kind::FilterTolerant: return command({"decode", "--tolerant"}, redirected);
    case Kind::MenuEncode: return run_korvane(directory, ";" + name + "\r\x1b");
    case Kind::MenuDecode: return run_korvane(directory, "<" + name + "\r\x1b");
  }
  return {};
}

// The number the run's line (or the menu's report) gives; 0 for a line
// without one: a strict refusal, a filter's failing stream.
int told_number(Kind kind, const ProcessResult& result) {
  return error_of(is_menu(kind) ? Front::Menu : Front::Command, result);
}

constexpr const char* kMediumName = "medium";
constexpr std::uint64_t kMediumBytes = 256 * 1024;

bool media_can_be_mounted() {
  const ScratchDir dir;
  return MountedDirectory(dir / kMediumName, "256k").mounted();
}

// What a run told and what its medium held before and after it.
struct Outcome {
  ProcessResult result;
  Contents before;
  Contents after;
};

// A run of `kind` on `name` of a new medium laid out by `lay_out` and then
// filled to leave `room` bytes; with no room given, the medium keeps all
// the room it has.
Outcome run_on_medium(Kind kind, const Layout& lay_out, const std::string& name, std::optional<std::uint64_t> room) {
  const ScratchDir dir;
  Outcome outcome;
  const MountedDirectory medium(dir / kMediumName, "256k");
  if (!medium.mounted()) {
    ADD_FAILURE() << "no tmpfs could be mounted";
    return outcome;
  }
  lay_out(dir / kMediumName);
  if (room && !medium.fill_leaving(*room)) ADD_FAILURE() << "the medium could not be filled to leave " << *room;
  outcome.before = dir.contents(kMediumBytes);
  outcome.result = run_kind(kind, dir / kMediumName, name);
  outcome.after = dir.contents(kMediumBytes);
  return outcome;
}

void put(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string path_on_medium(const std::string& name) { return std::string(kMediumName) + "/" + name; }

std::optional<std::string> entry_of(const Contents& contents, const std::string& name) {
  const auto found = contents.find(path_on_medium(name));
  return found == contents.end() ? std::nullopt : std::optional(found->second);
}

// The entries of two media that differ, by path; the filler is the full
// medium's alone.
std::vector<std::string> differences(Contents full, const Contents& roomy) {
  full.erase(path_on_medium("filler"));
  std::vector<std::string> differ;
  for (const auto& [path, held] : full)
    if (!roomy.contains(path) || roomy.at(path) != held) differ.push_back(path);
  for (const auto& [path, held] : roomy)
    if (!full.contains(path)) differ.push_back(path);
  return differ;
}

// What the run with room told: its error's number, and words its line holds.
struct Told {
  int number;
  const char* words = "";
};

// The run on the full medium told what the run with room told, which is
// the refusal expected, and left the medium as that run left its own.
void expect_told_as_with_room(Kind kind, const Outcome& full, const Outcome& roomy, const std::string& name,
                              const Told& told) {
  ASSERT_NE(roomy.result.status, 0) << "not refused on a medium with room";
  EXPECT_EQ(told_number(kind, roomy.result), told.number) << roomy.result.errors;
  EXPECT_NE(roomy.result.errors.find(told.words), std::string::npos) << roomy.result.errors;
  EXPECT_EQ(full.result.status, roomy.result.status);
  EXPECT_EQ(full.result.errors, roomy.result.errors);
  EXPECT_EQ(told_number(kind, full.result), told.number);
  EXPECT_EQ(differences(full.after, roomy.after), std::vector<std::string>{});
  EXPECT_EQ(entry_of(full.after, name), entry_of(full.before, name)) << "the target changed";
}

// The medium refused a write that korvane makes before it can meet the
// refusal: that is told, the target is left as it was, and nothing is new
// but the file being written when the medium refused: the menu's HEX.WRK
// or the filter's output.
void expect_medium_refusal(Kind kind, const Outcome& full, const std::string& name) {
  if (is_filter(kind)) {
    EXPECT_EQ(full.result.errors, "korvane: standard output: No space left on device\n");
  } else {
    EXPECT_EQ(told_number(kind, full.result), 61) << full.result.errors;
  }
  EXPECT_EQ(entry_of(full.after, name), entry_of(full.before, name)) << "the target changed";
  const std::string written = path_on_medium(is_filter(kind) ? "out" : "HEX.WRK");
  for (const auto& [path, held] : full.after) {
    const bool new_entry = !full.before.contains(path);
    EXPECT_TRUE(!new_entry || (path == written && (is_filter(kind) || is_menu(kind))))
        << path << " is new: " << full.result.errors;
  }
}

// A text korvane refuses, with valid pairs before it.
struct TextRefusal {
  const char* what;
  std::string text;     // what follows the pairs before it
  bool strict_refuses;  // the strict decoder refuses it
  int tolerant_error;   // 0: the tolerant decoder takes it
};

const TextRefusal kTextRefusals[] = {
    {"a letter past F", "G1\r\n", true, 0},
    {"a letter past F inside a pair", "4G\r\n", true, 0},
    {"a blank where a pair begins", " 41\r\n", true, 0},
    {"a tab where a pair begins", "\t41\r\n", true, 0},
    {"a line end inside a pair", "4\r\n1\r\n", true, 0},
    {"a Ctrl-Z inside a pair", "4\x1a", true, 0},
    {"a last line that ends inside a pair", "4", true, 0},
    {"a CR that no LF follows", "\r41", true, 0},
    {"text after the Ctrl-Z", "\x1a" "41", true, 0},
    {"a byte order mark", "\xEF\xBB\xBF" "41\r\n", true, 0},
    {"a control byte", "\x01" "41\r\n", true, 0},
    {"a NUL byte", std::string("\0" "41\r\n", 5), true, 0},
    {"an \"@\" in a pair", "@1\r\n", true, 13},
    {"a pair below zero", "-1\r\n", true, 5},
    {"nothing but blanks after the last line end", "   ", true, 62},
    {"an item of more than 32767 characters", std::string(40000, '4'), false, 5},
};

// Lines of 32 pairs, `bytes` bytes in all.
std::string pairs_of(std::size_t bytes) {
  std::string text;
  for (std::size_t line = 0; line < bytes / 32; ++line) text += std::string(64, '4') + "\r\n";
  return text;
}

struct Room {
  const char* what;
  std::uint64_t left;        // bytes free on the medium
  std::size_t bytes_before;  // of the valid pairs before the refusal
};

void PrintTo(const Room& room, std::ostream* out) { *out << room.what; }

class RefusedTexts : public ::testing::TestWithParam<Room> {};

// The kinds that write the pairs before a refusal, which a medium without
// room for them refuses first.
bool writes_pairs_before_refusal(Kind kind) { return kind != Kind::CommandStrict; }

// The strict decoder in place meets a fault before it writes anything of
// the text, wherever in the text it lies; the kinds that write what comes
// before tell the medium's refusal when that does not fit.
TEST_P(RefusedTexts, AreToldAsOnAMediumWithRoom) {
  if (!media_can_be_mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  const Room& room = GetParam();
  for (const auto& refusal : kTextRefusals) {
    const std::string text = pairs_of(room.bytes_before) + refusal.text;
    const Layout lay_out = [&](const std::filesystem::path& medium) {
      put(medium / "data.hex", text);
    };
    std::vector<std::pair<Kind, Told>> kinds;
    if (refusal.strict_refuses)
      for (const Kind kind : kStrictKinds) kinds.push_back({kind, {0, "not strict hex text: "}});
    if (refusal.tolerant_error != 0)
      for (const Kind kind : kTolerantKinds) kinds.push_back({kind, {refusal.tolerant_error}});
    for (const auto& [kind, told] : kinds) {
      SCOPED_TRACE(std::string(refusal.what) + ", " + kind_name(kind));
      const Outcome roomy = run_on_medium(kind, lay_out, "data.hex", std::nullopt);
      const Outcome full = run_on_medium(kind, lay_out, "data.hex", room.left);
      if (writes_pairs_before_refusal(kind) && room.bytes_before > room.left)
        expect_medium_refusal(kind, full, "data.hex");
      else
        expect_told_as_with_room(kind, full, roomy, "data.hex", told);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FullMedium, RefusedTexts,
                         ::testing::Values(Room{"Full", 0, 0}, Room{"NearlyFullALineBefore", 8192, 32},
                                           Room{"NearlyFullMoreBeforeThanItHolds", 8192, 16384}),
                         [](const auto& info) { return std::string(info.param.what); });

void make_immutable(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = FS_IMMUTABLE_FL;
  ASSERT_TRUE(fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) << "no immutable files on tmpfs";
  close(fd);
}

// A file korvane refuses for what it is or what lies beside it.
struct FileRefusal {
  const char* what;
  Layout lay_out;
  std::vector<Kind> kinds;
  int error;
  bool refused_at_the_replacement = false;  // once the result is written
  std::string name = "data.hex";
};

// A medium left with no room at all: nothing korvane writes fits, and a
// refusal that needs no write is told as it is.
TEST(FullMedium, ARefusedFileIsToldAsOnAMediumWithRoom) {
  if (!media_can_be_mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root?)";
  const auto target = [](const std::filesystem::path& medium) { put(medium / "data.hex", "4142\r\n"); };
  const std::vector<Kind> all(std::begin(kInPlaceKinds), std::end(kInPlaceKinds));
  const std::vector<Kind> menu(std::begin(kMenuKinds), std::end(kMenuKinds));
  const FileRefusal refusals[] = {
      {"a directory", [](const auto& medium) { std::filesystem::create_directory(medium / "data.hex"); }, all, 75},
      {"a FIFO", [](const auto& medium) { mkfifo((medium / "data.hex").c_str(), 0644); }, all, 75},
      {"a symbolic link",
       [&](const auto& medium) {
         put(medium / "other", "4142\r\n");
         std::filesystem::create_symlink("other", medium / "data.hex");
       },
       all, 75},
      {"no file", [](const auto&) {},
       {Kind::CommandEncode, Kind::CommandStrict, Kind::CommandTolerant, Kind::MenuDecode}, 53},
      {"a read-only file",
       [&](const auto& medium) {
         target(medium);
         chmod((medium / "data.hex").c_str(), 0444);
       },
       all, 75, true},
      {"a directory HEX.WRK in the way",
       [&](const auto& medium) {
         target(medium);
         std::filesystem::create_directory(medium / "HEX.WRK");
       },
       menu, 75},
      {"a read-only HEX.WRK in the way",
       [&](const auto& medium) {
         target(medium);
         put(medium / "HEX.WRK", "kept");
         chmod((medium / "HEX.WRK").c_str(), 0444);
       },
       menu, 75},
      {"an immutable HEX.WRK in the way",
       [&](const auto& medium) {
         target(medium);
         put(medium / "HEX.WRK", "kept");
         make_immutable(medium / "HEX.WRK");
       },
       menu, 75},
      {"a file past 2 GiB, more bytes than the menu numbers",
       [](const auto& medium) {
         put(medium / "data.hex", "");
         std::filesystem::resize_file(medium / "data.hex", std::uintmax_t(1) << 31);
       },
       {Kind::MenuEncode}, 63},
      {"the target named HEX.WRK",
       [](const auto& medium) { put(medium / "HEX.WRK", "4142\r\n"); }, menu, 55, false,
       "HEX.WRK"},
  };
  for (const auto& refusal : refusals) {
    for (const Kind kind : refusal.kinds) {
      SCOPED_TRACE(std::string(refusal.what) + ", " + kind_name(kind));
      const Outcome roomy = run_on_medium(kind, refusal.lay_out, refusal.name, std::nullopt);
      const Outcome full = run_on_medium(kind, refusal.lay_out, refusal.name, 0);
      if (refusal.refused_at_the_replacement) {
        expect_medium_refusal(kind, full, refusal.name);
        // With room for the result, and no more, the refusal is told.
        const Outcome nearly_full = run_on_medium(kind, refusal.lay_out, refusal.name, 4096);
        expect_told_as_with_room(kind, nearly_full, roomy, refusal.name, {refusal.error});
      } else {
        expect_told_as_with_room(kind, full, roomy, refusal.name, {refusal.error});
      }
    }
  }
  // A filter's standard input that is a directory.
  const Layout directory = [](const auto& medium) { std::filesystem::create_directory(medium / "data.hex"); };
  for (const Kind kind : {Kind::FilterEncode, Kind::FilterStrict, Kind::FilterTolerant}) {
    SCOPED_TRACE(std::string("a directory, ") + kind_name(kind));
    const Outcome roomy = run_on_medium(kind, directory, "data.hex", std::nullopt);
    const Outcome full = run_on_medium(kind, directory, "data.hex", 0);
    expect_told_as_with_room(kind, full, roomy, "data.hex", {0, "korvane: standard input: Is a directory\n"});
  }
}

}  // namespace
}  // namespace korvane::testing
