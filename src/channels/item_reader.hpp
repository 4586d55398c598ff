// The reading side of Input channels: text items and the end of the data.
#pragma once

#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channel_table.hpp"

namespace korvane {

class InputBytes;

/// The most characters an item holds; one more raises 5.
inline constexpr std::size_t kLongestItem = 32767;

/// The next text item: the comma, quote, blank, line-end, NUL and Ctrl-Z
/// rules decide where it ends and what it holds.
std::string read_line(int number, std::source_location where = std::source_location::current());

/// -1 when the next byte is the end of the data, else 0; takes nothing.
int at_end(int number, std::source_location where = std::source_location::current());

/// read_line and at_end for the many items of one channel: each item is a
/// view of a buffer that the next read reuses, and the channel is found as
/// a CachedChannel finds it, so an item costs no allocation and no look-up.
class ItemReader {
 public:
  explicit ItemReader(int number) : channel_(number) {}

  /// As read_line; the view holds until the next read.
  std::string_view read_line(std::source_location where = std::source_location::current());
  /// As at_end.
  int at_end(std::source_location where = std::source_location::current());

  /// read_line, then at_end and read_line in turn for as long as at_end is
  /// 0, the next item and what ends it lie in what the channel holds
  /// already and need none of the rules that read byte by byte (no LF or
  /// Ctrl-Z in it, not too long, a quote only where it begins or inside),
  /// and the items so far hold fewer than `most_bytes` (and are not too
  /// many, for the CPU's caches). So only the first
  /// read of a batch can raise an error or read the host.
  /// The items hold until the next read of this reader and until another
  /// channel on the same file moves bytes.
  /// It also stops before an item for which `taken_elsewhere`, given the
  /// bytes from where the item begins, says that its caller reads it with
  /// bytes_ahead and skip_items.
  std::span<const std::string_view> read_item_batch(
      std::size_t most_bytes, bool (*taken_elsewhere)(std::span<const std::uint8_t>) = nullptr,
      std::source_location where = std::source_location::current());

  /// The bytes after the items read so far, as far as the channel holds
  /// them already; empty where only a read of the host can tell. For a
  /// caller that reads items of a kind of its own there by the same rules,
  /// and tells with skip_items what they took. They hold as the items of
  /// read_item_batch hold.
  std::span<const std::uint8_t> bytes_ahead(std::source_location where = std::source_location::current());
  /// Takes the first `count` bytes of bytes_ahead(): whole items, each with
  /// what ended it, so that at_end was 0 after each but the last.
  void skip_items(std::size_t count, std::source_location where = std::source_location::current());

 private:
  InputBytes& input_or_raise();
  std::string_view without_nuls(std::span<const std::uint8_t> item, std::size_t& used);

  CachedChannel channel_;
  std::string item_;
  std::vector<std::string_view> batch_;
  std::vector<char> without_nuls_;  // the batch's items that held bytes 0
};

}  // namespace korvane
