// The table of numbered channels: what a channel holds, how it is found by
// its number, and the one lookup that tells whether a file is open on any
// channel. The jobs done on channels each have a file of their own:
// channel_open (opening files, devices and byte sources), records (Random
// records and their fields), line_output (Output lines), write_behind (the
// cache rule every transfer follows), channel_close (closing, and the
// commit of what was written), item_reader (Input items).
#pragma once

#include <cstdint>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channel_devices.hpp"
#include "channels/field_variables.hpp"
#include "channels/file_cache.hpp"
#include "channels/input_bytes.hpp"
#include "channels/target_observer.hpp"
#include "host/host_files.hpp"
#include "host/host_entries.hpp"
#include "names/dos_names.hpp"
#include "names/host_drive.hpp"
#include "names/host_names.hpp"

namespace korvane {

enum class ChannelMode { Input, Output, Random, Append, Binary };

/// The mode a mode text names by its first character, case ignored.
std::optional<ChannelMode> channel_mode(std::string_view mode_text);

/// Output and Append write text lines.
bool writes_text(ChannelMode mode);

/// The channel numbers a program may use.
inline constexpr int kHighestChannel = 255;

/// How far the Random channels of a table reach: the largest record number,
/// and the largest byte offset a seek goes to (a record that follows the
/// last one moved whole needs no seek). The menu numbers records with
/// signed 32 bits and seeks within 32 bits of offset; the shell commands
/// reach as far as a host file does.
struct RecordReach {
  std::int64_t largest_record;
  std::int64_t largest_seek;
};
inline constexpr RecordReach kMenuRecordReach{INT32_MAX, 0xFFFFFFFF};
inline constexpr RecordReach kHostFileRecordReach{INT64_MAX, INT64_MAX};

struct Channel {
  int number = 0;
  ChannelMode mode = ChannelMode::Input;
  std::optional<Device> device;
  std::size_t record_length = 0;
  // Random: the current record, the storage of the fields; Output: the
  // bytes waiting for the next flush.
  std::vector<std::uint8_t> buffer;
  std::size_t fill = 0;            // Output: bytes waiting in buffer
  std::int64_t file_position = 0;  // Output and Input: where the next transfer goes
  std::int64_t record_index = 0;   // Random: the record after the one last moved
  bool position_valid = false;     // Random: the last transfer moved a whole record
  bool data_may_remain = true;     // Random: cleared by a short read
  bool truncate_pending = false;   // Output: the file is cut at the first flush
  bool commit_deferred = false;    // a work file, which its replacement commits
  std::int64_t read_end = INT64_MAX;  // Input: reads stop here, as at the file's end
  std::string key;                 // the file's Target key: how names of it are compared
  std::vector<FieldVariable*> fields;
  HostHandle file;
  std::shared_ptr<FileCache> cache;
  std::unique_ptr<InputBytes> input;  // Input: the byte hand-out

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();
};

/// A file written on a channel and closed since the last reset.
struct WrittenFile {
  HostHandle file;
  bool commit;  // false: its replacement commits it once its attributes are set
};

/// The numbered channels of one run and what the channel operations keep
/// for it: the file whose cache holds bytes back (write_behind), the files
/// written since the last reset (channel_close), drive C:, on which every
/// name is looked up, and what the front end that made it lends it: its
/// keyboard and screen, and the observer of the target's reads. The run
/// makes one (the menu for its whole run, a command for each file, a test
/// for itself); while it lives, the channel operations work on it, and the
/// one made before comes back after it.
class ChannelTable {
 public:
  /// Drive C: is the directory at `start_directory`; the Random channels
  /// reach as far as `reach`. `devices` (none: KYBD:, SCRN: and CONS: are
  /// unavailable) and `target_observer` (none: no one is told) outlive the
  /// table.
  ChannelTable(std::string start_directory, RecordReach reach, ChannelDevices* devices = nullptr,
               TargetObserver* target_observer = nullptr);
  ~ChannelTable();
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  HostDrive& drive() { return drive_; }
  const RecordReach& reach() const { return reach_; }
  ChannelDevices* devices() const { return devices_; }
  TargetObserver* target_observer() const { return target_observer_; }

