/*
 * Builds a printable copy byte by byte, spelling out control characters.
 */
#include "host/shown_text.hpp"

namespace korvane {

std::string shown_text(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    // Newline and tab go before the range test, which would give \x0A and \x09; ESC becomes \x1B.
    if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if ((unsigned char)c < 32 || c == 127) shown += {'\\', 'x', kDigits[(c >> 4) & 15], kDigits[c & 15]};
    else shown += c;
  }
  return shown;
}

}  // namespace korvane
