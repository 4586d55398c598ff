// The hex text F1 writes for some bytes, as the tests expect it.
#pragma once

#include <cstdio>
#include <string>

namespace korvane::testing {

/// Two upper-case digits a byte, 64 digits a line, every line ended by CR LF.
inline std::string hex_text(const std::string& bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(bytes[at]));
    text += digits;
    if (at % 32 == 31 || at + 1 == bytes.size()) text += "\r\n";
  }
  return text;
}

}  // namespace korvane::testing
