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

#include "commands/command_last_lines.hpp"
#include "commands/command_output.hpp"
#include "commands/conversion_request.hpp"
#include "commands/file_conversions.hpp"
#include "commands/stream_filters.hpp"
#include "channels/channel_close.hpp"
#include "host/ending_signals.hpp"
#include "host/signal_table.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"

namespace korvane {
namespace {

constexpr int kUsageStatus = 2;

int answer_with(const std::string& text) {
  if (write_all(STDOUT_FILENO, text, WhenBlocked::Wait)) return 0;
  write_shown_line(STDERR_FILENO, std::string("korvane: cannot write to standard output: ") + std::strerror(errno));
  return 1;
}

int refuse(const std::string& why) {
  write_shown_line(STDERR_FILENO, "korvane: " + why + "; try 'korvane --help'");
  return kUsageStatus;
}

std::string quoted(std::string_view argument) { return "'" + std::string(argument) + "'"; }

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
  ignore_signals_of(SignalFront::Command);
  remove_noted_file_on_ending_signals();
}

// The words after encode or decode: options anywhere among the files, as
// shell users write them, until "--", after which every word is a file; "-"
// alone stands for standard input and output. Every word is read before any
// file is touched, so that an unknown option refuses the whole command.
int answer_conversion_command(ConversionKind kind, std::span<const std::string_view> words) {
  const bool decodes = kind != ConversionKind::Encode;
  const std::string command = decodes ? "decode" : "encode";
  ConversionRequest request{{kind, {}}, {}, false};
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
      request.options.kind = word == "--strict" ? ConversionKind::StrictDecode : ConversionKind::TolerantDecode;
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

// It fits a terminal of 80 x 24; the manual says everything else.
std::string help_text() {
  return "Usage: korvane                     the menu, on an 80 x 24 terminal or larger\n"
         "       korvane encode [OPTION]... [FILE]...\n"
         "       korvane decode [OPTION]... [FILE]...\n"
         "       korvane --help | --version\n"
         "Converts files in place between their bytes and hex text: two upper-case\n"
         "digits a byte, 64 digits and CR LF a line. With no FILE, or -, a command\n"
         "reads standard input and writes standard output.\n"
         "Commands:\n"
         "  encode         hex-code each FILE in place, in order\n"
         "  decode         decode each FILE in place, in order; strict by default\n"
         "Options:\n"
         "  -v, --verbose  a line per file: its name, bytes in, bytes out\n"
         "  --strict       decode only lines of hex digit pairs, refuse anything else\n"
         "  --tolerant     decode as F2 does, any text: blanks too, DE AD gives DE 00\n"
         "  --             what follows are files;  -h, --help  this text;  --version\n"
         "Menu keys:\n"
         "  F1 or ;  hex-code a file   F2 or <  decode a file   ESC  quit\n"
         "  At the name: ENTER takes it, ESC cancels, Backspace erases. Drive C: is\n"
         "  the start directory; HEX.WRK beside the file takes the result first.\n"
         "Exit status: 0 all went well; 1 a file or a stream failed; 2 a usage\n"
         "  error; 255 the menu's error report.\n"
         "Manual: man korvane\n";
}

std::string version_text() { return "korvane " KORVANE_VERSION "\n"; }

namespace {

int answer(const std::vector<std::string_view>& arguments) {
  if (const auto conversion = conversion_named(arguments.front()))
    return answer_conversion_command(*conversion, std::span(arguments).subspan(1));
  const auto unknown = std::find_if_not(arguments.begin(), arguments.end(), is_known);
  if (unknown != arguments.end())
    return refuse("unknown argument " + quoted(*unknown) + " (korvane takes encode, decode, --help or --version)");
  return answer_with(is_help(arguments.front()) ? help_text() : version_text());
}

// A failure outside the conversion of a file, which tells its own: no file
// was touched.
int tell_command_failure(const RaisedError& failure) {
  write_shown_line(STDERR_FILENO, "korvane: " + error_words(failure.id));
  return 1;
}

}  // namespace

int answer_arguments(std::span<char* const> arguments) {
  end_command_through_last_lines();
  try {
    return answer(std::vector<std::string_view>(arguments.begin(), arguments.end()));
  } catch (...) {
    return tell_command_failure(caught_failure());
  }
}

}  // namespace korvane
