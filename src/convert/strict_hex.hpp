// The strict form of hex text, which the shell commands decode by default:
// lines of hex digit pairs (either case) ended by CR LF or LF, the last
// line's end optional, empty lines allowed, lines of any length and any
// number of them, and at most a Ctrl-Z as the very last byte. The tolerant
// decoder turns anything into bytes (a blank into an item of its own, a C
// source into mostly zeros); the strict one decodes a text to exactly its
// pairs and refuses any other, at the first byte that leaves the form. It
// checks and decodes in the one pass over the bytes the conversion reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane {

/// What a faulty text most likely is, when its first fault shows it: the
/// front ends tell the user how to make it strict hex text.
enum class StrictWayOut {
  None,
  RemoveBlanks,  // a blank or a tab where a pair should begin: spaced pairs
  JoinLines,     // a line end inside a pair: a dump wrapped at an odd width
};

/// Where a text first leaves the strict form (line and column count from
/// 1, a column is a byte) and why.
struct StrictHexFault {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::string what;
  StrictWayOut way_out = StrictWayOut::None;
};

/// Decodes a text as it comes, a piece at a time; a pair may be split
/// between two pieces, and so may a CR LF.
class StrictHexDecoder {
 public:
  /// Decodes the next bytes of the text into `bytes`, which needs room for
  /// text.size() / 2 + 1, and returns how many it decoded. At a fault it
  /// stops there, and the fault stays; nothing more is taken. What it
  /// returns then are the bytes of the piece's pairs before the fault, so
  /// that a filter hands on every pair before it, however the text was cut.
  std::size_t take(std::span<const std::uint8_t> text, std::uint8_t* bytes);
  /// The end of the text; returns the first fault, if any.
  const std::optional<StrictHexFault>& finish();
  const std::optional<StrictHexFault>& fault() const { return fault_; }

 private:
  std::size_t take_lines(std::span<const std::uint8_t> text, std::size_t at, std::uint8_t* bytes, std::size_t& made);
  std::size_t take_pending(std::span<const std::uint8_t> text, std::uint8_t* bytes, std::size_t& made);
  void fail_at(std::uint64_t offset, std::string what, StrictWayOut way_out = StrictWayOut::None);  // offset in the whole text
  void fail_inside_pair(std::uint64_t offset, std::uint8_t byte);
  void begin_line_after(std::uint64_t offset);

  std::optional<StrictHexFault> fault_;
  std::uint64_t line_ = 1;
  std::uint64_t taken_ = 0;       // bytes of the text before the current piece
  std::uint64_t line_start_ = 0;  // offset in the text of the current line's first byte
  int high_digit_ = -1;           // a pair's first digit, at the end of the last piece
  bool after_cr_ = false;         // the last piece ended with a CR
  bool ended_ = false;            // a Ctrl-Z was taken
};

/// "line L, column C: WHAT".
std::string strict_fault_text(const StrictHexFault& fault);

}  // namespace korvane
