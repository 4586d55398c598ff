// Random texts for the tests that hold the fast paths to the one-at-a-time
// ones: hex lines, and adversarial texts of every kind of byte the item
// rules and the pair rules treat on their own.
#pragma once

#include <random>
#include <string>

namespace korvane::testing {

inline std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = char(random());
  return bytes;
}

/// Lines of hex digits in either case, mostly 64 long, ended by CR LF.
inline std::string hex_lines(std::mt19937& random, std::size_t lines) {
  static const std::string digits = "0123456789ABCDEFabcdef";
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::size_t length = random() % 8 == 0 ? random() % 70 : 64;
    for (std::size_t i = 0; i < length; ++i) text += digits[random() % digits.size()];
    text += "\r\n";
  }
  return text;
}

/// Text built from pieces: runs of hex digits, line ends of every kind,
/// commas, blanks, tabs, quotes, signs, "@", "&", "%", NUL, bytes above
/// 127, a Ctrl-Z now and then, and, `long_in_1000` pieces in 1000, items
/// near the 32767-byte limit. With `odd_in_100` at 0 only digits and line
/// ends are used.
inline std::string adversarial_text(std::mt19937& random, std::size_t pieces, int odd_in_100,
                                    int long_in_1000 = 0) {
  static const std::string digits = "0123456789ABCDEFabcdef";
  static const std::string odd_pieces[] = {
      ",", " ", "  ", "\t", "\"", "\"4,1\"", "+", "-", "-0", "+5", "@", "&", "%", "&H", "G",
      std::string(1, '\0'), "\x80", "\xff", "\r", "\n", "\n\r", "\r\r\n", " \r\n", "\x1a"};
  std::string text;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const int kind = int(random() % 100);
    if (kind < odd_in_100) {
      const auto& odd = odd_pieces[random() % std::size(odd_pieces)];
      // A Ctrl-Z ends the data: rarely, so that most texts go on past it.
      if (odd == "\x1a" && random() % 4 != 0) continue;
      text += odd;
    } else if (int(random() % 1000) < long_in_1000) {
      // An item of 32760 to 32774 digits: LF-only line ends run lines together.
      const std::size_t length = 32760 + random() % 15;
      for (std::size_t i = 0; i < length; ++i) {
        text += digits[random() % 16];
        if (i % 64 == 63) text += '\n';
      }
      text += "\r\n";
    } else {
      const std::size_t length = random() % 4 == 0 ? random() % 9 : 64;
      for (std::size_t i = 0; i < length; ++i) text += digits[random() % digits.size()];
      text += random() % 10 == 0 ? "," : "\r\n";
    }
  }
  return text;
}

}  // namespace korvane::testing
