// The short form of one name component: a name part of up to 8 characters
// and an extension of up to 3 after a single ".", or one of the dot
// components "." and "..". Shared by the normalisation of typed names and by
// the host names a component can reach, so both cut names the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

/// a to z made upper case; every other character unchanged.
char upper_name_character(char c);
std::string upper_name(std::string_view name);

/// "\" and "/".
bool is_name_separator(char c);
/// Codes below 32 and " + , : ; < = > [ ] |, which no name may hold.
bool is_forbidden_name_character(char c);
/// "*" and "?".
bool is_pattern_character(char c);

/// One component, built a character at a time.
class ShortComponent {
 public:
  /// Adds `c`, already upper case, neither a separator nor forbidden. A 9th
  /// name-part character gets a "." put before it; extension characters
  /// after the third are dropped. False when no component can hold `c`: a
  /// second ".", or a component that begins with "." and would become
  /// neither "." nor "..".
  bool add(char c);

  const std::string& text() const { return text_; }
  /// "." or "..": components that name no entry of their own.
  bool is_dot_component() const { return text_ == "." || text_ == ".."; }

 private:
  std::string text_;
  std::size_t name_length_ = 0;
  std::size_t extension_length_ = 0;
  bool has_extension_ = false;
};

/// The component a host file name is reached by: upper-cased and cut as a
/// typed name is cut, except that a name part of more than 8 characters
/// before the "." is cut to 8 ("holiday-photo.jpg" is "HOLIDAY-.JPG").
/// None when the name has no short form (a separator or forbidden
/// character, a leading ".", a second ".").
std::optional<std::string> short_form(std::string_view host_name);

/// Whether a short name matches a pattern component: "*" fills the rest of
/// the 8-character name part or of the 3-character extension with "?", and
/// "?" matches any character, the blank padding included.
bool matches_pattern(std::string_view pattern, std::string_view short_name);

}  // namespace korvane
