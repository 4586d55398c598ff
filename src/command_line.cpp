// The answers to --help and --version, and the refusal of anything else.
#include "command_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane {
namespace {

constexpr int kUsageStatus = 2;

// The whole text goes out or the caller learns why it did not.
bool write_all(int fd, std::string_view text) {
  // A write may take only part of the text, so each round drops what went out and offers the rest;
  // empty text succeeds without a write.
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    // A signal came before any byte was written, so the same text is tried again.
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since going on would offer the same bytes for ever.
    if (written <= 0) return false;
    text.remove_prefix(std::size_t(written));
  }
  return true;
}

int answer_with(const std::string& text) {
  if (write_all(STDOUT_FILENO, text)) return 0;
  // The message, errno's text included, is built before this second write can change errno; its
  // own result is ignored, as the status is 1 either way.
  write_all(STDERR_FILENO, std::string("korvane: cannot write to standard output: ") + std::strerror(errno) + "\n");
  return 1;
}

// Control characters written out, so that the refusal stays one line.
std::string shown_argument(std::string_view argument) {
  std::string shown;
  for (const char c : argument) {
    // ESC (27, hex 1B) becomes \x1B, the high four bits giving 1 and the low four B. The cast
    // keeps bytes from 128 up, negative where char is signed, from counting as below 32, so UTF-8
    // text passes through unchanged.
    if (c == '\n') shown += "\\n";
    else if (c == '\t') shown += "\\t";
    else if ((unsigned char)c < 32 || c == 127) shown += "\\x" + std::string{"0123456789ABCDEF"[(c >> 4) & 15], "0123456789ABCDEF"[c & 15]};
    else shown += c;
  }
  return shown;
}

bool is_known(std::string_view argument) { return argument == "--help" || argument == "--version"; }

}  // namespace

std::string help_text() {
  return "Usage: korvane [--help | --version]\n"
         "\n"
         "korvane converts one file at a time, in place, between its raw bytes and a\n"
         "hexadecimal text form. It takes no file name here: started without\n"
         "arguments it draws its menu on the 80 x 25 terminal and asks for the name.\n"
         "\n"
         "Menu keys:    F1 (or ;)  hex-code a file: two digits a byte, 64 digits a line\n"
         "              F2 (or <)  decode hex text back into bytes\n"
         "              ESC        quit\n"
         "Name prompt:  ENTER takes the name, ESC cancels, Backspace erases.\n"
         "\n"
         "Names are DOS names: drive C: is the directory korvane was started in. The\n"
         "result is written to HEX.WRK beside the file and then takes its place.\n"
         "Keys may come from a redirected standard input, a name ended by CR:\n"
         "  printf ';data.bin\\r\\033' | korvane >/dev/null\n"
         "\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "Exit status: 0 after ESC or the end of the keys, 255 after an error report,\n"
         "2 for an argument korvane does not take. The manual: man korvane\n";
}

std::string version_text() { return "korvane " KORVANE_VERSION "\n"; }

int answer_arguments(const std::vector<std::string_view>& arguments) {
  // Every word is checked before any answer, so `--help extra` is refused with 2 instead of
  // printing the help.
  const auto unknown = std::find_if_not(arguments.begin(), arguments.end(), is_known);
  if (unknown != arguments.end()) {
    write_all(STDERR_FILENO, "korvane: unknown argument '" + shown_argument(*unknown) +
                                 "' (korvane asks for its file on the menu); try 'korvane --help'\n");
    return kUsageStatus;
  }
  // The list must not be empty here. The first word decides: `--version --help` prints the
  // version.
  return answer_with(arguments.front() == "--help" ? help_text() : version_text());
}

}  // namespace korvane