  std::map<int, std::unique_ptr<Channel>> channels;
  std::uint64_t version = 1;  // counts every open and close, for CachedChannel
  std::shared_ptr<FileCache> holding_back;
  std::vector<WrittenFile> uncommitted;

 private:
  HostDrive drive_;  // destroyed after the channels
  RecordReach reach_;
  ChannelDevices* devices_;
  TargetObserver* target_observer_;
  ChannelTable* previous_;
};

/// The table the channel operations work on now; none while no run made one.
ChannelTable* table_in_use();
/// As table_in_use, for the operations that need one; with none, an
/// internal failure (std::logic_error), never a stray pointer.
ChannelTable& channel_table();
/// The drive of the table in use.
HostDrive& host_drive();
/// How far the Random channels of the table in use reach.
const RecordReach& record_reach();

/// The open channel of this number, or nullptr.
Channel* find_channel(int number);
/// As find_channel; a number that is not open raises 52.
Channel& open_channel_or_raise(int number);
/// The host file open on channel `number`; one that is not open raises 52.
const HostHandle& channel_file(int number);
/// Every open channel, in the order of their numbers.
std::vector<Channel*> open_channels();

/// The channel takes its number in the table.
void add_channel(std::unique_ptr<Channel> channel);
/// The channel is gone without a further write of its own; what reached
/// the file stays there.
void remove_channel(int number);

/// Whether the file `id` is open on a channel: under the same key (the
/// normalised name, whichever separators it was typed with, or the host
/// path), or as the same file by any name.
bool is_file_open(std::string_view key, const FileId& id);
/// Two channel names that reach the same file by name.
bool same_name(std::string_view a, std::string_view b);
/// The cache of the file when another channel has it open, else a new one.
std::shared_ptr<FileCache> cache_for(const HostHandle& file);

/// One channel number for a loop that moves many records or lines: the
/// channel is found by its number at the first operation and again only
/// after a channel was opened or closed, so an operation costs no look-up.
/// Each operation has the contract of the one-at-a-time calls it stands
/// for: the same bytes in the files, the same errors at the same record,
/// and the same bytes left in the files when an error ends the program.
class CachedChannel {
 public:
  explicit CachedChannel(int number) : number_(number) {}

  int number() const { return number_; }

  /// read_record(first), read_record(first + 1), ... for the whole records
  /// that `records` has room for and that have record numbers (up to the
  /// table's largest), each record's bytes copied there as a field over the
  /// whole record reads them after its read (0 past the end of the file). It may
  /// stop early, after at least one record, where the next record would
  /// need a host read or raise an error, so that a failure always comes at
  /// the first record of a call; returns how many records it read (none
  /// when there is room for none). In records.cpp.
  std::size_t read_records(std::int64_t first, std::span<std::uint8_t> records,
                           std::source_location where = std::source_location::current());

  /// read_records into a room of `room` bytes, without the copy: the
  /// same records are read, with the same record buffer and the same
  /// failure at the same record, and their bytes are handed back where
  /// they lie, in the window of the file's cache (or, for a record the
  /// window does not hold whole, the record buffer). The bytes stay valid
  /// until the next operation on the channel. It may stop sooner than
  /// read_records, at the end of the window. In records.cpp.
  std::span<const std::uint8_t> view_records(std::int64_t first, std::size_t room,
                                             std::source_location where = std::source_location::current());

  /// For each whole record in `records` that has a record number (up to
  /// the table's largest): its bytes into the record buffer, as
  /// assign_field of a field over the whole record does, then
  /// write_record(first + i). Returns how many records it wrote; when that
  /// is fewer, the caller's next record number is the one beyond the
  /// largest. In records.cpp.
  std::size_t write_records(std::int64_t first, std::span<const std::uint8_t> records,
                            std::source_location where = std::source_location::current());

  /// write_line of each line of `lines`, a text of lines each ended by
  /// CR LF (the line's text is what stands before its CR LF); a rest after
  /// the last CR LF is one more line. In line_output.cpp.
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
