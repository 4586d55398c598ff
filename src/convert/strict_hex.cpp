#include "convert/strict_hex.hpp"

#include <string_view>

#include "kernels/hex_kernels.hpp"
#include "kernels/strict_lines.hpp"

namespace korvane {
namespace {

constexpr std::uint8_t kCtrlZ = 26;

bool is_digit(std::uint8_t byte) { return kHexDigitValues[byte] >= 0; }

bool ends_line(std::uint8_t byte) { return byte == '\r' || byte == '\n' || byte == kCtrlZ; }

std::string byte_words(std::uint8_t byte) {
  if (byte == ' ') return "a blank";
  if (byte == '\t') return "a tab";
  if (byte >= 33 && byte < 127) return std::string("'") + char(byte) + "'";
  const auto& digits = kUpperCaseDigits.pairs[byte];
  return std::string("the byte 0x") + digits[0] + digits[1];
}

constexpr const char* kLoneCr = "a CR that no LF follows";
constexpr const char* kAfterCtrlZ = "text after the Ctrl-Z that ends the data";

}  // namespace

void StrictHexDecoder::fail_at(std::uint64_t offset, std::string what, StrictWayOut way_out) {
  fault_ = StrictHexFault{line_, offset + 1 - line_start_, std::move(what), way_out};
}

// The byte after a pair's first digit, when it is not the second digit. A
// CR or LF there is what a dump wrapped at an odd width shows first; a
// Ctrl-Z ends the data short of its pair, which joining mends nothing of.
void StrictHexDecoder::fail_inside_pair(std::uint64_t offset, std::uint8_t byte) {
  if (!ends_line(byte)) return fail_at(offset, byte_words(byte) + ", which is not a hex digit");
  fail_at(offset, "the line ends inside a pair (an odd number of digits)",
          byte == kCtrlZ ? StrictWayOut::None : StrictWayOut::JoinLines);
}

void StrictHexDecoder::begin_line_after(std::uint64_t offset) {
  ++line_;
  line_start_ = offset + 1;
}

// The end of what the piece before left open: a pair, a CR LF, or the data
// itself after a Ctrl-Z. Returns how many bytes of `text` it took.
std::size_t StrictHexDecoder::take_pending(std::span<const std::uint8_t> text, std::uint8_t* bytes,
                                           std::size_t& made) {
  if (ended_) {
    fail_at(taken_, kAfterCtrlZ);
  } else if (after_cr_) {
    after_cr_ = false;
    if (text[0] == '\n') {
      begin_line_after(taken_);
      return 1;
    }
    fail_at(taken_ - 1, kLoneCr);
  } else if (high_digit_ >= 0) {
    if (is_digit(text[0])) {
      bytes[made++] = std::uint8_t(16 * high_digit_ + kHexDigitValues[text[0]]);
      high_digit_ = -1;
      return 1;
    }
    fail_inside_pair(taken_, text[0]);
  }
  return 0;
}

// Whole lines from a line's start, `at` in the piece, go to the line
// kernel at once. Returns how many bytes of the piece they took.
std::size_t StrictHexDecoder::take_lines(std::span<const std::uint8_t> text, std::size_t at, std::uint8_t* bytes,
                                         std::size_t& made) {
  const StrictLines lines = decode_strict_lines(text.subspan(at), bytes + made);
  made += lines.decoded;
  if (lines.lines > 0) {
    line_ += lines.lines;
    line_start_ = taken_ + at + lines.taken;
  }
  return lines.taken;
}

// Whole lines go to the line kernel; where it stops, runs of pairs go to
// the pair kernel, which stops at the first byte that is not part of a
// pair, and that byte decides what comes next.
std::size_t StrictHexDecoder::take(std::span<const std::uint8_t> text, std::uint8_t* bytes) {
  if (fault_ || text.empty()) return 0;
  std::size_t made = 0;
  std::size_t at = take_pending(text, bytes, made);
  const std::size_t size = text.size();
  while (!fault_ && at < size) {
    if (taken_ + at == line_start_ && (at += take_lines(text, at, bytes, made)) == size) break;
    const std::string_view rest(reinterpret_cast<const char*>(text.data()) + at, size - at);
    const std::size_t pairs = decode_plain_pairs(rest, bytes + made);
    made += pairs;
    at += 2 * pairs;
    if (at == size) break;
    const std::uint8_t byte = text[at];
    const bool last = at + 1 == size;
    if (is_digit(byte)) {
      if (last) high_digit_ = kHexDigitValues[byte];
      else fail_inside_pair(taken_ + at + 1, text[at + 1]);
    } else if (byte == '\n') {
      begin_line_after(taken_ + at);
    } else if (byte == '\r') {
      if (last) after_cr_ = true;
      else if (text[at + 1] != '\n') fail_at(taken_ + at, kLoneCr);
      else begin_line_after(taken_ + ++at);
    } else if (byte == kCtrlZ) {
      if (last) ended_ = true;
      else fail_at(taken_ + at + 1, kAfterCtrlZ);
    } else {
      // Where a pair should begin: a blank or a tab there is what spaced
      // pairs show first.
      const bool spaced = byte == ' ' || byte == '\t';
      fail_at(taken_ + at, byte_words(byte) + ", which is not a hex digit",
              spaced ? StrictWayOut::RemoveBlanks : StrictWayOut::None);
    }
    ++at;
  }
  taken_ += size;
  return made;
}

const std::optional<StrictHexFault>& StrictHexDecoder::finish() {
  if (fault_) return fault_;
  if (after_cr_) fail_at(taken_ - 1, kLoneCr);
  else if (high_digit_ >= 0) fail_at(taken_, "the last line ends inside a pair (an odd number of digits)");
  return fault_;
}

std::string strict_fault_text(const StrictHexFault& fault) {
  return "line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ": " + fault.what;
}

}  // namespace korvane
