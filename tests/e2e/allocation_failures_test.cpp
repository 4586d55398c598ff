// Every allocation of a small run failed in turn, as the most trusted
// storage engines test themselves: korvane_failing_allocations
// (failing_allocations.cpp) fails its Nth operator new after main begins,
// for N = 1, 2, ... until a run makes no failing allocation, on each front;
// then again with every allocation from the Nth on failing, the C library's
// too, so that memory stays exhausted and not even an exception can be
// made; and the real binary runs under every limit of its address space
// from the smallest at which it starts up to where it succeeds.
// Whatever fails, the run ends with its complete result and 0, or with the
// front's failure status and "Out of memory" told; every file is as it was
// or completely converted, and its line says which; nothing else is left in
// the directory (the menu's HEX.WRK aside); nothing dies by a signal.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "convert/fronts.hpp"
#include "convert/hex_text.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

using Files = std::map<std::string, std::string>;

enum class Kind { Command, Filter, Menu };

struct SweptRun {
  const char* name;
  Kind kind;
  std::vector<std::string> arguments;
  std::string input;  // standard input: a filter's text, the menu's keys
  Files before;       // a command's or the menu's targets
  Files after;        // the same, completely converted
  std::string output = "";  // a filter's complete output
  // The tolerant decoders read items, and an item that memory cannot hold
  // is "Out of string space" (14), as the menu's language has it.
  bool reads_items = false;
};

void PrintTo(const SweptRun& run, std::ostream* out) { *out << run.name; }

// Address space limits go up a page at a time, from the loader's failure
// to far more than any run here needs.
constexpr rlim_t kPage = 4096;
constexpr rlim_t kRoomyAddressSpace = rlim_t(256) << 20;

const std::string kBytes = std::string("forty-one bytes\0\x01\x7F\x80\xFF of a target, two lines.", 41);
const std::string kText = hex_text(kBytes);
const std::string kOtherBytes = "one more";
const std::string kOtherText = hex_text(kOtherBytes);

const SweptRun kRuns[] = {
    {"command_encode", Kind::Command, {"encode", "a.bin", "b.bin"}, "",
     {{"a.bin", kBytes}, {"b.bin", kOtherBytes}}, {{"a.bin", kText}, {"b.bin", kOtherText}}},
    // Its lines on standard output allocate once each file is converted.
    {"command_encode_verbose", Kind::Command, {"encode", "-v", "a.bin", "b.bin"}, "",
     {{"a.bin", kBytes}, {"b.bin", kOtherBytes}}, {{"a.bin", kText}, {"b.bin", kOtherText}}},
    {"command_strict_decode", Kind::Command, {"decode", "a.hex", "b.hex"}, "",
     {{"a.hex", kText}, {"b.hex", kOtherText}}, {{"a.hex", kBytes}, {"b.hex", kOtherBytes}}},
    {"command_tolerant_decode", Kind::Command, {"decode", "--tolerant", "a.hex", "b.hex"}, "",
     {{"a.hex", kText}, {"b.hex", kOtherText}}, {{"a.hex", kBytes}, {"b.hex", kOtherBytes}}, "", true},
    {"filter_encode", Kind::Filter, {"encode"}, kBytes, {}, {}, kText},
    {"filter_strict_decode", Kind::Filter, {"decode"}, kText, {}, {}, kBytes},
    {"filter_tolerant_decode", Kind::Filter, {"decode", "--tolerant"}, kText, {}, {}, kBytes, true},
    {"menu_encode", Kind::Menu, {}, ";a.bin\r\x1b", {{"a.bin", kBytes}}, {{"a.bin", kText}}},
    {"menu_decode", Kind::Menu, {}, "<a.hex\r\x1b", {{"a.hex", kText}}, {{"a.hex", kBytes}}, "", true},
};

// What the allocator saw in one run.
struct AllocatorReport {
  long before_main = -1;
  bool failed = false;
};

