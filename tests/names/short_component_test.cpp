// The short form of host names and the pattern match, which normalisation,
// look-up and delete share.
#include "names/short_component.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "names/name_places.hpp"

namespace korvane::testing {
namespace {

// Characters cut from a name part before a dot are lost and do not move into the extension:
// "holiday-photo.jpg" gives HOLIDAY-.JPG. The whole name is checked before the cut, so the "+" in
// "abcdefgh+ij.txt" rules it out although it is the 9th character. Bytes above 127 stay as they
// are.
TEST(ShortComponent, HostNamesCutToTheirShortForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"data.bin", "DATA.BIN"},          {"longfilename", "LONGFILE.NAM"}, {"abcdefgh.ijkl", "ABCDEFGH.IJK"},
      {"abcdefghi", "ABCDEFGH.I"},       {"file.", "FILE."},               {"a*b?", "A*B?"},
      {"\xe4.txt", "\xe4.TXT"},          {".", std::nullopt},              {"..", std::nullopt},
      {".profile", std::nullopt},        {"a.b.c", std::nullopt},          {"a+b", std::nullopt},
      {"a:b", std::nullopt},             {"a\\b", std::nullopt},            {"tab\there", std::nullopt},
      // A long name part before the one "." is cut to 8 characters.
      {"abcdefghi.txt", "ABCDEFGH.TXT"}, {"holiday-photo.jpg", "HOLIDAY-.JPG"},
      {"LongFileName.data", "LONGFILE.DAT"}, {"abcdefghi.", "ABCDEFGH."},
      {"abcdefgh+ij.txt", std::nullopt}, {"abcdefghij.b.c", std::nullopt}, {".abcdefghij.txt", std::nullopt},
  };
  for (const auto& [host_name, short_name] : cases) EXPECT_EQ(short_form(host_name), short_name) << host_name;
}

// Name and extension compare as fields of 8 and 3 positions filled up with blanks, which "?" also
// matches, so "AB?.TXT" takes AB.TXT. A "*" covers the rest of its field and what follows it there
// is ignored, hence "A*Z.TXT" takes ABC.TXT. A pattern without an extension wants a blank one, so
// "*" refuses A.TXT.
TEST(ShortComponent, PatternsMatchPositionByPosition) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*.*", "A", true},          {"*.*", "ABCDEFGH.IJK", true}, {"*", "README", true},
      {"*", "A.TXT", false},       {"?.TXT", "A.TXT", true},      {"?.TXT", "AB.TXT", false},
      {"AB?.TXT", "AB.TXT", true}, {"A*Z.TXT", "ABC.TXT", true},  {"*.T*", "X.T", true},
      {"*.T*", "X.BIN", false},    {"DATA.BIN", "DATA.BIN", true}, {"DATA.BIN", "DATA.BIX", false},
      {"????????.???", "X", true}, {"*.", "NAME", true},          {"*.", "NAME.X", false},
  };
  for (auto [pattern, name, matches] : cases) EXPECT_EQ(matches_pattern(pattern, name), matches) << pattern << " " << name;
}

// A host name of digits with any byte at any place of the short form, both
// cases of every letter: no short form for a refused character, a
// separator, or a second or leading dot; else upper-cased and cut.
TEST(ShortComponent, EveryCharacterAtEveryPlaceOfAHostName) {
  for (const NamePlace& place : kNamePlaces) {
    for (int code = 0; code < 256; ++code) {
      const char c = char(code);
      std::optional<std::string> expected = short_component(place, c);
      if (c == '.') expected = place.kind == NamePlace::StartsExtension ? std::optional(place.with(c)) : std::nullopt;
      if (refused_in_names(std::uint8_t(c)) || c == '\\' || c == '/') expected = std::nullopt;
      EXPECT_EQ(short_form(place.with(c)), expected) << place.what << ", code " << code;
    }
  }
}

}  // namespace
}  // namespace korvane::testing
