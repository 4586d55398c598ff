// The target, the work file and the replacement of a conversion.
#include "convert/conversion.hpp"

#include <cmath>
#include <exception>
#include <limits>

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

std::int32_t rounded_record_number(double record_number) {
  const double rounded = std::nearbyint(record_number);
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
        rounded <= std::numeric_limits<std::int32_t>::max()))
    raise_error(ErrorNumber::BadRecordNumber);
  return std::int32_t(rounded);
}

}  // namespace korvane
