// The bytes of one open host file that all its channels share: a window
// onto the file and the bytes written into it that the host has not had
// yet. Channels read and write through it so that a conversion makes one
// host call per window, not one per record, while every channel still sees
// the file as if each transfer had gone to the host at once.
//
// The cache only moves bytes; the channel layer decides when to hand the
// written bytes to the host (write_out) and what a failed write means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <vector>

namespace korvane {

/// Who put written bytes into a cache: reported when the host refuses them.
struct Writer {
  int channel;
  int fd;
  std::source_location site;
};

struct WriteFailure {
  Writer writer;  // whose write the host refused or cut short
  int error_number;
};

class FileCache {
 public:
  static constexpr std::size_t kWindowSize = 64 * 1024;

  FileCache(unsigned long long device, unsigned long long inode);

  unsigned long long device() const { return device_; }
  unsigned long long inode() const { return inode_; }

  /// Whether a read starting at `offset` can be answered without moving
  /// the window (the window holds that byte, or knows the file ends there).
  bool can_read_at(std::int64_t offset) const;
  /// Copies up to `count` bytes from `offset` as far as the window reaches;
  /// 0 at the end of the file. Needs can_read_at(offset).
  std::size_t copy_out(std::int64_t offset, std::uint8_t* out, std::size_t count) const;

  /// Whether a write at `offset` fits the window and continues the bytes
  /// not yet written out, so that they reach the host in the order written.
  bool can_write_at(std::int64_t offset) const;
  /// Takes up to `count` bytes at `offset` as far as the window reaches and
  /// returns how many. Needs can_write_at(offset).
  std::size_t copy_in(std::int64_t offset, const std::uint8_t* data, std::size_t count,
                      const Writer& writer);

  /// Places the window over `offset` and fills it from the host through
  /// `read_fd`; -1 leaves it unfilled (a write-only file), so that no read
  /// is answered from it. Needs nothing pending.
  void move_to(std::int64_t offset, int read_fd);

  bool has_pending() const { return pending_end_ > pending_begin_; }
  /// Hands the pending bytes to the host, one write per writer's descriptor
  /// run. On a failure at byte m the bytes from m on are dropped, the
  /// window is emptied, and the writer of byte m is returned.
  std::optional<WriteFailure> write_out();

  /// The host file was cut to zero length.
  void file_cut();

 private:
  struct Run {
    std::int64_t end;
    Writer writer;
  };

  void forget_window();

  unsigned long long device_;
  unsigned long long inode_;
  std::int64_t start_ = 0;           // file offset of window byte 0
  std::vector<std::uint8_t> bytes_;  // the file's bytes from start_ on, as far as known
  bool filled_ = false;              // bytes_ came from the host and may answer reads
  bool ends_file_ = false;           // the file ends at start_ + bytes_.size()
  std::int64_t pending_begin_ = 0;   // written here but not yet to the host
  std::int64_t pending_end_ = 0;
  std::vector<Run> runs_;  // who wrote the pending bytes, in order
};

}  // namespace korvane
