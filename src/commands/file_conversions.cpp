#include "commands/file_conversions.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>

#include "commands/command_output.hpp"
#include "convert/failure_outcome.hpp"
#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/strict_decoder.hpp"
#include "convert/strict_hex.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_table.hpp"
#include "channels/write_behind.hpp"
#include "convert/conversion.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"
#include "terminal/raw_mode.hpp"

namespace korvane {
namespace {

// The verbose line; false, with the reason told, when it cannot be written:
// a line asked for and lost is a failure of the command.
bool tell_converted(const std::string& path, const Conversion& conversion) {
  const auto in = std::uint64_t(conversion.target_length);
  // An empty file is left as it is, and no replacement commits a result.
  const auto out = std::uint64_t(conversion.replacement ? conversion.replacement->result_size() : 0);
  if (write_all(STDOUT_FILENO,
                shown_text(path) + ": " + std::to_string(in) + " bytes in, " + std::to_string(out) + " bytes out\n",
                WhenBlocked::Wait))
    return true;
  tell_file_failure("standard output", std::strerror(errno));
  return false;
}

// The line for a file that failed, once its channels are let go.
void tell_conversion_failure(RunTimeError error, const Conversion& conversion) {
  abandon_channels();
  tell_file_failure(conversion.name.text, command_failure_line(error, observe_failure_scene(conversion)));
}

// One file in place; false, with its line told, when it failed. A file is
// converted whatever its size, as the filters convert a stream: the menu's
// record numbers stop at 2^31 - 1, a command's go as far as a host file.
bool convert_file(const std::string& path, const ConversionRequest& request) {
  ChannelTable channels(".", kHostFileRecordReach);
  if (is_terminal(STDERR_FILENO)) channels.target_reads.show_on_terminal(STDERR_FILENO);
  Conversion conversion(TargetName{path, TargetName::Kind::HostPath}, WorkFilePolicy::Private);
  try {
    if (request.conversion == ConversionKind::Encode)
      encode_target(conversion);
    else if (request.strict)
      decode_strict_target(conversion);
    else
      decode_target(conversion);
  } catch (const StrictHexFault& fault) {
    abandon_channels();
    tell_file_failure(path, "left unchanged: not strict hex text: " + strict_fault_text(fault));
    return false;
  } catch (const RaisedError& raised) {
    tell_conversion_failure(settled(raised).id, conversion);
    return false;
  } catch (const std::bad_alloc&) {
    tell_conversion_failure(message_id(ErrorNumber::OutOfMemory), conversion);
    return false;
  }
  return !request.verbose || tell_converted(path, conversion);
}

}  // namespace

int convert_files(const ConversionRequest& request) {
  bool all_converted = true;
  for (const std::string& path : request.files) all_converted = convert_file(path, request) && all_converted;
  return all_converted ? 0 : 1;
}

}  // namespace korvane
