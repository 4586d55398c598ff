// Random texts for the tests that hold the fast paths to the one-at-a-time
// ones: hex lines, and adversarial texts of every kind of byte the item
// rules and the pair rules treat on their own.
#pragma once

#include <cctype>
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

/// The kinds of hex text the decoder is fast on, each line the hex of up to
/// 32 random bytes laid out as the kind says.
enum class TextKind { Clean, LowerCase, ShortLines, Blanks, CommaPairs, NulsAfterLines, NulsInside, Quoted, NulsOnly, Mixed };

inline constexpr TextKind kTextKinds[] = {TextKind::Clean,          TextKind::LowerCase,  TextKind::ShortLines,
                                          TextKind::Blanks,         TextKind::CommaPairs, TextKind::NulsAfterLines,
                                          TextKind::NulsInside,     TextKind::Quoted,     TextKind::NulsOnly,
                                          TextKind::Mixed};

inline const char* kind_name(TextKind kind) {
  static const char* const names[] = {"clean lines",      "lower case",         "8-digit lines",    "blanks around",
                                      "comma pairs",      "NULs after lines",   "NULs inside items", "quoted lines",
                                      "NULs only",        "every kind mixed"};
  return names[int(kind)];
}

/// One line of `kind` for `digits`, an even number of upper-case digits.
inline std::string line_of_kind(std::mt19937& random, TextKind kind, const std::string& digits) {
  const std::string nul(1, '\0');
  switch (kind) {
    case TextKind::Clean: return digits + "\r\n";
    case TextKind::LowerCase: {
      std::string lower = digits;
      for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      return lower + "\r\n";
    }
    case TextKind::ShortLines: {
      std::string lines;
      for (std::size_t at = 0; at < digits.size(); at += 8) lines += digits.substr(at, 8) + "\r\n";
      return lines;
    }
    case TextKind::Blanks: return "  " + digits + "   \r\n";
    case TextKind::CommaPairs: {
      std::string pairs;
      for (std::size_t at = 0; at < digits.size(); at += 2) pairs += digits.substr(at, 2) + (at + 2 < digits.size() ? "," : "\r\n");
      return pairs;
    }
    case TextKind::NulsAfterLines: return digits + "\r\n" + std::string(16, '\0');
    case TextKind::NulsInside: {
      std::string text = digits;
      for (int i = 0; i < 3; ++i) text.insert(random() % (text.size() + 1), nul);
      return text + "\r\n";
    }
    case TextKind::Quoted: return "\"" + digits + "\"\r\n";
    case TextKind::NulsOnly: return std::string(digits.size() + 2, '\0');
    case TextKind::Mixed: return line_of_kind(random, TextKind(random() % int(TextKind::NulsOnly)), digits);
  }
  return {};
}

/// Lines of `kind` for random bytes, until the text holds at least `size` bytes.
inline std::string text_of_kind(std::mt19937& random, TextKind kind, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  while (text.size() < size) {
    std::string line(2 * (random() % 8 == 0 ? 1 + random() % 32 : 32), '0');
    for (auto& c : line) c = digits[random() % 16];
    text += line_of_kind(random, kind, line);
  }
  return text;
}

}  // namespace korvane::testing
