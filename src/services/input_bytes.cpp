// The refill and the end of the data of an Input channel's byte hand-out.
#include "services/input_bytes.hpp"

#include <utility>

namespace korvane {

InputBytes::InputBytes(std::size_t capacity, Refill refill)
    : buffer_(capacity), refill_(std::move(refill)) {}

std::optional<std::uint8_t> InputBytes::peek_after_buffer() {
  if (!data_may_remain_) return std::nullopt;
  if (position_ >= fill_) {
    fill_ = refill_(buffer_.data(), buffer_.size());
    position_ = 0;
  }
  // A byte 26 stays where it is: nothing from it on is ever handed out.
  if (fill_ == 0 || buffer_[position_] == kEndOfText) {
    data_may_remain_ = false;
    return std::nullopt;
  }
  return buffer_[position_];
}

}  // namespace korvane
