#include "commands/stream_filters.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_failure.hpp"
#include "commands/command_output.hpp"
#include "commands/strict_way_out.hpp"
#include "convert/conversion.hpp"
#include "convert/conversion_kinds.hpp"
#include "convert/failure_scene.hpp"
#include "convert/settled_failure.hpp"
#include "convert/strict_hex.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_table.hpp"
#include "errors/runtime_errors.hpp"
#include "host/io.hpp"
#include "screen/progress.hpp"

namespace korvane {
namespace {


// Which end of the pipe a failure came from, for its line.
enum class Side { Input, Output };

// A standard stream that failed, told by the system's own reason: a closed
// one is "Bad file descriptor", a directory "Is a directory".
struct StreamFailure {
  Side side;
  int error;  // errno
};

// The bytes a filter read and wrote, for its -v line.
struct FilterTally {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

// Standard input a block at a time, shown in place to the item reader; the
// progress line follows its reads.
class InputBlocks : public BlockSource {
 public:
  InputBlocks(ReadProgressLine& reads, FilterTally& tally) : block_(kFilterBlockBytes), reads_(reads), tally_(tally) {}

  bool has_bytes() override {
    if (position_ == fill_) refill();
    return position_ < fill_;
  }

  std::span<const std::uint8_t> next_block() override {
    if (!has_bytes()) return {};
    const auto taken = std::span(block_).subspan(position_, fill_ - position_);
    position_ = fill_;
    return taken;
  }

  std::size_t read(std::uint8_t* out, std::size_t capacity) override {
    if (!has_bytes()) return 0;
    const std::size_t n = std::min(capacity, fill_ - position_);
    std::memcpy(out, block_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::span<const std::uint8_t> look(std::size_t back) override {
    if (back > position_) return {};
    return std::span(block_).subspan(position_ - back, fill_ - (position_ - back));
  }
  void skip(std::size_t count) override { position_ += count; }

 private:
  // A standard input that another program made non-blocking waits for its
  // bytes as the output waits for room; its flags are the other program's.
  void refill() {
    const Transfer got = read_some(STDIN_FILENO, block_.data(), block_.size(), WhenBlocked::Wait);
    if (got.error != 0) throw StreamFailure{Side::Input, got.error};
    position_ = 0;
    fill_ = got.done;
    tally_.in += got.done;
    reads_.note_read(STDIN_FILENO, std::int64_t(tally_.in));
  }

  std::vector<std::uint8_t> block_;
  std::size_t position_ = 0;
  std::size_t fill_ = 0;
  ReadProgressLine& reads_;
  FilterTally& tally_;
};

void put_output(std::string_view bytes, FilterTally& tally) {
  if (!write_all(STDOUT_FILENO, bytes, WhenBlocked::Wait)) throw StreamFailure{Side::Output, errno};
  tally.out += bytes.size();
}

const char* side_name(Side side) { return side == Side::Input ? "standard input" : "standard output"; }

// Standard output holds the data, so the -v line goes to standard error,
// in the form of a file's. False when it could not be written: a line
// asked for and lost is a failure of the command, with nowhere to tell it.
bool tell_filtered(const FilterTally& tally) {
  return write_shown_line(STDERR_FILENO, std::string(side_name(Side::Input)) + ": " + std::to_string(tally.in) +
                                             " bytes in, " + std::to_string(tally.out) + " bytes out");
}

// Where a failed filter failed, and why.
struct FilterFailure {
  Side side;
  std::string words;
};

// A failure of either standard stream is the filter's own; anything else
// is a failure of the conversion, told by the causes a file's is told by.
std::optional<FilterFailure> run_filter(const ConversionRequest& request, ReadProgressLine& reads, FilterTally& tally) {
  ConversionValues values;
  try {
    convert_stream(
        request.options, std::make_unique<InputBlocks>(reads, tally),
        [&tally](std::string_view bytes) { put_output(bytes, tally); }, values);
    return std::nullopt;
  } catch (const StreamFailure& failure) {
    return FilterFailure{failure.side, std::strerror(failure.error)};
  } catch (...) {
    const SettledFailure failure = settle_caught_failure();
    if (failure.strict_fault)
      return FilterFailure{Side::Input, "not strict hex text: " + strict_fault_text(*failure.strict_fault) +
                                            strict_way_out_of_filter(*failure.strict_fault)};
    const std::string name = side_name(Side::Input);
    return FilterFailure{Side::Input, stream_failure_words(failure.error.id, observe_stream_failure_scene(name, values))};
  }
}

// The length of standard input is known when it is a file, and then only
// from where it stands.
std::int64_t standard_input_length() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return ReadProgress::kUnknownLength;
  const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
  return std::max<std::int64_t>(status.st_size - std::max<off_t>(at, 0), 0);
}

}  // namespace

int filter_stream(const ConversionRequest& request) {
  // A pipe of 64 KiB, the host's own size, has korvane and the programs on
  // either side wake each other for every 64 KiB, which costs more than the
  // conversion; in a larger one each runs on ahead of the other.
  grow_pipe(STDIN_FILENO, kFilterBlockBytes);
  grow_pipe(STDOUT_FILENO, kFilterBlockBytes);
  // The filter reads standard input itself, so its progress follows those
  // reads rather than its channels'.
  ChannelTable channels(".", kHostFileRecordReach);
  ReadProgressLine progress;
  if (is_terminal(STDERR_FILENO)) {
    progress.show_on_terminal(STDERR_FILENO);
    progress.follow(STDIN_FILENO, standard_input_length());
  }
  FilterTally tally;
  const auto failure = run_filter(request, progress, tally);
  // The line goes before anything else is told, so that it is told on a clean row.
  progress.note_close(STDIN_FILENO);
  if (!failure) return !request.verbose || tell_filtered(tally) ? 0 : 1;
  abandon_channels();
  tell_file_failure(side_name(failure->side), failure->words);
  return 1;
}

}  // namespace korvane
