// The key decoder as it was first written: ESC before ESC decoded by
// recursion, one level a byte, over the same steps the decoder in src/keys
// walks in a loop. Kept as the plain statement of how a run of ESC bytes is
// decoded, which the decoder must follow to the byte (key_decoder_test.cpp
// compares the two); it runs out of stack on a long run of ESC, so it sees
// short inputs only.
#include "keys/recursive_key_decoder.hpp"

#include "keys/key_sequences.hpp"

namespace korvane::testing {
namespace {

using namespace key_sequences;

// `pending` starts with ESC.
Step decode_escape(std::string_view pending, bool timed_out) {
  if (pending.size() > 1 && pending[1] == kEscape) {
    // The inner ESC standing alone means the outer one does too: ESC ESC at
    // the timeout is two ESC keys, one at a time.
    const Step inner = decode_escape(pending.substr(1), timed_out);
    return leaves_escapes_alone(inner) ? inner : with_alt(inner);
  }
  std::size_t measured = 0;
  return escape_step(pending, timed_out, measured);
}

}  // namespace

KeyDecode recursive_decode_key(std::string_view pending, bool timed_out) {
  if (pending[0] != kEscape) return plain_byte(pending[0]);
  return decision(decode_escape(pending, timed_out));
}

}  // namespace korvane::testing
