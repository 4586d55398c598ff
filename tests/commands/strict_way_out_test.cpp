// The way out a strict refusal tells, through the real binary: the command
// it suggests, run as the user would run it (the file's own name, the
// filter's own input) with this korvane first on PATH, gives the bytes the
// refused text stands for; a refusal that shows no way out suggests none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

// Digits of `bytes` in lines of `width` digits, each ended by `line_end`,
// as `basenc --base16 -w WIDTH` writes a dump.
std::string wrapped_hex(const std::string& bytes, std::size_t width, const std::string& line_end) {
  static const char digits[] = "0123456789ABCDEF";
  std::string all;
  for (const unsigned char byte : bytes) all += std::string{digits[byte >> 4], digits[byte & 15]};
  std::string text;
  for (std::size_t at = 0; at < all.size(); at += width) text += all.substr(at, width) + line_end;
  return text;
}

// What follows ", e.g. " on the line up to its end: the suggested command.
std::string suggested_command(const std::string& line) {
  const auto at = line.find(", e.g. ");
  if (at == std::string::npos || line.empty() || line.back() != '\n') return "";
  return line.substr(at + 7, line.size() - at - 8);
}

// `command` run by sh in `dir`, korvane found on PATH as this build's.
ProcessResult run_shell(const ScratchDir& dir, const std::string& command) {
  const std::string path = std::filesystem::path(KORVANE_BINARY).parent_path().string() + ":" + std::getenv("PATH");
  return run_in_child(dir.path(), "", {}, [&] {
    setenv("PATH", path.c_str(), 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
  });
}

const std::string kSome = "\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10\x00\xff\x7f";
const std::string kRemoveBlanks = "the text has blanks between its pairs: remove them first";
const std::string kJoinLines = "the text may be a dump wrapped at an odd width: join its lines first";

TEST(StrictWayOut, TheSuggestedCommandDecodesTheRefusedText) {
  const struct {
    const char* what;
    std::string name;
    std::string text;
    std::string bytes;  // what the text stands for
    std::string way_out;
    std::string file_command;  // what the file's line suggests
  } cases[] = {
      {"spaced pairs, CR LF", "data.hex", "DE AD BE EF\r\n", "\xde\xad\xbe\xef", kRemoveBlanks,
       "tr -d ' \\t' < data.hex | korvane decode > OUT"},
      {"tabs, indents and blanks after", "it's spaced.hex", "\t41 42 \n  43\t44\n", "ABCD", kRemoveBlanks,
       "tr -d ' \\t' < 'it'\\''s spaced.hex' | korvane decode > OUT"},
      {"basenc -w 75", "dump.hex", wrapped_hex(kSome + kSome + kSome, 75, "\n"), kSome + kSome + kSome, kJoinLines,
       "tr -d '\\r\\n' < dump.hex | korvane decode > OUT"},
      {"odd width, CR LF", "dump.hex", wrapped_hex(kSome, 9, "\r\n"), kSome, kJoinLines,
       "tr -d '\\r\\n' < dump.hex | korvane decode > OUT"},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.write(c.name, c.text);
    const auto in_place = run_korvane(dir.path(), "", {}, {.arguments = {"decode", c.name}});
    EXPECT_EQ(in_place.status, 1) << c.what;
    EXPECT_NE(in_place.errors.find("; " + c.way_out + ", e.g. "), std::string::npos) << c.what << ": " << in_place.errors;
    EXPECT_EQ(suggested_command(in_place.errors), c.file_command) << c.what << ": " << in_place.errors;
    EXPECT_TRUE(dir.read(c.name) == c.text) << c.what;
    const auto ran = run_shell(dir, suggested_command(in_place.errors));
    EXPECT_EQ(ran.status, 0) << c.what << ": " << ran.errors;
    EXPECT_TRUE(dir.read("OUT") == c.bytes) << c.what;

    const auto filtered = run_korvane(dir.path(), c.text, {}, {.arguments = {"decode"}});
    EXPECT_EQ(filtered.status, 1) << c.what;
    const std::string filter_command = suggested_command(filtered.errors);
    ASSERT_TRUE(filter_command.starts_with("... | ")) << c.what << ": " << filtered.errors;
    dir.write("input", c.text);
    const auto piped = run_shell(dir, "cat input " + filter_command.substr(4));
    EXPECT_EQ(piped.status, 0) << c.what << ": " << piped.errors;
    EXPECT_TRUE(piped.output == c.bytes) << c.what;
  }
}

// Faults that show nothing of what the text is get no command, and no
// refusal ever suggests the tolerant decoder, which would decode spaced
// pairs to other bytes.
TEST(StrictWayOut, NoneForOtherFaultsAndNeverTheTolerantDecoder) {
  const struct {
    const char* what;
    std::string text;
    bool way_out;
  } cases[] = {
      {"a blank inside a pair", "4 142\n", false},
      {"0x41", "0x41\n", false},
      {"an odd count at the end", "4142\n414", false},
      {"a Ctrl-Z inside a pair", "414\x1a", false},
      {"a CR alone", "41\r42\n", false},
      {"a comma", "41,42\n", false},
      {"spaced pairs", "41 42\n", true},
      {"an odd wrap", "414\n2\n", true},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.write("data.hex", c.text);
    for (const auto& result : {run_korvane(dir.path(), "", {}, {.arguments = {"decode", "data.hex"}}),
                               run_korvane(dir.path(), c.text, {}, {.arguments = {"decode"}})}) {
      EXPECT_EQ(result.status, 1) << c.what;
      EXPECT_EQ(result.errors.find(", e.g. ") != std::string::npos, c.way_out) << c.what << ": " << result.errors;
      EXPECT_EQ(result.errors.find("tolerant"), std::string::npos) << c.what << ": " << result.errors;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
