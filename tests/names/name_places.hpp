// Every character at each place of the short form, for the table-driven
// tests of normalisation, short forms and the host look-up, with the rules
// of names written out plainly: which characters a name refuses, which
// change case, where the 8.3 form puts a character. The rest of each name
// is digits, so that the character set in it is its only letter.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace korvane::testing {

/// Where a character goes in a name of digits: between `before` and
/// `after`.
struct NamePlace {
  const char* what;
  std::string_view before;
  std::string_view after;
  enum Kind { Kept, StartsExtension, Dropped } kind = Kept;

  std::string with(char c) const { return std::string(before) + c + std::string(after); }
};

inline constexpr NamePlace kNamePlaces[] = {
    {"first of the name part", "", "2345678.123"},
    {"middle of the name part", "123", "5678.123"},
    {"last of the name part", "1234567", ".123"},
    {"9th, which starts the extension", "12345678", "", NamePlace::StartsExtension},
    {"first of the extension", "12345678.", "23"},
    {"last of the extension", "12345678.12", ""},
    {"past the extension, dropped", "12345678.123", "", NamePlace::Dropped},
};

/// Codes below 32 and " + , : ; < = > [ ] |.
inline bool refused_in_names(std::uint8_t c) {
  static const std::set<int> refused = {34, 43, 44, 58, 59, 60, 61, 62, 91, 93, 124};
  return c < 32 || refused.count(c) != 0;
}

inline bool is_lower_letter(std::uint8_t c) { return c >= 'a' && c <= 'z'; }
inline bool is_upper_letter(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

/// a to z made A to Z; every other character as it is.
inline char upper_letter(char c) { return is_lower_letter(std::uint8_t(c)) ? char(c - 'a' + 'A') : c; }
inline char lower_letter(char c) { return is_upper_letter(std::uint8_t(c)) ? char(c - 'A' + 'a') : c; }

inline std::string with_case(std::string_view name, char (*change)(char)) {
  std::string changed;
  for (const char c : name) changed += change(c);
  return changed;
}

/// The short component of a name of digits with `c`, neither refused, nor
/// a separator, nor ".", at `place`: as the user types it, so the host's
/// name, upper-cased and cut.
inline std::string short_component(const NamePlace& place, char c) {
  const std::string upper(1, upper_letter(c));
  switch (place.kind) {
    case NamePlace::StartsExtension:
      return std::string(place.before) + "." + upper;
    case NamePlace::Dropped:
      return std::string(place.before);
    case NamePlace::Kept:
      break;
  }
  return std::string(place.before) + upper + std::string(place.after);
}

}  // namespace korvane::testing
