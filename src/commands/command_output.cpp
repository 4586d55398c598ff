#include "commands/command_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace korvane {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(std::size_t(written));
  }
  return true;
}

std::string shown_text(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : text) {
    if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if ((unsigned char)c < 32 || c == 127) shown += {'\\', 'x', kDigits[(c >> 4) & 15], kDigits[c & 15]};
    else shown += c;
  }
  return shown;
}

void tell_file_failure(std::string_view name, std::string_view what) {
  write_all(STDERR_FILENO, "korvane: " + shown_text(name) + ": " + std::string(what) + "\n");
}

}  // namespace korvane
