// The key decoder and the key queue over any terminal bytes: see
// check_key_decoding.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_properties.hpp"
#include "keys/key_decoder.hpp"
#include "keys/key_queue.hpp"

namespace korvane::fuzz {
namespace {

using Kind = KeyDecode::Kind;
using Clock = KeyQueue::Clock;

constexpr char kEscape = '\x1b';
const KeyString kLoneEscape(1, kEscape);
// How far back from a decision its finality is checked: further than any
// sequence a terminal sends for a key.
constexpr std::size_t kLongestPrefix = 48;

std::string decision_text(const KeyDecode& decision) {
  static constexpr const char* kKinds[] = {"Key", "NeedMore", "Drop"};
  return std::string(kKinds[int(decision.kind)]) + " " + std::to_string(decision.consumed) + " " +
         shown(decision.key);
}

bool same(const KeyDecode& a, const KeyDecode& b) {
  return a.kind == b.kind && a.consumed == b.consumed && a.key == b.key;
}

// What a decision may look like at all.
void check_form(std::string_view pending, bool timed_out, const KeyDecode& decision) {
  const auto bad = [&](const char* what) {
    fail(std::string(what) + ": " + decision_text(decision) + " for " + shown(pending) +
         (timed_out ? " after the timeout" : ""));
  };
  if (decision.kind == Kind::NeedMore) {
    if (timed_out) bad("an unfinished sequence after the timeout");
    if (pending[0] != kEscape) bad("waiting for more without an ESC");
    if (decision.consumed != 0 || !decision.key.empty()) bad("waiting, yet taking");
    return;
  }
  if (decision.consumed < 1 || decision.consumed > pending.size()) bad("consumed out of range");
  if (decision.kind == Kind::Drop) {
    if (!decision.key.empty()) bad("a dropped sequence with a key");
    if (pending[0] != kEscape) bad("a dropped byte that starts no sequence");
    return;
  }
  if (pending[0] != kEscape) {
    const char want = pending[0] == '\x7f' ? '\b' : pending[0];
    if (decision.consumed != 1 || decision.key != KeyString(1, want)) bad("a plain byte is not its own key");
    return;
  }
  if (decision.key == kLoneEscape) {
    if (!timed_out || decision.consumed != 1) bad("ESC as a key before the timeout or with more");
    if (pending.size() > 1 && pending[1] != kEscape) bad("ESC split from the sequence after it");
    return;
  }
  const bool extended = decision.key.size() == 2 && decision.key[0] == '\0';
  if (!extended && decision.key.size() != 1) bad("a key string of neither form");
  if (decision.consumed < 2) bad("a sequence key from ESC alone");
}

// A decision taken on fewer bytes stands when more arrive: so a sequence
// that is whole in the end is never cut into an ESC and something else.
void check_final(std::string_view pending, const KeyDecode& decision) {
  const std::size_t longest = std::min(pending.size() - 1, kLongestPrefix);
  for (std::size_t length = 1; length <= longest; ++length) {
    const std::string_view prefix = pending.substr(0, length);
    const KeyDecode earlier = decode_key(prefix, false);
    check_form(prefix, false, earlier);
    if (earlier.kind != Kind::NeedMore && !same(earlier, decision))
      fail("decided " + decision_text(earlier) + " on " + shown(prefix) + ", then " + decision_text(decision) +
           " on " + shown(pending));
  }
}

// Walks the bytes as the key queue does, checking every decision on the way.
void check_decisions(std::string_view bytes) {
  while (!bytes.empty()) {
    const KeyDecode waiting = decode_key(bytes, false);
    check_form(bytes, false, waiting);
    check_final(bytes, waiting);
    const KeyDecode late = decode_key(bytes, true);
    check_form(bytes, true, late);
    if (waiting.kind != Kind::NeedMore && !same(late, waiting))
      fail("the timeout changed a whole decision on " + shown(bytes));
    bytes.remove_prefix(late.consumed);
  }
}

struct Keys {
  std::vector<KeyString> before_timeout, after_timeout;
};

std::vector<KeyString> take_keys(KeyQueue& queue, Clock::time_point now) {
  std::vector<KeyString> keys;
  for (KeyString key = queue.next_key(now); !key.empty(); key = queue.next_key(now)) keys.push_back(key);
  return keys;
}

// Every read comes at the same moment, so nothing times out until the end.
Keys queued_keys(std::string_view bytes, std::size_t read_size) {
  const Clock::time_point start{};
  KeyQueue queue;
  Keys keys;
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    queue.add_bytes(bytes.substr(at, read_size), start);
    for (KeyString& key : take_keys(queue, start)) keys.before_timeout.push_back(std::move(key));
  }
  keys.after_timeout = take_keys(queue, start + KeyQueue::kEscapeTimeout);
  if (queue.has_key() || queue.escape_deadline()) fail("the queue kept something after the timeout");
  return keys;
}

void check_queue(std::string_view bytes) {
  const Keys whole = queued_keys(bytes, bytes.size());
  const Keys one_at_a_time = queued_keys(bytes, 1);
  if (whole.before_timeout != one_at_a_time.before_timeout || whole.after_timeout != one_at_a_time.after_timeout)
    fail("read one byte at a time, " + shown(bytes) + " gives other keys");
  for (const KeyString& key : whole.before_timeout)
    if (key == kLoneEscape) fail("a lone ESC before the timeout from " + shown(bytes));
}

}  // namespace

void check_key_decoding(std::string_view input) {
  if (input.empty()) return;
  check_decisions(input);
  check_queue(input);
}

}  // namespace korvane::fuzz
