// Every system call of a small conversion, on the menu and by a command,
// failed or killed one at a time under strace: whatever happens, the
// directory holds the untouched target (and perhaps a partial or complete
// HEX.WRK from the menu, or from a command killed between the naming of its
// work file and the swap, that complete work file under its hidden name) or
// the complete result (and perhaps, after the swap, the old target under
// the work file's name), and korvane says which: a success only with the
// result alone, a report or a command's line otherwise. A command leaves the
// user's HEX.WRK as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "convert/conversion_runs.hpp"
#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/line_and_disk.hpp"
#include "convert/strace_runs.hpp"

namespace korvane::testing {
namespace {

using Names = std::vector<std::string>;

// The calls a conversion makes on files, and the failure each one meets.
const std::map<std::string, std::string> kFailures = {
    {"openat", "EACCES"},     {"read", "EIO"},         {"pread64", "EIO"},    {"pwrite64", "ENOSPC"},
    {"write", "ENOSPC"},      {"ftruncate", "EIO"},    {"fsync", "EIO"},      {"close", "EIO"},
    {"renameat", "EACCES"},   {"renameat2", "EACCES"}, {"unlinkat", "EACCES"},  {"fchmod", "EIO"},     {"fchown", "EPERM"},
    {"linkat", "ENOSPC"},
    {"flistxattr", "EIO"},    {"fgetxattr", "EIO"},    {"fsetxattr", "ENOSPC"}, {"flock", "EAGAIN"},
    {"fcntl", "EAGAIN"},
    {"newfstatat", "EIO"},    {"fstat", "EIO"},        {"getdents64", "EIO"},
};

struct FaultCase {
  const char* name;
  Front front;
  bool encode;
  std::string before;
  std::string after;
  bool kill;  // SIGKILL at the call instead of a failure
};

const std::regex kAnyReport("\r\n[^\r\n]+" + regex_quote(" in line No line number in module KORVANE  at address ") +
                             "0F3A:[0-9A-F]{4}\r\n$");
const std::regex kScreenWrite(R"(^write\(1,)");

const std::string kBytes = "forty bytes of target, two lines of hex.";

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class ReplacementFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Fresh for every run: the target with a mode of its own, and a leftover
  // work file longer than any result.
  void lay_out(const ScratchDir& dir) const {
    dir.write("data.bin", GetParam().before);
    chmod((dir / "data.bin").c_str(), 0640);
    dir.write("HEX.WRK", std::string(200, '#'));
  }

  ProcessResult run(const ScratchDir& dir, const std::vector<std::string>& strace_options,
                    const std::string& log) const {
    lay_out(dir);
    const FaultCase& fault = GetParam();
    return run_front(fault.front, dir.path(), fault.encode, "data.bin",
                     {.wrapper = strace_command(log, strace_options)});
  }
};

// Which calls of each name a clean run made between the first and the last
// key read (a command: from the first call on the target to the end), by
// their number among the calls of that name: only korvane's own calls are
// disturbed, not those of the runtime before main or after the end. Reads
// and writes count only on the keys and the screen; others are the
// runtime's (a sanitizer's probes through a pipe), and a command's are its
// lines on standard error.
std::map<std::string, std::vector<int>> calls_during_conversion(Front front, const std::vector<std::string>& log) {
  const std::regex bound(front == Front::Menu ? R"(^read\(0,)" : R"("data\.bin")");
  const std::regex foreign_transfer(front == Front::Menu ? R"(^(read\([^0]|read\(\d\d|write\([^1]|write\(\d\d))"
                                                         : R"(^(read|write)\()");
  std::size_t first = log.size(), last = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!std::regex_search(log[i], bound)) continue;
    first = std::min(first, i);
    last = front == Front::Menu ? i : log.size() - 1;
  }
  std::map<std::string, int> seen;
  std::map<std::string, std::vector<int>> during;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const std::string name = log[i].substr(0, log[i].find('('));
    if (!kFailures.contains(name)) continue;
    const int number = ++seen[name];
    if (i >= first && i <= last && !std::regex_search(log[i], foreign_transfer)) during[name].push_back(number);
  }
  return during;
}

// The disturbed call: marked as such, or the last one before the kill.
std::vector<std::string>::const_iterator injected_call(const std::vector<std::string>& calls) {
  const auto marked =
      std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.ends_with("(INJECTED)"); });
  if (marked != calls.end() || calls.size() < 2 || !calls.back().starts_with("+++ killed by SIGKILL")) return marked;
  return calls.end() - 2;
}

std::string traced_calls() {
  std::string names = "trace=rename";
  for (const auto& [name, failure] : kFailures) names += "," + name;
  return names;
}

