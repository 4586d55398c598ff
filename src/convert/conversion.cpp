// The target, the work file and the replacement of a conversion.
#include "convert/conversion.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/file_cache.hpp"
#include "channels/records.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

// A conversion that held the lock and replaced the target meanwhile leaves
// a new file under the name: it is opened again, within the same wait, by
// its last component in the same directory.
void open_target(Conversion& conversion, std::string_view mode_text, int number, int record_length,
                 std::source_location where) {
  const ServiceCall call(where);
  // The deadline is set once, ahead of the loop, so every retry draws on the same wait and a
  // target that keeps changing can't extend it.
  const auto until = std::chrono::steady_clock::now() + kPrivateLockWait;
  const Opening opening = conversion.name.kind == TargetName::Kind::DosName ? Opening::AsFound : Opening::Existing;
  conversion.target = resolve_target(conversion.channels.drive(), conversion.name);
  for (;;) {
    open_target_channel(mode_text, number, *conversion.target, record_length, opening);
    // A device gets no Replacement: conversion.replacement is empty on return.
    if (conversion.target->device) return;
    conversion.replacement.emplace(conversion.channels.drive(), *conversion.target, channel_file(number),
                                   conversion.work_files);
    // With a shared work file the left side settles the test and lock_target is not called. With a
    // private one, false means the file just opened can't be used, and the loop opens what the
    // name holds now.
    if (conversion.work_files == WorkFilePolicy::Shared || conversion.replacement->lock_target(until)) break;
    // Replaced again and again: another program's doing, not another conversion's.
    if (std::chrono::steady_clock::now() >= until) raise_error(ErrorNumber::PermissionDenied);
    // The Replacement was built on this channel's file, so it goes before the channel closes;
    // closing then frees the number for the next pass.
    conversion.replacement.reset();
    close_channel(number);
    conversion.target = target_again(*conversion.target);
  }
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

std::span<const std::uint8_t> read_target_block(Conversion& conversion, CachedChannel& target, double& next) {
  if (next > conversion.target_length) return {};
  // Records count from 1 and the last one is included, hence the + 1: with a length of 10 and next
  // at 8, records 8, 9 and 10 are left, and at 11 the test above has already returned empty.
  const double left = conversion.target_length - next + 1;
  const auto room = std::size_t(std::min(left, double(FileCache::kWindowSize)));
  const std::int64_t record = rounded_record_number(next, conversion.channels.reach().largest_record);
  const auto read = target.view_records(record, room);
  // Moves by what was read, not by the room asked for, so after a short read the next call goes on
  // at the first byte not yet seen.
  next += double(read.size());
  return read;
}

void write_result_bytes(Conversion& conversion, CachedChannel& work_file, std::span<const std::uint8_t> bytes) {
  // One write may take only part of the bytes. Each pass rounds and checks the record number
  // again, so a result that grows past the largest record raises at the part that starts beyond
  // it. Empty input writes nothing and checks nothing.
  while (!bytes.empty()) {
    const std::int64_t largest = conversion.channels.reach().largest_record;
    const std::int64_t record = rounded_record_number(conversion.record_number, largest);
    const std::size_t written = work_file.write_records(record, bytes);
    conversion.record_number += double(written);
    bytes = bytes.subspan(written);
  }
}

void complete_conversion(Conversion& conversion, int target_channel, int work_channel) {
  // The check comes first: if it raises, replace_target is not reached and the target keeps its
  // name.
  check_target_unchanged(conversion);
  close_channel(target_channel);
  close_channel(work_channel);
  reset_channels();
  // Made only after the closes, so a failure in the check or in a close leaves
  // conversion.replacing false and is not taken for a failed replacement.
  const ReplacementUnderway replacing(conversion);
  replace_target(conversion);
}

void convert_in_place(Conversion& conversion, const InPlaceSteps& steps) {
  const ChannelOpening& target = steps.target;
  open_target(conversion, target.mode, kTargetChannel, target.record_length, target.site);
  if (steps.target_opened) steps.target_opened(conversion);
  conversion.target_length = double(channel_length(kTargetChannel, steps.target_measured));
  // An empty target ends here, before check_target and before a work file is made.
  if (conversion.target_length == 0) return leave_empty_target(kTargetChannel);
  if (steps.check_target) steps.check_target(conversion);
  const ChannelOpening& work_file = steps.work_file;
  open_work_file(conversion, work_file.mode, kWorkFileChannel, work_file.record_length, work_file.site);
  // write_result_bytes counts on from this value, so it must be set before the convert step runs.
  conversion.record_number = 1;
  steps.convert(conversion);
  complete_conversion(conversion, kTargetChannel, kWorkFileChannel);
}

void leave_empty_target(int target_channel) {
  close_channel(target_channel);
  reset_channels();
}

ReplacementUnderway::ReplacementUnderway(Conversion& conversion)
    : conversion_(conversion), exceptions_at_start_(std::uncaught_exceptions()) {
  conversion_.replacing = true;
}

ReplacementUnderway::~ReplacementUnderway() {
  // Counts are compared, not tested for zero, so a guard made while another exception unwinds
  // still works: 1 at the start and 1 at the end clears the mark, while a throw from the
  // replacement makes it 2 and leaves the mark set.
  if (std::uncaught_exceptions() == exceptions_at_start_) conversion_.replacing = false;
}

std::int64_t rounded_record_number(double record_number, std::int64_t largest_record) {
  // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  // A NaN fails both comparisons below and so raises too; the range test must precede the cast,
  // which is undefined for a double that int64_t can't hold.
  const double rounded = std::nearbyint(record_number);
  // Every whole double of a magnitude below 2^63 is an int64_t.
  if (!(rounded >= -0x1p63 && rounded < 0x1p63)) raise_error(ErrorNumber::BadRecordNumber);
  const auto number = std::int64_t(rounded);
  if (number > largest_record) raise_error(ErrorNumber::BadRecordNumber);
  return number;
}

}  // namespace korvane
