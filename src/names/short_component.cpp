// The short form of one name component and the pattern match on it.
#include "names/short_component.hpp"

#include <algorithm>

namespace korvane {
namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::string_view kForbidden = "\"+,:;<=>[]|";

// Name part and extension side by side, each padded with blanks to its full
// width, so that a pattern and a name compare position by position.
std::string padded_form(std::string_view component, bool stars_fill) {
  const auto dot = component.find('.');
  const std::string_view parts[] = {
      component.substr(0, dot),
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1)};
  const std::size_t widths[] = {kNameLength, kExtensionLength};
  std::string padded;
  for (int i = 0; i < 2; ++i) {
    std::string field(widths[i], ' ');
    std::string_view part = parts[i].substr(0, widths[i]);
    for (std::size_t at = 0; at < part.size(); ++at) {
      if (stars_fill && part[at] == '*') {
        std::fill(field.begin() + at, field.end(), '?');
        break;
      }
      field[at] = part[at];
    }
    padded += field;
  }
  return padded;
}

}  // namespace

char upper_name_character(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upper_name(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), upper_name_character);
  return upper;
}

bool is_name_separator(char c) { return c == '\\' || c == '/'; }

bool is_forbidden_name_character(char c) {
  return static_cast<unsigned char>(c) < 32 || kForbidden.find(c) != std::string_view::npos;
}

bool is_pattern_character(char c) { return c == '*' || c == '?'; }

bool ShortComponent::add(char c) {
  if (!text_.empty() && text_.front() == '.') {
    if (text_ != "." || c != '.') return false;
    text_ += c;
    return true;
  }
  if (c == '.') {
    if (has_extension_) return false;
    has_extension_ = true;
    text_ += c;
    return true;
  }
  if (has_extension_) {
    if (extension_length_ == kExtensionLength) return true;
    ++extension_length_;
  } else if (name_length_ == kNameLength) {
    text_ += '.';
    has_extension_ = true;
    extension_length_ = 1;
  } else {
    ++name_length_;
  }
  text_ += c;
  return true;
}

std::optional<std::string> short_form(std::string_view host_name) {
  if (std::any_of(host_name.begin(), host_name.end(),
                  [](char c) { return is_name_separator(c) || is_forbidden_name_character(c); }))
    return std::nullopt;
  // A name part longer than 8 characters before a "." is cut to 8, as the
  // extension is cut to 3: a typed name would take its 9th character for
  // the extension and then meet a second ".".
  const std::size_t dot = host_name.find('.');
  std::string cut(host_name);
  if (dot != std::string_view::npos && dot > kNameLength) cut.erase(kNameLength, dot - kNameLength);
  ShortComponent component;
  for (char c : cut)
    if (!component.add(upper_name_character(c))) return std::nullopt;
  if (component.text().empty() || component.is_dot_component()) return std::nullopt;
  return component.text();
}

bool matches_pattern(std::string_view pattern, std::string_view short_name) {
  const std::string wanted = padded_form(pattern, true);
  const std::string name = padded_form(short_name, false);
  for (std::size_t at = 0; at < wanted.size(); ++at)
    if (wanted[at] != '?' && wanted[at] != name[at]) return false;
  return true;
}

}  // namespace korvane
