// The strict form of hex text, for the cautious: lines of hex digit pairs
// (either case) ended by CR LF or LF, and at most a Ctrl-Z as the very last
// byte. The tolerant decoder turns anything into bytes (a blank into an
// item of its own, a C source into mostly zeros); a text that passes this
// check is one it decodes exactly as written. The check only looks: it is
// run over the whole text before a conversion changes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane {

/// Where a text first leaves the strict form (line and column count from
/// 1, a column is a byte) and why.
struct StrictHexFault {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  std::string what;
};

/// Follows a text as it comes, a piece at a time.
class StrictHexCheck {
 public:
  /// Takes the next bytes of the text; once a fault is met, it stays.
  void take(std::span<const std::uint8_t> bytes);
  /// The end of the text; returns the first fault, if any.
  const std::optional<StrictHexFault>& finish();
  const std::optional<StrictHexFault>& fault() const { return fault_; }

 private:
  void take(std::uint8_t byte);
  void fail(std::uint64_t column, std::string what);
  void end_line(std::uint8_t byte);

  std::optional<StrictHexFault> fault_;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;  // of the next byte
  std::uint64_t digits_ = 0;  // in the line so far
  bool after_cr_ = false;
  bool ended_ = false;  // a Ctrl-Z was taken
};

/// "line L, column C: WHAT".
std::string strict_fault_text(const StrictHexFault& fault);

}  // namespace korvane
