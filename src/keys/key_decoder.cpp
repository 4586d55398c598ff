// Key decoding over runs of ESC: the last ESC of a run starts the step
// (key_sequences), each ESC before it turns the step into its Alt form. One
// pass over the bytes, without recursion: a paste of any length decodes in
// time that grows with it in step and on a stack that does not grow at all.
#include "keys/key_decoder.hpp"

#include <algorithm>

#include "keys/key_sequences.hpp"

namespace korvane {

using namespace key_sequences;

KeyDecode KeyDecoder::decode(std::string_view pending, bool timed_out) {
  if (pending[0] != kEscape) return plain_byte(pending[0]);
  escapes_ = std::max<std::size_t>(escapes_, 1);
  while (escapes_ < pending.size() && pending[escapes_] == kEscape) ++escapes_;
  // Only the last ESC of a run can start a sequence. Each ESC before it
  // turns what follows into its Alt form, from the inside out: one makes a
  // plain key Alt, a second drops the whole.
  Step step = escape_step(pending.substr(escapes_ - 1), timed_out, measured_);
  if (!leaves_escapes_alone(step))
    for (std::size_t before = escapes_ - 1; before > 0; --before) step = with_alt(step);
  if (step.kind != Kind::NeedMore) take(step.consumed);
  return decision(step);
}

void KeyDecoder::forget() {
  escapes_ = 0;
  measured_ = 0;
}

// Only a lone ESC key is shorter than the run of ESC it came from; every
// other decision takes the run and the sequence that was measured.
void KeyDecoder::take(std::size_t consumed) {
  escapes_ = consumed < escapes_ ? escapes_ - consumed : 0;
  measured_ = 0;
}

KeyDecode decode_key(std::string_view pending, bool timed_out) { return KeyDecoder().decode(pending, timed_out); }

}  // namespace korvane
