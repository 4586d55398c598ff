// The channel table: opening files and devices on numbered channels, Random
// records and their field variables, Output lines, and closing. Every
// channel's bytes go through the cache of its file, which holds written
// bytes back until a window is full; the rules here make that invisible:
// at most one file holds bytes back at a time, any failure writes them out
// before it is raised, and a refused write is reported for the write that
// put the refused byte there.
#include "services/file_channels.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <span>

#include "services/channel_input.hpp"
#include "services/console.hpp"
#include "services/file_cache.hpp"
#include "services/file_names.hpp"
#include "services/file_replacement.hpp"
#include "services/host_files.hpp"
#include "services/host_names.hpp"
#include "services/keyboard.hpp"
#include "services/progress.hpp"
#include "services/runtime_errors.hpp"

namespace korvane {
namespace {
struct Channel;
}  // namespace

struct FieldAccess {
  static void bind(FieldVariable& field, Channel& channel, std::size_t offset, std::size_t width);
  static void unbind(FieldVariable& field);
  /// The field becomes an empty string; its channel is closing.
  static void release(FieldVariable& field);
  static void assign(FieldVariable& field, std::string_view text);
};

namespace {

constexpr int kHighestChannel = 255;
constexpr int kLongestRecord = 32767;
constexpr std::int64_t kLargestOffset = 0xFFFFFFFF;
constexpr std::uint8_t kBlank = 32;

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
  std::int32_t record_index = 0;   // Random: the record after the one last moved
  bool position_valid = false;     // Random: the last transfer moved a whole record
  bool data_may_remain = true;     // Random: cleared by a short read
  bool truncate_pending = false;   // Output: the file is cut at the first flush
  std::string normalized_name;
  std::vector<FieldVariable*> fields;
  HostHandle file;
  std::shared_ptr<FileCache> cache;
  std::unique_ptr<InputBytes> input;  // Input: the byte hand-out

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    for (FieldVariable* field : fields) FieldAccess::release(*field);
  }
};

using ChannelTable = std::map<int, std::unique_ptr<Channel>>;

// Never destroyed: field variables with static lifetime may unbind
// themselves after this file's statics are gone.
ChannelTable& channels() {
  static auto* table = new ChannelTable;
  return *table;
}

Channel* find_channel(int number) {
  const auto found = channels().find(number);
  return found == channels().end() ? nullptr : found->second.get();
}

Channel& open_channel_or_raise(int number) {
  Channel* channel = find_channel(number);
  if (channel == nullptr) raise_error(52);
  return *channel;
}

bool writes_text(ChannelMode mode) {
  return mode == ChannelMode::Output || mode == ChannelMode::Append;
}

bool same_name(std::string_view a, std::string_view b) { return comparable_name(a) == comparable_name(b); }

// --- Writing out what the caches hold back -------------------------------

// The channel is gone without a further write of its own; what reached the
// file stays there.
void remove_channel(int number) { channels().erase(number); }

[[noreturn]] void fail_write(const WriteFailure& failure) {
  remove_channel(failure.writer.channel);
  raise_error_at(RunTimeError(failure.error_number), failure.writer.site);
}

void write_out(FileCache& cache) {
  if (const auto failure = cache.write_out()) fail_write(*failure);
}

// Bytes held back in one file must reach the host before anything else is
// written anywhere, so that a refused write there ends the run before any
// later write took effect, as it would have without the caches.
void write_out_all_but(const FileCache* own) {
  for (const auto& [number, channel] : channels()) {
    if (channel->cache && channel->cache.get() != own && channel->cache->has_pending())
      write_out(*channel->cache);
  }
}

void write_out_pending() { write_out_all_but(nullptr); }