AllocatorReport read_report(const std::string& text) {
  AllocatorReport report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("before main: ")) report.before_main = std::stol(line.substr(13));
    if (line.starts_with("failed: ")) report.failed = true;
  }
  return report;
}

struct SweptResult {
  ProcessResult process;
  AllocatorReport allocator;
};

// How allocations fail in a run: the Nth alone, or every one from the Nth on.
enum class Failing { Nth, From };

// One run with allocations failing from the Nth as `failing` says (0: none),
// in a directory of its own.
SweptResult run_failing(const ScratchDir& dir, const SweptRun& run, Failing failing, unsigned long n) {
  const ScratchDir report_dir;
  const std::string report = (report_dir / "report").string();
  const char* variable = failing == Failing::Nth ? "KORVANE_FAILING_ALLOCATION=" : "KORVANE_FAILING_ALLOCATIONS_FROM=";
  ProcessOptions options{.wrapper = {"env", variable + std::to_string(n), "KORVANE_ALLOCATION_REPORT=" + report}};
  SweptResult result{run_korvane(dir.path(), run.input, options, {KORVANE_FAILING_ALLOCATIONS_BINARY, run.arguments}), {}};
  result.allocator = read_report(report_dir.read("report"));
  return result;
}

// How the run's error is told at the end of a line.
std::string memory_words(const SweptRun& run) {
  return run.reads_items ? R"(Out of (memory \(7\)|string space \(14\)))" : R"(Out of memory \(7\))";
}

// The lines of a command that failed: each one says that memory ran out,
// and which file it was about, if any; the files they name.
std::vector<std::string> named_files(const SweptRun& run, const std::string& errors, const Files& now) {
  const std::regex command_line("korvane: (?:(.+?): )?(.*)" + memory_words(run));
  std::vector<std::string> named;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    std::smatch found;
    EXPECT_TRUE(std::regex_match(line, found, command_line)) << line;
    if (!found[1].matched || !run.before.contains(found[1])) continue;
    named.push_back(found[1]);
    // The line says what became of the file: as it was ("nothing was
    // changed" where its name was not even looked up), or converted.
    const bool old = now.at(found[1]) == run.before.at(found[1]);
    const bool told_old = found[2].str().starts_with("left unchanged") || found[2].str().starts_with("nothing was changed");
    EXPECT_EQ(told_old, old) << line;
  }
  return named;
}

// The menu's line after its report, if any, names its one target, and says
// what became of it: as it was, or holding the complete result.
void check_menu_line(const SweptRun& run, const std::string& errors, const Files& now) {
  if (errors.empty()) return;
  const auto& [name, bytes] = *run.before.begin();
  EXPECT_TRUE(errors.starts_with("korvane: ") && errors.find('\n') == errors.size() - 1) << errors;
  const bool told_old = errors.find(name + " was left as it was") != std::string::npos ||
                        errors.find("nothing was changed") != std::string::npos;
  const bool told_complete = errors.find(name + " holds the complete result") != std::string::npos;
  EXPECT_NE(told_old, told_complete) << errors;
  EXPECT_EQ(now.at(name), told_old ? bytes : run.after.at(name)) << errors;
}

void check_files(const SweptRun& run, const ProcessResult& process, const ScratchDir& dir) {
  Files now;
  for (const auto& [name, bytes] : run.before) now[name] = dir.read(name);
  const bool failed = process.status != 0;
  std::vector<std::string> expected_names;
  for (const auto& [name, bytes] : run.before) {
    expected_names.push_back(name);
    if (failed) {
      EXPECT_TRUE(now[name] == bytes || now[name] == run.after.at(name)) << name << ": " << now[name];
    } else {
      EXPECT_EQ(now[name], run.after.at(name)) << name;
    }
  }
  if (run.kind == Kind::Menu && failed && dir.exists("HEX.WRK")) expected_names.push_back("HEX.WRK");
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(dir.names(), expected_names);
  if (run.kind == Kind::Menu && failed) check_menu_line(run, process.errors, now);
  if (run.kind != Kind::Command || !failed) return;
  // A file's failure is its own: the command goes on with the next one.
  // A failure before any file leaves every one as it was.
  const auto named = named_files(run, process.errors, now);
  for (const auto& [name, bytes] : run.before) {
    const bool is_named = std::find(named.begin(), named.end(), name) != named.end();
    if (!is_named) {
      EXPECT_EQ(now[name], named.empty() ? bytes : run.after.at(name)) << name;
    }
  }
}

