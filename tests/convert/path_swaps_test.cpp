// A directory on the target's path exchanged for a link to another
// directory while korvane is held at one of its calls that take a path, at
// every such call of the run in turn, as another user who may change that
// directory would do it. Whatever the moment, korvane converts the file it
// opened, in the directory that holds it, or refuses; no other directory
// changes by a byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

using Contents = std::map<std::string, std::string>;

// b/d/f is the target; the attacker's links bl and b/dl lead to directories
// of the same shape whose f is another file.
struct SwapCase {
  const char* component;  // exchanged with the link beside it
  const char* link;
};
constexpr SwapCase kSwaps[] = {{"b/d", "b/dl"}, {"b", "bl"}};
constexpr const char* kTargets[] = {"b/d/f", "od/f", "ob/d/f"};
constexpr const char* kCalls[] = {"openat", "newfstatat", "faccessat2", "linkat", "renameat2", "unlinkat"};

void lay_out(const ScratchDir& dir, bool encode) {
  for (const char* directory : {"b", "b/d", "od", "ob", "ob/d"}) std::filesystem::create_directory(dir / directory);
  for (const char* target : kTargets) {
    const std::string bytes = std::string("the bytes of ") + target;
    dir.write(target, encode ? bytes : hex_text(bytes));
  }
  std::filesystem::create_symlink("../od", dir / "b/dl");
  std::filesystem::create_symlink("ob", dir / "bl");
}

bool exchange(const ScratchDir& dir, const SwapCase& swap) {
  return renameat2(AT_FDCWD, (dir / swap.component).c_str(), AT_FDCWD, (dir / swap.link).c_str(),
                   RENAME_EXCHANGE) == 0;
}

std::string directory_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Nothing changed but one f, now the conversion of what it held, and (the
// menu's) a HEX.WRK beside it with no more than its result.
void expect_one_file_converted_at_most(const Contents& before, const Contents& after, bool encode) {
  int converted = 0;
  for (const char* target : kTargets) {
    const std::string bytes = std::string("the bytes of ") + target;
    const std::string result = encode ? hex_text(bytes) : bytes;
    const std::string work = directory_of(target) + "/HEX.WRK";
    const auto left = after.find(work);
    if (left != after.end()) {
      EXPECT_TRUE(hex_text(bytes).starts_with(left->second) || bytes.starts_with(left->second)) << work;
    }
    if (after.at(target) == result) {
      ++converted;
    } else {
      EXPECT_EQ(after.at(target), before.at(target)) << target << " holds what it never held";
    }
  }
  EXPECT_LE(converted, 1);
  for (const auto& [path, content] : after) {
    if (std::find(std::begin(kTargets), std::end(kTargets), path) != std::end(kTargets)) continue;
    if (before.contains(path)) {
      EXPECT_EQ(content, before.at(path)) << path;
    } else {
      EXPECT_TRUE(path.ends_with("/HEX.WRK")) << path << " is left";
    }
  }
}

// How long the attacker's exchange stands: to the end of the run, or until
// korvane's next call of the same kind, when it is undone.
enum class Swap { Stays, Undone };

struct SwapRun {
  Front front;
  Swap swap;
};

class PathSwaps : public ::testing::TestWithParam<SwapRun> {};

TEST_P(PathSwaps, ADirectoryExchangedAtAnyCallLeavesEveryOtherDirectoryAsItWas) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const auto [front, swap_kind] = GetParam();
  const int stops = swap_kind == Swap::Stays ? 1 : 2;
  for (const bool encode : {true, false}) {
    for (const SwapCase& swap : kSwaps) {
      for (const char* call : kCalls) {
        for (int when = 1;; ++when) {
          SCOPED_TRACE(std::string(encode ? "encode, " : "decode, ") + swap.component + " at " + call + " " +
                       std::to_string(when));
          ScratchDir dir;
          lay_out(dir, encode);
          const Contents before = dir.contents();
          HeldRun korvane(dir.path(), front_keys(front, encode, "b/d/f"), call, when,
                          front_command(front, encode, "b/d/f"), {}, stops);
          const bool held = korvane.wait_until_held();
          if (!held) {
            // Not held: the run went on undisturbed to its end.
            EXPECT_EQ(korvane.finish().status, 0);
            EXPECT_EQ(dir.read("b/d/f"), encode ? hex_text("the bytes of b/d/f") : "the bytes of b/d/f");
            break;
          }
          ASSERT_TRUE(exchange(dir, swap));
          if (swap_kind == Swap::Undone && korvane.let_go_on_until_held()) {
            ASSERT_TRUE(exchange(dir, swap));
            EXPECT_EQ(korvane.finish().signal, 0);
          } else {
            EXPECT_EQ(korvane.finish().signal, 0);
            ASSERT_TRUE(exchange(dir, swap));
          }
          expect_one_file_converted_at_most(before, dir.contents(), encode);
        }
      }
    }
  }
}

// F1 on a name that does not exist makes it; a link planted under that name
// after any openat of the run never makes korvane create a file where the
// link leads.
TEST(PathSwaps, ALinkPlantedUnderANewNameMakesNothingWhereItLeads) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  for (int when = 1;; ++when) {
    SCOPED_TRACE("openat " + std::to_string(when));
    ScratchDir dir;
    std::filesystem::create_directory(dir / "elsewhere");
    HeldRun korvane(dir.path(), front_keys(Front::Menu, true, "new.bin"), "openat", when,
                    front_command(Front::Menu, true, "new.bin"));
    const bool held = korvane.wait_until_held();
    if (held && !std::filesystem::exists(dir / "new.bin"))
      std::filesystem::create_symlink("elsewhere/made", dir / "new.bin");
    const auto result = korvane.finish();
    EXPECT_EQ(result.signal, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere")) << "a file was made where the link leads";
    if (!held) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(dir.read("new.bin"), "");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fronts, PathSwaps,
                         ::testing::Values(SwapRun{Front::Menu, Swap::Stays}, SwapRun{Front::Menu, Swap::Undone},
                                           SwapRun{Front::Command, Swap::Stays},
                                           SwapRun{Front::Command, Swap::Undone}),
                         [](const auto& info) {
                           return std::string(front_name(info.param.front)) +
                                  (info.param.swap == Swap::Stays ? "Stays" : "Undone");
                         });

}  // namespace
}  // namespace korvane::testing
