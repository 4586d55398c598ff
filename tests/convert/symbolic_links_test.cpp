// A symbolic link under the target's name, through the real binary on both
// fronts: whatever it leads to, and whenever it came there, korvane refuses
// it before it writes anything, never opens the file it leads to, and leaves
// the link and that file as they were. Links on the way to the target's
// directory are followed (HostNames.NamesReachTheirEntriesWhateverTheCase,
// PathSwaps); a HEX.WRK that is a link is removed as an entry
// (Replacement.AWorkFileThatLeadsElsewhereIsNeverWrittenThrough).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "convert/conversion_runs.hpp"
#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/strace_runs.hpp"
#include "host/entry_looks.hpp"
#include "host/shown_text.hpp"

namespace korvane::testing {
namespace {

using Contents = std::map<std::string, std::string>;

constexpr Front kFronts[] = {Front::Menu, Front::Command};
constexpr const char* kNotes = "the notes of r, which only root may list";

// The words both fronts give a link named `name` that holds `link`.
std::string link_words(const std::string& name, const std::string& link) {
  return name + " is a symbolic link to " + shown_text(link) +
         ", which korvane does not follow: convert that file by its own name";
}

// r is a directory only root may enter, and r/notes.txt a file in it that
// anyone could read who reached it.
void lay_out_notes(const ScratchDir& dir) {
  std::filesystem::create_directory(dir / "r");
  dir.write("r/notes.txt", kNotes);
  chmod((dir / "r/notes.txt").c_str(), 0644);
  chmod((dir / "r").c_str(), 0700);
}

// Whether anything opened the file at `path` since the watch began: the
// file a link leads to is never opened, for reading least of all.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watch_(inotify_add_watch(fd_, path.c_str(), IN_OPEN)) {}
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool watching() const { return watch_ >= 0; }
  /// Whether an open came since the last ask; the events are taken.
  bool opened() {
    bool any = false;
    alignas(inotify_event) char events[4096];
    while (read(fd_, events, sizeof events) > 0) any = true;
    return any;
  }

 private:
  int fd_;
  int watch_;
};

struct LinkCase {
  const char* what;
  std::string link;  // what data.bin holds
};

std::vector<LinkCase> link_cases(const ScratchDir& dir) {
  return {
      {"a link to a file in a directory the user may not read", (dir / "r/notes.txt").string()},
      {"a link that leads nowhere, with a control byte", "r/no\x1btes.txt"},
      {"a link to a directory", "r"},
  };
}

// What each front's command or keys are, for every option a command takes:
// none lets a link through.
struct FrontRun {
  Front front;
  ProcessCommand command;
  std::string keys;
};

std::vector<FrontRun> runs_of(const std::string& path) {
  std::vector<FrontRun> runs = {{Front::Menu, {}, front_keys(Front::Menu, true, path)},
                           {Front::Menu, {}, front_keys(Front::Menu, false, path)}};
  const std::vector<std::vector<std::string>> options = {
      {"encode"}, {"encode", "-v"}, {"decode"}, {"decode", "--strict"}, {"decode", "--tolerant", "-v"}};
  for (auto arguments : options) {
    arguments.push_back(path);
    runs.push_back({Front::Command, {KORVANE_BINARY, arguments}, ""});
  }
  return runs;
}

TEST(SymbolicLinks, ALinkAsTheTargetIsRefusedBeforeAnythingIsWritten) {
  const ScratchDir layout;
  for (const LinkCase& c : link_cases(layout)) {
    for (const FrontRun& run : runs_of("data.bin")) {
      SCOPED_TRACE(std::string(c.what) + ", " + front_name(run.front) + " " + run.keys +
                   (run.command.arguments.empty() ? "" : run.command.arguments[0] + " " + run.command.arguments[1]));
      ScratchDir dir;
      lay_out_notes(dir);
      const std::string link = c.link == link_cases(layout)[0].link ? (dir / "r/notes.txt").string() : c.link;
      ASSERT_EQ(symlink(link.c_str(), (dir / "data.bin").c_str()), 0);
      const Contents before = dir.contents();
      OpenWatch notes(dir / "r/notes.txt");
      ASSERT_TRUE(notes.watching());
      const auto result = run_korvane(dir.path(), run.keys, {}, run.command);
      EXPECT_FALSE(notes.opened()) << "the file the link leads to was opened";
      if (run.front == Front::Menu) {
        EXPECT_TRUE(ended_with_report(result, "Path/File access error"));
        EXPECT_EQ(result.errors, "korvane: " + link_words("data.bin", link) + "; nothing was changed\n");
      } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "korvane: data.bin: nothing was changed: " + link_words("data.bin", link) +
                                     "; Path/File access error (75)\n");
      }
      EXPECT_EQ(dir.contents(), before);
    }
  }
}

