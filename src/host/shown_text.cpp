#include "host/shown_text.hpp"

#include "host/io.hpp"

namespace korvane {
namespace {

// How many bytes at the start of `text` form one character that is shown as
// it is: 1 for printable ASCII, the length of a well-formed UTF-8 sequence
// that is no C1 control, and 0 for a byte that must be written out.
std::size_t kept_length(std::string_view text) {
  const auto byte = [&](std::size_t at) { return (unsigned char)text[at]; };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  // The range of the second byte is what rules out an overlong form, a
  // surrogate (ED A0 to ED BF), anything beyond U+10FFFF and, after C2, the
  // C1 controls.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t at = 2; at < length; ++at)
    if ((byte(at) & 0xC0) != 0x80) return 0;
  return length;
}

std::string written_out(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (byte == '\n') return "\\n";
  if (byte == '\t') return "\\t";
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = kept_length(text.substr(at))) {
      shown.append(text, at, length);
      at += length;
    } else {
      shown += written_out((unsigned char)text[at++]);
    }
  }
  return shown;
}

bool write_shown_line(int fd, std::string_view line) {
  return write_all(fd, shown_text(line) + "\n", WhenBlocked::Wait);
}

}  // namespace korvane
