// The terminal keyboard's type-ahead: decoding as bytes arrive, and the
// escape timeout measured from the read that brought a sequence's start.
#include "keys/key_queue.hpp"

#include "keys/key_decoder.hpp"

namespace korvane {

void KeyQueue::add_bytes(std::string_view bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  if (pending_.empty()) sequence_start_ = now;
  last_read_ = now;
  pending_.append(bytes);
  decode(now);
}

KeyString KeyQueue::next_key(Clock::time_point now) {
  decode(now);
  if (keys_.empty()) return {};
  KeyString key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool KeyQueue::has_key() const { return !keys_.empty(); }

std::optional<KeyQueue::Clock::time_point> KeyQueue::escape_deadline() const {
  if (pending_.empty()) return std::nullopt;
  return sequence_start_ + kEscapeTimeout;
}

void KeyQueue::clear() {
  pending_.clear();
  keys_.clear();
}

void KeyQueue::decode(Clock::time_point now) {
  while (!pending_.empty()) {
    const KeyDecode step = decode_key(pending_, now - sequence_start_ >= kEscapeTimeout);
    if (step.kind == KeyDecode::Kind::NeedMore) return;
    if (step.kind == KeyDecode::Kind::Key) keys_.push_back(step.key);
    pending_.erase(0, step.consumed);
    // What is left came with the last read at the latest; timing it from
    // there may wait a little long, but never cuts a sequence short.
    sequence_start_ = last_read_;
  }
}

}  // namespace korvane
