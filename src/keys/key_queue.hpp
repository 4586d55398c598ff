// The type-ahead of a terminal keyboard: bytes as they were read, the keys
// decoded from them in order, and the escape timeout of an unfinished
// sequence. No I/O and no clock of its own: the caller gives the times, so
// keyboard.cpp does the reading and the waiting, and tests need no terminal.
#pragma once

#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key_decoder.hpp"
#include "keys/key_string.hpp"

namespace korvane {

class KeyQueue {
 public:
  using Clock = std::chrono::steady_clock;

  /// How long an unfinished sequence may wait for its rest, as full-screen
  /// programs wait: long enough for a key split across reads over a slow
  /// link. After it a lone ESC is the ESC key.
  static constexpr std::chrono::milliseconds kEscapeTimeout{100};

  /// Bytes read from the terminal at `now`; every key they complete is
  /// decoded and queued.
  void add_bytes(std::string_view bytes, Clock::time_point now);

  /// The oldest decoded key, or "" when none is complete at `now`. An
  /// unfinished sequence whose timeout has passed by `now` is decoded as
  /// it stands first.
  KeyString next_key(Clock::time_point now);

  /// True when a decoded key is waiting.
  bool has_key() const;

  /// When the unfinished sequence waiting now times out; none without one.
  std::optional<Clock::time_point> escape_deadline() const;

  /// Forgets every key and every byte.
  void clear();

 private:
  void decode(Clock::time_point now);

  std::string pending_;
  KeyDecoder decoder_;  // where it stands in pending_
  // A list, not a deque: an empty one holds no memory, so that a keyboard
  // is made before the run can tell a failure.
  std::list<KeyString> keys_;
  Clock::time_point sequence_start_{};  // when pending_'s first byte was read
  Clock::time_point last_read_{};
};

}  // namespace korvane
