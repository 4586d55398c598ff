#include "commands/file_conversions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "commands/command_output.hpp"
#include "commands/failure_words.hpp"
#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/strict_hex.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_table.hpp"
#include "channels/write_behind.hpp"
#include "convert/conversion.hpp"
#include "errors/runtime_errors.hpp"
#include "host/host_files.hpp"
#include "host/io.hpp"
#include "terminal/raw_mode.hpp"

namespace korvane {
namespace {

constexpr std::size_t kCheckBlock = 64 * 1024;

// The strict check over the file's bytes, before anything is changed, and
// the file it read. A file that cannot be read here is left to the
// conversion, which raises its error.
struct StrictCheck {
  std::optional<StrictHexFault> fault;
  std::optional<FileId> file;
};

StrictCheck strict_check_of(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat status {};
  StrictHexCheck check;
  std::optional<FileId> file;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    file = FileId{status.st_dev, status.st_ino};
    std::vector<std::uint8_t> block(kCheckBlock);
    for (Transfer got; (got = read_some(fd, block.data(), block.size(), WhenBlocked::Fail)).done != 0 && !check.fault();)
      check.take(std::span(block).first(got.done));
    if (status.st_size > 0) check.finish();
  }
  close(fd);
  return {check.fault(), file};
}

std::optional<std::uint64_t> size_of(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::uint64_t(status.st_size);
}

// The line of a failure; one the lock of another conversion caused says so.
std::string failure_words(const RaisedError& error, const Conversion& conversion) {
  const int number = error_number(error.id);
  if (number == int(ErrorNumber::PermissionDenied) && conversion.replacement &&
      conversion.replacement->another_conversion_holds_lock())
    return "another korvane is converting it; left unchanged (" + message_text(error.id) + " " +
           std::to_string(number) + ")";
  return error_words(error.id);
}

// The verbose line; false, with the reason told, when it cannot be written:
// a line asked for and lost is a failure of the command.
bool tell_converted(const std::string& path, const Conversion& conversion) {
  const auto in = std::uint64_t(conversion.target_length);
  const auto out = size_of(path).value_or(0);
  if (write_all(STDOUT_FILENO,
                shown_text(path) + ": " + std::to_string(in) + " bytes in, " + std::to_string(out) + " bytes out\n",
                WhenBlocked::Wait))
    return true;
  tell_file_failure("standard output", std::strerror(errno));
  return false;
}

// One file in place; false, with its line told, when it failed.
bool convert_file(const std::string& path, const ConversionRequest& request) {
  ChannelTable channels;
  if (is_terminal(STDERR_FILENO)) channels.target_reads.show_on_terminal(STDERR_FILENO);
  Conversion conversion(TargetName{path, TargetName::Kind::HostPath}, WorkFilePolicy::Private);
  try {
    if (request.strict) {
      const StrictCheck check = strict_check_of(path);
      if (check.fault) {
        tell_file_failure(path, "not strict hex text: " + strict_fault_text(*check.fault) + "; nothing was changed");
        return false;
      }
      conversion.checked_target = check.file;
    }
    if (request.conversion == ConversionKind::Encode)
      encode_target(conversion);
    else
      decode_target(conversion);
  } catch (const RaisedError& raised) {
    const RaisedError error = settled(raised);
    abandon_channels();
    tell_file_failure(path, failure_words(error, conversion));
    return false;
  } catch (const std::bad_alloc&) {
    abandon_channels();
    tell_file_failure(path, error_words(message_id(ErrorNumber::OutOfMemory)));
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
