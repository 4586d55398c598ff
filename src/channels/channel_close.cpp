// Closing channels, and the commit of the files written since the last reset.
#include "channels/channel_close.hpp"

#include <utility>

#include "channels/channel_table.hpp"
#include "channels/line_output.hpp"
#include "channels/write_behind.hpp"
#include "errors/runtime_errors.hpp"
#include "host/host_commit.hpp"

namespace korvane {
namespace {

// Files that may have been written and were closed since the last
// reset_channels, which commits them: a conversion closes its channels
// before it resets them.
std::vector<WrittenFile>& uncommitted_files() { return channel_table().uncommitted; }

// Everything the channel holds back reaches the host.
void finish_channel(Channel& channel) {
  if (!channel.device && writes_text(channel.mode)) flush_output(channel);
  write_out_pending();
}

// A file written goes on the commit list; the room for it is made while
// the channel still holds the file, so that it cannot be lost between.
void detach_channel(int number) {
  Channel& channel = *find_channel(number);
  const bool written = channel.file.is_open() && can_write(channel.file.access());
  if (written) uncommitted_files().reserve(uncommitted_files().size() + 1);
  HostHandle file = std::move(channel.file);
  const bool commit = !channel.commit_deferred;
  if (TargetObserver* observer = channel_table().target_observer()) observer->note_close(file.fd());
  remove_channel(number);
  if (written) uncommitted_files().push_back({std::move(file), commit});
}

// Memory ran out while the channel was closed: it goes without the bytes
// it held back, which no descriptor will take any more.
void drop_channel(int number) {
  ChannelTable& table = channel_table();
  if (Channel* channel = find_channel(number); channel && table.holding_back == channel->cache) table.holding_back.reset();
  remove_channel(number);
}

// The channel of the lowest number; the table must have one.
int first_channel() { return channel_table().channels.begin()->first; }

}  // namespace

void close_channel(int number, std::source_location where) {
  const ServiceCall call(where);
  Channel* channel = find_channel(number);
  if (channel == nullptr) return;
  finish_channel(*channel);
  detach_channel(number);
}

void close_all_channels() {
  while (!channel_table().channels.empty()) close_channel(first_channel());
}

// The cleanup of a failure: it walks the table and allocates nothing.
void abandon_channels() {
  while (!channel_table().channels.empty()) {
    const int number = first_channel();
    try {
      close_channel(number);
    } catch (const RaisedError&) {
      // The failing channel is gone; the closing goes on with the others.
    } catch (...) {
      drop_channel(number);
    }
  }
  uncommitted_files().clear();
}

void reset_channels(std::source_location where) {
  const ServiceCall call(where);
  close_all_channels();
  std::vector<WrittenFile> closed = std::move(uncommitted_files());
  uncommitted_files().clear();
  for (WrittenFile& written : closed) {
    if (written.commit) commit_host_file(written.file.fd());
    close_written_host_file(std::move(written.file));
  }
}

}  // namespace korvane
