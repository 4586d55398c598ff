// The placement rules of printed items (the fit rule and the three
// separators), shared by the screen model and the byte stream that stands
// in for the screen when standard output is not a terminal.
#pragma once

#include <cstdint>
#include <string_view>


namespace korvane {

/// What follows a printed item: nothing, a move to the next print zone, or
/// the end of the line.
enum class ItemSeparator { Semicolon, Comma, StatementEnd };

/// Where printed items land. Each target has its own character output
/// rules; the placement of whole items is the same for all of them.
class PrintTarget {
 public:
  /// The width the fit rule and the comma rule measure against.
  static constexpr std::int64_t kWidth = 80;

  virtual ~PrintTarget() = default;
  /// The column the next byte goes to, counted from 1.
  virtual std::int64_t column() const = 0;
  /// Writes the bytes in turn by the target's character output rules.
  virtual void put_text(std::string_view bytes) = 0;
  /// Ends the line: the next byte goes to column 1 of the next line.
  virtual void line_end() = 0;
};

/// Writes `text` to `target`, ending the line first when the text does not
/// fit in the rest of it, then acts on `separator`.
void print_item(PrintTarget& target, std::string_view text, ItemSeparator separator);

}  // namespace korvane
