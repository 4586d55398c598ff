// The one cache that holds bytes back, and the transfers through the caches.
#include "channels/write_behind.hpp"

#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

[[noreturn]] void fail_write(const WriteFailure& failure) {
  remove_channel(failure.writer.channel);
  raise_error_at(failure.error, failure.writer.site);
}

// The window goes over `offset`, filled through `read_fd` (-1: left
// unfilled); the progress line follows every read of the target.
void move_window(FileCache& cache, std::int64_t offset, int read_fd) {
  cache.move_to(offset, read_fd);
  if (read_fd < 0) return;
  if (TargetObserver* observer = channel_table().target_observer()) observer->note_read(read_fd, cache.window_end());
}

}  // namespace

void write_out(FileCache& cache) {
  if (const auto failure = cache.write_out()) fail_write(*failure);
}

// Bytes held back in one file must reach the host before anything else is
// written anywhere, so that a refused write there ends the run before any
// later write took effect, as it would have without the caches.
// The cache of the file written last is the only one that may hold bytes
// back: every write hands the bytes that another holds to the host first.
void write_out_all_but(const FileCache* own) {
  ChannelTable* table = table_in_use();
  if (table == nullptr) return;
  const auto& holding_back = table->holding_back;
  if (holding_back && holding_back.get() != own && holding_back->has_pending()) write_out(*holding_back);
}

void write_out_pending() { write_out_all_but(nullptr); }

RaisedError write_out_held_back(const RaisedError& error) {
  try {
    write_out_pending();
  } catch (const RaisedError& refused) {
    return refused;
  }
  return error;
}

FileCache& window_at(Channel& channel, std::int64_t offset) {
  FileCache& cache = *channel.cache;
  if (!cache.can_read_at(offset)) {
    write_out(cache);
    move_window(cache, offset, channel.file.fd());
  }
  return cache;
}

std::size_t read_file_bytes(Channel& channel, std::int64_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t at = offset + std::int64_t(got);
    const std::size_t n = window_at(channel, at).copy_out(at, out + got, count - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

void write_file_bytes(Channel& channel, std::int64_t offset, const std::uint8_t* data, std::size_t count) {
  write_out_all_but(channel.cache.get());
  channel_table().holding_back = channel.cache;
  FileCache& cache = *channel.cache;
  const Writer writer{channel.number, channel.file.fd(), current_call_site()};
  const int read_fd = can_read(channel.file.access()) ? channel.file.fd() : -1;
  std::size_t put = 0;
  while (put < count) {
    const std::int64_t at = offset + std::int64_t(put);
    if (!cache.can_write_at(at)) {
      write_out(cache);
      move_window(cache, at, read_fd);
    }
    put += cache.copy_in(at, data + put, count - put, writer);
  }
}

}  // namespace korvane
