// The window of a file's cache: a file that the cache saw empty ends where
// the bytes written through it end, and a window past that end is empty
// without a read of the host; what the cache hands over goes on to the
// medium a step at a time.
#include "channels/file_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/transfer_count.hpp"
#include "names/start_directory_fixture.hpp"

namespace korvane::testing {
namespace {

constexpr std::int64_t kWindow = std::int64_t(FileCache::kWindowSize);

class CachedFile : public StartDirectory {
 public:
  explicit CachedFile(const std::string& content, int flags = O_RDWR) {
    write("F.BIN", content);
    fd_ = open((*this / "F.BIN").c_str(), flags);
  }
  ~CachedFile() { close(fd_); }
  int fd() const { return fd_; }

  /// Writes `count` bytes `byte` at `offset` as the channels do: the
  /// window moves (its bytes handed to the host first) when the write does
  /// not fit it.
  void write_through(FileCache& cache, std::int64_t offset, std::size_t count, std::uint8_t byte) {
    const std::vector<std::uint8_t> bytes(count, byte);
    std::size_t put = 0;
    while (put < count) {
      const std::int64_t at = offset + std::int64_t(put);
      if (!cache.can_write_at(at)) {
        ASSERT_FALSE(cache.write_out().has_value());
        cache.move_to(at, fd_);
      }
      put += cache.copy_in(at, bytes.data() + put, count - put, Writer{1, fd_, {}});
    }
  }

  /// The host transfers of moving the window to `offset`, and whether the
  /// window then says the file ends at or before it.
  std::pair<std::uint64_t, bool> move(FileCache& cache, std::int64_t offset) {
    EXPECT_FALSE(cache.write_out().has_value());
    const std::uint64_t before = host_transfer_count();
    cache.move_to(offset, fd_);
    return {host_transfer_count() - before, cache.can_read_at(offset) && cache.view(offset).empty()};
  }

 private:
  int fd_ = -1;
};

TEST(FileCache, AWindowPastTheEndOfAFileSeenEmptyNeedsNoRead) {
  struct Case {
    const char* what;
    bool seen_empty;
    std::int64_t moved_to;
    bool reads_host;
    bool at_end;
  };
  // Two and a half windows are written from the start.
  const Case cases[] = {
      {"past the end, seen empty", true, 3 * kWindow, false, true},
      {"far past the end, seen empty", true, 40 * kWindow + 7, false, true},
      {"the window of the last bytes, seen empty", true, 2 * kWindow, true, false},
      {"an earlier window, seen empty", true, 0, true, false},
      {"past the end, not seen empty", false, 3 * kWindow, true, true},
  };
  for (const auto& c : cases) {
    CachedFile file(std::string(100, 'x'));
    FileCache cache(0, 0);
    if (c.seen_empty) {
      ASSERT_EQ(ftruncate(file.fd(), 0), 0);
      cache.file_cut();
    }
    file.write_through(cache, 0, std::size_t(2 * kWindow + kWindow / 2), 'A');
    const auto [reads, at_end] = file.move(cache, c.moved_to);
    EXPECT_EQ(reads > 0, c.reads_host) << c.what;
    EXPECT_EQ(at_end, c.at_end) << c.what;
  }
}

TEST(FileCache, BytesWrittenPastTheKnownEndReadBackWithTheGapAsZeros) {
  CachedFile file("");
  FileCache cache(0, 0);
  cache.file_cut();
  file.write_through(cache, 0, 10, 'A');
  file.write_through(cache, 3 * kWindow + 5, 4, 'B');
  ASSERT_EQ(file.move(cache, 4 * kWindow).first, 0u);
  // The window of the second write: read from the host, gap and all.
  ASSERT_GT(file.move(cache, 3 * kWindow).first, 0u);
  const auto held = cache.view(3 * kWindow);
  EXPECT_EQ(std::string(held.begin(), held.end()), std::string(5, '\0') + "BBBB");
}

TEST(FileCache, AFailedWriteForgetsWhereTheFileEnds) {
  // A descriptor that may only read: every write of the cache fails.
  CachedFile file("", O_RDONLY);
  FileCache cache(0, 0);
  cache.file_cut();
  const std::uint8_t byte = 'A';
  cache.copy_in(0, &byte, 1, Writer{1, file.fd(), {}});
  ASSERT_TRUE(cache.write_out().has_value());
  const std::uint64_t before = host_transfer_count();
  cache.move_to(2 * kWindow, file.fd());
  EXPECT_GT(host_transfer_count() - before, 0u);
}

// Each request starts where the one before ended, and none reaches a byte
// not yet handed over; what is left is the commit's.
TEST(FileCache, BytesHandedOverGoOnToTheMediumAStepAtATime) {
  CachedFile file("");
  FileCache cache(0, 0);
  cache.file_cut();
  const std::size_t before = writeback_requests().size();
  const std::int64_t step = FileCache::kWritebackStep;
  const std::int64_t handed_over = 2 * step + kWindow + 5;
  file.write_through(cache, 0, std::size_t(handed_over), 'A');
  ASSERT_FALSE(cache.write_out().has_value());
  const std::vector<WritebackRequest> made(writeback_requests().begin() + std::ptrdiff_t(before),
                                           writeback_requests().end());
  std::vector<WritebackRequest> whole_steps;
  for (std::int64_t at = 0; at + step <= handed_over; at += step) whole_steps.push_back({file.fd(), at, step});
  ASSERT_GE(whole_steps.size(), 2u);
  EXPECT_EQ(made, whole_steps);
}

}  // namespace
}  // namespace korvane::testing