TEST_P(ReplacementFaults, EveryCallLeavesTheTargetOrTheWholeResult) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const FaultCase& fault = GetParam();
  ScratchDir logs;
  const std::string log = (logs / "calls").string();
  std::map<std::string, std::vector<int>> counts;
  {
    ScratchDir dir;
    const auto clean = run(dir, {"-e", traced_calls()}, log);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(dir.read("data.bin"), fault.after);
    counts = calls_during_conversion(fault.front, log_lines(log));
  }
  int runs = 0;
  for (const auto& [name, numbers] : counts) {
    for (const int n : numbers) {
      const std::string what = name + " #" + std::to_string(n);
      const std::string effect = fault.kill ? "signal=SIGKILL" : "error=" + kFailures.at(name);
      ScratchDir dir;
      const auto result =
          run(dir, {"-e", traced_calls(), "-e", "inject=" + name + ":" + effect + ":when=" + std::to_string(n)}, log);
      ++runs;
      const auto calls = log_lines(log);
      const auto injected = injected_call(calls);
      ASSERT_NE(injected, calls.end()) << what;
      const std::string work_name = fault.front == Front::Menu ? R"(HEX\.WRK)" : R"(\.data\.bin\.korvane-[A-Za-z0-9]{6})";
      const bool renamed_before = std::any_of(calls.begin(), injected, [&](const std::string& call) {
        return std::regex_search(call, std::regex(R"(^rename\w*\(.*")" + work_name + R"(".*\s= 0$)"));
      });
      const bool key_lost = std::regex_search(*injected, std::regex(R"(^read\(0,)"));

      // The names beside the target: the menu's HEX.WRK, or a command's
      // hidden work file beside the user's HEX.WRK, which must stay.
      Names names = dir.names();
      if (fault.front == Front::Command) {
        EXPECT_EQ(dir.read("HEX.WRK"), std::string(200, '#')) << what << ": the user's HEX.WRK changed";
        std::erase(names, "HEX.WRK");
      }
      const std::string work = names.size() == 2 && std::regex_match(names.front(), std::regex(work_name))
                                   ? dir.read(names.front())
                                   : "";
      const bool untouched = dir.read("data.bin") == fault.before;
      const bool alone = names == Names{"data.bin"};
      const bool old_under_work = names.size() == 2 && work == fault.before;
      const bool replaced = dir.read("data.bin") == fault.after && (alone || old_under_work);
      ASSERT_TRUE(replaced || untouched) << what << ": the target holds neither its bytes nor the result";
      if (untouched) {
        ASSERT_TRUE(alone || names.size() == 2) << what;
        if (fault.front == Front::Menu)
          EXPECT_TRUE(alone || work == std::string(200, '#') || fault.after.starts_with(work)) << what << ": work file " << work;
        else
          EXPECT_TRUE(alone || (fault.kill && work == fault.after)) << what << ": work file " << work;
        struct stat status {};
        stat((dir / "data.bin").c_str(), &status);
        EXPECT_EQ(status.st_mode & 0777, 0640u) << what;
      }
      if (fault.kill) continue;
      if (key_lost) {
        // A standard input that fails is no end of the input.
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(result.errors, "korvane: cannot read standard input: Input/output error\n") << what;
      } else if (result.status == 0) {
        EXPECT_TRUE(replaced && alone) << what << ": success without the result alone";
      } else {
        EXPECT_EQ(result.status, fault.front == Front::Command ? 1 : 255) << what;
        if (fault.front == Front::Menu) {
          // A report is written unless the failing write was a piece of it.
          EXPECT_TRUE(std::regex_search(result.output, kAnyReport) || std::regex_search(*injected, kScreenWrite))
              << what << ": no report";
        }
        EXPECT_TRUE(untouched || renamed_before) << what << ": the result came with a failure before the rename";
        // The user's HEX.WRK is no work file of this run's while it holds what it held.
        std::set<std::string> foreign;
        if (dir.read("HEX.WRK") == std::string(200, '#')) foreign.insert("HEX.WRK");
        SCOPED_TRACE(what);
        expect_line_matches_disk(fault.front, result, dir, {"data.bin", fault.before, fault.after}, foreign);
      }
    }
  }
  EXPECT_GT(runs, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, ReplacementFaults,
    ::testing::Values(FaultCase{"EncodeFails", Front::Menu, true, kBytes, hex_text(kBytes), false},
                      FaultCase{"EncodeKilled", Front::Menu, true, kBytes, hex_text(kBytes), true},
                      FaultCase{"DecodeFails", Front::Menu, false, hex_text(kBytes), kBytes, false},
                      FaultCase{"DecodeKilled", Front::Menu, false, hex_text(kBytes), kBytes, true},
                      FaultCase{"CommandEncodeFails", Front::Command, true, kBytes, hex_text(kBytes), false},
                      FaultCase{"CommandEncodeKilled", Front::Command, true, kBytes, hex_text(kBytes), true},
                      FaultCase{"CommandDecodeFails", Front::Command, false, hex_text(kBytes), kBytes, false},
                      FaultCase{"CommandDecodeKilled", Front::Command, false, hex_text(kBytes), kBytes, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::testing
