// Closing channels, and the commit of the files written since the last reset.
#include "channels/channel_close.hpp"

#include <vector>

#include "channels/channel_table.hpp"
#include "channels/line_output.hpp"
#include "channels/write_behind.hpp"
#include "errors/runtime_errors.hpp"
#include "screen/progress.hpp"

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

void detach_channel(int number) {
  Channel& channel = *find_channel(number);
  HostHandle file = std::move(channel.file);
  const bool commit = !channel.commit_deferred;
  channel_table().target_reads.note_close(file.fd());
  remove_channel(number);
  if (file.is_open() && can_write(file.access())) uncommitted_files().push_back({std::move(file), commit});
}

}  // namespace

void close_channel(int number, std::source_location where) {
  const ServiceCall call(where);
  Channel* channel = find_channel(number);
  if (channel == nullptr) return;
  finish_channel(*channel);
  detach_channel(number);
}

void close_all_channels() {
  for (auto open = open_channels(); !open.empty(); open = open_channels()) close_channel(open.front()->number);
}

void abandon_channels() {
  while (!open_channels().empty()) {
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
  std::vector<WrittenFile> closed = std::move(uncommitted_files());
  uncommitted_files().clear();
  for (WrittenFile& written : closed) {
    if (written.commit) commit_host_file(written.file.fd());
    close_written_host_file(std::move(written.file));
  }
}

}  // namespace korvane
