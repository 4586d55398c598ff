// Control bytes written out, everything else as it is.
#include "host/shown_text.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ShownText, WritesOutEveryControlByteAndNothingElse) {
  // The NUL row passes its length, 8, because a string made from the literal alone would end at
  // the zero byte. The last two rows pin bytes from 0x80 up and the backslash itself as unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.bin", "plain name.bin"},
      {"line\nbreak", "line\\nbreak"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1b[2J\x1f", "\\x01\\x1B[2J\\x1F"},
      {"\r\x7f", "\\x0D\\x7F"},
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown_text(text), shown) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace korvane
