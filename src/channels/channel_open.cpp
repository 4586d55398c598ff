// Opening channels: the checks of every open, the host file an open reaches
// and how, the device table, and the byte sources of Input channels.
#include "channels/channel_open.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "channels/line_output.hpp"
#include "channels/write_behind.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

constexpr int kLongestRecord = 32767;
// What a channel over a byte source is called; no file name is like it.
constexpr std::string_view kSourceName = "<source>";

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

ErrorNumber open_error(HostFailure failure, ChannelMode mode) {
  const HostOperation operation = mode == ChannelMode::Input ? HostOperation::OpenToRead
                                  : writes_text(mode)       ? HostOperation::OpenToWrite
                                                            : HostOperation::OpenBoth;
  return error_for(failure, operation);
}

// A conversion's target is only read: a Random channel on it asks for no
// more than reading.
constexpr Access kReadOnly[] = {Access::Read};

OpenResult open_with_access(const HostEntry& entry, std::span<const Access> tried) {
  OpenResult result;
  for (const Access access : tried) {
    result = open_host_file(entry.directory->fd(), entry.name, access);
    if (!is_refusal(result.failure)) break;
  }
  return result;
}

// A missing file is made in its directory by an exclusive create that opens
// it, so that the file made is the file converted; one that another program
// made meanwhile is opened as found.
OpenResult created_or_opened(const HostEntry& entry, std::span<const Access> tried) {
  OpenResult created = create_host_file(entry.directory->fd(), entry.name, tried.front());
  if (created.failure != HostFailure::Exists) return created;
  return open_with_access(entry, tried);
}

// The entry must be after the open what it was before it (a link as the
// link itself), and a file that is no link the file opened: else another
// program put something else under the name meanwhile, and what was opened
// is not what the name led to.
void check_entry_kept(const HostEntry& entry, const HostHandle& file) {
  const FileId opened{file.device(), file.inode()};
  const FileId expected = entry.id.value_or(opened);
  const auto now = host_entry_status(entry.directory->fd(), entry.name, Links::Kept);
  if (!now || now->id != expected || (now->regular && now->id != opened)) raise_error(ErrorNumber::PermissionDenied);
}

// A symbolic link is refused as what it is, before anything is opened or
// made: what it leads to is not the file its name stands for here.
HostHandle open_file(ChannelMode mode, const HostEntry& entry, Opening opening, std::span<const Access> tried) {
  if (entry.kind == EntryKind::Directory || entry.kind == EntryKind::SymbolicLink || entry.kind == EntryKind::Other)
    raise_error(ErrorNumber::PathFileAccessError);
  if (opening == Opening::Existing && entry.kind == EntryKind::Missing) raise_error(ErrorNumber::FileNotFound);
  OpenResult result = open_with_access(entry, tried);
  if (result.failure == HostFailure::FileMissing && mode != ChannelMode::Input && opening == Opening::AsFound)
    result = created_or_opened(entry, tried);
  if (result.failure != HostFailure::None) raise_error(open_error(result.failure, mode));
  check_entry_kept(entry, result.file);
  return std::move(result.file);
}

// Input and Random channels may share a file; a text output channel shares
// it with nothing.
template <typename SameFile>
void refuse_shared_output(ChannelMode mode, SameFile same_file) {
  for (const Channel* channel : open_channels()) {
    if (!channel->device && same_file(*channel) &&
        (writes_text(mode) || writes_text(channel->mode)))
      raise_error(ErrorNumber::FileAlreadyOpen);
  }
}

// The keyboard as an Input channel's source: one key string per read.
class KeyInput : public InputBytes::Source {
 public:
  explicit KeyInput(ChannelDevices& devices) : devices_(devices) {}

  std::size_t read(std::uint8_t* out, std::size_t capacity) override {
    const std::string key = devices_.read_key();
    const std::size_t n = std::min(key.size(), capacity);
    std::memcpy(out, key.data(), n);
    return n;
  }

 private:
  ChannelDevices& devices_;
};

