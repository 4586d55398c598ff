// The terminal type-ahead: keys one per call in the order typed, sequences
// split across reads, and the escape timeout, with the times given by hand.
#include "keys/key_queue.hpp"

#include <gtest/gtest.h>

namespace korvane::testing {
namespace {

using std::chrono::milliseconds;

const KeyQueue::Clock::time_point kStart = KeyQueue::Clock::time_point{} + std::chrono::hours(1);

KeyString ext(int code) { return KeyString{'\0', char(code)}; }

TEST(KeyQueue, KeysOfOneReadComeOutOneAtATimeInOrder) {
  KeyQueue keys;
  keys.add_bytes("a\x1b[A\x7f\x1bOP", kStart);
  EXPECT_TRUE(keys.has_key());
  EXPECT_EQ(keys.next_key(kStart), "a");
  EXPECT_EQ(keys.next_key(kStart), ext(72));
  EXPECT_EQ(keys.next_key(kStart), "\b");
  EXPECT_EQ(keys.next_key(kStart), ext(59));
  EXPECT_FALSE(keys.has_key());
  EXPECT_EQ(keys.next_key(kStart), "");
}

TEST(KeyQueue, LoneEscWaitsForTheTimeout) {
  KeyQueue keys;
  keys.add_bytes("\x1b", kStart);
  EXPECT_FALSE(keys.has_key());
  EXPECT_EQ(keys.escape_deadline(), kStart + KeyQueue::kEscapeTimeout);
  EXPECT_EQ(keys.next_key(kStart + KeyQueue::kEscapeTimeout - milliseconds(1)), "");
  EXPECT_EQ(keys.next_key(kStart + KeyQueue::kEscapeTimeout), "\x1b");
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
}

TEST(KeyQueue, SequenceSplitAcrossReadsIsOneKey) {
  KeyQueue keys;
  keys.add_bytes("\x1b", kStart);
  keys.add_bytes("[1;", kStart + milliseconds(5));
  EXPECT_EQ(keys.next_key(kStart + milliseconds(5)), "");
  keys.add_bytes("5D", kStart + milliseconds(10));
  EXPECT_EQ(keys.next_key(kStart + milliseconds(10)), ext(115));
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
}

// Over a slow link the rest of a key comes a good while after its ESC; the
// menu must not take that ESC for the ESC key and quit.
TEST(KeyQueue, RestArrivingNinetyMillisecondsLaterStillCompletesTheKey) {
  for (const std::string_view rest : {"OP", "[A"}) {
    KeyQueue keys;
    keys.add_bytes("\x1b", kStart);
    EXPECT_EQ(keys.next_key(kStart + milliseconds(90)), "") << rest;
    keys.add_bytes(rest, kStart + milliseconds(90));
    EXPECT_EQ(keys.next_key(kStart + milliseconds(90)), rest == "OP" ? ext(59) : ext(72)) << rest;
  }
}

// The rest of a sequence read late, but before anyone asked for the key,
// still completes it: the bytes decide before the timeout does.
TEST(KeyQueue, RestReadAfterTheTimeoutStillCompletesTheSequence) {
  KeyQueue keys;
  const auto late = kStart + KeyQueue::kEscapeTimeout + milliseconds(50);
  keys.add_bytes("\x1b[", kStart);
  keys.add_bytes("B", late);
  EXPECT_EQ(keys.next_key(late), ext(80));
}

TEST(KeyQueue, UnfinishedSequenceIsDroppedAtTheTimeout) {
  KeyQueue keys;
  keys.add_bytes("\x1b[1", kStart);
  EXPECT_EQ(keys.next_key(kStart + KeyQueue::kEscapeTimeout), "");
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
  const auto later = kStart + KeyQueue::kEscapeTimeout + milliseconds(15);
  keys.add_bytes("~", later);
  EXPECT_EQ(keys.next_key(later), "~");
}

TEST(KeyQueue, EscEscAtTheTimeoutGivesTwoEscKeys) {
  KeyQueue keys;
  keys.add_bytes("\x1b\x1b", kStart);
  EXPECT_EQ(keys.next_key(kStart + milliseconds(10)), "");
  const auto late = kStart + KeyQueue::kEscapeTimeout;
  EXPECT_EQ(keys.next_key(late), "\x1b");
  EXPECT_EQ(keys.next_key(late), "\x1b");
  EXPECT_EQ(keys.next_key(late), "");
}

// An ESC that follows a key in the same read starts its own wait there.
TEST(KeyQueue, EscAfterAKeyIsTimedFromItsOwnRead) {
  KeyQueue keys;
  keys.add_bytes("\x1b[", kStart);
  const auto second_read = kStart + milliseconds(20);
  keys.add_bytes("C\x1b", second_read);
  EXPECT_EQ(keys.next_key(second_read), ext(77));
  EXPECT_EQ(keys.escape_deadline(), second_read + KeyQueue::kEscapeTimeout);
  EXPECT_EQ(keys.next_key(kStart + KeyQueue::kEscapeTimeout), "");
  EXPECT_EQ(keys.next_key(second_read + KeyQueue::kEscapeTimeout), "\x1b");
}

// A paste of a million ESC bytes, read a piece at a time: it waits as one
// ESC does, then each ESC is the ESC key, the first timed from the first
// read and the rest from the last.
TEST(KeyQueue, APasteOfEscBytesIsOneEscKeyEachAtTheTimeout) {
  constexpr std::size_t kPaste = 1'000'000;
  constexpr std::size_t kRead = 4096;
  KeyQueue keys;
  auto now = kStart;
  for (std::size_t sent = 0; sent < kPaste; sent += kRead) {
    keys.add_bytes(std::string(std::min(kRead, kPaste - sent), '\x1b'), now);
    ASSERT_FALSE(keys.has_key());
    now += std::chrono::microseconds(100);
  }
  const auto last_read = now - std::chrono::microseconds(100);
  EXPECT_EQ(keys.next_key(kStart + KeyQueue::kEscapeTimeout), "\x1b");
  EXPECT_EQ(keys.next_key(kStart + KeyQueue::kEscapeTimeout), "");
  EXPECT_EQ(keys.escape_deadline(), last_read + KeyQueue::kEscapeTimeout);
  std::size_t more = 0;
  for (KeyString key; !(key = keys.next_key(last_read + KeyQueue::kEscapeTimeout)).empty(); ++more)
    ASSERT_EQ(key, "\x1b");
  EXPECT_EQ(more, kPaste - 1);
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
}

// A sequence behind a long run of ESC stands for no key and takes the run
// with it; the key after it is decoded as ever.
TEST(KeyQueue, ASequenceBehindALongRunOfEscIsDroppedWithIt) {
  KeyQueue keys;
  keys.add_bytes(std::string(100'000, '\x1b'), kStart);
  keys.add_bytes("[A", kStart + milliseconds(1));
  keys.add_bytes("x", kStart + milliseconds(2));
  EXPECT_EQ(keys.next_key(kStart + milliseconds(2)), "x");
  EXPECT_EQ(keys.next_key(kStart + milliseconds(2)), "");
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
}

TEST(KeyQueue, ClearForgetsKeysAndHalfSequences) {
  KeyQueue keys;
  keys.add_bytes("ab\x1b[2", kStart);
  keys.clear();
  EXPECT_FALSE(keys.has_key());
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
  keys.add_bytes("~", kStart + milliseconds(1));
  EXPECT_EQ(keys.next_key(kStart + milliseconds(1)), "~");
}

TEST(KeyQueue, NoDeadlineWithoutAnUnfinishedSequence) {
  KeyQueue keys;
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
  keys.add_bytes("x\x1b[H", kStart);
  EXPECT_EQ(keys.escape_deadline(), std::nullopt);
}

}  // namespace
}  // namespace korvane::testing