std::size_t read_file_bytes(Channel& channel, std::int64_t offset, std::uint8_t* out,
                            std::size_t count) {
  FileCache& cache = *channel.cache;
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t at = offset + std::int64_t(got);
    if (!cache.can_read_at(at)) {
      write_out(cache);
      cache.move_to(at, channel.file.fd());
    }
    const std::size_t n = cache.copy_out(at, out + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void write_file_bytes(Channel& channel, std::int64_t offset, const std::uint8_t* data,
                      std::size_t count) {
  write_out_all_but(channel.cache.get());
  FileCache& cache = *channel.cache;
  const Writer writer{channel.number, channel.file.fd(), current_call_site()};
  const int read_fd = can_read(channel.file.access()) ? channel.file.fd() : -1;
  std::size_t put = 0;
  while (put < count) {
    const std::int64_t at = offset + std::int64_t(put);
    if (!cache.can_write_at(at)) {
      write_out(cache);
      cache.move_to(at, read_fd);
    }
    put += cache.copy_in(at, data + put, count - put, writer);
  }
}

// --- Output --------------------------------------------------------------

void cut_output_file(Channel& channel) {
  const HostFailure failure = cut_host_file(channel.file.fd());
  if (failure != HostFailure::None) {
    remove_channel(channel.number);
    raise_error(transfer_error_number(failure));
  }
  channel.cache->file_cut();
  channel.truncate_pending = false;
}

void flush_output(Channel& channel) {
  write_out_all_but(channel.cache.get());
  if (channel.truncate_pending) cut_output_file(channel);
  if (channel.fill == 0) return;
  write_file_bytes(channel, channel.file_position, channel.buffer.data(), channel.fill);
  channel.file_position += std::int64_t(channel.fill);
  channel.fill = 0;
}

void write_text_line(Channel& channel, std::string_view text) {
  // Bytes that only wait in the buffer still reach the file when the run
  // ends, so another file's held-back bytes go to the host first: a refused
  // write there would have ended the run before this line.
  write_out_all_but(channel.cache.get());
  const std::string line = std::string(text) + "\r\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const std::size_t length = channel.record_length;
  std::size_t at = 0;
  bool flushed = false;
  while (at < line.size()) {
    // After a flush, a rest of a whole buffer or more goes out at once.
    if (flushed && line.size() - at >= length) {
      write_file_bytes(channel, channel.file_position, bytes + at, line.size() - at);
      channel.file_position += std::int64_t(line.size() - at);
      return;
    }
    const std::size_t n = std::min(length - channel.fill, line.size() - at);
    std::memcpy(channel.buffer.data() + channel.fill, bytes + at, n);
    channel.fill += n;
    at += n;
    if (channel.fill == length) {
      flush_output(channel);
      flushed = true;
    }
  }
}

// --- Random --------------------------------------------------------------

Channel& random_channel(int number, std::int32_t record) {
  if (record <= 0) raise_error(63);
  Channel& channel = open_channel_or_raise(number);
  if (channel.mode != ChannelMode::Random) raise_error(54);
  return channel;
}

// The byte offset of a record. The host is asked to seek only when the
// record does not follow the last one moved whole, and only a seek can
// reach an offset that does not fit in 32 bits.
std::int64_t record_offset(const Channel& channel, std::int32_t record) {
  const std::int32_t index = record - 1;
  const std::int64_t offset = std::int64_t(index) * std::int64_t(channel.record_length);
  const bool follows = index == channel.record_index && channel.position_valid;
  if (!follows && offset > kLargestOffset) raise_error(63);
  return offset;
}

// --- Opening -------------------------------------------------------------

std::size_t default_record_length(ChannelMode mode) {
  return mode == ChannelMode::Random || mode == ChannelMode::Binary ? 128 : 512;
}

// A refused read-write open is tried again write-only, then read-only; the
// first that works stays with the channel.
std::span<const Access> accesses(ChannelMode mode) {
  static constexpr Access kRead[] = {Access::Read};
  static constexpr Access kWrite[] = {Access::Write};
  static constexpr Access kReadWrite[] = {Access::ReadWrite, Access::Write, Access::Read};
  if (mode == ChannelMode::Input) return kRead;
  return writes_text(mode) ? std::span<const Access>(kWrite) : std::span<const Access>(kReadWrite);
}

int open_failure_number(HostFailure failure, ChannelMode mode) {
  switch (failure) {
    case HostFailure::FileMissing: return 53;
    case HostFailure::PathMissing: return 76;
    case HostFailure::NoHandle: return 67;
    case HostFailure::AccessRefused: return 75;
    case HostFailure::Locked:
    case HostFailure::WriteProtected: return 70;
    case HostFailure::NoSpace: return 67;  // only a create meets it: the directory is full
    case HostFailure::MediumError: return 57;
    default: break;
  }
  if (mode == ChannelMode::Input) return 53;
  return writes_text(mode) ? 67 : 75;
}

OpenResult open_with_access(const std::string& path, ChannelMode mode) {
  OpenResult result;
  for (const Access access : accesses(mode)) {
    result = open_host_file(start_directory_fd(), path, access);
    if (!is_refusal(result.failure)) break;
  }
  return result;
}

// How a channel reaches its host file: the file found under the name,
// created where the mode creates, or a new file of our own in its place.
enum class Opening { AsFound, Afresh };

HostHandle create_afresh(const HostEntry& entry, ChannelMode mode) {
  OpenResult result = create_private_file(entry.path, accesses(mode).front());
  if (result.failure != HostFailure::None) raise_error(open_failure_number(result.failure, mode));
  return std::move(result.file);
}

HostHandle open_file(ChannelMode mode, const NormalizedName& name, std::string_view typed_name, Opening opening) {
  const HostEntry entry = find_host_entry(name, typed_name);
  if (opening == Opening::Afresh) return create_afresh(entry, mode);
  if (entry.kind == EntryKind::Directory || entry.kind == EntryKind::Other) raise_error(75);
  OpenResult result = open_with_access(entry.path, mode);
  if (result.failure == HostFailure::FileMissing && mode != ChannelMode::Input) {
    const HostFailure created = create_host_file(start_directory_fd(), entry.path);
    if (created != HostFailure::None) raise_error(open_failure_number(created, mode));
    result = open_with_access(entry.path, mode);
  }
  if (result.failure != HostFailure::None) raise_error(open_failure_number(result.failure, mode));
  return std::move(result.file);
}

// Input and Random channels may share a file; a text output channel shares
// it with nothing.
template <typename SameFile>
void refuse_shared_output(ChannelMode mode, SameFile same_file) {
  for (const auto& [number, channel] : channels()) {
    if (!channel->device && same_file(*channel) &&
        (writes_text(mode) || writes_text(channel->mode)))
      raise_error(55);
  }
}

std::shared_ptr<FileCache> cache_for(const HostHandle& file) {
  for (const auto& [number, channel] : channels()) {
    if (channel->cache && channel->cache->device() == file.device() &&
        channel->cache->inode() == file.inode())
      return channel->cache;
  }
  return std::make_shared<FileCache>(file.device(), file.inode());
}

std::size_t read_key_bytes(std::uint8_t* out, std::size_t capacity) {
  KeyString key = poll_key();
  while (key.empty()) {
    await_key(std::nullopt);
    key = poll_key();
  }
  const std::size_t n = std::min(key.size(), capacity);
  std::memcpy(out, key.data(), n);
  return n;
}

void give_input_bytes(Channel& channel) {
  if (channel.device) {
    // A key string is up to two bytes long, whatever the record length.
    channel.input = std::make_unique<InputBytes>(std::max<std::size_t>(channel.record_length, 2),
                                                 read_key_bytes);
    return;
  }
  channel.input = std::make_unique<InputBytes>(
      channel.record_length, [&channel](std::uint8_t* out, std::size_t capacity) {
        const std::size_t got = read_file_bytes(channel, channel.file_position, out, capacity);
        channel.file_position += std::int64_t(got);
        return got;
      });
}

void enter_channel(std::unique_ptr<Channel> channel) {
  Channel& entered = *channel;
  entered.buffer.assign(entered.mode == ChannelMode::Input ? 0 : entered.record_length, 0);
  if (entered.mode == ChannelMode::Input) give_input_bytes(entered);
  channels().emplace(entered.number, std::move(channel));
}

// The device table: which modes a device takes, and what Random becomes.
ChannelMode device_mode(Device device, ChannelMode mode) {
  switch (device) {
    case Device::Kybd:
      if (mode == ChannelMode::Input) return mode;
      break;
    case Device::Scrn:
      if (mode == ChannelMode::Output || mode == ChannelMode::Random) return ChannelMode::Output;
      break;
    case Device::Cons:
      if (mode == ChannelMode::Output) return mode;
      break;
    case Device::Lpt1:
    case Device::Lpt2:
    case Device::Lpt3:
      if (mode == ChannelMode::Output || mode == ChannelMode::Random) return mode;
      break;
    case Device::Com1:
    case Device::Com2:
    case Device::Pipe: raise_error(80);
  }
  raise_error(54);
}

void open_device(Channel& channel, Device device) {
  channel.device = device;
  channel.mode = device_mode(device, channel.mode);
}

void open_host_channel(Channel& channel, const NormalizedName& name, std::string_view typed_name,
                       Opening opening) {
  channel.normalized_name = name.text;
  refuse_shared_output(channel.mode, [&](const Channel& other) {
    return same_name(other.normalized_name, name.text);
  });
  channel.file = open_file(channel.mode, name, typed_name, opening);
  // Another name of the same file (a link, "/" for "\"): the open cut nothing, so refusing now
  // changes nothing.
  refuse_shared_output(channel.mode, [&](const Channel& other) {
    return other.file.device() == channel.file.device() &&
           other.file.inode() == channel.file.inode();
  });
  note_opened_host_file({name.text, channel.file.device(), channel.file.inode()});
  channel.cache = cache_for(channel.file);
  channel.truncate_pending = channel.mode == ChannelMode::Output;
  if (channel.mode == ChannelMode::Append)
    channel.file_position = host_file_size(channel.file.fd());
}

bool is_file_open(const FileIdentity& identity) {
  return std::any_of(channels().begin(), channels().end(), [&](const auto& entry) {
    const Channel& channel = *entry.second;
    if (channel.device) return false;
    return same_name(channel.normalized_name, identity.normalized_name) ||
           (channel.file.device() == identity.device && channel.file.inode() == identity.inode);
  });
}

// --- Closing -------------------------------------------------------------

// Files that may have been written and were closed since the last
// reset_channels, which commits them: a conversion closes its channels
// before it resets them.
std::vector<HostHandle>& uncommitted_files() {
  static std::vector<HostHandle> files;
  return files;
}

// Everything the channel holds back reaches the host.
void finish_channel(Channel& channel) {
  if (!channel.device && writes_text(channel.mode)) flush_output(channel);
  write_out_pending();
}

void detach_channel(int number) {
  HostHandle file = std::move(find_channel(number)->file);
  remove_channel(number);
  if (file.is_open() && can_write(file.access())) uncommitted_files().push_back(std::move(file));
}

}  // namespace

// --- Field variables -----------------------------------------------------

void FieldAccess::bind(FieldVariable& field, Channel& channel, std::size_t offset,
                       std::size_t width) {
  unbind(field);
  channel.fields.push_back(&field);
  field.buffer_ = &channel.buffer;
  field.offset_ = offset;
  field.width_ = width;
}

void FieldAccess::unbind(FieldVariable& field) {
  if (field.buffer_ == nullptr) return;
  for (const auto& [number, channel] : channels()) {
    if (&channel->buffer == field.buffer_) std::erase(channel->fields, &field);
  }
  release(field);
}

void FieldAccess::release(FieldVariable& field) {
  field.buffer_ = nullptr;
  field.offset_ = 0;
  field.width_ = 0;
}

void FieldAccess::assign(FieldVariable& field, std::string_view text) {
  if (field.buffer_ == nullptr) return;
  const auto start = field.buffer_->begin() + std::ptrdiff_t(field.offset_);
  const std::size_t copied = std::min(text.size(), field.width_);
  std::copy_n(text.begin(), copied, start);
  std::fill(start + std::ptrdiff_t(copied), start + std::ptrdiff_t(field.width_), kBlank);
}

FieldVariable::~FieldVariable() { FieldAccess::unbind(*this); }

std::string FieldVariable::text() const {
  if (buffer_ == nullptr) return {};
  const auto start = buffer_->begin() + std::ptrdiff_t(offset_);
  return std::string(start, start + std::ptrdiff_t(width_));
}

void bind_field(int number, std::initializer_list<FieldBinding> fields,
                std::source_location where) {
  const ServiceCall call(where);
  Channel* channel = find_channel(number);
  if (channel == nullptr || channel->mode != ChannelMode::Random) raise_error(54);
  std::size_t offset = 0;
  for (const FieldBinding& binding : fields) {
    if (binding.width < 0) raise_error(5);
    if (std::size_t(binding.width) > channel->record_length - offset) raise_error(50);
    FieldAccess::bind(*binding.variable, *channel, offset, std::size_t(binding.width));
    offset += std::size_t(binding.width);
  }
}

void assign_field(FieldVariable& field, std::string_view text) { FieldAccess::assign(field, text); }

// --- The channel operations ----------------------------------------------

std::optional<ChannelMode> channel_mode(std::string_view mode_text) {
  if (mode_text.empty()) return std::nullopt;
  switch (std::toupper(static_cast<unsigned char>(mode_text.front()))) {
    case 'I': return ChannelMode::Input;
    case 'O': return ChannelMode::Output;
    case 'R': return ChannelMode::Random;
    case 'A': return ChannelMode::Append;
    case 'B': return ChannelMode::Binary;
    default: return std::nullopt;
  }
}

void start_channels() {
  set_close_all_action(close_all_channels);
  set_pending_write_action(write_out_pending);
  set_open_file_check(is_file_open);
}

namespace {

void open_named_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                        Opening opening) {
  if (number > kHighestChannel) raise_error(52);
  const auto mode = channel_mode(mode_text);
  if (!mode) raise_error(54);
  if (name.empty()) raise_error(52);
  const auto device = device_name(name);
  NormalizedName normalized;
  if (!device) {
    normalized = normalize_file_name(name);
    if (normalized.has_pattern) raise_error(64);
  }
  if (number < 1) raise_error(52);
  if (find_channel(number) != nullptr) raise_error(55);
  if (record_length == 0 || record_length < -1 || record_length > kLongestRecord) raise_error(5);

  try {
    auto channel = std::make_unique<Channel>();
    channel->number = number;
    channel->mode = *mode;
    channel->record_length =
        record_length == -1 ? default_record_length(*mode) : std::size_t(record_length);
    if (device)
      open_device(*channel, *device);
    else
      open_host_channel(*channel, normalized, name, opening);
    enter_channel(std::move(channel));
  } catch (const std::bad_alloc&) {
    raise_error(7);
  }
}

}  // namespace

