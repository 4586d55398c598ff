// korvane encode and decode through the real binary: files by host path in
// place, the failures told one a line, usage errors, the filters, and the
// same results as the menu's conversions on the decoder's whole table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channels/file_cache.hpp"
#include "convert/conversion_runs.hpp"
#include "convert/decoder_cases.hpp"
#include "convert/hex_text.hpp"
#include "convert/strace_runs.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"
#include "terminal/pseudo_terminal.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane::testing {
namespace {

ProcessResult command(const ScratchDir& dir, std::vector<std::string> arguments, const std::string& input = "") {
  return run_korvane(dir.path(), input, {}, {.arguments = std::move(arguments)});
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = char(random() & 0xFF);
  return bytes;
}

// The report's text of an error and its number, as a command tells it.
std::string error_words(const std::string& message) {
  for (int number = 1; number < 256; ++number)
    if (message_text(RunTimeError(number)) == message) return message + " (" + std::to_string(number) + ")";
  return "no error number for " + message;
}

TEST(ConversionCommands, NamesNoDosNameReachesConvertAndComeBack) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir / "sub.dir");
  const std::vector<std::string> names = {
      "report.2026.bin", "my data.bin", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.bin",
      std::string(36, 'n') + ".bin", "sub.dir/.hidden", "C:\\odd;name=1.bin",
  };
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < names.size(); ++i) {
    contents.push_back(random_bytes(100 + 37 * i, unsigned(i)));
    dir.write(names[i], contents.back());
  }
  std::vector<std::string> arguments = {"encode"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  auto result = command(dir, arguments);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "");
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(dir.read(names[i]), hex_text(contents[i])) << names[i];

  arguments[0] = "decode";
  result = command(dir, arguments);
  EXPECT_EQ(result.status, 0) << result.errors;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(dir.read(names[i]), contents[i]) << names[i];
  EXPECT_FALSE(std::filesystem::exists(dir / "HEX.WRK"));
  EXPECT_FALSE(std::filesystem::exists(dir / "sub.dir" / "HEX.WRK"));
}

TEST(ConversionCommands, AnAbsolutePathKeepsItsPermissionsAndTheVerboseLineCounts) {
  const ScratchDir dir;
  dir.write("key.bin", "secret");
  chmod((dir / "key.bin").c_str(), 0600);
  dir.write("empty.bin", "");
  const auto result = command(dir, {"encode", "-v", (dir / "key.bin").string(), "empty.bin"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, (dir / "key.bin").string() + ": 6 bytes in, 14 bytes out\nempty.bin: 0 bytes in, 0 bytes out\n");
  EXPECT_EQ(dir.read("key.bin"), "736563726574\r\n");
  EXPECT_EQ(dir.read("empty.bin"), "");
  struct stat status {};
  stat((dir / "key.bin").c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"empty.bin", "key.bin"}));
}

