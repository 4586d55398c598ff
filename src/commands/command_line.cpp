// The command line: --help and --version, the shell commands encode and
// decode with their options, and the refusal of anything else.
#include "commands/command_line.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command_output.hpp"
#include "commands/conversion_request.hpp"
#include "commands/file_conversions.hpp"
#include "commands/stream_filters.hpp"
#include "channels/channel_close.hpp"
#include "host/ending_signals.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"

namespace korvane {
namespace {

constexpr int kUsageStatus = 2;

int answer_with(const std::string& text) {
  if (write_all(STDOUT_FILENO, text, WhenBlocked::Wait)) return 0;
  write_all(STDERR_FILENO, std::string("korvane: cannot write to standard output: ") + std::strerror(errno) + "\n",
            WhenBlocked::Wait);
  return 1;
}

int refuse(const std::string& why) {
  write_all(STDERR_FILENO, "korvane: " + why + "; try 'korvane --help'\n", WhenBlocked::Wait);
  return kUsageStatus;
}

std::string quoted(std::string_view argument) { return "'" + shown_text(argument) + "'"; }

bool is_help(std::string_view argument) { return argument == "-h" || argument == "--help"; }

bool is_known(std::string_view argument) { return is_help(argument) || argument == "--version"; }

// decode is strict until an option says otherwise.
std::optional<ConversionKind> conversion_named(std::string_view word) {
  if (word == "encode") return ConversionKind::Encode;
  if (word == "decode") return ConversionKind::StrictDecode;
  return std::nullopt;
}

// What a command needs of the services: a file-size limit that shows as a
// failed write rather than ending korvane, and the signals that end it
// leaving no work file behind. The console is never started: a command
// draws nothing.
void start_command_services() {
  signal(SIGXFSZ, SIG_IGN);
  remove_noted_file_on_ending_signals();
}

// The words after encode or decode: options anywhere among the files, as
// shell users write them, until "--", after which every word is a file; "-"
// alone stands for standard input and output. Every word is read before any
// file is touched, so that an unknown option refuses the whole command.
int run_conversion(ConversionKind kind, std::span<const std::string_view> words) {
  const bool decodes = kind != ConversionKind::Encode;
  const std::string command = decodes ? "decode" : "encode";
  ConversionRequest request{kind, {}, false};
  bool options_done = false;
  for (const std::string_view word : words) {
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && is_help(word)) {
      return answer_with(help_text());
    } else if (!options_done && (word == "-v" || word == "--verbose")) {
      request.verbose = true;
    } else if (!options_done && (word == "--strict" || word == "--tolerant") && decodes) {
      // The last one given holds.
      request.kind = word == "--strict" ? ConversionKind::StrictDecode : ConversionKind::TolerantDecode;
    } else if (!options_done && word.size() > 1 && word.front() == '-') {
      return refuse("unknown option " + quoted(word) + " for " + command);
    } else {
      request.files.emplace_back(word);
    }
  }
  const bool standard_streams = request.files.empty() || request.files == std::vector<std::string>{"-"};
  if (!standard_streams && std::find(request.files.begin(), request.files.end(), "-") != request.files.end())
    return refuse("'-' (standard input) cannot stand beside files");
  start_command_services();
  if (!standard_streams) return convert_files(request);
  if (isatty(STDIN_FILENO))
    return refuse(command + " needs a FILE, or text on a redirected standard input");
  return filter_stream(request);
}

}  // namespace

std::string help_text() {
  return "Usage: korvane [-h | --help | --version]\n"
         "       korvane encode [-v] [FILE...]\n"
         "       korvane decode [-v] [--strict | --tolerant] [FILE...]\n"
         "\n"
         "korvane converts files in place between their raw bytes and a hexadecimal\n"
         "text form: two upper-case digits a byte, 64 digits and CR LF a line.\n"
         "Started without arguments it draws its menu on the 80 x 25 terminal and\n"
         "asks for a DOS name there.\n"
         "\n"
         "Menu keys:    F1 (or ;)  hex-code a file\n"
         "              F2 (or <)  decode hex text back into bytes\n"
         "              ESC        quit\n"
         "Name prompt:  ENTER takes the name, ESC cancels, Backspace erases.\n"
         "\n"
         "Names are DOS names: drive C: is the directory korvane was started in. The\n"
         "result is written to HEX.WRK beside the file and then takes its place.\n"
         "Keys may come from a redirected standard input, a name ended by CR:\n"
         "  printf ';data.bin\\r\\033' | korvane >/dev/null\n"
         "\n"
         "Commands:     encode FILE...  hex-code each file in place, in order\n"
         "              decode FILE...  decode each file in place, in order\n"
         "FILE is any host path; a failure is told on standard error and the next\n"
         "file goes on. With no FILE, or -, standard input goes to standard output.\n"
         "A command writes to a hidden work file of its own beside FILE, never to\n"
         "HEX.WRK, and leaves none after a failure or a signal (but SIGKILL); it\n"
         "waits up to 2 s for another korvane converting the same FILE.\n"
         "Files of any size; commands may run side by side (xargs -P). A failure's\n"
         "line says whether FILE was left unchanged or is already converted.\n"
         "  korvane encode photos/*.jpg        korvane decode < dump.hex > dump.bin\n"
         "  ls *.bin | xargs -P 8 -n 1 korvane encode\n"
         "  -v          a line per file: its name, bytes in, bytes out\n"
         "  --strict    decode only lines of hex digit pairs ended by LF or CR LF,\n"
         "              of any length, and refuse anything else (the default)\n"
         "  --tolerant  decode as F2 does: every item becomes bytes, blanks and all\n"
         "\n"
         "  -h, --help  show this text and exit\n"
         "  --version   show the version and exit\n"
         "\n"
         "Exit status: the menu ends with 0 after ESC or the end of the keys and 255\n"
         "after an error report; a command with 0 when all went well, 1 when any\n"
         "file failed; 2 for a usage error. The manual: man korvane\n";
}

std::string version_text() { return "korvane " KORVANE_VERSION "\n"; }

namespace {

int answer(const std::vector<std::string_view>& arguments) {
  if (const auto conversion = conversion_named(arguments.front()))
    return run_conversion(*conversion, std::span(arguments).subspan(1));
  const auto unknown = std::find_if_not(arguments.begin(), arguments.end(), is_known);
  if (unknown != arguments.end())
    return refuse("unknown argument " + quoted(*unknown) + " (korvane takes encode, decode, --help or --version)");
  return answer_with(is_help(arguments.front()) ? help_text() : version_text());
}

// A failure outside the conversion of a file, which tells its own: no file
// was touched.
int tell_command_failure(const RaisedError& failure) {
  write_all(STDERR_FILENO, "korvane: " + error_words(failure.id) + "\n", WhenBlocked::Wait);
  return 1;
}

}  // namespace

int answer_arguments(std::span<char* const> arguments) {
  try {
    return answer(std::vector<std::string_view>(arguments.begin(), arguments.end()));
  } catch (...) {
    return tell_command_failure(caught_failure());
  }
}

}  // namespace korvane