void open_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                  std::source_location where) {
  const ServiceCall call(where);
  open_named_channel(mode_text, number, name, record_length, Opening::AsFound);
}

void open_private_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                          std::source_location where) {
  const ServiceCall call(where);
  open_named_channel(mode_text, number, name, record_length, Opening::Afresh);
}

std::int64_t channel_length(int number, std::source_location where) {
  const ServiceCall call(where);
  Channel& channel = open_channel_or_raise(number);
  if (channel.device) raise_error(channel.device == Device::Cons ? 54 : 5);
  if (writes_text(channel.mode)) flush_output(channel);
  write_out_pending();
  const std::int64_t length = host_file_size(channel.file.fd());
  follow_target_reads(channel.file.fd(), length);
  return length;
}

void read_record(int number, std::int32_t record, std::source_location where) {
  const ServiceCall call(where);
  Channel& channel = random_channel(number, record);
  const std::int64_t offset = record_offset(channel, record);
  std::size_t got = 0;
  if (!channel.device) {
    if (!can_read(channel.file.access())) raise_error(75);
    got = read_file_bytes(channel, offset, channel.buffer.data(), channel.buffer.size());
  }
  std::fill(channel.buffer.begin() + std::ptrdiff_t(got), channel.buffer.end(), 0);
  channel.record_index = record;
  channel.position_valid = got == channel.buffer.size();
  channel.data_may_remain = channel.position_valid;
}

