// A refused strict filter, through the real binary, writes exactly the
// bytes of every pair before the fault, however its input arrives: from a
// file, or down a pipe whole, a byte at a time or in random pieces; in
// place the same texts leave the file as it was and nothing beside it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "commands/stream_filters.hpp"
#include "e2e/korvane_process.hpp"
#include "e2e/scratch_dir.hpp"

namespace korvane::testing {
namespace {

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// The bytes of a text of pairs alone.
std::string bytes_of(const std::string& pairs) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < pairs.size(); at += 2) bytes += char(std::stoi(pairs.substr(at, 2), nullptr, 16));
  return bytes;
}

// Waits until korvane has read all that the pipe holds, so that each piece
// reaches it by a read of its own; false once it reads no more.
bool drained(int pipe_end) {
  for (int queued = 1; ioctl(pipe_end, FIONREAD, &queued) == 0 && queued > 0; sched_yield()) {
    pollfd gone{pipe_end, 0, 0};
    if (poll(&gone, 1, 0) > 0 && (gone.revents & POLLERR)) return false;
  }
  return true;
}

// korvane decode with a pipe as its standard input, down which a child of
// its own writes `text` in pieces of the sizes given.
ProcessResult filter_in_pieces(const ScratchDir& dir, const std::string& text, const std::vector<std::size_t>& sizes) {
  return run_in_child(dir.path(), "", {}, [&] {
    int down[2];
    if (pipe(down) != 0) _exit(123);
    if (fork() == 0) {
      close(down[0]);
      close(STDOUT_FILENO);
      signal(SIGPIPE, SIG_IGN);
      std::size_t at = 0;
      for (const std::size_t size : sizes) {
        if (write(down[1], text.data() + at, size) != ssize_t(size) || !drained(down[1])) break;
        at += size;
      }
      _exit(0);
    }
    dup2(down[0], STDIN_FILENO);
    korvane_start({}, {.arguments = {"decode"}})();
  });
}

enum class Arrival { FromAFile, Whole, ByteByByte, InRandomPieces };

std::vector<std::size_t> piece_sizes(Arrival arrival, std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::size_t> sizes;
  for (std::size_t left = length; left > 0;) {
    const std::size_t size = arrival == Arrival::Whole        ? left
                             : arrival == Arrival::ByteByByte ? 1
                                                              : std::min<std::size_t>(left, 1 + random() % 5000);
    sizes.push_back(size);
    left -= size;
  }
  return sizes;
}

TEST(StrictFilterPrefix, WritesEveryPairBeforeTheFaultHoweverTheInputArrives) {
  // 8 bytes a line, so that `filling` lines fill the filter's first block.
  const std::string line = "ABCDEF\r\n";
  const std::size_t filling = kFilterBlockBytes / line.size();
  const struct {
    const char* what;
    std::string text;
    std::string pairs_before;  // the pairs before the fault, alone
  } cases[] = {
      {"a bad byte mid-line", "ABCDEF\r\n0102gg03\r\n", "ABCDEF0102"},
      {"odd digits at a line end", "ABCD\n12345\n6789\n", "ABCD1234"},
      {"odd digits at the end", "ABCD\n123", "ABCD12"},
      {"a lone CR", "ABCD\r\nEF\r01\r\n", "ABCDEF"},
      {"a Ctrl-Z not last", "ABCD\r\n\x1a" "EF", "ABCD"},
      {"a fault in the very first pair", "A,BCD\n", ""},
      {"a fault on the first byte", "ZZ\n", ""},
      {"spaced pairs", "DE AD BE EF\r\n", "DE"},
      {"fifty lines, then ZZ", repeated(line, 50) + "ZZ\r\n", repeated("ABCDEF", 50)},
      {"a fault on the first byte past the first block", repeated(line, filling) + "ZZ\r\n",
       repeated("ABCDEF", filling)},
      {"a pair split by the first block's edge, its second digit bad", repeated(line, filling - 1) + "ABCDEF\nAZ\n",
       repeated("ABCDEF", filling)},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    dir.write("data.hex", c.text);
    const std::string expected = bytes_of(c.pairs_before);
    for (const Arrival arrival : {Arrival::FromAFile, Arrival::Whole, Arrival::ByteByByte, Arrival::InRandomPieces}) {
      // Bytes one at a time never fill a block: a block's edge is the
      // other arrivals' case, and a megabyte of single writes is slow.
      if (arrival == Arrival::ByteByByte && c.text.size() > kFilterBlockBytes) continue;
      const auto result = arrival == Arrival::FromAFile
                              ? run_korvane(dir.path(), c.text, {}, {.arguments = {"decode"}})
                              : filter_in_pieces(dir, c.text, piece_sizes(arrival, c.text.size(), c.text.size()));
      EXPECT_EQ(result.status, 1) << c.what << ", arrival " << int(arrival);
      EXPECT_EQ(result.output.size(), expected.size()) << c.what << ", arrival " << int(arrival);
      EXPECT_TRUE(result.output == expected) << c.what << ", arrival " << int(arrival);
      EXPECT_TRUE(result.errors.starts_with("korvane: standard input: not strict hex text: "))
          << c.what << ", arrival " << int(arrival) << ": " << result.errors;
    }
    const auto in_place = run_korvane(dir.path(), "", {}, {.arguments = {"decode", "data.hex"}});
    EXPECT_EQ(in_place.status, 1) << c.what;
    EXPECT_TRUE(dir.read("data.hex") == c.text) << c.what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"data.hex"}) << c.what;
  }
}

}  // namespace
}  // namespace korvane::testing
