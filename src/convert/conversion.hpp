// One conversion of one file in place, from its name to its replacement:
// the values the encoder and the decoder work with, and the steps both take
// the same way: the target opened by its Target, the work file made beside
// it by the Replacement, and the replacement once the result is complete.
// A front end makes a Conversion for each file and keeps it until it has
// told how the conversion ended.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "channels/channel_table.hpp"
#include "channels/field_variables.hpp"
#include "channels/replacement.hpp"
#include "kernels/hex_kernels.hpp"
#include "names/target.hpp"

namespace korvane {

/// The form of the hex text a conversion writes: the digits (F1's are
/// upper-case), 64 of them a line, each line ended by CR LF.
struct TextForm {
  const HexDigits* digits = &kUpperCaseDigits;
};

/// What the encoder and the decoders work through, a file's or a stream's:
/// the line being made, the item and the pair being decoded, and the blocks
/// they move at once (bytes read or decoded, hex text made), reused from
/// block to block. A filter converts with these alone.
struct ConversionValues {
  std::string line_text;
  std::string_view item_text;  // a view of the item reader's buffer
  std::string pair_text;
  std::int16_t byte_value = 0;
  std::vector<std::uint8_t> byte_block;
  std::string hex_block;
  TextForm form;  // of the text the encoder writes
};

struct Conversion : ConversionValues {
  Conversion(TargetName target_name, WorkFilePolicy policy, ChannelTable& channel_table)
      : name(std::move(target_name)), work_files(policy), channels(channel_table) {}
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  TargetName name;
  WorkFilePolicy work_files;  // the front end's choice (channels/replacement.hpp)
  ChannelTable& channels;     // the run's: its drive C: and how far its records reach
  std::optional<Target> target;            // once the name was resolved
  std::optional<Replacement> replacement;  // once the target is open

  // Counted as the program's numeric variables are, in doubles, and rounded
  // to a record number at each transfer (rounded_record_number): exact for
  // every whole number of bytes below 2^53, past any file's size.
  double target_length = 0;
  double record_number = 0;
  FieldVariable current_byte;
  FieldVariable out_byte;
  bool replacing = false;  // the result is complete and replace_target runs
};

/// Where a front end keeps its conversion under way, over the run's channel
/// table: a conversion begun here works on that table, and the line told
/// after a failure looks at the conversion.
struct ConversionSlot {
  explicit ConversionSlot(ChannelTable& channel_table) : channels(channel_table) {}

  /// A new conversion of `target_name`, in the place of the last.
  Conversion& begin(TargetName target_name, WorkFilePolicy policy) {
    return conversion.emplace(std::move(target_name), policy, channels);
  }
  const Conversion* under_way() const { return conversion ? &*conversion : nullptr; }

  ChannelTable& channels;
  std::optional<Conversion> conversion;
};

/// The channels of a conversion in place: the target on the first, the work
/// file on the second.
inline constexpr int kTargetChannel = 1;
inline constexpr int kWorkFileChannel = 2;

/// How a conversion opens one of its channels: the mode letter, the record
/// length (-1 the mode's default), and the place in the conversion that
/// asks for it, which a failure of the open reports.
struct ChannelOpening {
  const char* mode;
  int record_length;
  std::source_location site;
};

/// How a conversion fills the frame that every conversion in place runs
/// (convert_in_place): how it opens its two channels, what it binds on the
/// target once it is open and checks of it once it is measured (before a
/// work file exists), and its own step from the target's bytes to the work
/// file's. A hook that is none does nothing.
struct InPlaceSteps {
  ChannelOpening target;
  std::source_location target_measured;
  ChannelOpening work_file;
  void (*target_opened)(Conversion& conversion);
  void (*check_target)(Conversion& conversion);
  void (*convert)(Conversion& conversion);
};

/// The frame: the target opened and measured; an empty one left as it is;
/// else checked, the work file made, the conversion's step run from record
/// 1 on, and the result put in the target's place.
void convert_in_place(Conversion& conversion, const InPlaceSteps& steps);

/// Opens the target on channel `number`, for reading: a DOS name as the
/// menu's names reach files (a missing file is created where the mode
/// creates one), a host path as it stands (a missing file raises 53). The
/// replacement is made on it, as the target is now; with a private work
/// file the target is locked first, waiting for another conversion of it,
/// and what its name holds once that one is done is converted.
void open_target(Conversion& conversion, std::string_view mode_text, int number, int record_length,
                 std::source_location where = std::source_location::current());

/// Opens a new work file beside the target on channel `number`; the
/// target must be open.
void open_work_file(Conversion& conversion, std::string_view mode_text, int number, int record_length,
                    std::source_location where = std::source_location::current());

/// After the conversion's last read of the target: 70 when another program
/// changed it since it was opened.
void check_target_unchanged(Conversion& conversion, std::source_location where = std::source_location::current());

/// Puts the work file in the target's place in one step, keeping the
/// target's name, permissions and attributes (channels/replacement.hpp).
void replace_target(Conversion& conversion, std::source_location where = std::source_location::current());

class CachedChannel;

/// The target's next bytes from record `next` on (records of one byte), as
/// many as one read of the file cache's window gives, none past the
/// target's length; `next` moves past them. The bytes lie in the target's
/// window, uncopied, until the next operation on the target.
std::span<const std::uint8_t> read_target_block(Conversion& conversion, CachedChannel& target, double& next);

/// The result's next bytes, one record each from record_number on; a record
/// number beyond the run's largest (the menu's is 2^31 - 1) raises as it
/// would for a single record.
void write_result_bytes(Conversion& conversion, CachedChannel& work_file, std::span<const std::uint8_t> bytes);

/// After the last read of the target: checks it is unchanged, closes the
/// target and the work file, and puts the result in the target's place.
void complete_conversion(Conversion& conversion, int target_channel, int work_channel);

/// Closes an empty target, which has nothing to convert and stays as it is.
void leave_empty_target(int target_channel);

/// Held by a conversion around its replace_target: while it lives, the
/// result is complete and the replacement is under way. A failure inside
/// leaves the mark set for the line told after it; a replacement that
/// returns clears it.
class ReplacementUnderway {
 public:
  explicit ReplacementUnderway(Conversion& conversion);
  ~ReplacementUnderway();
  ReplacementUnderway(const ReplacementUnderway&) = delete;
  ReplacementUnderway& operator=(const ReplacementUnderway&) = delete;

 private:
  Conversion& conversion_;
  int exceptions_at_start_;
};

/// A conversion's record counter as the record number of the next transfer,
/// rounded; one beyond `largest_record` (by default the menu's, the signed
/// 32-bit range) raises 63.
std::int64_t rounded_record_number(double record_number,
                                   std::int64_t largest_record = kMenuRecordReach.largest_record);

}  // namespace korvane