// A file as an Input channel's source, read through its cache from the
// channel's position; what the window holds is shown in place.
class FileInput : public InputBytes::Source {
 public:
  explicit FileInput(Channel& channel) : channel_(channel) {}

  std::size_t read(std::uint8_t* out, std::size_t capacity) override {
    capacity = std::size_t(std::min<std::int64_t>(std::int64_t(capacity), left()));
    const std::size_t got = read_file_bytes(channel_, channel_.file_position, out, capacity);
    channel_.file_position += std::int64_t(got);
    return got;
  }
  // Only what the window holds now: a look never reads the host.
  std::span<const std::uint8_t> look(std::size_t back) override {
    const std::int64_t from = channel_.file_position - std::int64_t(back);
    const FileCache& cache = *channel_.cache;
    if (!cache.can_read_at(from)) return {};
    const auto shown = cache.view(from);
    return shown.first(std::size_t(std::min<std::int64_t>(std::int64_t(shown.size()), left() + std::int64_t(back))));
  }
  void skip(std::size_t count) override { channel_.file_position += std::int64_t(count); }

 private:
  std::int64_t left() const { return std::max<std::int64_t>(channel_.read_end - channel_.file_position, 0); }

  Channel& channel_;
};

void give_input_bytes(Channel& channel) {
  if (channel.device) {
    // A key string is up to two bytes long, whatever the record length.
    channel.input = std::make_unique<InputBytes>(std::max<std::size_t>(channel.record_length, 2),
                                                 std::make_unique<KeyInput>(*channel_table().devices()));
    return;
  }
  channel.input =
      std::make_unique<InputBytes>(channel.record_length, std::make_unique<FileInput>(channel));
}

void enter_channel(std::unique_ptr<Channel> channel) {
  Channel& entered = *channel;
  entered.buffer.assign(entered.mode == ChannelMode::Input ? 0 : entered.record_length, 0);
  if (entered.mode == ChannelMode::Input) give_input_bytes(entered);
  add_channel(std::move(channel));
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
    case Device::Pipe: raise_error(ErrorNumber::FeatureRemoved);
  }
  raise_error(ErrorNumber::BadFileMode);
}

// KYBD:, SCRN: and CONS: are the keyboard and the screen that a front end
// lends its table; where it lent none they are unavailable, as a drive the
// run does not have is.
bool lent_by_front_end(Device device) {
  return device == Device::Kybd || device == Device::Scrn || device == Device::Cons;
}

void open_device(Channel& channel, Device device) {
  if (lent_by_front_end(device) && channel_table().devices() == nullptr) raise_error(ErrorNumber::DeviceUnavailable);
  channel.device = device;
  channel.mode = device_mode(device, channel.mode);
}

// `key` tells the channel's file from others by name (see Target);
// `open_host_file` gives the file once no other channel's name refuses it.
template <typename OpenHostFile>
void open_host_channel(Channel& channel, const std::string& key, OpenHostFile open_host_file) {
  channel.key = key;
  refuse_shared_output(channel.mode, [&](const Channel& other) { return same_name(other.key, key); });
  channel.file = open_host_file();
  // Another name of the same file (a link, "/" for "\"): the open cut nothing, so refusing now
  // changes nothing.
  refuse_shared_output(channel.mode, [&](const Channel& other) {
    return other.file.device() == channel.file.device() &&
           other.file.inode() == channel.file.inode();
  });
  channel.cache = cache_for(channel.file);
  channel.truncate_pending = channel.mode == ChannelMode::Output;
  if (channel.mode == ChannelMode::Append)
    channel.file_position = host_file_size(channel.file.fd());
}

