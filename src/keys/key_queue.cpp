// The terminal keyboard's type-ahead: decoding as bytes arrive, each byte
// once, and the escape timeout measured from the read that brought a
// sequence's start.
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
  decoder_.forget();
  keys_.clear();
}

// The decided bytes leave pending_ together at the end, so that a long
// paste is moved once, not once a key.
void KeyQueue::decode(Clock::time_point now) {
  std::size_t decided = 0;
  while (decided < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(decided);
    const KeyDecode step = decoder_.decode(rest, now - sequence_start_ >= kEscapeTimeout);
    if (step.kind == KeyDecode::Kind::NeedMore) break;
    if (step.kind == KeyDecode::Kind::Key) keys_.push_back(step.key);
    decided += step.consumed;
    // What is left came with the last read at the latest; timing it from
    // there may wait a little long, but never cuts a sequence short.
    sequence_start_ = last_read_;
  }
  pending_.erase(0, decided);
}

}  // namespace korvane
