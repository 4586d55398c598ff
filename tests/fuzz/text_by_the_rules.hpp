// The item and pair rules of the decoder's reading written out plainly over
// a whole text, as an oracle for the item reader and decode_pair, which
// hand bytes out one at a time through a channel.
#pragma once

#include <string>
#include <string_view>

namespace korvane::fuzz {

/// What reading a text gives: the bytes decoded, and the number of the
/// run-time error that stopped it (0: it read to the end).
struct DecodeOutcome {
  std::string bytes;
  int error = 0;

  bool operator==(const DecodeOutcome&) const = default;
  /// For messages.
  std::string text() const;
};

/// The value of a pair by the table of pair cases, or the error it raises
/// as a negative number.
int pair_by_the_table(char c1, char c2);

/// The text of a file of at least one byte read as decode_file reads it:
/// items until the end of the data, each cut into pairs.
DecodeOutcome decode_by_the_rules(std::string_view text);

}  // namespace korvane::fuzz
