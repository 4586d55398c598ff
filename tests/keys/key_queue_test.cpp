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
  for (const std::string& rest : {"OP", "[A"}) {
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
