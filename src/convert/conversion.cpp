// The target, the work file and the replacement of a conversion.
#include "convert/conversion.hpp"

#include <cmath>
#include <exception>

#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

void open_target(Conversion& conversion, std::string_view mode_text, int number, int record_length,
                 std::source_location where) {
  const ServiceCall call(where);
  conversion.target = resolve_target(host_drive(), conversion.name);
  const Opening opening = conversion.name.kind == TargetName::Kind::DosName ? Opening::AsFound : Opening::Existing;
  open_target_channel(mode_text, number, *conversion.target, record_length, opening);
  if (!conversion.target->device) conversion.replacement.emplace(*conversion.target, channel_file(number));
}

void open_work_file(Conversion& conversion, std::string_view mode_text, int number, int record_length,
                    std::source_location where) {
  const ServiceCall call(where);
  open_work_channel(mode_text, number, *conversion.replacement, record_length);
}

void check_target_unchanged(Conversion& conversion, std::source_location where) {
  const ServiceCall call(where);
  conversion.replacement->check_unchanged();
}

void replace_target(Conversion& conversion, std::source_location where) {
  const ServiceCall call(where);
  conversion.replacement->replace();
}

ReplacementUnderway::ReplacementUnderway(Conversion& conversion)
    : conversion_(conversion), exceptions_at_start_(std::uncaught_exceptions()) {
  conversion_.replacing = true;
}

ReplacementUnderway::~ReplacementUnderway() {
  if (std::uncaught_exceptions() == exceptions_at_start_) conversion_.replacing = false;
}

std::int64_t rounded_record_number(double record_number, std::int64_t largest_record) {
  const double rounded = std::nearbyint(record_number);
  // Every whole double of a magnitude below 2^63 is an int64_t.
  if (!(rounded >= -0x1p63 && rounded < 0x1p63)) raise_error(ErrorNumber::BadRecordNumber);
  const auto number = std::int64_t(rounded);
  if (number > largest_record) raise_error(ErrorNumber::BadRecordNumber);
  return number;
}

}  // namespace korvane
