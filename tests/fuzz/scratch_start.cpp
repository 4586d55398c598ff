// The scratch start directory and the in-process conversions of the fuzzers.
#include "fuzz/scratch_start.hpp"

#include <unistd.h>

#include <stdexcept>

#include "fuzz/property_check.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "names/dos_names.hpp"
#include "names/host_names.hpp"
#include "errors/runtime_errors.hpp"
#include "test_support.hpp"

namespace korvane::fuzz {
namespace {

// The keys wait whole in a pipe whose writing end is closed, so a
// conversion that asked for more keys than typed would end the program
// instead of waiting.
class KeysOnStandardInput {
 public:
  explicit KeysOnStandardInput(std::string_view keys) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const bool written = write(ends[1], keys.data(), keys.size()) == ssize_t(keys.size());
    close(ends[1]);
    saved_ = dup(STDIN_FILENO);
    if (!written || saved_ < 0) {
      close(ends[0]);
      throw std::runtime_error("the keys could not be put on standard input");
    }
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
  }
  ~KeysOnStandardInput() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  KeysOnStandardInput(const KeysOnStandardInput&) = delete;
  KeysOnStandardInput& operator=(const KeysOnStandardInput&) = delete;

 private:
  int saved_ = -1;
};

void close_what_is_left() {
  if (testing::raised_number(close_all_channels) != 0) fail("closing the channels raised a run-time error");
}

}  // namespace

ScratchStart::ScratchStart() : channels_(path().string(), kMenuRecordReach) {}

ScratchStart::~ScratchStart() {
  testing::raised_number(close_all_channels);
}

int run_conversion(void (*conversion)(ConversionSlot&), std::string_view typed_name) {
  int error = 0;
  ConversionSlot under_way(channel_table());
  {
    const KeysOnStandardInput keys(std::string(typed_name) + "\r");
    error = testing::raised_number([&] { conversion(under_way); });
  }
  close_what_is_left();
  return error;
}

}  // namespace korvane::fuzz
