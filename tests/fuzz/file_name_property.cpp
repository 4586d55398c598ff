// normalize_file_name held to the form it promises: see check_file_name.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_properties.hpp"
#include "names/dos_names.hpp"
#include "test_support.hpp"

namespace korvane::fuzz {
namespace {

// The limit covers the whole name, drive and root included, and 129 itself is allowed.
constexpr std::size_t kLongestName = 129;
// The colon is forbidden within components only, as the drive's colon is checked apart. "*" and
// "?" are not listed, because a normalised pattern may hold them.
constexpr std::string_view kForbidden = "\"+,:;<=>[]|";

// The run's own drive; a current directory below the root; and one so deep
// that short typed names already meet the length limit.
const DriveState kDriveStates[] = {
    {},
    {'C', {{'C', "WORK"}, {'A', ""}}},
    {'D', {{'D', "DEEPDIR1\\DEEPDIR2\\DEEPDIR3\\DEEPDIR4\\DEEPDIR5\\DEEPDIR6\\DEEPDIR7\\DEEPDIR8\\DEEPDIR9\\DEEP.10"},
           {'C', ""}}},
};

// error is 0 when nothing was raised. After an error, name keeps its default value, so two
// failures with the same number compare equal.
struct Outcome {
  NormalizedName name;
  int error = 0;
};

Outcome normalised(std::string_view typed, const DriveState& drives) {
  Outcome outcome;
  outcome.error = testing::raised_number([&] { outcome.name = normalize_file_name(typed, drives); });
  return outcome;
}

std::string as_typed(std::string_view typed) { return " for " + shown(typed); }

// Changes ASCII letters only, whatever the locale; bytes above 127 pass through as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A name without a drive prefix uses the current drive and so misses none. The letter is looked up
// in upper case, so "c:" finds 'C', while "@:" counts as missing whatever the table holds.
bool names_a_missing_drive(std::string_view typed, const DriveState& drives) {
  if (typed.size() < 2 || typed[1] != ':') return false;
  const char drive = upper(typed[0]);
  return drive == '@' || !drives.current_directories.contains(drive);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A component with its name part of at most 8 characters and at most one
// "." before an extension of at most 3; no dot components are left.
void check_component(std::string_view component, const std::string& context) {
  // The root alone, as in "C:\", gives one empty component.
  if (component.empty()) return;
  const auto bad = [&](const char* what) { fail(std::string(what) + " in component " + shown(component) + context); };
  // The cast keeps bytes above 127 from turning negative where char is signed and passing for
  // control codes.
  for (const char c : component)
    if (static_cast<unsigned char>(c) < 32 || kForbidden.find(c) != std::string_view::npos) bad("a forbidden character");
  const auto dot = component.find('.');
  if (dot == 0) bad("a leading dot");
  if (dot == std::string_view::npos) {
    if (component.size() > 8) bad("a name part over 8");
    return;
  }
  if (component.find('.', dot + 1) != std::string_view::npos) bad("a second dot");
  if (dot > 8) bad("a name part over 8");
  // For "README.MD" the dot is at 6 and the size is 9, which leaves an extension of 2.
  if (component.size() - dot - 1 > 3) bad("an extension over 3");
}

void check_form(const NormalizedName& name, const DriveState& drives, const std::string& context) {
  const std::string& text = name.text;
  if (text.size() > kLongestName) fail("longer than 129" + context);
  // The size is tested first because the other conditions index the first three characters.
  if (text.size() < 3 || !drives.current_directories.contains(text[0]) || text[1] != ':' || !is_separator(text[2]))
    fail("not absolute: " + shown(text) + context);
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    fail("not upper case: " + shown(text) + context);
  std::size_t start = 3;
  // The loop runs one step past the text so that its end closes the last component. "C:\AB\F.TXT"
  // has 11 characters: "AB" is checked at 5 and "F.TXT" at 11.
  for (std::size_t at = 3; at <= text.size(); ++at) {
    if (at < text.size() && !is_separator(text[at])) continue;
    check_component(std::string_view(text).substr(start, at - start), context);
    start = at + 1;
  }
}

// The mark goes by what was typed after the last separator: a "*" or "?"
// that the extension then dropped still sets it.
bool typed_pattern(std::string_view typed) {
  if (typed.size() >= 2 && typed[1] == ':') typed.remove_prefix(2);
  // "DIR\*.TXT" leaves "*.TXT" and counts as a pattern; a "*" in a directory part does not.
  const auto separator = typed.find_last_of("\\/");
  if (separator != std::string_view::npos) typed.remove_prefix(separator + 1);
  return typed.find_first_of("*?") != std::string_view::npos;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.error == b.error && a.name.text == b.name.text && a.name.has_pattern == b.name.has_pattern;
}

void check_against(std::string_view typed, const DriveState& drives) {
  const std::string context = as_typed(typed);
  const Outcome outcome = normalised(typed, drives);
  if (outcome.error != 0 && outcome.error != 64 && outcome.error != 68)
    fail("raised " + std::to_string(outcome.error) + context);
  // Compared both ways: a missing drive must raise 68 even if the rest of the name is bad too, and
  // an existing drive must not.
  if ((outcome.error == 68) != names_a_missing_drive(typed, drives)) fail("68 does not match the drive" + context);

  std::string upper_typed(typed);
  std::transform(upper_typed.begin(), upper_typed.end(), upper_typed.begin(), upper);
  if (!same(normalised(upper_typed, drives), outcome)) fail("upper case normalises differently" + context);
  std::string backslashed(typed);
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const Outcome with_backslashes = normalised(backslashed, drives);
  // The two texts may differ in their separators, so they are compared through comparable_name and
  // not directly.
  if (with_backslashes.error != outcome.error ||
      comparable_name(with_backslashes.name.text) != comparable_name(outcome.name.text))
    fail("\"/\" and \"\\\" normalise differently" + context);

  // After an error there is no name to examine, and the default one would fail as not absolute.
  if (outcome.error != 0) return;
  check_form(outcome.name, drives, context + " -> " + shown(outcome.name.text));
  if (outcome.name.has_pattern != typed_pattern(typed)) fail("the pattern mark is not what was typed" + context);
  const Outcome again = normalised(outcome.name.text, drives);
  // The mark may disappear the second time, since a "*" dropped from the extension is no longer in
  // the text, but it must not appear anew.
  if (again.error != 0 || again.name.text != outcome.name.text || (again.name.has_pattern && !outcome.name.has_pattern))
    fail("does not normalise to itself: " + shown(outcome.name.text) + context);
}

}  // namespace

void check_file_name(std::string_view input) {
  for (const DriveState& drives : kDriveStates) check_against(input, drives);
}

}  // namespace korvane::fuzz
