// The channel table: opening files and devices on numbered channels, Random
// records and their field variables, Output lines, and closing. Every
// channel's bytes go through the cache of its file, which holds written
// bytes back until a window is full; the rules here make that invisible:
// at most one file holds bytes back at a time (the one written last), any
// failure writes them out before it is raised, and a refused write is
// reported for the write that put the refused byte there.
//
// A ChannelStream moves many records or lines in one call, and that call
// leaves everything as the one-at-a-time calls it stands for would: the
// same bytes reach the cache in the same order from the same writer, the
// Output buffer keeps what those calls would leave in it (its flushes fall
// where bytes_reaching_file says), and a read of many records stops before
// a record that would need the host, so that the host is asked, and may
// fail, at the record where one call at a time would meet it.
#include "channels/file_channels.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <span>

#include "channels/channel_input.hpp"
#include "screen/console.hpp"
#include "channels/file_cache.hpp"
#include "names/dos_names.hpp"
#include "channels/file_replacement.hpp"
#include "host/host_files.hpp"
#include "names/host_names.hpp"
#include "keys/keyboard.hpp"
#include "screen/progress.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {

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
// What a channel over a byte source is called; no file name is like it.
constexpr std::string_view kSourceName = "<source>";

}  // namespace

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

namespace {

// Counts every open and close, so that a ChannelStream knows when the
// channel it found may have gone.
std::uint64_t table_version = 1;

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
void remove_channel(int number) {
  channels().erase(number);
  ++table_version;
}

[[noreturn]] void fail_write(const WriteFailure& failure) {
  remove_channel(failure.writer.channel);
  raise_error_at(RunTimeError(failure.error_number), failure.writer.site);
}

// The cache of the file written last, the only one that may hold bytes
// back: every write hands the bytes that another holds to the host first.
std::shared_ptr<FileCache> holding_back;

void write_out(FileCache& cache) {
  if (const auto failure = cache.write_out()) fail_write(*failure);
}

// Bytes held back in one file must reach the host before anything else is
// written anywhere, so that a refused write there ends the run before any
// later write took effect, as it would have without the caches.
void write_out_all_but(const FileCache* own) {
  if (holding_back && holding_back.get() != own && holding_back->has_pending())
    write_out(*holding_back);
}

void write_out_pending() { write_out_all_but(nullptr); }

// The cache of the channel's file, its window moved over `offset` (one
// host read) when it cannot answer a read there.
FileCache& window_at(Channel& channel, std::int64_t offset) {
  FileCache& cache = *channel.cache;
  if (!cache.can_read_at(offset)) {
    write_out(cache);
    cache.move_to(offset, channel.file.fd());
  }
  return cache;
}

std::size_t read_file_bytes(Channel& channel, std::int64_t offset, std::uint8_t* out,
                            std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t at = offset + std::int64_t(got);
    const std::size_t n = window_at(channel, at).copy_out(at, out + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void write_file_bytes(Channel& channel, std::int64_t offset, const std::uint8_t* data,
                      std::size_t count) {
  write_out_all_but(channel.cache.get());
  if (holding_back != channel.cache) holding_back = channel.cache;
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

// Where an Output channel's flushes fall: whenever its buffer is full it
// is flushed, and when the rest of a line after such a flush is a buffer
// long or more, that rest goes to the file at once. Of `count` bytes written
// after the `fill` that wait in the buffer, the returned number reach the
// file now, the others wait in the buffer. `line_end(at)` is where the line
// that holds byte `at` ends, its CR LF included.
template <typename LineEnd>
std::size_t bytes_reaching_file(std::size_t fill, std::size_t length, std::size_t count,
                                LineEnd line_end) {
  std::size_t reached = 0;
  for (std::size_t full = length - fill; full <= count; full = reached + length) {
    const std::size_t end = line_end(full - 1);
    reached = end - full >= length ? end : full;
  }
  return reached;
}

// The bytes of one write, given in pieces: the first `reaching` of them go
// to the file after the buffer's bytes, the others wait in the buffer.
void put_output_bytes(Channel& channel, std::initializer_list<std::string_view> pieces,
                      std::size_t reaching) {
  if (reaching > 0) flush_output(channel);
  for (std::string_view piece : pieces) {
    const std::size_t direct = std::min(reaching, piece.size());
    if (direct > 0) {
      write_file_bytes(channel, channel.file_position,
                       reinterpret_cast<const std::uint8_t*>(piece.data()), direct);
      channel.file_position += std::int64_t(direct);
      reaching -= direct;
    }
    const std::size_t waiting = piece.size() - direct;
    if (waiting > 0)
      std::memcpy(channel.buffer.data() + channel.fill, piece.data() + direct, waiting);
    channel.fill += waiting;
  }
}

void write_text_line(Channel& channel, std::string_view text) {
  // Bytes that only wait in the buffer still reach the file when the run
  // ends, so another file's held-back bytes go to the host first: a refused
  // write there would have ended the run before this line.
  write_out_all_but(channel.cache.get());
  const std::size_t count = text.size() + 2;
  put_output_bytes(channel, {text, "\r\n"},
                   bytes_reaching_file(channel.fill, channel.record_length, count,
                                       [count](std::size_t) { return count; }));
}

// The end of the CR LF that ends the line holding byte `at` of `lines`,
// which end with a CR LF; `lines` start a line.
std::size_t line_end_after(std::string_view lines, std::size_t at) {
  for (std::size_t lf = lines.find('\n', at);; lf = lines.find('\n', lf + 1)) {
    if (lf > 0 && lines[lf - 1] == '\r') return lf + 1;
  }
}

void write_text_lines(Channel& channel, std::string_view lines) {
  write_out_all_but(channel.cache.get());
  const std::size_t last_end = lines.rfind("\r\n");
  const std::string_view ended = lines.substr(0, last_end == lines.npos ? 0 : last_end + 2);
  put_output_bytes(
      channel, {ended},
      bytes_reaching_file(channel.fill, channel.record_length, ended.size(),
                          [ended](std::size_t at) { return line_end_after(ended, at); }));
  if (ended.size() < lines.size()) write_text_line(channel, lines.substr(ended.size()));
}

// The checks of write_line, in their order.
Channel& text_channel(ChannelStream& stream) {
  if (stream.number() < 1 || stream.number() > kHighestChannel) raise_error(52);
  Channel* channel = stream.channel();
  if (channel == nullptr) raise_error(52);
  if (!writes_text(channel->mode)) raise_error(54);
  return *channel;
}

// The screen prints a line; a printer takes it and keeps nothing.
void write_device_line(const Channel& channel, std::string_view text) {
  if (channel.device == Device::Scrn || channel.device == Device::Cons) {
    write_out_pending();
    print_item(text, ItemSeparator::StatementEnd);
  }
}

// --- Random --------------------------------------------------------------

// The checks of read_record and write_record, in their order, for a
// transfer from record `first` on.
Channel& random_channel(ChannelStream& stream, std::int32_t first) {
  if (first <= 0) raise_error(63);
  Channel* channel = stream.channel();
  if (channel == nullptr) raise_error(52);
  if (channel->mode != ChannelMode::Random) raise_error(54);
  return *channel;
}

struct RecordRun {
  Channel* channel;
  std::size_t count;
};

// The records of `bytes` that a transfer from `first` on moves: the whole
// ones that have record numbers, which stop at 2^31 - 1; and their channel,
// checked as random_channel does. When there is none, nothing is checked,
// as no one-at-a-time call would be made.
RecordRun record_run(ChannelStream& stream, std::int32_t first, std::size_t bytes) {
  const Channel* found = stream.channel();
  const std::size_t length = found ? found->record_length : 1;
  const auto numbers =
      std::size_t(std::int64_t(std::numeric_limits<std::int32_t>::max()) - first + 1);
  const std::size_t count = std::min(bytes / length, numbers);
  if (count == 0) return {nullptr, 0};
  return {&random_channel(stream, first), count};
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


void record_moved(Channel& channel, std::int32_t record, bool whole) {
  channel.record_index = record;
  channel.position_valid = whole;
  channel.data_may_remain = whole;
}

// One record into the buffer, as read_record moves it.
void read_one_record(Channel& channel, std::int32_t record) {
  const std::int64_t offset = record_offset(channel, record);
  std::size_t got = 0;
  if (!channel.device) {
    if (!can_read(channel.file.access())) raise_error(75);
    got = read_file_bytes(channel, offset, channel.buffer.data(), channel.buffer.size());
  }
  std::fill(channel.buffer.begin() + std::ptrdiff_t(got), channel.buffer.end(), 0);
  record_moved(channel, record, got == channel.buffer.size());
}

// Up to `count` records from `record` on, as read_record would read them,
// as far as the window of the file gives them without a host read or an
// error: the whole records it holds, or one short record where the file
// ends in it. 0 when the next record needs the host or raises.
std::size_t read_records_in_window(Channel& channel, std::int32_t record, std::size_t count,
                                   std::uint8_t* out) {
  const std::size_t length = channel.record_length;
  const std::int64_t offset = std::int64_t(record - 1) * std::int64_t(length);
  if (channel.device || (!channel.position_valid && offset > kLargestOffset)) return 0;
  const FileCache& cache = *channel.cache;
  if (!cache.can_read_at(offset)) return 0;
  const auto held = cache.view(offset);
  const std::size_t whole = std::min(count, held.size() / length);
  if (whole == 0) {
    if (!cache.can_read_at(offset + std::int64_t(held.size()))) return 0;
    read_one_record(channel, record);
    std::memcpy(out, channel.buffer.data(), length);
    return 1;
  }
  std::memcpy(out, held.data(), whole * length);
  std::memcpy(channel.buffer.data(), out + (whole - 1) * length, length);
  record_moved(channel, record + std::int32_t(whole - 1), true);
  return whole;
}

// Records from `first` on with the bytes `records`, as write_record writes
// each from the buffer; the buffer itself is the caller's.
void write_records_from(Channel& channel, std::int32_t first,
                        std::span<const std::uint8_t> records) {
  const std::int64_t offset = record_offset(channel, first);
  // A printer takes the records and keeps nothing.
  if (!channel.device) {
    if (!can_write(channel.file.access())) raise_error(75);
    write_file_bytes(channel, offset, records.data(), records.size());
  }
  record_moved(channel, first + std::int32_t(records.size() / channel.record_length - 1), true);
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
// created where the mode creates; the file found, never created (a host
// path); or a new file of our own in its place.
enum class Opening { AsFound, Existing, Afresh };

HostHandle create_afresh(const HostEntry& entry, ChannelMode mode) {
  OpenResult result = create_private_file(entry.path, accesses(mode).front());
  if (result.failure != HostFailure::None) raise_error(open_failure_number(result.failure, mode));
  return std::move(result.file);
}

HostHandle open_file(ChannelMode mode, const HostEntry& entry, Opening opening) {
  if (opening == Opening::Afresh) return create_afresh(entry, mode);
  if (entry.kind == EntryKind::Directory || entry.kind == EntryKind::Other) raise_error(75);
  if (opening == Opening::Existing && entry.kind == EntryKind::Missing) raise_error(53);
  OpenResult result = open_with_access(entry.path, mode);
  if (result.failure == HostFailure::FileMissing && mode != ChannelMode::Input && opening == Opening::AsFound) {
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

// The keyboard as an Input channel's source: one key string per read.
class KeyInput : public InputBytes::Source {
 public:
  std::size_t read(std::uint8_t* out, std::size_t capacity) override {
    KeyString key = poll_key();
    while (key.empty()) {
      await_key(std::nullopt);
      key = poll_key();
    }
    const std::size_t n = std::min(key.size(), capacity);
    std::memcpy(out, key.data(), n);
    return n;
  }
};

// A file as an Input channel's source, read through its cache from the
// channel's position; what the window holds is shown in place.
class FileInput : public InputBytes::Source {
 public:
  explicit FileInput(Channel& channel) : channel_(channel) {}

  std::size_t read(std::uint8_t* out, std::size_t capacity) override {
    const std::size_t got = read_file_bytes(channel_, channel_.file_position, out, capacity);
    channel_.file_position += std::int64_t(got);
    return got;
  }
  // Only what the window holds now: a look never reads the host.
  std::span<const std::uint8_t> look(std::size_t back) override {
    const std::int64_t from = channel_.file_position - std::int64_t(back);
    const FileCache& cache = *channel_.cache;
    return cache.can_read_at(from) ? cache.view(from) : std::span<const std::uint8_t>();
  }
  void skip(std::size_t count) override { channel_.file_position += std::int64_t(count); }

 private:
  Channel& channel_;
};

void give_input_bytes(Channel& channel) {
  if (channel.device) {
    // A key string is up to two bytes long, whatever the record length.
    channel.input = std::make_unique<InputBytes>(std::max<std::size_t>(channel.record_length, 2),
                                                 std::make_unique<KeyInput>());
    return;
  }
  channel.input =
      std::make_unique<InputBytes>(channel.record_length, std::make_unique<FileInput>(channel));
}

void enter_channel(std::unique_ptr<Channel> channel) {
  Channel& entered = *channel;
  entered.buffer.assign(entered.mode == ChannelMode::Input ? 0 : entered.record_length, 0);
  if (entered.mode == ChannelMode::Input) give_input_bytes(entered);
  channels().emplace(entered.number, std::move(channel));
  ++table_version;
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

// `name` tells the channel's file from others by name: its normalised name,
// or the host path itself; `find_entry` reaches it.
template <typename FindEntry>
void open_host_channel(Channel& channel, const std::string& name, FindEntry find_entry, Opening opening) {
  channel.normalized_name = name;
  refuse_shared_output(channel.mode, [&](const Channel& other) {
    return same_name(other.normalized_name, name);
  });
  channel.file = open_file(channel.mode, find_entry(), opening);
  // Another name of the same file (a link, "/" for "\"): the open cut nothing, so refusing now
  // changes nothing.
  refuse_shared_output(channel.mode, [&](const Channel& other) {
    return other.file.device() == channel.file.device() &&
           other.file.inode() == channel.file.inode();
  });
  note_opened_host_file({name, channel.file.device(), channel.file.inode()});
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

// The checks of every open, in their order, with the name's own checks
// where they come; the channel is returned unopened.
template <typename CheckName>
std::unique_ptr<Channel> new_channel(std::string_view mode_text, int number, std::string_view name,
                                     int record_length, CheckName check_name) {
  if (number > kHighestChannel) raise_error(52);
  const auto mode = channel_mode(mode_text);
  if (!mode) raise_error(54);
  if (name.empty()) raise_error(52);
  check_name();
  if (number < 1) raise_error(52);
  if (find_channel(number) != nullptr) raise_error(55);
  if (record_length == 0 || record_length < -1 || record_length > kLongestRecord) raise_error(5);
  auto channel = std::make_unique<Channel>();
  channel->number = number;
  channel->mode = *mode;
  channel->record_length = record_length == -1 ? default_record_length(*mode) : std::size_t(record_length);
  return channel;
}

void open_named_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                        Opening opening) {
  const auto device = device_name(name);
  NormalizedName normalized;
  try {
    auto channel = new_channel(mode_text, number, name, record_length, [&] {
      if (device) return;
      normalized = normalize_file_name(name);
      if (normalized.has_pattern) raise_error(64);
    });
    if (device)
      open_device(*channel, *device);
    else
      open_host_channel(*channel, normalized.text, [&] { return find_host_entry(normalized, name); }, opening);
    enter_channel(std::move(channel));
  } catch (const std::bad_alloc&) {
    raise_error(7);
  }
}

void open_path_channel_as(std::string_view mode_text, int number, const std::string& path, int record_length,
                          Opening opening) {
  try {
    auto channel = new_channel(mode_text, number, path, record_length, [] {});
    open_host_channel(*channel, path, [&] { return host_path_entry(path); }, opening);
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

void open_path_channel(std::string_view mode_text, int number, const std::string& path, int record_length,
                       std::source_location where) {
  const ServiceCall call(where);
  open_path_channel_as(mode_text, number, path, record_length, Opening::Existing);
}

void open_private_path_channel(std::string_view mode_text, int number, const std::string& path,
                               int record_length, std::source_location where) {
  const ServiceCall call(where);
  open_path_channel_as(mode_text, number, path, record_length, Opening::Afresh);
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
  ChannelStream stream(number);
  read_one_record(random_channel(stream, record), record);
}

void write_record(int number, std::int32_t record, std::source_location where) {
  const ServiceCall call(where);
  ChannelStream stream(number);
  Channel& channel = random_channel(stream, record);
  write_records_from(channel, record, channel.buffer);
}

// --- Streams --------------------------------------------------------------

Channel* ChannelStream::channel() {
  if (table_version_ != table_version) {
    channel_ = find_channel(number_);
    table_version_ = table_version;
  }
  return channel_;
}

std::size_t ChannelStream::read_records(std::int32_t first, std::span<std::uint8_t> records,
                                        std::source_location where) {
  const ServiceCall call(where);
  const auto [channel, count] = record_run(*this, first, records.size());
  if (count == 0) return 0;
  const std::size_t length = channel->record_length;
  read_one_record(*channel, first);
  std::memcpy(records.data(), channel->buffer.data(), length);
  std::size_t done = 1;
  while (done < count) {
    const std::size_t n = read_records_in_window(*channel, first + std::int32_t(done), count - done,
                                                 records.data() + done * length);
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::size_t ChannelStream::write_records(std::int32_t first, std::span<const std::uint8_t> records,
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

void ChannelStream::write_lines(std::string_view lines, std::source_location where) {
  if (lines.empty()) return;
  const ServiceCall call(where);
  Channel& channel = text_channel(*this);
  if (!channel.device) {
    write_text_lines(channel, lines);
    return;
  }
  for (std::size_t start = 0; start < lines.size();) {
    const std::size_t end = lines.find("\r\n", start);
    write_device_line(channel, lines.substr(start, end - start));
    start = end == lines.npos ? lines.size() : end + 2;
  }
}

void write_line(int number, std::string_view text, std::source_location where) {
  const ServiceCall call(where);
  ChannelStream stream(number);
  Channel& channel = text_channel(stream);
  if (!channel.device)
    write_text_line(channel, text);
  else
    write_device_line(channel, text);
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

void open_source_channel(int number, std::unique_ptr<InputBytes::Source> source, int record_length,
                         std::source_location where) {
  const ServiceCall call(where);
  try {
    auto channel = new_channel("I", number, kSourceName, record_length, [] {});
    channel->normalized_name = kSourceName;
    channel->input = std::make_unique<InputBytes>(channel->record_length, std::move(source));
    channels().emplace(number, std::move(channel));
    ++table_version;
  } catch (const std::bad_alloc&) {
    raise_error(7);
  }
}

void abandon_channels() {
  while (!channels().empty()) {
    try {
      close_all_channels();
    } catch (const RaisedError&) {
      // The failing channel is gone; the closing goes on with the others.
    }
  }
  uncommitted_files().clear();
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

std::optional<ChannelMode> open_channel_mode(ChannelStream& stream) {
  const Channel* channel = stream.channel();
  if (channel == nullptr) return std::nullopt;
  return channel->mode;
}

InputBytes* channel_input_bytes(ChannelStream& stream) {
  Channel* channel = stream.channel();
  return channel ? channel->input.get() : nullptr;
}

bool channel_read_came_short(ChannelStream& stream) { return !stream.channel()->data_may_remain; }

}  // namespace korvane
