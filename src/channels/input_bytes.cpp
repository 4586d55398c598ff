// The refill, the runs and the end of the data of an Input channel's byte
// hand-out.
#include "channels/input_bytes.hpp"

#include <algorithm>
#include <utility>

namespace korvane {

InputBytes::InputBytes(std::size_t capacity, std::unique_ptr<Source> source)
    : buffer_(capacity), source_(std::move(source)) {}

std::optional<std::uint8_t> InputBytes::peek_after_buffer() {
  if (!data_may_remain_) return std::nullopt;
  if (position_ >= fill_) {
    fill_ = source_->read(buffer_.data(), buffer_.size());
    position_ = 0;
  }
  // A byte 26 stays where it is: nothing from it on is ever handed out.
  if (fill_ == 0 || buffer_[position_] == kEndOfText) {
    data_may_remain_ = false;
    return std::nullopt;
  }
  return buffer_[position_];
}

std::span<const std::uint8_t> InputBytes::run() const {
  if (!data_may_remain_) return {};
  const std::size_t waiting = position_ < fill_ ? fill_ - position_ : 0;
  const auto buffered = std::span(buffer_).subspan(position_, waiting);
  const auto shown = source_->look(waiting);
  // Whole pieces only, so that taking these bytes reads no piece that
  // reaches beyond them.
  const std::size_t pieces = shown.size() > waiting ? (shown.size() - waiting) / buffer_.size() : 0;
  if (pieces == 0 || !std::equal(buffered.begin(), buffered.end(), shown.begin())) return buffered;
  return shown.first(waiting + pieces * buffer_.size());
}

void InputBytes::take(std::size_t count) {
  const std::size_t waiting = position_ < fill_ ? fill_ - position_ : 0;
  if (count <= waiting) {
    position_ += count;
    return;
  }
  position_ = fill_;
  count -= waiting;
  const std::size_t whole_pieces = count - count % buffer_.size();
  source_->skip(whole_pieces);
  if (count > whole_pieces) {
    fill_ = source_->read(buffer_.data(), buffer_.size());
    position_ = count - whole_pieces;
  }
}

}  // namespace korvane
