// Random channels: records by number, their bulk streams, and the fields
// bound to the record buffer.
#include "channels/records.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "channels/write_behind.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

// The checks of read_record and write_record, in their order, for a
// transfer from record `first` on.
Channel& random_channel(CachedChannel& stream, std::int64_t first) {
  if (first <= 0 || first > record_reach().largest_record) raise_error(ErrorNumber::BadRecordNumber);
  Channel* channel = stream.channel();
  if (channel == nullptr) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (channel->mode != ChannelMode::Random) raise_error(ErrorNumber::BadFileMode);
  return *channel;
}

struct RecordRun {
  Channel* channel;
  std::size_t count;
};

// The records of `bytes` that a transfer from `first` on moves: the whole
// ones that have record numbers, which stop at the table's largest; and
// their channel, checked as random_channel does. When there is none,
// nothing is checked, as no one-at-a-time call would be made.
RecordRun record_run(CachedChannel& stream, std::int64_t first, std::size_t bytes) {
  const Channel* found = stream.channel();
  const std::size_t whole = bytes / (found ? found->record_length : 1);
  if (whole == 0) return {nullptr, 0};
  Channel& channel = random_channel(stream, first);
  const auto numbers = std::uint64_t(record_reach().largest_record - first) + 1;
  return {&channel, std::size_t(std::min<std::uint64_t>(whole, numbers))};
}

// The byte offset of the record after `index` records, or nothing where a
// transfer cannot reach it: only a seek (`seeks`: the record does not
// follow the last one moved whole) stops at the table's seek limit, and no
// offset goes past what a host file can have.
std::optional<std::int64_t> reachable_offset(const Channel& channel, std::int64_t index, bool seeks) {
  const auto length = std::int64_t(channel.record_length);
  const std::int64_t limit = seeks ? record_reach().largest_seek : INT64_MAX;
  if (index > limit / length) return std::nullopt;
  return index * length;
}

// The byte offset of a record. The host is asked to seek only when the
// record does not follow the last one moved whole.
std::int64_t record_offset(const Channel& channel, std::int64_t record) {
  const std::int64_t index = record - 1;
  const bool follows = index == channel.record_index && channel.position_valid;
  const auto offset = reachable_offset(channel, index, !follows);
  if (!offset) raise_error(ErrorNumber::BadRecordNumber);
  return *offset;
}

void record_moved(Channel& channel, std::int64_t record, bool whole) {
  channel.record_index = record;
  channel.position_valid = whole;
  channel.data_may_remain = whole;
}

// One record into the buffer, as read_record moves it.
void read_one_record(Channel& channel, std::int64_t record) {
  const std::int64_t offset = record_offset(channel, record);
  std::size_t got = 0;
  if (!channel.device) {
    if (!can_read(channel.file.access())) raise_error(ErrorNumber::PathFileAccessError);
    got = read_file_bytes(channel, offset, channel.buffer.data(), channel.buffer.size());
  }
  std::fill(channel.buffer.begin() + std::ptrdiff_t(got), channel.buffer.end(), 0);
  record_moved(channel, record, got == channel.buffer.size());
}

// Up to `count` records from `record` on, as read_record would read them,
// as far as the window of the file gives them without a host read or an
// error: the whole records it holds, or one short record where the file
// ends in it. 0 when the next record needs the host or raises.
std::size_t read_records_in_window(Channel& channel, std::int64_t record, std::size_t count,
                                   std::uint8_t* out) {
  const std::size_t length = channel.record_length;
  if (channel.device) return 0;
  const auto offset = reachable_offset(channel, record - 1, !channel.position_valid);
  if (!offset) return 0;
  const FileCache& cache = *channel.cache;
  if (!cache.can_read_at(*offset)) return 0;
  const auto held = cache.view(*offset);
  const std::size_t whole = std::min(count, held.size() / length);
  if (whole == 0) {
    if (!cache.can_read_at(*offset + std::int64_t(held.size()))) return 0;
    read_one_record(channel, record);
    std::memcpy(out, channel.buffer.data(), length);
    return 1;
  }
  std::memcpy(out, held.data(), whole * length);
  std::memcpy(channel.buffer.data(), out + (whole - 1) * length, length);
  record_moved(channel, record + std::int64_t(whole - 1), true);
  return whole;
}

