// The byte hand-out of an Input channel: bytes come one at a time from a
// buffer of record_length bytes that a refill fills again when it runs dry.
// The end of the data is a refill that brings no byte, or a byte 26, which
// is never handed out; once met, the end stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvane {

class InputBytes {
 public:
  /// Fills up to `capacity` bytes at `out` and returns how many; 0 at the end.
  using Refill = std::function<std::size_t(std::uint8_t* out, std::size_t capacity)>;

  InputBytes(std::size_t capacity, Refill refill);

  /// The next byte without taking it; nothing at the end of the data.
  std::optional<std::uint8_t> peek() {
    if (data_may_remain_ && position_ < fill_ && buffer_[position_] != kEndOfText)
      return buffer_[position_];
    return peek_after_buffer();
  }

  /// Takes the byte that peek() gave.
  void take() { ++position_; }

 private:
  static constexpr std::uint8_t kEndOfText = 26;

  std::optional<std::uint8_t> peek_after_buffer();

  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  bool data_may_remain_ = true;
  Refill refill_;
};

}  // namespace korvane
