// The texts on which every vector form of a kernel must give what its
// scalar form gives: a background the kernel takes on its fast path, and
// from it, at every place, one byte of every value written over it or put
// in, every line end, and every pair of bytes from the edges of the
// classes the kernels tell apart. Backgrounds reach over two blocks of the widest form and a tail,
// so that every place of a block, its edges and the scalar tail are hit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

/// What differs between a vector form's results and the scalar form's on
/// a text, in words; empty when nothing does.
using FormDifference = std::function<std::string(std::span<const std::uint8_t> text)>;

/// Bytes from either side of the edges between the classes, for the pairs:
/// bytes 0, tabs, LF, CR, Ctrl-Z, blanks, quotes, commas, digits and the
/// bytes next to them, and bytes above 127. Every byte on its own meets
/// every place anyway.
inline constexpr std::uint8_t kClassEdges[] = {0x00, '\t', '\n', '\r', 0x1A, ' ', '"', ',',
                                               '/',  '0',  'f',  ':',  'G',  '`', 0x80, 0xFF};

/// The line ends of more than one byte (CR and LF alone are bytes like any).
inline constexpr std::string_view kLineEnds[] = {"\r\n", "\n\r", "\r\r\n"};

/// Bytes written out as \xNN each, for the failure messages.
inline std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) text += "\\x" + std::string{"0123456789abcdef"[std::uint8_t(c) >> 4]} +
                                     "0123456789abcdef"[std::uint8_t(c) & 15];
  return text;
}

namespace sweep_detail {

// Runs `differs` on the text, copied to a block of exactly its size, so
// that the sanitizers see a read past its end; a difference fails the test
// with where the text came from, said by `where`, and ends the sweep, so
// that one fault is told once. The words are made only then: the sweeps
// run many texts.
template <typename Where>
bool same(const FormDifference& differs, const std::string& text, const std::string& what, Where where) {
  const std::vector<std::uint8_t> exact(text.begin(), text.end());
  const std::string difference = differs(exact);
  if (difference.empty()) return true;
  ADD_FAILURE() << what << ", " << where() << ": " << difference;
  return false;
}

}  // namespace sweep_detail

/// Holds `differs` empty on the background and on every text made from
/// it: each of the 256 byte values written over each place and put in
/// before each place (which moves every block after it); each line end
/// written over the bytes at each place and put in before each place; each
/// pair of class edges written over each two neighbouring places.
inline void expect_same_at_every_place(const std::string& what, const std::string& background,
                                       const FormDifference& differs) {
  using sweep_detail::same;
  if (!same(differs, background, what, [] { return "the background"; })) return;
  std::string text = background;
  for (std::size_t at = 0; at < background.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      text[at] = char(value);
      if (!same(differs, text, what, [&] { return shown(text.substr(at, 1)) + " at " + std::to_string(at); }))
        return;
    }
    text[at] = background[at];
  }
  for (std::size_t at = 0; at <= background.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      const std::string before = background.substr(0, at) + char(value) + background.substr(at);
      if (!same(differs, before, what, [&] { return shown(before.substr(at, 1)) + " put in at " + std::to_string(at); }))
        return;
    }
  }
  for (const std::string_view end : kLineEnds) {
    for (std::size_t at = 0; at <= background.size(); ++at) {
      const std::string before = background.substr(0, at) + std::string(end) + background.substr(at);
      if (!same(differs, before, what, [&] { return shown(end) + " put in at " + std::to_string(at); })) return;
      if (at + end.size() > background.size()) continue;
      const std::string over = background.substr(0, at) + std::string(end) + background.substr(at + end.size());
      if (!same(differs, over, what, [&] { return shown(end) + " written at " + std::to_string(at); })) return;
    }
  }
  for (std::size_t at = 0; at + 1 < background.size(); ++at) {
    for (const std::uint8_t first : kClassEdges) {
      for (const std::uint8_t second : kClassEdges) {
        text[at] = char(first);
        text[at + 1] = char(second);
        if (!same(differs, text, what, [&] { return shown(text.substr(at, 2)) + " at " + std::to_string(at); }))
          return;
      }
    }
    text[at] = background[at];
    text[at + 1] = background[at + 1];
  }
}

/// The form of a kernel named `name` among those this CPU runs; null when
/// the CPU runs none of that name.
template <typename Form>
const Form* form_named(std::span<const Form> forms, std::string_view name) {
  for (const Form& form : forms)
    if (name == form.name) return &form;
  return nullptr;
}

/// The vector forms the kernels with a table of forms have, by name.
inline constexpr const char* kVectorForms[] = {"AVX2", "AVX-512"};

/// Every vector form this CPU runs has a name of kVectorForms, so that no
/// form goes unswept.
template <typename Form>
void expect_every_vector_form_swept(std::span<const Form> forms) {
  for (const Form& form : forms.subspan(1)) {
    const auto named = [&](const char* name) { return std::string_view(name) == form.name; };
    EXPECT_TRUE(std::any_of(std::begin(kVectorForms), std::end(kVectorForms), named)) << form.name;
  }
}

/// A test's name for a form's name: its letters and digits.
inline std::string test_name_of_form(const ::testing::TestParamInfo<const char*>& info) {
  std::string name;
  for (const char* c = info.param; *c != 0; ++c)
    if (std::isalnum(std::uint8_t(*c))) name += *c;
  return name;
}

/// `count` hex digits, every one of the 22 in turn from the `from`th, so
/// that each digit's value is read at many places.
inline std::string hex_run(std::size_t count, std::size_t from = 0) {
  static constexpr std::string_view digits = "0123456789abcdefABCDEF";
  std::string run;
  for (std::size_t i = 0; i < count; ++i) run += digits[(from + i) % digits.size()];
  return run;
}

}  // namespace korvane::testing