void write_record(int number, std::int32_t record, std::source_location where) {
  const ServiceCall call(where);
  Channel& channel = random_channel(number, record);
  const std::int64_t offset = record_offset(channel, record);
  // A printer takes the record and keeps nothing.
  if (!channel.device) {
    if (!can_write(channel.file.access())) raise_error(75);
    write_file_bytes(channel, offset, channel.buffer.data(), channel.buffer.size());
  }
  channel.record_index = record;
  channel.position_valid = true;
  channel.data_may_remain = true;
}

void write_line(int number, std::string_view text, std::source_location where) {
  const ServiceCall call(where);
  if (number < 1 || number > kHighestChannel) raise_error(52);
  Channel& channel = open_channel_or_raise(number);
  if (!writes_text(channel.mode)) raise_error(54);
  if (!channel.device) {
    write_text_line(channel, text);
  } else if (channel.device == Device::Scrn || channel.device == Device::Cons) {
    write_out_pending();
    print_item(text, ItemSeparator::StatementEnd);
  }
}

void close_channel(int number, std::source_location where) {
  const ServiceCall call(where);
  Channel* channel = find_channel(number);
  if (channel == nullptr) return;
  finish_channel(*channel);
  detach_channel(number);
}

void close_all_channels() {
  while (!channels().empty()) close_channel(channels().begin()->first);
}

void reset_channels(std::source_location where) {
  const ServiceCall call(where);
  close_all_channels();
  std::vector<HostHandle> closed = std::move(uncommitted_files());
  uncommitted_files().clear();
  for (HostHandle& file : closed) {
    commit_host_file(file.fd());
    close_written_host_file(std::move(file));
  }
}

// --- For the text reader -------------------------------------------------

std::optional<ChannelMode> open_channel_mode(int number) {
  const Channel* channel = find_channel(number);
  if (channel == nullptr) return std::nullopt;
  return channel->mode;
}

InputBytes& channel_input_bytes(int number) { return *find_channel(number)->input; }

bool channel_read_came_short(int number) { return !find_channel(number)->data_may_remain; }

}  // namespace korvane