TEST(ConversionCommands, EachFailureIsToldAndTheOtherFilesAreConverted) {
  const ScratchDir dir;
  dir.write("a.bin", "AB");
  dir.write("ro.bin", "RO");
  chmod((dir / "ro.bin").c_str(), 0444);
  dir.write("c.bin", "CD");
  std::filesystem::create_directory(dir / "folder");
  const auto result = command(dir, {"encode", "a.bin", "missing.bin", "folder", "no/such/dir.bin", "c.bin", "ro.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "korvane: missing.bin: nothing was changed: no file missing.bin; File not found (53)\n"
            "korvane: folder: left unchanged: folder is a directory, not a file; Path/File access error (75)\n"
            "korvane: no/such/dir.bin: nothing was changed: a directory in no/such/dir.bin does not exist; "
            "Path not found (76)\n"
            "korvane: ro.bin: left unchanged: ro.bin is read-only; Path/File access error (75)\n");
  EXPECT_EQ(dir.read("a.bin"), "4142\r\n");
  EXPECT_EQ(dir.read("c.bin"), "4344\r\n");
  // The read-only target stays, and its result goes with the command.
  EXPECT_EQ(dir.read("ro.bin"), "RO");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.bin", "c.bin", "folder", "ro.bin"}));
}

// A failure after the swap says the file is converted, so that nobody runs
// the command on it again; the medium's failures are injected where the
// swap has taken place: the removal of the old contents (the first unlinkat)
// and the commit of the directory (the second fsync).
TEST(ConversionCommands, AFailureAfterTheSwapSaysTheFileIsConverted) {
  if (!strace_available()) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* injected;
    std::string line;
    std::size_t names;  // in the directory afterwards
  } cases[] = {
      {"unlinkat:error=EIO:when=1",
       "korvane: a\\.bin: already converted: do not run it again: the old contents could not be removed; "
       "\\.a\\.bin\\.korvane-[A-Za-z0-9]{6} beside it holds the old contents; Device I/O error \\(57\\)\n",
       2},
      {"fsync:error=EIO:when=2",
       "korvane: a\\.bin: converted, but not yet made durable: its directory could not be committed to the medium; "
       "Device I/O error \\(57\\)\n",
       1},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.write("a.bin", "AB");
    const auto injected = strace_command("/dev/null", {"-f", "-e", std::string("inject=") + c.injected});
    const auto result = run_korvane(dir.path(), "", {.wrapper = injected}, {KORVANE_BINARY, {"encode", "a.bin"}});
    EXPECT_EQ(result.status, 1) << c.injected;
    EXPECT_TRUE(std::regex_match(result.errors, std::regex(c.line))) << c.injected << ": " << result.errors;
    EXPECT_EQ(dir.read("a.bin"), "4142\r\n") << c.injected;
    EXPECT_EQ(dir.names().size(), c.names) << c.injected;
  }
}

// Options stand anywhere among the files, as shell users write them; after
// "--" every word is a file.
TEST(ConversionCommands, OptionsStandAnywhereBeforeTheDoubleDash) {
  const ScratchDir dir;
  dir.write("main.c", "#include <stdio.h>\n");
  dir.write("a.bin", "AB");
  dir.write("-v", "CD");
  const auto strict = command(dir, {"decode", "--tolerant", "main.c", "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.errors.find("main.c: left unchanged: not strict hex text: line 1, column 1"), std::string::npos)
      << strict.errors;
  EXPECT_EQ(dir.read("main.c"), "#include <stdio.h>\n");
  const auto verbose = command(dir, {"encode", "a.bin", "-v"});
  EXPECT_EQ(verbose.status, 0) << verbose.errors;
  EXPECT_EQ(verbose.output, "a.bin: 2 bytes in, 6 bytes out\n");
  const auto dashed = command(dir, {"encode", "--", "-v"});
  EXPECT_EQ(dashed.status, 0) << dashed.errors;
  EXPECT_EQ(dashed.output, "");
  EXPECT_EQ(dir.read("-v"), "4344\r\n");
}

// The verbose line is what -v asks for: when it cannot be written, the
// command fails, though the file was converted, and its line says so, lest
// a script that retries converts it twice.
TEST(ConversionCommands, AVerboseLineThatCannotBeWrittenIsAFailureOfAConvertedFile) {
  const ScratchDir dir;
  dir.write("a.bin", "AB");
  const auto result = run_korvane(dir.path(), "", {.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full"}},
                                  {.arguments = {"encode", "-v", "a.bin"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "korvane: a.bin: converted: do not convert it again; its -v line could not be written to standard "
            "output: No space left on device\n");
  EXPECT_EQ(dir.read("a.bin"), "4142\r\n");
}

// Standard output is the data: a filter's -v line goes to standard error.
TEST(ConversionCommands, AVerboseFilterCountsItsBytesOnStandardError) {
  const ScratchDir dir;
  const auto encoded = command(dir, {"encode", "-v"}, "AB");
  EXPECT_EQ(encoded.status, 0) << encoded.errors;
  EXPECT_EQ(encoded.output, "4142\r\n");
  EXPECT_EQ(encoded.errors, "standard input: 2 bytes in, 6 bytes out\n");
  for (const char* mode : {"--strict", "--tolerant"}) {
    const auto decoded = command(dir, {"decode", "-v", mode}, "4142\r\n");
    EXPECT_EQ(decoded.status, 0) << mode << decoded.errors;
    EXPECT_EQ(decoded.output, "AB") << mode;
    EXPECT_EQ(decoded.errors, "standard input: 6 bytes in, 2 bytes out\n") << mode;
  }
}

TEST(ConversionCommands, UsageErrorsEndWithTwoAndTouchNothing) {
  const ScratchDir dir;
  dir.write("data.bin", "AB");
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"encrypt", "data.bin"}, "korvane: unknown argument 'encrypt' (korvane takes encode, decode, --help or --version)"},
      {{"data.bin"}, "korvane: unknown argument 'data.bin' (korvane takes encode, decode, --help or --version)"},
      {{"encode", "-x", "data.bin"}, "korvane: unknown option '-x' for encode"},
      {{"encode", "data.bin", "-x"}, "korvane: unknown option '-x' for encode"},
      {{"encode", "--strict", "data.bin"}, "korvane: unknown option '--strict' for encode"},
      {{"decode", "data.bin", "-"}, "korvane: '-' (standard input) cannot stand beside files"},
  };
  for (const auto& row : cases) {
    const auto result = command(dir, row.arguments, "4142\r\n");
    EXPECT_EQ(result.status, 2) << row.message;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, row.message + "; try 'korvane --help'\n");
  }
  EXPECT_EQ(dir.read("data.bin"), "AB");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"data.bin"});
}