void check_words(const SweptRun& run, const ProcessResult& process) {
  if (process.status == 0) {
    if (run.kind == Kind::Filter) {
      EXPECT_EQ(process.output, run.output);
    }
    if (run.kind != Kind::Menu) {
      EXPECT_EQ(process.errors, "");
    }
    return;
  }
  if (run.kind == Kind::Menu) {
    const int error = error_of(Front::Menu, process);
    EXPECT_TRUE(error == 7 || (run.reads_items && error == 14)) << error << ": " << process.errors;
    return;
  }
  EXPECT_EQ(process.status, 1);
  EXPECT_TRUE(std::regex_search(process.errors, std::regex(memory_words(run) + "\n$"))) << process.errors;
  if (run.kind == Kind::Filter) {
    // An item that could not be held is explained, as in a file's line.
    const std::regex filter_line("korvane: (standard (input|output): )?(memory ran out while an item of standard "
                                 "input was read; )?" + memory_words(run) + "\n");
    EXPECT_TRUE(std::regex_match(process.errors, filter_line)) << process.errors;
    EXPECT_TRUE(run.output.starts_with(process.output));
  }
}

// The whole of what a run that failed or succeeded must show.
void check_run(const SweptRun& run, const ProcessResult& process, const ScratchDir& dir) {
  ASSERT_EQ(process.signal, 0) << process.errors;
  ASSERT_TRUE(process.status == 0 || process.status == (run.kind == Kind::Menu ? 255 : 1))
      << process.status << "\n" << process.errors;
  check_words(run, process);
  check_files(run, process, dir);
}

// Every N of `run` in turn, until a run makes no failing allocation; the
// count of allocations swept.
unsigned long sweep(const SweptRun& run, Failing failing) {
  unsigned long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const ScratchDir dir;
    for (const auto& [name, bytes] : run.before) dir.write(name, bytes);
    const SweptResult result = run_failing(dir, run, failing, n);
    EXPECT_EQ(result.allocator.before_main, 0);
    check_run(run, result.process, dir);
    // The run made fewer allocations than n: the sweep is done.
    if (!result.allocator.failed) {
      EXPECT_EQ(result.process.status, 0) << result.process.errors;
      break;
    }
    if (::testing::Test::HasFailure()) break;
  }
  // Every front allocates: a sweep that failed nothing tested nothing.
  EXPECT_GT(n, 1u);
  return n - 1;
}

class AllocationFailures : public ::testing::TestWithParam<SweptRun> {};

TEST_P(AllocationFailures, EndInTheResultOrInOutOfMemory) {
  std::printf("%s: %lu allocations swept\n", GetParam().name, sweep(GetParam(), Failing::Nth));
}

// Not even the exception of a failed allocation can be made then, nor the
// line that tells it: the lines made before tell it.
TEST_P(AllocationFailures, MemoryThatStaysExhaustedEndsInTheResultOrInOutOfMemory) {
  std::printf("%s: %lu allocations swept\n", GetParam().name, sweep(GetParam(), Failing::From));
}

// Whether the loader failed before korvane began: it ends with 127, which
// korvane never does, or, while it cannot even map the program, the exec
// ends it by a signal before anything is written.
bool loader_failed(const ProcessResult& result) {
  return result.status == 127 || (result.signal != 0 && result.output.empty() && result.errors.empty());
}

