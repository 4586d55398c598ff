// A scratch directory that is drive C: with the channel layer started on
// it, and the conversions run in this process with their file name typed
// through standard input. Free of GoogleTest, for the fuzzers' sake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "e2e/scratch_dir.hpp"
#include "channels/channel_table.hpp"
#include "keys/keyboard.hpp"
#include "screen/console.hpp"
#include "menu/conversion_choices.hpp"

namespace korvane::fuzz {

class ScratchStart : public testing::ScratchDir {
 public:
  ScratchStart();
  /// Closes every channel still open first, as the end sequence would.
  ~ScratchStart();

 private:
  Console console_;
  Keyboard keyboard_;
  ChannelTable channels_;
};

/// Runs `conversion` (encode_file or decode_file) as F1 or F2 would, with
/// `typed_name` and ENTER as the keys of the name prompt, then closes what
/// a failure left open, as the end sequence would. The console is never
/// started: the prompt is drawn into the screen model alone and the keys
/// come through the terminal's key queue from a pipe put on standard input
/// for the while. Returns the number of the run-time error raised, or 0.
int run_conversion(void (*conversion)(ConversionSlot&), std::string_view typed_name);

}  // namespace korvane::fuzz