// The checks of every open, in their order, with the name's own checks
// where they come; the channel is returned unopened.
template <typename CheckName>
std::unique_ptr<Channel> new_channel(std::string_view mode_text, int number, std::string_view name,
                                     int record_length, CheckName check_name) {
  if (number > kHighestChannel) raise_error(ErrorNumber::BadFileNameOrNumber);
  const auto mode = channel_mode(mode_text);
  if (!mode) raise_error(ErrorNumber::BadFileMode);
  if (name.empty()) raise_error(ErrorNumber::BadFileNameOrNumber);
  check_name();
  if (number < 1) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (find_channel(number) != nullptr) raise_error(ErrorNumber::FileAlreadyOpen);
  if (record_length == 0 || record_length < -1 || record_length > kLongestRecord) raise_error(ErrorNumber::IllegalFunctionCall);
  auto channel = std::make_unique<Channel>();
  channel->number = number;
  channel->mode = *mode;
  channel->record_length = record_length == -1 ? default_record_length(*mode) : std::size_t(record_length);
  return channel;
}

// Runs `open` on a new channel and enters it in the table; memory running
// out on the way is error 7.
template <typename CheckName, typename Open>
void open_new_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                      CheckName check_name, Open open) {
  try {
    auto channel = new_channel(mode_text, number, name, record_length, check_name);
    open(*channel);
    enter_channel(std::move(channel));
  } catch (const std::bad_alloc&) {
    raise_error(ErrorNumber::OutOfMemory);
  }
}

}  // namespace

void open_channel(std::string_view mode_text, int number, std::string_view name, int record_length,
                  std::source_location where) {
  const ServiceCall call(where);
  const auto device = device_name(name);
  NormalizedName normalized;
  open_new_channel(
      mode_text, number, name, record_length,
      [&] {
        if (!device) normalized = normalized_without_pattern(name);
      },
      [&](Channel& channel) {
        if (device) return open_device(channel, *device);
        open_host_channel(channel, normalized.text, [&] {
          return open_file(channel.mode, find_host_entry(host_drive(), normalized, name), Opening::AsFound,
                           accesses(channel.mode));
        });
      });
}

void open_target_channel(std::string_view mode_text, int number, const Target& target, int record_length,
                         Opening opening, std::source_location where) {
  const ServiceCall call(where);
  open_new_channel(mode_text, number, target.key, record_length, [] {}, [&](Channel& channel) {
    if (target.device) return open_device(channel, *target.device);
    open_host_channel(channel, target.key, [&] { return open_file(channel.mode, target.entry, opening, kReadOnly); });
  });
}

void end_reads_at(int number, std::int64_t end, std::source_location where) {
  const ServiceCall call(where);
  open_channel_or_raise(number).read_end = end;
}

void open_work_channel(std::string_view mode_text, int number, Replacement& replacement, int record_length,
                       std::source_location where) {
  const ServiceCall call(where);
  const std::string& key = replacement.work_file().key;
  open_new_channel(mode_text, number, key, record_length, [] {}, [&](Channel& channel) {
    channel.commit_deferred = true;
    open_host_channel(channel, key, [&] {
      OpenResult created = replacement.create_work_file(accesses(channel.mode).front());
      if (created.failure != HostFailure::None) raise_error(open_error(created.failure, channel.mode));
      return std::move(created.file);
    });
    // A new file, and only this run writes it: its cache knows where it ends.
    channel.cache->file_cut();
  });
}

std::int64_t channel_length(int number, std::source_location where) {
  const ServiceCall call(where);
  Channel& channel = open_channel_or_raise(number);
  if (channel.device)
    raise_error(channel.device == Device::Cons ? ErrorNumber::BadFileMode : ErrorNumber::IllegalFunctionCall);
  if (writes_text(channel.mode)) flush_output(channel);
  write_out_pending();
  const std::int64_t length = host_file_size(channel.file.fd());
  if (TargetObserver* observer = channel_table().target_observer()) observer->follow(channel.file.fd(), length);
  return length;
}

void open_source_channel(int number, std::unique_ptr<InputBytes::Source> source, int record_length,
                         std::source_location where) {
  const ServiceCall call(where);
  try {
    auto channel = new_channel("I", number, kSourceName, record_length, [] {});
    channel->key = kSourceName;
    channel->input = std::make_unique<InputBytes>(channel->record_length, std::move(source));
    add_channel(std::move(channel));
  } catch (const std::bad_alloc&) {
    raise_error(ErrorNumber::OutOfMemory);
  }
}

}  // namespace korvane