// The smallest limit at which korvane begins, between a limit at which the
// loader fails and one at which korvane runs.
rlim_t smallest_starting_limit(const SweptRun& run, rlim_t failing, rlim_t starting) {
  while (starting - failing > kPage) {
    const rlim_t middle = (failing + starting) / 2 / kPage * kPage;
    const ScratchDir dir;
    for (const auto& [name, bytes] : run.before) dir.write(name, bytes);
    const ProcessResult result =
        run_korvane(dir.path(), run.input, {.address_space_limit = middle}, {KORVANE_BINARY, run.arguments});
    (loader_failed(result) ? failing : starting) = middle;
  }
  return starting;
}

// Memory runs out where the host refuses it, the C++ runtime's own reserve
// for exceptions among it: for the smallest limits even that reserve could
// not be made before main.
TEST_P(AllocationFailures, EveryAddressSpaceLimitEndsInTheResultOrInOutOfMemory) {
  if (kSanitizerBuild) GTEST_SKIP() << "the sanitizer's runtime reserves more address space than any such limit";
  const SweptRun& run = GetParam();
  const rlim_t start = smallest_starting_limit(run, kPage, kRoomyAddressSpace);
  rlim_t limit = start;
  for (;; limit += kPage) {
    SCOPED_TRACE("address space of " + std::to_string(limit / 1024) + " KiB");
    ASSERT_LT(limit, kRoomyAddressSpace);
    const ScratchDir dir;
    for (const auto& [name, bytes] : run.before) dir.write(name, bytes);
    const ProcessResult result =
        run_korvane(dir.path(), run.input, {.address_space_limit = limit}, {KORVANE_BINARY, run.arguments});
    check_run(run, result, dir);
    if (HasFailure() || result.status == 0) break;
  }
  // A band that failed nothing tested nothing.
  EXPECT_GT(limit, start);
  std::printf("%s: %llu to %llu KiB\n", run.name, static_cast<unsigned long long>(start / 1024),
              static_cast<unsigned long long>(limit / 1024));
}

INSTANTIATE_TEST_SUITE_P(EveryFront, AllocationFailures, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AllocationFailures, NoneBeforeMain) {
  const ScratchDir dir;
  const SweptResult result = run_failing(dir, {"version", Kind::Command, {"--version"}, "", {}, {}}, Failing::Nth, 0);
  EXPECT_EQ(result.process.status, 0);
  EXPECT_EQ(result.allocator.before_main, 0);
}

// The host's own calls run out of memory too, and say so: an open of the
// target that finds none, on both fronts; the listing of a directory that a
// DOS name goes through (the menu's alone), whose allocation inside the
// host's fdopendir fails. The file stays as it was.
TEST(AllocationFailures, AHostCallWithoutMemoryIsOutOfMemory) {
  const struct {
    const char* what;
    Front front;
    std::string binary;
    bool under_strace;
    bool unsanitized_only;
  } cases[] = {
      {"the target's open, on the menu", Front::Menu, KORVANE_BINARY, true, false},
      {"the target's open, by a command", Front::Command, KORVANE_BINARY, true, false},
      // A sanitizer's free would not know the memory of this program's malloc.
      {"the listing of its directory, on the menu", Front::Menu, KORVANE_FAILING_LISTING_BINARY, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.under_strace && !strace_available()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": strace is not installed\n";
      continue;
    }
    if (c.unsanitized_only && kSanitizerBuild) {
      std::cout << "[ SKIPPED  ] " << c.what << ": the sanitizer build runs no other allocator\n";
      continue;
    }
    const ScratchDir dir;
    dir.write("a.bin", kBytes);
    ProcessOptions options;
    if (c.under_strace)
      options.wrapper = strace_command("/dev/null", {"-P", "a.bin", "-e", "trace=openat", "-e",
                                                     "inject=openat:error=ENOMEM"});
    const auto result = run_korvane(dir.path(), front_keys(c.front, true, "a.bin"), options,
                                    front_command(c.front, true, "a.bin", c.binary));
    EXPECT_EQ(error_of(c.front, result), 7) << result.errors;
    EXPECT_EQ(dir.read("a.bin"), kBytes);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.bin"});
  }
}

}  // namespace
}  // namespace korvane::testing