// Among other files, the link fails as a file of its own and the others
// are converted.
TEST(SymbolicLinks, ALinkAmongOtherFilesFailsAloneAsAnyFileDoes) {
  ScratchDir dir;
  lay_out_notes(dir);
  dir.write("a.bin", "A");
  dir.write("b.bin", "B");
  ASSERT_EQ(symlink("r/notes.txt", (dir / "data.bin").c_str()), 0);
  const auto result = run_korvane(dir.path(), "", {}, {KORVANE_BINARY, {"encode", "a.bin", "data.bin", "b.bin"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors, "korvane: data.bin: nothing was changed: " + link_words("data.bin", "r/notes.txt") +
                               "; Path/File access error (75)\n");
  EXPECT_EQ(dir.contents(), (Contents{{"a.bin", hex_text("A")},
                                      {"b.bin", hex_text("B")},
                                      {"data.bin", "-> r/notes.txt"},
                                      {"r", "/"},
                                      {"r/notes.txt", kNotes}}));
}

// Another user makes, in her own directory, a link to a file in a directory
// she may not read; root converts it by her name.
TEST(SymbolicLinks, ASecondUsersLinkToWhatSheMayNotReadIsRefusedForRoot) {
  const auto user = ordinary_user();
  if (!user) GTEST_SKIP() << "the tests do not run as root with a user nobody beside";
  for (const Front front : kFronts) {
    for (const bool encode : {true, false}) {
      SCOPED_TRACE(std::string(front_name(front)) + (encode ? ", encode" : ", decode"));
      ScratchDir dir;
      chmod(dir.path().c_str(), 0755);
      lay_out_notes(dir);
      std::filesystem::create_directory(dir / "home");
      const std::string link = (dir / "r/notes.txt").string();
      ASSERT_EQ(symlink(link.c_str(), (dir / "home/data.bin").c_str()), 0);
      ASSERT_EQ(lchown((dir / "home/data.bin").c_str(), *user, gid_t(*user)), 0) << std::strerror(errno);
      ASSERT_EQ(chown((dir / "home").c_str(), *user, gid_t(*user)), 0) << std::strerror(errno);
      const Contents before = dir.contents();
      OpenWatch notes(dir / "r/notes.txt");
      const auto result = run_front(front, dir.path(), encode, "home/data.bin");
      EXPECT_FALSE(notes.opened()) << "the file the link leads to was opened";
      EXPECT_EQ(error_of(front, result), 75) << result.errors;
      EXPECT_NE(result.errors.find(link_words(front == Front::Menu ? "home\\data.bin (home/data.bin)" : "home/data.bin",
                                              link)),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(dir.contents(), before);
      struct stat status {};
      ASSERT_EQ(lstat((dir / "home/data.bin").c_str(), &status), 0);
      EXPECT_TRUE(S_ISLNK(status.st_mode));
      EXPECT_EQ(status.st_uid, *user);
    }
  }
}

// A link on the way is followed, but where the system protects links
// (fs.protected_symlinks) it refuses another user's link in a sticky
// directory anyone may write: that is told as the link it is, not as a
// directory that may not be read.
TEST(SymbolicLinks, ALinkOnTheWayThatTheSystemRefusesToFollowIsToldAsThatLink) {
  const auto user = ordinary_user();
  if (!user) GTEST_SKIP() << "the tests do not run as root with a user nobody beside";
  if (!links_protected()) GTEST_SKIP() << "this system follows every link (fs.protected_symlinks is 0)";
  for (const Front front : kFronts) {
    SCOPED_TRACE(front_name(front));
    ScratchDir dir;
    chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory(dir / "shared");
    chmod((dir / "shared").c_str(), 01777);
    std::filesystem::create_directory(dir / "real");
    dir.write("real/data.bin", "AB");
    ASSERT_EQ(symlink("../real", (dir / "shared/dl").c_str()), 0);
    ASSERT_EQ(lchown((dir / "shared/dl").c_str(), *user, gid_t(*user)), 0) << std::strerror(errno);
    const Contents before = dir.contents();
    const auto result = run_front(front, dir.path(), true, "shared/dl/data.bin");
    EXPECT_EQ(error_of(front, result), 75) << result.errors;
    const std::string typed = front == Front::Menu ? "shared\\dl\\data.bin" : "shared/dl/data.bin";
    EXPECT_NE(result.errors.find("the symbolic link shared/dl on the way to " + typed +
                                 " lies in a sticky directory that anyone may write and belongs to another user, "
                                 "so the system does not follow it for this user (fs.protected_symlinks)"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(dir.contents(), before);
  }
}

// data.bin is the user's own file and spare her link to r/notes.txt; the
// two are exchanged while korvane is held at one of its calls, at every
// such call of the run in turn, and stay so or are exchanged back at the
// next call of that kind. Whatever the moment, korvane converts her file or
// refuses, and never opens r/notes.txt.
enum class Swap { Stays, Undone };

bool exchange(const ScratchDir& dir) {
  return renameat2(AT_FDCWD, (dir / "data.bin").c_str(), AT_FDCWD, (dir / "spare").c_str(), RENAME_EXCHANGE) == 0;
}

// Her link as she made it, once, and her bytes whole (as they were, or
// converted) under some name; no file holds anything but her bytes, her
// result or a first part of it. An exchange of hers that meets korvane's own
// swap can leave either entry under the work file's name, as it does with
// any file (OtherPrograms), but never changed.
void expect_her_file_and_her_link(const ScratchDir& dir, const std::string& bytes, const std::string& link) {
  const Contents after = dir.contents();
  int links = 0;
  int whole = 0;
  for (const auto& [path, held] : after) {
    if (path == "r" || path == "r/notes.txt") continue;
    if (held == "-> " + link) {
      ++links;
      continue;
    }
    EXPECT_TRUE(path == "data.bin" || path == "spare" || path == "HEX.WRK" || path.starts_with(".data.bin.korvane-"))
        << path << " is left";
    whole += held == bytes || held == hex_text(bytes);
    EXPECT_TRUE(held == bytes || hex_text(bytes).starts_with(held)) << path << " holds " << held;
  }
  EXPECT_EQ(links, 1);
  EXPECT_GE(whole, 1) << "her bytes are lost";
  EXPECT_EQ(after.at("r/notes.txt"), kNotes);
}

TEST(SymbolicLinks, ALinkPutInTheTargetsPlaceAtAnyCallIsNeverReadThrough) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const std::string bytes = "her own bytes";
  for (const Front front : kFronts) {
    for (const Swap swap : {Swap::Stays, Swap::Undone}) {
      for (const char* call : {"newfstatat", "openat"}) {
        for (int when = 1;; ++when) {
          SCOPED_TRACE(std::string(front_name(front)) + (swap == Swap::Stays ? ", stays" : ", undone") + ", " + call +
                       " " + std::to_string(when));
          ScratchDir dir;
          lay_out_notes(dir);
          dir.write("data.bin", bytes);
          const std::string link = (dir / "r/notes.txt").string();
          ASSERT_EQ(symlink(link.c_str(), (dir / "spare").c_str()), 0);
          OpenWatch notes(dir / "r/notes.txt");
          ASSERT_TRUE(notes.watching());
          HeldRun korvane(dir.path(), front_keys(front, true, "data.bin"), call, when,
                          front_command(front, true, "data.bin"), {}, swap == Swap::Stays ? 1 : 2);
          const bool held = korvane.wait_until_held();
          if (held) {
            ASSERT_TRUE(exchange(dir));
          }
          if (held && swap == Swap::Undone && korvane.let_go_on_until_held()) {
            ASSERT_TRUE(exchange(dir));
          }
          const auto result = korvane.finish();
          EXPECT_FALSE(notes.opened()) << "r/notes.txt was opened through the link";
          EXPECT_EQ(result.signal, 0);
          expect_her_file_and_her_link(dir, bytes, link);
          if (!held) {
            // Not held: the run went on undisturbed to its end.
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(dir.read("data.bin"), hex_text(bytes));
            break;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane::testing
