// Output lines: the buffer of an Output channel, where its flushes fall, and
// the lines a device takes.
#include "channels/line_output.hpp"

#include <cstring>
#include <initializer_list>

#include "channels/write_behind.hpp"
#include "errors/runtime_errors.hpp"

namespace korvane {
namespace {

void cut_output_file(Channel& channel) {
  const HostFailure failure = cut_host_file(channel.file.fd());
  if (failure != HostFailure::None) {
    remove_channel(channel.number);
    raise_error(error_for(failure, HostOperation::Transfer));
  }
  channel.cache->file_cut();
  channel.truncate_pending = false;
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
Channel& text_channel(CachedChannel& stream) {
  if (stream.number() < 1 || stream.number() > kHighestChannel) raise_error(ErrorNumber::BadFileNameOrNumber);
  Channel* channel = stream.channel();
  if (channel == nullptr) raise_error(ErrorNumber::BadFileNameOrNumber);
  if (!writes_text(channel->mode)) raise_error(ErrorNumber::BadFileMode);
  return *channel;
}

// The screen prints a line; a printer takes it and keeps nothing.
void write_device_line(const Channel& channel, std::string_view text) {
  if (channel.device == Device::Scrn || channel.device == Device::Cons) {
    write_out_pending();
    channel_table().devices()->print_line(text);
  }
}

}  // namespace

void flush_output(Channel& channel) {
  write_out_all_but(channel.cache.get());
  if (channel.truncate_pending) cut_output_file(channel);
  if (channel.fill == 0) return;
  write_file_bytes(channel, channel.file_position, channel.buffer.data(), channel.fill);
  channel.file_position += std::int64_t(channel.fill);
  channel.fill = 0;
}

void CachedChannel::write_lines(std::string_view lines, std::source_location where) {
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
  CachedChannel stream(number);
  Channel& channel = text_channel(stream);
  if (!channel.device)
    write_text_line(channel, text);
  else
    write_device_line(channel, text);
}

}  // namespace korvane