// Records from `first` on with the bytes `records`, as write_record writes
// each from the buffer; the buffer itself is the caller's.
void write_records_from(Channel& channel, std::int64_t first,
                        std::span<const std::uint8_t> records) {
  const std::int64_t offset = record_offset(channel, first);
  // A printer takes the records and keeps nothing.
  if (!channel.device) {
    if (!can_write(channel.file.access())) raise_error(ErrorNumber::PathFileAccessError);
    write_file_bytes(channel, offset, records.data(), records.size());
  }
  record_moved(channel, first + std::int64_t(records.size() / channel.record_length - 1), true);
}

}  // namespace

void bind_field(int number, std::initializer_list<FieldBinding> fields,
                std::source_location where) {
  const ServiceCall call(where);
  Channel* channel = find_channel(number);
  if (channel == nullptr || channel->mode != ChannelMode::Random) raise_error(ErrorNumber::BadFileMode);
  std::size_t offset = 0;
  for (const FieldBinding& binding : fields) {
    if (binding.width < 0) raise_error(ErrorNumber::IllegalFunctionCall);
    if (std::size_t(binding.width) > channel->record_length - offset) raise_error(ErrorNumber::FieldOverflow);
    binding.variable->bind(channel->buffer, channel->fields, offset, std::size_t(binding.width));
    offset += std::size_t(binding.width);
  }
}

void read_record(int number, std::int64_t record, std::source_location where) {
  const ServiceCall call(where);
  CachedChannel stream(number);
  read_one_record(random_channel(stream, record), record);
}

void write_record(int number, std::int64_t record, std::source_location where) {
  const ServiceCall call(where);
  CachedChannel stream(number);
  Channel& channel = random_channel(stream, record);
  write_records_from(channel, record, channel.buffer);
}

std::size_t CachedChannel::read_records(std::int64_t first, std::span<std::uint8_t> records,
                                        std::source_location where) {
  const ServiceCall call(where);
  const auto [channel, count] = record_run(*this, first, records.size());
  if (count == 0) return 0;
  const std::size_t length = channel->record_length;
  read_one_record(*channel, first);
  std::memcpy(records.data(), channel->buffer.data(), length);
  std::size_t done = 1;
  while (done < count) {
    const std::size_t n = read_records_in_window(*channel, first + std::int64_t(done), count - done,
                                                 records.data() + done * length);
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::span<const std::uint8_t> CachedChannel::view_records(std::int64_t first, std::size_t room,
                                                          std::source_location where) {
  const ServiceCall call(where);
  const auto [channel, count] = record_run(*this, first, room);
  if (count == 0) return {};
  const std::size_t length = channel->record_length;
  read_one_record(*channel, first);
  const std::span<const std::uint8_t> one(channel->buffer.data(), length);
  // A short record, a device's or one beyond the window is the buffer's
  // alone: read_records would have stopped after it too, or copied it.
  if (channel->device || !channel->data_may_remain) return one;
  const std::int64_t offset = (first - 1) * std::int64_t(length);
  const FileCache& cache = *channel->cache;
  if (!cache.can_read_at(offset)) return one;
  const auto held = cache.view(offset);
  const std::size_t whole = std::min(count, held.size() / length);
  if (whole <= 1) return one;
  std::memcpy(channel->buffer.data(), held.data() + (whole - 1) * length, length);
  record_moved(*channel, first + std::int64_t(whole - 1), true);
  return held.first(whole * length);
}

std::size_t CachedChannel::write_records(std::int64_t first, std::span<const std::uint8_t> records,
                                         std::source_location where) {
  const ServiceCall call(where);
  const auto [channel, count] = record_run(*this, first, records.size());
  if (count == 0) return 0;
  const std::size_t length = channel->record_length;
  write_records_from(*channel, first, records.first(count * length));
  std::copy_n(records.begin() + std::ptrdiff_t((count - 1) * length), length,
              channel->buffer.begin());
  return count;
}

bool read_came_short(const Channel& channel) { return !channel.data_may_remain; }

}  // namespace korvane
