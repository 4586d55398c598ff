#include "convert/strict_hex.hpp"

#include "convert/hex_kernels.hpp"

namespace korvane {
namespace {

constexpr std::uint8_t kCtrlZ = 26;

std::string byte_words(std::uint8_t byte) {
  if (byte == ' ') return "a blank";
  if (byte == '\t') return "a tab";
  if (byte >= 33 && byte < 127) return std::string("'") + char(byte) + "'";
  return std::string("the byte 0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 15];
}

}  // namespace

void StrictHexCheck::take(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) {
    if (fault_) return;
    take(byte);
  }
}

const std::optional<StrictHexFault>& StrictHexCheck::finish() {
  if (fault_) return fault_;
  if (after_cr_) fail(column_ - 1, "a CR that no LF follows");
  else if (digits_ % 2 != 0) fail(column_, "the last line ends inside a pair (an odd number of digits)");
  return fault_;
}

void StrictHexCheck::take(std::uint8_t byte) {
  if (ended_) return fail(column_, "text after the Ctrl-Z that ends the data");
  if (after_cr_ && byte != '\n') return fail(column_ - 1, "a CR that no LF follows");
  if (hex_digit_value(char(byte)) >= 0) {
    ++digits_;
    ++column_;
    return;
  }
  if (byte == '\r' || byte == '\n' || byte == kCtrlZ) return end_line(byte);
  fail(column_, byte_words(byte) + ", which is not a hex digit");
}

// A CR, an LF or the final Ctrl-Z: the digits before it must be pairs.
void StrictHexCheck::end_line(std::uint8_t byte) {
  if (!after_cr_ && digits_ % 2 != 0) return fail(column_, "the line ends inside a pair (an odd number of digits)");
  if (byte == '\r') {
    after_cr_ = true;
    ++column_;
    return;
  }
  if (byte == kCtrlZ) {
    ended_ = true;
    ++column_;
    return;
  }
  ++line_;
  column_ = 1;
  digits_ = 0;
  after_cr_ = false;
}

void StrictHexCheck::fail(std::uint64_t column, std::string what) {
  fault_ = StrictHexFault{line_, column, std::move(what)};
}

std::string strict_fault_text(const StrictHexFault& fault) {
  return "line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ": " + fault.what;
}

}  // namespace korvane
