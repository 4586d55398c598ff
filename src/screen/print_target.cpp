// The fit rule and the separators, written once for every print target.
#include "screen/print_target.hpp"

namespace korvane {
namespace {

constexpr std::int64_t kZoneWidth = 14;
constexpr std::string_view kZoneBlanks = "              ";
static_assert(kZoneBlanks.size() == kZoneWidth);

// A comma moves on to the next print zone only when one more whole zone
// would still fit behind it; so a comma never lands in column 71.
void next_print_zone(PrintTarget& target) {
  const std::int64_t used = target.column() - 1;
  const std::int64_t blanks = kZoneWidth - used % kZoneWidth;
  if (blanks + kZoneWidth <= PrintTarget::kWidth - used) {
    target.put_text(kZoneBlanks.substr(0, std::size_t(blanks)));
  } else if (target.column() != 1) {
    target.line_end();
  }
}

}  // namespace

void print_item(PrintTarget& target, std::string_view text, ItemSeparator separator) {
  // Written without the empty-text test, the rule would end a stream's
  // line for an empty item once its column has run past the width.
  const auto length = std::int64_t(text.size());
  const std::int64_t left = PrintTarget::kWidth + 1 - target.column();
  if (!text.empty() && length > left && target.column() != 1) target.line_end();
  target.put_text(text);
  switch (separator) {
    case ItemSeparator::Semicolon:
      break;
    case ItemSeparator::Comma:
      next_print_zone(target);
      break;
    case ItemSeparator::StatementEnd:
      target.line_end();
      break;
  }
}

}  // namespace korvane
