// The byte hand-out of an Input channel: bytes come one at a time from a
// buffer of record_length bytes that a refill fills again when it runs dry.
// The end of the data is a refill that brings no byte, or a byte 26, which
// is never handed out; once met, the end stays.
//
// A reader may also take a run of bytes at once. Where the source can show
// its bytes in place (a file's cache window), the run comes from there, and
// taking it leaves the buffer as the refills of one byte at a time would
// have: every piece of record_length bytes that was taken whole is passed
// over, and the piece that holds the next byte is read into the buffer. The
// bytes waiting in the buffer were read earlier; the run shows the source's
// bytes in their place only while these are still the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

class InputBytes {
 public:
  /// Where the bytes come from, read from a position that only moves on.
  class Source {
   public:
    virtual ~Source() = default;
    /// Fills up to `capacity` bytes at `out` and moves on by as many;
    /// returns how many, 0 at the end.
    virtual std::size_t read(std::uint8_t* out, std::size_t capacity) = 0;
    /// The bytes from `back` bytes before the position on, in place, as
    /// read() gave or would give them now, as far as the source holds them
    /// without reading anything; empty when it cannot show them.
    virtual std::span<const std::uint8_t> look(std::size_t back) {
      static_cast<void>(back);
      return {};
    }
    /// Moves on by `count` bytes that look() showed.
    virtual void skip(std::size_t count) { static_cast<void>(count); }
  };

  InputBytes(std::size_t capacity, std::unique_ptr<Source> source);

  /// The next byte without taking it; nothing at the end of the data.
  std::optional<std::uint8_t> peek() {
    if (data_may_remain_ && position_ < fill_ && buffer_[position_] != kEndOfText)
      return buffer_[position_];
    return peek_after_buffer();
  }

  /// Takes the byte that peek() gave.
  void take() { ++position_; }

  /// The next bytes as they stand, without taking them and without a
  /// refill: what waits in the buffer, and after it the whole pieces that
  /// the source shows in place, when it still holds the waiting bytes as
  /// they are. They may hold a byte 26; nothing from it on may be taken.
  /// Empty at the end of the data and where only a refill can tell.
  std::span<const std::uint8_t> run() const;

  /// Takes the first `count` bytes of run(); reads from the source only
  /// what run() showed.
  void take(std::size_t count);

 private:
  static constexpr std::uint8_t kEndOfText = 26;

  std::optional<std::uint8_t> peek_after_buffer();

  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  bool data_may_remain_ = true;
  std::unique_ptr<Source> source_;
};

}  // namespace korvane
