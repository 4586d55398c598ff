// The strict form of hex text written out plainly, one byte at a time: the
// reference the strict decoder is held to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::fuzz {

struct StrictOutcome {
  std::string bytes;  // at a fault, those of the pairs before it
  std::optional<std::pair<std::uint64_t, std::uint64_t>> fault;  // line, column
  bool operator==(const StrictOutcome&) const = default;
};

/// Pairs of hex digits (either case) in lines ended by LF or CR LF, the
/// last line's end optional, a Ctrl-Z only as the very last byte: the
/// bytes of the pairs before the first byte that breaks the form, and that
/// byte by line and column.
StrictOutcome strict_hex_by_the_rules(std::string_view text);

}  // namespace korvane::fuzz
