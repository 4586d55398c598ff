// Numbered file channels: Random records with field variables, Output
// lines, Input text (read by text_input), and the device names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/input_bytes.hpp"

namespace korvane {

enum class ChannelMode { Input, Output, Random, Append, Binary };

/// The mode a mode text names by its first character, case ignored.
std::optional<ChannelMode> channel_mode(std::string_view mode_text);

/// A string variable whose text is a fixed-width window onto the record
/// buffer of a Random channel; empty while unbound or after the close.
class FieldVariable {
 public:
  FieldVariable() = default;
  FieldVariable(const FieldVariable&) = delete;
  FieldVariable& operator=(const FieldVariable&) = delete;
  ~FieldVariable();

  std::string text() const;

 private:
  friend struct FieldAccess;
  std::vector<std::uint8_t>* buffer_ = nullptr;
  std::size_t offset_ = 0;
  std::size_t width_ = 0;
};

struct FieldBinding {
  int width;
  FieldVariable* variable;
};

/// Hands close_all_channels and the other file-layer hooks to the services
/// below; called once at start.
void start_channels();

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
void bind_field(int number, std::initializer_list<FieldBinding> fields,
                std::source_location where = std::source_location::current());
void assign_field(FieldVariable& field, std::string_view text);
/// The file's size in bytes. Sizes beyond 32 bits are returned as they are:
/// whether such a file can be handled is the caller's decision.
/// The file becomes the one whose reads the progress line follows.
std::int64_t channel_length(int number, std::source_location where = std::source_location::current());
void read_record(int number, std::int32_t record,
                 std::source_location where = std::source_location::current());
void write_record(int number, std::int32_t record,
                  std::source_location where = std::source_location::current());
void write_line(int number, std::string_view text,
                std::source_location where = std::source_location::current());
/// A number that is not open is ignored.
void close_channel(int number, std::source_location where = std::source_location::current());
void close_all_channels();
/// For a program that goes on after a run-time error: closes every channel
/// as the end sequence does (a failure while closing is passed over and the
/// closing goes on) and releases the files written since the last reset
/// without committing them.
void abandon_channels();
/// Closes every channel, then has the host commit the data of every file
/// written since the last reset, the ones closed before it among them.
void reset_channels(std::source_location where = std::source_location::current());

/// An entry of the channel table (inside file_channels.cpp).
struct Channel;

/// One channel number for a loop that moves many records or lines: the
/// channel is found by its number at the first operation and again only
/// after a channel was opened or closed, so an operation costs no look-up.
/// Each operation has the contract of the one-at-a-time calls it stands
/// for: the same bytes in the files, the same errors at the same record,
/// and the same bytes left in the files when an error ends the program.
class ChannelStream {
 public:
  explicit ChannelStream(int number) : number_(number) {}

  int number() const { return number_; }

  /// read_record(first), read_record(first + 1), ... for the whole records
  /// that `records` has room for and that have record numbers (up to
  /// 2^31 - 1), each record's bytes copied there as a field over the whole
  /// record reads them after its read (0 past the end of the file). It may
  /// stop early, after at least one record, where the next record would
  /// need a host read or raise an error, so that a failure always comes at
  /// the first record of a call; returns how many records it read (none
  /// when there is room for none).
  std::size_t read_records(std::int32_t first, std::span<std::uint8_t> records,
                           std::source_location where = std::source_location::current());

  /// For each whole record in `records` that has a record number (up to
  /// 2^31 - 1): its bytes into the record buffer, as assign_field of a
  /// field over the whole record does, then write_record(first + i).
  /// Returns how many records it wrote; when that is fewer, the caller's
  /// next record number is the one beyond 2^31 - 1.
  std::size_t write_records(std::int32_t first, std::span<const std::uint8_t> records,
                            std::source_location where = std::source_location::current());

  /// write_line of each line of `lines`, a text of lines each ended by
  /// CR LF (the line's text is what stands before its CR LF); a rest after
  /// the last CR LF is one more line.
  void write_lines(std::string_view lines,
                   std::source_location where = std::source_location::current());

  /// The open channel of this number, or nullptr.
  Channel* channel();

 private:
  int number_;
  Channel* channel_ = nullptr;
  std::uint64_t table_version_ = 0;  // of the table when channel_ was found
};

}  // namespace korvane