TEST(ConversionCommands, NoFileWithStandardInputOnATerminalIsAUsageError) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  const int status = run_child(terminal.slave(), terminal.slave(), [] {
    dup2(STDOUT_FILENO, STDERR_FILENO);
    alarm(10);  // a korvane that read the terminal instead would wait
    execl(KORVANE_BINARY, KORVANE_BINARY, "encode", static_cast<char*>(nullptr));
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(terminal.output().find("korvane: encode needs a FILE"), std::string::npos);
  EXPECT_TRUE(terminal.settings_as_found());
}

TEST(ConversionCommands, FiltersStreamTheSameFormat) {
  const ScratchDir dir;
  for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(32), std::size_t(65537), std::size_t(300000)}) {
    const std::string bytes = random_bytes(size, unsigned(size));
    const auto encoded = command(dir, {"encode"}, bytes);
    EXPECT_EQ(encoded.status, 0) << size;
    EXPECT_EQ(encoded.output, hex_text(bytes)) << size;
    const auto decoded = command(dir, {"decode", "-"}, encoded.output);
    EXPECT_EQ(decoded.status, 0) << size << decoded.errors;
    EXPECT_EQ(decoded.output, bytes) << size;
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// A standard stream the filter cannot use is told by its true reason.
TEST(ConversionCommands, AnUnusableStandardStreamIsToldByItsReason) {
  const ScratchDir dir;
  const struct {
    const char* redirection;
    const char* line;
  } cases[] = {
      {"exec \"$0\" \"$@\" < .", "korvane: standard input: Is a directory\n"},
      {"exec \"$0\" \"$@\" <&-", "korvane: standard input: Bad file descriptor\n"},
      {"exec \"$0\" \"$@\" < /dev/zero >&-", "korvane: standard output: Bad file descriptor\n"},
      {"exec \"$0\" \"$@\" < /dev/zero > /dev/full", "korvane: standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    const auto result =
        run_korvane(dir.path(), "", {.wrapper = {"sh", "-c", c.redirection}}, {.arguments = {"encode"}});
    EXPECT_EQ(result.status, 1) << c.redirection;
    EXPECT_EQ(result.errors, c.line) << c.redirection;
  }
}

// Whether `pid` sleeps in poll (or ppoll) now.
bool waits_in_poll(pid_t pid) {
  const long number = system_call_of(pid);
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// A filter reads a pipe that was made non-blocking (the open file is shared
// with whoever feeds it), fed a few bytes at a time, each only once korvane
// has found the pipe empty and waits: it takes every byte exactly.
TEST(ConversionCommands, FiltersWaitForANonBlockingPipeFedSlowly) {
  const std::string bytes = random_bytes(3000, 21);
  struct Case {
    const char* command;
    std::string input, output;
  };
  for (const Case& c : {Case{"encode", bytes, hex_text(bytes)}, Case{"decode", hex_text(bytes), bytes}}) {
    SCOPED_TRACE(c.command);
    const ScratchDir dir;
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_EQ(fcntl(feed[0], F_SETFL, fcntl(feed[0], F_GETFL) | O_NONBLOCK), 0);
    const int output = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t child = fork();
    if (child == 0) {
      dup2(feed[0], STDIN_FILENO);
      dup2(output, STDOUT_FILENO);
      close(feed[1]);
      execl(KORVANE_BINARY, KORVANE_BINARY, c.command, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(feed[0]);
    close(output);
    int status = 0;
    bool ended_early = false;
    constexpr std::size_t kPiece = 97;
    for (std::size_t at = 0; at < c.input.size() && !ended_early; at += kPiece) {
      while (!waits_in_poll(child) && !ended_early) {
        ended_early = waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const std::string piece = c.input.substr(at, kPiece);
      if (!ended_early) {
        ASSERT_EQ(write(feed[1], piece.data(), piece.size()), ssize_t(piece.size()));
      }
    }
    close(feed[1]);
    if (!ended_early) waitpid(child, &status, 0);
    EXPECT_FALSE(ended_early) << "korvane ended before its input did";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(dir.read("out") == c.output);
  }
}

// A filter lets the pipes on either side hold 1 MiB; a pipe that holds
// more already (where this user may make one) keeps its size.
TEST(ConversionCommands, FiltersLetTheirPipesHoldAMegabyte) {
  constexpr int kMegabyte = 1 << 20;
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const int larger = fcntl(output[1], F_SETPIPE_SZ, 2 * kMegabyte) >= 0 ? fcntl(output[1], F_GETPIPE_SZ) : 0;
  const pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(input[1]);
    close(output[0]);
    execl(KORVANE_BINARY, KORVANE_BINARY, "encode", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[1]);
  close(output[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(fcntl(input[0], F_GETPIPE_SZ), kMegabyte);
  EXPECT_EQ(fcntl(output[0], F_GETPIPE_SZ), larger > kMegabyte ? larger : kMegabyte);
  close(input[0]);
  close(output[0]);
}

// --tolerant is the menu's decoder, through the command and the filter.
TEST(ConversionCommands, MenuAndTolerantCommandAndFilterDecodeTheWholeTableAlike) {
  for (const auto& c : decode_cases()) {
    const ScratchDir dir;
    dir.write("menu.hex", c.text);
    dir.write("command.hex", c.text);
    EXPECT_EQ(decode(dir, "menu.hex").status, 0) << c.what;
    const auto in_place = command(dir, {"decode", "--tolerant", "command.hex"});
    EXPECT_EQ(in_place.status, 0) << c.what << in_place.errors;
    const auto filtered = command(dir, {"decode", "--tolerant"}, c.text);
    EXPECT_EQ(filtered.status, 0) << c.what << filtered.errors;
    EXPECT_EQ(dir.read("menu.hex"), c.bytes) << c.what;
    EXPECT_EQ(dir.read("command.hex"), c.bytes) << c.what;
    EXPECT_EQ(filtered.output, c.bytes) << c.what;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"command.hex", "menu.hex"})) << c.what;
  }
  for (const auto& c : decode_failure_cases()) {
    const ScratchDir menu_dir;
    const ScratchDir command_dir;
    menu_dir.write("data.hex", c.text);
    command_dir.write("data.hex", c.text);
    EXPECT_TRUE(ended_with_report(decode(menu_dir, "data.hex"), c.message)) << c.what;
    const auto in_place = command(command_dir, {"decode", "data.hex", "--tolerant"});
    EXPECT_EQ(in_place.status, 1) << c.what;
    EXPECT_TRUE(in_place.errors.starts_with("korvane: data.hex: left unchanged: data.hex is not hex text korvane "
                                            "can decode: "))
        << c.what << ": " << in_place.errors;
    EXPECT_TRUE(in_place.errors.ends_with("; " + error_words(c.message) + "\n")) << c.what << ": " << in_place.errors;
    // The filter's line is the file's cause and error, with "standard input"
    // for the name and no outcome, as no file was touched.
    const auto filtered = command(command_dir, {"decode", "--tolerant"}, c.text);
    EXPECT_EQ(filtered.status, 1) << c.what;
    std::string explained = in_place.errors.substr(std::string("korvane: data.hex: left unchanged: ").size());
    explained.replace(0, std::string("data.hex").size(), "standard input");
    EXPECT_EQ(filtered.errors, "korvane: standard input: " + explained) << c.what;
    // What was decoded before the failure stays in the menu's HEX.WRK; a
    // command's work file goes with it.
    for (const ScratchDir* dir : {&menu_dir, &command_dir}) EXPECT_EQ(dir->read("data.hex"), c.text) << c.what;
    EXPECT_EQ(menu_dir.read("HEX.WRK"), c.work_file) << c.what;
    EXPECT_EQ(command_dir.names(), std::vector<std::string>{"data.hex"}) << c.what;
    EXPECT_EQ(filtered.output, c.work_file) << c.what;
  }
}

// The bytes free to a user on the file system that holds `path`.
std::uint64_t free_bytes(const std::filesystem::path& path) {
  struct statvfs status {};
  if (statvfs(path.c_str(), &status) != 0) return 0;
  return std::uint64_t(status.f_bavail) * status.f_frsize;
}

// A sparse file: NUL bytes but for a few marks, each a text at an offset.
struct SparseFile {
  std::int64_t size;
  std::vector<std::pair<std::int64_t, std::string>> marks;

  void make(const std::filesystem::path& file) const {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (const auto& [at, text] : marks) ASSERT_EQ(pwrite(fd, text.data(), text.size(), at), ssize_t(text.size()));
    close(fd);
  }
  // The file's bytes from `from` on, up to `count`.
  std::string bytes(std::int64_t from, std::size_t count) const {
    std::string part(std::size_t(std::min<std::int64_t>(std::int64_t(count), size - from)), '\0');
    for (const auto& [at, text] : marks)
      for (std::size_t i = 0; i < text.size(); ++i)
        if (at + std::int64_t(i) >= from && at + std::int64_t(i) < from + std::int64_t(part.size()))
          part[std::size_t(at + std::int64_t(i) - from)] = text[i];
    return part;
  }
  // The offset of the first of this file's bytes that the file `name` in
  // `dir` does not hold the same, or -1.
  std::int64_t first_difference(const ScratchDir& dir, const std::string& name) const {
    constexpr std::size_t kBlock = 1 << 20;
    for (std::int64_t at = 0; at < size; at += kBlock) {
      const std::string expected = bytes(at, kBlock);
      const std::string found = dir.read_at(name, at, expected.size());
      if (found != expected) {
        const auto differ = std::mismatch(expected.begin(), expected.end(), found.begin(), found.end());
        return at + (differ.first - expected.begin());
      }
    }
    return -1;
  }
};

// The menu's records stop at 2^31 - 1; the commands convert a file of any
// size, as the filters do. A file past 2^31 bytes goes to hex text (past
// 2^32 bytes) and back to the same bytes, marked at its start, across byte
// 2^31 and at its end; it is sparse, so the disk holds only the hex text
// and the result.
TEST(ConversionCommands, FilesPastTwoGibibytesConvertBothWaysInPlace) {
  if (kSanitizerBuild) GTEST_SKIP() << "a 2 GiB file takes minutes under the sanitizers; the ordinary build converts it";
  const ScratchDir dir;
  if (free_bytes(dir.path()) < 10'000'000'000)
    GTEST_SKIP() << "less than 10 GB free at " << dir.path() << " for a 2 GiB file's hex text and result";
  constexpr std::int64_t k2GiB = std::int64_t(1) << 31;
  const SparseFile original{k2GiB + 4096, {{0, "the first bytes"}, {k2GiB - 7, "across 2^31"}, {k2GiB + 4091, "last!"}}};
  original.make(dir / "big.bin");
  constexpr std::int64_t kLineBytes = 32;
  constexpr std::int64_t kLineText = 66;
  const std::int64_t hex_size = original.size / kLineBytes * kLineText;  // whole lines only

  const auto encoded = command(dir, {"encode", "-v", "big.bin"});
  ASSERT_EQ(encoded.status, 0) << encoded.errors;
  EXPECT_EQ(encoded.output, "big.bin: " + std::to_string(original.size) + " bytes in, " + std::to_string(hex_size) + " bytes out\n");
  for (const auto& [at, text] : original.marks) {
    const std::int64_t first_line = at / kLineBytes;
    const std::int64_t lines = (at + std::int64_t(text.size()) - 1) / kLineBytes - first_line + 1;
    EXPECT_EQ(dir.read_at("big.bin", first_line * kLineText, std::size_t(lines * kLineText)),
              hex_text(original.bytes(first_line * kLineBytes, std::size_t(lines * kLineBytes))))
        << text;
  }

  const auto decoded = command(dir, {"decode", "-v", "big.bin"});
  ASSERT_EQ(decoded.status, 0) << decoded.errors;
  EXPECT_EQ(decoded.output, "big.bin: " + std::to_string(hex_size) + " bytes in, " + std::to_string(original.size) + " bytes out\n");
  EXPECT_EQ(std::int64_t(std::filesystem::file_size(dir / "big.bin")), original.size);
  EXPECT_EQ(original.first_difference(dir, "big.bin"), -1);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"big.bin"});
}

// decode is strict unless told --tolerant: near-hex text is refused at its
// first fault, in place and filtered, and the file stays as it was.
TEST(ConversionCommands, DecodeRefusesNearHexTextByDefaultAndChangesNothing) {
  const struct {
    const char* what;
    std::string text;
    std::string place;  // "line L, column C"
  } cases[] = {
      {"a blank inside a line", "4142\r\n41 42\r\n", "line 2, column 3"},
      {"blanks after a line", "4142  \r\n", "line 1, column 5"},
      {"a blank line of blanks", "4142\r\n  \r\n", "line 2, column 1"},
      {"0x41", "0x41\r\n", "line 1, column 2"},
      {"an odd count", "41424\r\n", "line 1, column 6"},
      {"an odd count at the end", "4142\n414", "line 2, column 4"},
      {"a BOM", "\xef\xbb\xbf" "4142\r\n", "line 1, column 1"},
      {"a C source", "#include <stdio.h>\nint main(void) { return 0; }\n", "line 1, column 1"},
      {"a comma", "41,42\r\n", "line 1, column 3"},
      {"a sign", "+5\r\n", "line 1, column 1"},
      {"a CR alone", "41\r42\r\n", "line 1, column 3"},
      {"text after the Ctrl-Z", "4142\r\n\x1a" "43", "line 2, column 2"},
      {"a fault past the first window", std::string(FileCache::kWindowSize + 4464, 'a') + "\n4g\n", "line 2, column 2"},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.write("data.hex", c.text);
    const auto in_place = command(dir, {"decode", "data.hex"});
    EXPECT_EQ(in_place.status, 1) << c.what;
    EXPECT_EQ(in_place.errors.rfind("korvane: data.hex: left unchanged: not strict hex text: " + c.place + ": ", 0), 0u)
        << c.what << ": " << in_place.errors;
    EXPECT_EQ(std::count(in_place.errors.begin(), in_place.errors.end(), '\n'), 1) << c.what;
    EXPECT_TRUE(dir.read("data.hex") == c.text) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.hex"}) << c.what;
    const auto filtered = command(dir, {"decode"}, c.text);
    EXPECT_EQ(filtered.status, 1) << c.what;
    EXPECT_EQ(filtered.errors.rfind("korvane: standard input: not strict hex text: " + c.place + ": ", 0), 0u)
        << c.what << ": " << filtered.errors;
  }
}

// The texts the strict decoder is for, of any size: korvane's own output,
// the plain dumps of xxd -p (60 lower-case digits a line, LF), digests one
// a line, and a single line of 300,000 digits; each decoded in place and
// filtered to exactly the bytes it stands for.
TEST(ConversionCommands, DecodeTakesDumpsAndDigestsOfAnySize) {
  const ScratchDir dir;
  struct Text {
    std::string what;
    std::string text;
    std::string bytes;
  };
  std::vector<Text> texts;
  for (const std::size_t size : {std::size_t(1), std::size_t(33), std::size_t(70000)}) {
    const std::string bytes = random_bytes(size, unsigned(size));
    texts.push_back({"own output of " + std::to_string(size) + " bytes", hex_text(bytes), bytes});
  }
  texts.push_back({"own output with the Ctrl-Z", "4142\r\n\x1a", "AB"});
  for (const std::size_t size : {std::size_t(100), std::size_t(20000), std::size_t(1000000)}) {
    const std::string bytes = random_bytes(size, unsigned(size) + 1);
    dir.write("raw.bin", bytes);
    ASSERT_EQ(std::system(("xxd -p " + (dir / "raw.bin").string() + " > " + (dir / "dump.hex").string()).c_str()), 0);
    texts.push_back({"xxd -p of " + std::to_string(size) + " bytes", dir.read("dump.hex"), bytes});
  }
  dir.write("raw.bin", "digested");
  ASSERT_EQ(std::system(("cd " + dir.path().string() + " && for i in 1 2 3 4 5 6 7 8; do sha256sum raw.bin; done"
                         " | cut -c1-64 > dump.hex && sha256sum raw.bin | cut -c1-64 | xxd -r -p > digest.bin")
                            .c_str()),
            0);
  std::string digests;
  for (int i = 0; i < 8; ++i) digests += dir.read("digest.bin");
  texts.push_back({"digest lines", dir.read("dump.hex"), digests});
  std::filesystem::remove(dir / "raw.bin");
  std::filesystem::remove(dir / "dump.hex");
  std::filesystem::remove(dir / "digest.bin");
  const std::string long_line = random_bytes(150000, 5);
  std::string long_text = hex_text(long_line);
  long_text.erase(std::remove(long_text.begin(), long_text.end(), '\r'), long_text.end());
  long_text.erase(std::remove(long_text.begin(), long_text.end(), '\n'), long_text.end());
  texts.push_back({"one long line, no line end", long_text, long_line});
  texts.push_back({"empty lines, LF and CR LF mixed", "\n41\r\n\r\n4a4B\n\n", "AJK"});
  for (const Text& t : texts) {
    dir.write("data.hex", t.text);
    const auto in_place = command(dir, {"decode", "data.hex"});
    EXPECT_EQ(in_place.status, 0) << t.what << ": " << in_place.errors;
    EXPECT_TRUE(dir.read("data.hex") == t.bytes) << t.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.hex"}) << t.what;
    const auto filtered = command(dir, {"decode"}, t.text);
    EXPECT_EQ(filtered.status, 0) << t.what << ": " << filtered.errors;
    EXPECT_TRUE(filtered.output == t.bytes) << t.what;
  }
}

}  // namespace
}  // namespace korvane::testing
