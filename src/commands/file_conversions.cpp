#include "commands/file_conversions.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>

#include "commands/command_failure.hpp"
#include "commands/command_last_lines.hpp"
#include "commands/command_output.hpp"
#include "commands/strict_way_out.hpp"
#include "convert/conversion_kinds.hpp"
#include "convert/failure_scene.hpp"
#include "convert/settled_failure.hpp"
#include "convert/strict_hex.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_table.hpp"
#include "channels/write_behind.hpp"
#include "convert/conversion.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"
#include "screen/progress.hpp"

namespace korvane {
namespace {

// The verbose line; false, with the reason told, when it cannot be written:
// a line asked for and lost is a failure of the command. The file is
// converted by then, and a script that takes the failure for the file's
// would convert it twice: the line says so first.
bool tell_converted(const std::string& path, const Conversion& conversion) {
  const auto in = std::uint64_t(conversion.target_length);
  // An empty file is left as it is, and no replacement commits a result.
  const auto out = std::uint64_t(conversion.replacement ? conversion.replacement->result_size() : 0);
  if (write_shown_line(STDOUT_FILENO,
                       path + ": " + std::to_string(in) + " bytes in, " + std::to_string(out) + " bytes out"))
    return true;
  tell_file_failure(path, "converted: do not convert it again; its -v line could not be written to standard output: " +
                              std::string(std::strerror(errno)));
  return false;
}

// After a failure: the channels go, then the work file, before the line
// tells what is left.
void release_after_failure(Conversion& conversion) {
  abandon_channels();
  if (conversion.replacement) conversion.replacement->end_without_swap();
}

std::string failure_line(const SettledFailure& failure, const Conversion& conversion) {
  const FailureScene scene = observe_failure_scene(conversion);
  if (failure.strict_fault)
    return "left unchanged: not strict hex text: " + strict_fault_text(*failure.strict_fault) +
           left_work_file_words(scene) + strict_way_out_of_file(*failure.strict_fault, conversion.name.text);
  return command_failure_line(failure.error.id, scene);
}

// False, with the file's line told, when it failed.
bool convert_or_tell(Conversion& conversion, const ConversionOptions& options) {
  try {
    convert_target(conversion, options);
    return true;
  } catch (...) {
    const SettledFailure failure = settle_caught_failure();
    release_after_failure(conversion);
    tell_file_failure(conversion.name.text, failure_line(failure, conversion));
  }
  return false;
}

// One file in place; false, with its line told, when it failed. A file is
// converted whatever its size, as the filters convert a stream: the menu's
// record numbers stop at 2^31 - 1, a command's go as far as a host file.
// What the conversion needs is made first: a failure there touched nothing.
bool convert_file(std::size_t index, const ConversionRequest& request) {
  const std::string& path = request.files[index];
  ReadProgressLine progress;
  std::optional<ChannelTable> channels;
  std::optional<Conversion> conversion;
  const FileUnderWay under_way(index, conversion);
  try {
    channels.emplace(".", kHostFileRecordReach, nullptr, &progress);
    if (is_terminal(STDERR_FILENO)) progress.show_on_terminal(STDERR_FILENO);
    conversion.emplace(TargetName{path, TargetName::Kind::HostPath}, WorkFilePolicy::Private, *channels);
  } catch (...) {
    tell_file_failure(path, "left unchanged: " + error_words(settle_caught_failure().error.id));
    return false;
  }
  return convert_or_tell(*conversion, request.options) && (!request.verbose || tell_converted(path, *conversion));
}

}  // namespace

// Only the line that tells how a file ended allocates outside the catch of
// its conversion: memory that runs out there leaves the file's line to the
// lines made before.
int convert_files(const ConversionRequest& request) {
  prepare_last_lines(request.files);
  bool all_converted = true;
  try {
    for (std::size_t index = 0; index < request.files.size(); ++index)
      all_converted = convert_file(index, request) && all_converted;
  } catch (const std::bad_alloc&) {
    end_command_out_of_memory();
  }
  return all_converted ? 0 : 1;
}

}  // namespace korvane
