// Typed file names made absolute, upper case and short; the device names.
#include "names/dos_names.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "errors/runtime_errors.hpp"
#include "names/short_component.hpp"

namespace korvane {
namespace {

constexpr std::size_t kMaxNameLength = 129;
constexpr std::size_t kRootLength = 3;  // "C:\"
constexpr char kAddedSeparator = '\\';
// The drive before A; it never exists, whatever the drive table says.
constexpr char kNoDrive = '@';

constexpr std::pair<std::string_view, Device> kDevices[] = {
    {"KYBD", Device::Kybd}, {"SCRN", Device::Scrn}, {"CONS", Device::Cons},
    {"COM1", Device::Com1}, {"COM2", Device::Com2}, {"LPT1", Device::Lpt1},
    {"LPT2", Device::Lpt2}, {"LPT3", Device::Lpt3}, {"PIPE", Device::Pipe},
};

// The output holds the finished components, each with its separator; the
// component being typed waits apart until its separator comes, so that a
// "." or ".." component can be dropped whole.
class NameBuilder {
 public:
  explicit NameBuilder(std::string start) : output_(std::move(start)) {}

  void append(char typed) {
    const char c = upper_name_character(typed);
    check_length(1);
    if (is_name_separator(c)) return end_component(c);
    if (is_forbidden_name_character(c)) raise_error(ErrorNumber::BadFileName);
    if (is_pattern_character(c)) pattern_ = true;
    if (!component_.add(c)) raise_error(ErrorNumber::BadFileName);
    // A "." put before a 9th character lengthens the name too.
    check_length(0);
  }

  NormalizedName finish() {
    // A name ending in "." or ".." names a directory: as if a separator followed.
    if (component_.is_dot_component()) end_component(kAddedSeparator);
    return {output_ + component_.text(), pattern_};
  }

  /// Whether a ".." refused the name by climbing above its drive's root.
  bool left_drive() const { return left_drive_; }

 private:
  // Every character counts as it is appended, even one the extension drops.
  void check_length(std::size_t appended) const {
    if (output_.size() + component_.text().size() + appended > kMaxNameLength) raise_error(ErrorNumber::BadFileName);
  }

  void end_component(char separator) {
    if (component_.text() == "..") {
      drop_last_component();
    } else if (component_.text() != ".") {
      output_ += component_.text();
      output_ += separator;
    }
    component_ = ShortComponent();
    pattern_ = false;
  }

  void drop_last_component() {
    left_drive_ = output_.size() <= kRootLength;
    if (left_drive_) raise_error(ErrorNumber::BadFileName);
    output_.resize(output_.find_last_of("\\/", output_.size() - 2) + 1);
  }

  std::string output_;
  ShortComponent component_;
  bool pattern_ = false;
  bool left_drive_ = false;
};

// Made on first use: korvane allocates nothing before main.
const DriveState& run_drives() {
  static const DriveState drives;
  return drives;
}

// The name through `builder`, made here, so that a caller that catches the
// refusal can still ask the builder why.
NormalizedName build_name(std::string_view name, const DriveState& drives, std::optional<NameBuilder>& builder) {
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const char drive = has_drive ? upper_name_character(name[0]) : drives.current_drive;
  if (has_drive) name.remove_prefix(2);
  const auto current = drives.current_directories.find(drive);
  if (drive == kNoDrive || current == drives.current_directories.end()) raise_error(ErrorNumber::DeviceUnavailable);

  std::string start{drive, ':'};
  if (name.empty() || !is_name_separator(name.front())) {
    start += kAddedSeparator;
    start += current->second;
    if (start.back() != kAddedSeparator) start += kAddedSeparator;
  }
  builder.emplace(std::move(start));
  for (char c : name) builder->append(c);
  return builder->finish();
}

}  // namespace

NormalizedName normalize_file_name(std::string_view name, const DriveState& drives, std::source_location where) {
  const ServiceCall call(where);
  std::optional<NameBuilder> builder;
  return build_name(name, drives, builder);
}

bool leaves_drive(std::string_view name) {
  std::optional<NameBuilder> builder;
  try {
    build_name(name, run_drives(), builder);
  } catch (const RaisedError&) {
    // Any other refusal is no climb.
  }
  return builder && builder->left_drive();
}

std::string comparable_name(std::string_view normalized_name) {
  std::string name(normalized_name);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

NormalizedName normalize_file_name(std::string_view name, std::source_location where) {
  return normalize_file_name(name, run_drives(), where);
}

std::optional<Device> device_name(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  const std::string head = upper_name(name.substr(0, 4));
  for (const auto& [text, device] : kDevices)
    if (head == text) return device;
  return std::nullopt;
}

NormalizedName normalized_without_pattern(std::string_view name) {
  NormalizedName normalized = normalize_file_name(name);
  if (normalized.has_pattern) raise_error(ErrorNumber::BadFileName);
  return normalized;
}

}  // namespace korvane
