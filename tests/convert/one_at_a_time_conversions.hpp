// The conversions written the plain way, one record, one line and one item
// at a time: the reference that the real program's fast paths are held to.
// The encoder reads a record and writes a line per call; the decoder takes
// its items from the item rules written out plainly (item_model.hpp) and
// writes one record per byte. They run in a child process started like the
// program (services, channels, the end sequence), so that their files,
// exit status and report line can be set beside the program's.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <variant>

#include "convert/hex_decoder.hpp"
#include "convert/hex_encoder.hpp"
#include "convert/conversion.hpp"
#include "e2e/korvane_process.hpp"
#include "item_model.hpp"
#include "channels/channel_close.hpp"
#include "channels/channel_open.hpp"
#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/line_output.hpp"
#include "channels/records.hpp"
#include "names/host_names.hpp"
#include "errors/runtime_errors.hpp"
#include "menu_run/program_run.hpp"

namespace korvane::testing {

constexpr int kTargetChannel = 1;
constexpr int kWorkChannel = 2;

inline void encode_one_record_at_a_time(Conversion& conversion) {
  open_target(conversion, "R", kTargetChannel, 1);
  bind_field(kTargetChannel, {{1, &conversion.current_byte}});
  conversion.target_length = double(channel_length(kTargetChannel));
  conversion.record_number = 1;
  if (conversion.target_length == 0) {
    close_channel(kTargetChannel);
    reset_channels();
    return;
  }
  if (conversion.target_length > std::numeric_limits<std::int32_t>::max()) raise_error(ErrorNumber::BadRecordNumber);
  open_work_file(conversion, "O", kWorkChannel, -1);
  conversion.line_text.clear();
  do {
    read_record(kTargetChannel, rounded_record_number(conversion.record_number));
    conversion.line_text += byte_to_hex(std::uint8_t(conversion.current_byte.text()[0]));
    if (conversion.line_text.size() == 64) {
      write_line(kWorkChannel, conversion.line_text);
      conversion.line_text.clear();
    }
    conversion.record_number += 1;
  } while (conversion.record_number <= conversion.target_length);
  if (!conversion.line_text.empty()) write_line(kWorkChannel, conversion.line_text);
  close_channel(kTargetChannel);
  close_channel(kWorkChannel);
  reset_channels();
  replace_target(conversion);
}

/// The target's bytes, read the plain way; the decoder takes its items
/// from them.
inline std::string host_file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void decode_one_record_at_a_time(Conversion& conversion) {
  open_target(conversion, "I", kTargetChannel, 2);
  conversion.target_length = double(channel_length(kTargetChannel));
  if (conversion.target_length == 0) {
    close_channel(kTargetChannel);
    reset_channels();
    return;
  }
  ItemModel items(host_file_bytes(conversion.name.text), 1);
  open_work_file(conversion, "O", kWorkChannel, -1);
  close_channel(kWorkChannel);
  open_work_file(conversion, "R", kWorkChannel, 1);
  bind_field(kWorkChannel, {{1, &conversion.out_byte}});
  conversion.record_number = 1;
  do {
    auto item = items.read_line();
    if (std::holds_alternative<int>(item)) raise_error(ErrorNumber(std::get<int>(item)));
    const std::string text = std::get<std::string>(item);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
      conversion.byte_value = decode_pair(text.substr(i, 2));
      assign_field(conversion.out_byte, std::string(1, char(conversion.byte_value)));
      write_record(kWorkChannel, rounded_record_number(conversion.record_number));
      conversion.record_number += 1;
    }
  } while (items.at_end() == 0);
  close_channel(kTargetChannel);
  close_channel(kWorkChannel);
  reset_channels();
  replace_target(conversion);
}

/// Runs `conversion` on the file typed as `typed_name` in `directory`, in a
/// child started as the program starts, its output captured as the
/// program's is; the target's host name must be the typed one.
inline ProcessResult run_one_at_a_time(const std::filesystem::path& directory, void (*conversion)(Conversion&),
                                       const std::string& typed_name, ProcessOptions options = {}) {
  return run_in_child(directory, "", options, [&] {
    run_program([&](ConversionSlot& slot) { conversion(slot.begin(TargetName{typed_name}, WorkFilePolicy::Shared)); });
  });
}

}  // namespace korvane::testing
