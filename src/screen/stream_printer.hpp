// Printing when standard output is not a terminal: the screen becomes a
// plain byte stream with a column counted on it. Pure: the bytes collect
// here and the console writes them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/print_target.hpp"

namespace korvane {

class StreamPrinter final : public PrintTarget {
 public:
  /// From 1; CR, LF, VT and FF bring it back to 1, TAB goes on to the next
  /// tab stop (9, 17, 25, ...), every other byte adds one. Never wraps.
  std::int64_t column() const override { return column_; }
  /// Bytes unchanged, except that CR and LF each become CR LF.
  void put_text(std::string_view bytes) override;
  /// CR LF.
  void line_end() override;

  /// How many bytes wait to be written.
  std::size_t pending_size() const { return pending_.size(); }
  /// Hands over the waiting bytes and forgets them.
  std::string take_pending();

 private:
  std::string pending_;
  std::int64_t column_ = 1;
};

}  // namespace korvane
