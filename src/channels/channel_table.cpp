// The channel table and its version counter.
#include "channels/channel_table.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "errors/runtime_errors.hpp"

namespace korvane {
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

}  // namespace

Channel::~Channel() {
  for (FieldVariable* field : fields) field->release();
}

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

bool writes_text(ChannelMode mode) { return mode == ChannelMode::Output || mode == ChannelMode::Append; }

Channel* find_channel(int number) {
  const auto found = channels().find(number);
  return found == channels().end() ? nullptr : found->second.get();
}

Channel& open_channel_or_raise(int number) {
  Channel* channel = find_channel(number);
  if (channel == nullptr) raise_error(ErrorNumber::BadFileNameOrNumber);
  return *channel;
}

const HostHandle& channel_file(int number) { return open_channel_or_raise(number).file; }

std::vector<Channel*> open_channels() {
  std::vector<Channel*> open;
  for (const auto& [number, channel] : channels()) open.push_back(channel.get());
  return open;
}

void add_channel(std::unique_ptr<Channel> channel) {
  const int number = channel->number;
  channels().emplace(number, std::move(channel));
  ++table_version;
}

void remove_channel(int number) {
  channels().erase(number);
  ++table_version;
}

bool same_name(std::string_view a, std::string_view b) { return comparable_name(a) == comparable_name(b); }

bool is_file_open(std::string_view key, const FileId& id) {
  return std::any_of(channels().begin(), channels().end(), [&](const auto& entry) {
    const Channel& channel = *entry.second;
    if (channel.device) return false;
    return same_name(channel.key, key) || (channel.file.device() == id.device && channel.file.inode() == id.inode);
  });
}

std::shared_ptr<FileCache> cache_for(const HostHandle& file) {
  for (const auto& [number, channel] : channels()) {
    if (channel->cache && channel->cache->device() == file.device() &&
        channel->cache->inode() == file.inode())
      return channel->cache;
  }
  return std::make_shared<FileCache>(file.device(), file.inode());
}

Channel* ChannelStream::channel() {
  if (table_version_ != table_version) {
    channel_ = find_channel(number_);
    table_version_ = table_version;
  }
  return channel_;
}

}  // namespace korvane
