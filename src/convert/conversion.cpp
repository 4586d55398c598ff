// The target, the work file and the replacement of a conversion.
#include "convert/conversion.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

// A conversion that held the lock and replaced the target meanwhile leaves
// a new file under the name: it is opened again, within the same wait.
void open_target(Conversion& conversion, std::string_view mode_text, int number, int record_length,
                 std::source_location where) {
  const ServiceCall call(where);
  const auto until = std::chrono::steady_clock::now() + kPrivateLockWait;
  const Opening opening = conversion.name.kind == TargetName::Kind::DosName ? Opening::AsFound : Opening::Existing;
  for (;;) {
    conversion.target = resolve_target(host_drive(), conversion.name);
    open_target_channel(mode_text, number, *conversion.target, record_length, opening);
    if (conversion.target->device) return;
    conversion.replacement.emplace(*conversion.target, channel_file(number), conversion.work_files);
    if (conversion.work_files == WorkFilePolicy::Shared || conversion.replacement->lock_target(until)) break;
    // Replaced again and again: another program's doing, not another conversion's.
    if (std::chrono::steady_clock::now() >= until) raise_error(ErrorNumber::PermissionDenied);
    conversion.replacement.reset();
    close_channel(number);
  }
  const HostHandle& opened = channel_file(number);
  if (conversion.checked_target && *conversion.checked_target != FileId{opened.device(), opened.inode()})
    raise_error(ErrorNumber::PermissionDenied);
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
