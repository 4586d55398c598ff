// Opening numbered channels on files by DOS name or by host path, on the
// devices, and on byte sources; and the length of an open file.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "channels/input_bytes.hpp"

namespace korvane {

/// record_length -1 selects the mode's default.
void open_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                  std::source_location where = std::source_location::current());
/// As open_channel, for a file of our own: whatever had the name is
/// removed, never opened through, and the file is created afresh, private
/// to its owner, with its directory locked (see file_replacement.hpp).
void open_private_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                          std::source_location where = std::source_location::current());
/// As open_channel and open_private_channel, for a host path as it stands,
/// relative to the start directory or absolute, with no DOS-name look-up
/// and no device names. open_path_channel never creates a file: a missing
/// one raises 53 in every mode.
void open_path_channel(std::string_view mode_text, int number, const std::string& path, int record_length,
                       std::source_location where = std::source_location::current());
void open_private_path_channel(std::string_view mode_text, int number, const std::string& path,
                               int record_length, std::source_location where = std::source_location::current());
/// An Input channel whose bytes come from `source` (standard input, say),
/// read as a file's are; record_length -1 selects the default.
void open_source_channel(int number, std::unique_ptr<InputBytes::Source> source, int record_length,
                         std::source_location where = std::source_location::current());

/// The file's size in bytes. Sizes beyond 32 bits are returned as they are:
/// whether such a file can be handled is the caller's decision.
/// The file becomes the one whose reads the progress line follows.
std::int64_t channel_length(int number, std::source_location where = std::source_location::current());

}  // namespace korvane
