// The channel table and its version counter.
#include "channels/channel_table.hpp"

#include <algorithm>
#include <cctype>

#include "errors/run_state.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

// The run's table, made and ended by the run (see ChannelTable): the channel
// operations are called by number, as the program's statements name them,
// and reach the run's channels through it.
ChannelTable* in_use = nullptr;

}  // namespace

ChannelTable::ChannelTable(std::string start_directory, RecordReach reach, ChannelDevices* devices,
                           TargetObserver* target_observer)
    : drive_(std::move(start_directory)),
      reach_(reach),
      devices_(devices),
      target_observer_(target_observer),
      previous_(in_use) {
  // The initialiser list has already saved the old in_use in previous_, so tables nest like a
  // stack and must end in the reverse order of their making.
  in_use = this;
}

// This body runs before the members are destroyed, so channels still in the map go while in_use
// already names the earlier table, or none.
ChannelTable::~ChannelTable() { in_use = previous_; }

ChannelTable* table_in_use() { return in_use; }

ChannelTable& channel_table() { return made_by_the_run(in_use, "the channel table"); }

HostDrive& host_drive() { return channel_table().drive(); }

const RecordReach& record_reach() { return channel_table().reach(); }

Channel::~Channel() {
  // The fields are borrowed, not owned. They are released here, while buffer, which stores their
  // bytes, still exists.
  for (FieldVariable* field : fields) field->release();
}

std::optional<ChannelMode> channel_mode(std::string_view mode_text) {
  if (mode_text.empty()) return std::nullopt;
  // Only the first character counts, so "random" gives Random just as "R" does. The cast keeps a
  // negative char out of toupper, where it would be undefined.
  switch (std::toupper(static_cast<unsigned char>(mode_text.front()))) {
    case 'I': return ChannelMode::Input;
    case 'O': return ChannelMode::Output;
    case 'R': return ChannelMode::Random;
    case 'A': return ChannelMode::Append;
    case 'B': return ChannelMode::Binary;
    default: return std::nullopt;
  }
}

bool writes_text(ChannelMode mode) { return mode == ChannelMode::Output || mode == ChannelMode::Append; }

Channel* find_channel(int number) {
  const auto found = channel_table().channels.find(number);
  return found == channel_table().channels.end() ? nullptr : found->second.get();
}

Channel& open_channel_or_raise(int number) {
  Channel* channel = find_channel(number);
  if (channel == nullptr) raise_error(ErrorNumber::BadFileNameOrNumber);
  return *channel;
}

const HostHandle& channel_file(int number) { return open_channel_or_raise(number).file; }

std::vector<Channel*> open_channels() {
  std::vector<Channel*> open;
  for (const auto& [number, channel] : channel_table().channels) open.push_back(channel.get());
  return open;
}

void add_channel(std::unique_ptr<Channel> channel) {
  // Read before the move below, which leaves `channel` null. emplace would keep an existing entry,
  // so the number must be free, as new_channel checks.
  const int number = channel->number;
  channel_table().channels.emplace(number, std::move(channel));
  ++channel_table().version;
}

void remove_channel(int number) {
  // This destroys the Channel, so pointers to it dangle; the new version makes each CachedChannel
  // look its number up again.
  channel_table().channels.erase(number);
  ++channel_table().version;
}

bool same_name(std::string_view a, std::string_view b) { return comparable_name(a) == comparable_name(b); }

bool is_file_open(std::string_view key, const FileId& id) {
  return std::any_of(channel_table().channels.begin(), channel_table().channels.end(), [&](const auto& entry) {
    const Channel& channel = *entry.second;
    if (channel.device) return false;
    // The identity test catches a file opened under another name, such as a hard link, which the
    // keys would miss.
    return same_name(channel.key, key) || (channel.file.device() == id.device && channel.file.inode() == id.inode);
  });
}

std::shared_ptr<FileCache> cache_for(const HostHandle& file) {
  for (const auto& [number, channel] : channel_table().channels) {
    if (channel->cache && channel->cache->device() == file.device() &&
        channel->cache->inode() == file.inode())
      return channel->cache;
  }
  // The new cache can be found by later opens only once the caller's channel holding it is in the
  // table.
  return std::make_shared<FileCache>(file.device(), file.inode());
}

Channel* CachedChannel::channel() {
  // table_version_ starts at 0 and the table's version at 1, so the first call looks the number
  // up. A null result is kept too, until the next open or close.
  if (table_version_ != channel_table().version) {
    channel_ = find_channel(number_);
    table_version_ = channel_table().version;
  }
  return channel_;
}

}  // namespace korvane
