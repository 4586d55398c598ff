// The bytes of one open host file that all its channels share: a window
// onto the file and the bytes written into it that the host has not had
// yet. Channels read and write through it so that a conversion makes one
// host call per window, not one per record, while every channel still sees
// the file as if each transfer had gone to the host at once.
//
// The cache only moves bytes; the channel layer decides when to hand the
// written bytes to the host (write_out) and what a failed write means.
// Every file written is committed to the medium in the end (channel_close,
// replacement); the cache asks the host to start writing what it handed
// over once that comes to a few MiB, so that the disk works while the
// program goes on and the commit waits for little more than the last of
// them. The commit itself stays the one that makes the file durable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <vector>

#include "errors/error_number.hpp"

namespace korvane {

/// Who put written bytes into a cache: reported when the host refuses them.
struct Writer {
  int channel;
  int fd;
  std::source_location site;
};

struct WriteFailure {
  Writer writer;  // whose write the host refused or cut short
  ErrorNumber error;
};

class FileCache {
 public:
  // Of 64 KiB to 1 MiB, the largest transfers were the quickest for
  // decoding, a fifth on a disk, and no slower for encoding, within the
  // memory a conversion is let take (bench/README.md).
  static constexpr std::size_t kWindowSize = 1024 * 1024;
  /// How many bytes handed over make the host start writing them.
  static constexpr std::int64_t kWritebackStep = 1 << 20;

  FileCache(unsigned long long device, unsigned long long inode);

  unsigned long long device() const { return device_; }
  unsigned long long inode() const { return inode_; }

  /// Whether a read starting at `offset` can be answered without moving
  /// the window (the window holds that byte, or knows the file ends there).
  bool can_read_at(std::int64_t offset) const {
    return filled_ && offset >= start_ && (offset < start_ + std::int64_t(known_) || ends_file_);
  }
  /// The bytes a read from `offset` gets, in place, as far as the window
  /// reaches; empty at the end of the file; valid until the cache changes.
  /// Needs can_read_at(offset).
  std::span<const std::uint8_t> view(std::int64_t offset) const {
    if (offset >= start_ + std::int64_t(known_)) return {};
    const std::size_t at = std::size_t(offset - start_);
    return {bytes_.get() + at, known_ - at};
  }
  /// Copies up to `count` bytes of view(offset); returns how many.
  std::size_t copy_out(std::int64_t offset, std::uint8_t* out, std::size_t count) const {
    const auto held = view(offset);
    const std::size_t n = std::min(count, held.size());
    if (n > 0) std::memcpy(out, held.data(), n);
    return n;
  }

  /// Whether a write at `offset` fits the window and continues the bytes
  /// not yet written out, so that they reach the host in the order written.
  bool can_write_at(std::int64_t offset) const {
    return offset >= start_ && offset < start_ + std::int64_t(kWindowSize) &&
           (!has_pending() || offset == pending_end_);
  }
  /// Takes up to `count` bytes at `offset` as far as the window reaches and
  /// returns how many. Needs can_write_at(offset).
  std::size_t copy_in(std::int64_t offset, const std::uint8_t* data, std::size_t count,
                      const Writer& writer);

  /// Places the window over `offset` and fills it from the host through
  /// `read_fd`; -1 leaves it unfilled (a write-only file), so that no read
  /// is answered from it. A window that lies past the known end of the file
  /// is empty without a read. Needs nothing pending.
  void move_to(std::int64_t offset, int read_fd);

  /// Where the bytes the window knows end in the file.
  std::int64_t window_end() const { return start_ + std::int64_t(known_); }

  bool has_pending() const { return pending_end_ > pending_begin_; }
  /// Hands the pending bytes to the host, one write per writer's descriptor
  /// run. On a failure at byte m the bytes from m on are dropped, the
  /// window is emptied, and the writer of byte m is returned.
  std::optional<WriteFailure> write_out();

  /// The host file is empty: cut to zero length, or made new. From here on
  /// the cache knows that it ends where the last of the bytes written
  /// through it ends, until a write fails.
  void file_cut();

 private:
  struct Run {
    std::int64_t end;
    Writer writer;
  };

  void forget_window();
  void start_writeback_when_due(int fd);

  unsigned long long device_;
  unsigned long long inode_;
  std::int64_t start_ = 0;           // file offset of window byte 0
  // The window, the file's bytes from start_ on; the first known_ of them
  // are known. Never zeroed as a whole: only the known bytes are read.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t known_ = 0;
  bool filled_ = false;     // the known bytes came from the host and may answer reads
  bool ends_file_ = false;  // the file ends at start_ + known_
  // Where the file ends, when every byte in it came through this cache
  // since it was empty; -1 when that is not known.
  std::int64_t known_file_end_ = -1;
  std::int64_t pending_begin_ = 0;   // written here but not yet to the host
  std::int64_t pending_end_ = 0;
  std::vector<Run> runs_;  // who wrote the pending bytes, in order
  // What was handed over since the host was last asked to start writing:
  // from the first byte to the last, as a file's bytes written in any
  // order come to be.
  std::int64_t unstarted_begin_ = 0;
  std::int64_t unstarted_end_ = 0;
};

}  // namespace korvane
