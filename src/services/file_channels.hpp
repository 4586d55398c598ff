// Numbered file channels: Random records with field variables, Output
// lines, Input text (read by text_input), and the device names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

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
/// Closes every channel, then has the host commit the data of every file
/// written since the last reset, the ones closed before it among them.
void reset_channels(std::source_location where = std::source_location::current());

}  // namespace korvane
