// Opening numbered channels on files by DOS name or by host path, on the
// devices, and on byte sources; and the length of an open file.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "channels/input_bytes.hpp"
#include "channels/replacement.hpp"
#include "names/target.hpp"

namespace korvane {

/// How a channel reaches a host file: the file found, created where the
/// mode creates one (as DOS names do); or the file found, never created (a
/// missing one raises 53 in every mode, as host paths do). Either way a
/// symbolic link under the name, whatever it leads to, raises 75 before
/// anything is opened or made.
enum class Opening { AsFound, Existing };

/// A file or device by its DOS name; record_length -1 selects the mode's
/// default.
void open_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                  std::source_location where = std::source_location::current());
/// The file or device a name was resolved to, for reading only.
void open_target_channel(std::string_view mode_text, int number, const Target& target, int record_length,
                         Opening opening, std::source_location where = std::source_location::current());
/// Reads of the Input channel stop at byte `end`, as if the file ended there.
void end_reads_at(int number, std::int64_t end, std::source_location where = std::source_location::current());

/// The work file of `replacement`, made afresh for this open (see
/// replacement.hpp).
void open_work_channel(std::string_view mode_text, int number, Replacement& replacement, int record_length,
                       std::source_location where = std::source_location::current());
/// An Input channel whose bytes come from `source` (standard input, say),
/// read as a file's are; record_length -1 selects the default.
void open_source_channel(int number, std::unique_ptr<InputBytes::Source> source, int record_length,
                         std::source_location where = std::source_location::current());

/// The file's size in bytes. Sizes beyond 32 bits are returned as they are:
/// whether such a file can be handled is the caller's decision.
/// The file becomes the one whose reads the progress line follows.
std::int64_t channel_length(int number, std::source_location where = std::source_location::current());

}  // namespace korvane
