// The strict-line kernel, scalar and AVX2, and the choice between them.
#include "kernels/strict_lines.hpp"

#include <bit>

#include "kernels/cpu_features.hpp"
#include "kernels/hex_digit_vectors.hpp"
#include "kernels/hex_kernels.hpp"
#include "kernels/kernel_forms.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {
namespace {

// The length of the line end at `at` (LF, or CR LF), or 0 where none is.
std::size_t line_end_length(std::span<const std::uint8_t> text, std::size_t at) {
  if (text[at] == '\n') return 1;
  if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') return 2;
  return 0;
}

// One line from `done.taken`, if it is a whole line of pairs: false, and
// `done` as it was, where it is not.
bool take_line_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes, StrictLines& done) {
  std::size_t at = done.taken;
  std::size_t made = done.decoded;
  for (; at + 1 < text.size(); at += 2, ++made) {
    const int high = kHexDigitValues[text[at]];
    const int low = kHexDigitValues[text[at + 1]];
    if (high < 0 || low < 0) break;
    bytes[made] = std::uint8_t(16 * high + low);
  }
  if (at == text.size()) return false;
  const std::size_t end = line_end_length(text, at);
  if (end == 0) return false;
  done = {at + end, made, done.lines + 1};
  return true;
}

void take_lines_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes, StrictLines& done) {
  while (take_line_scalar(text, bytes, done)) {
  }
}

#if defined(__x86_64__)
// 32 characters' values, combined pair by pair into 16 bytes; what the
// characters that are not digits give is meaningless.
__attribute__((target("avx2"))) void store_pairs_avx2(__m256i values, std::uint8_t* bytes) {
  const __m256i combined = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(combined, combined), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
}

// How a line ended: the digits in its last block of 32 from its start,
// and the length of its line end.
struct LineShape {
  std::size_t run = 0;
  std::size_t end = 2;
};

// Line by line, 32 characters at a time from each line's start: the blocks
// of digits alone are decoded whole, and the first block with another
// character decides the line by where that character stands (after an
// even number of digits) and what it is (a line end). Every block is
// decoded before it is looked at, so that no branch waits for the
// decision; what a line that is not taken wrote goes beyond what is
// decoded. Most lines end as the one before did: that is checked by a
// branch, so that the next line's start is known before the block's bytes
// are, where the count of its digits would make every line wait for the
// one before. A block past the text's end leaves the rest to the scalar
// form. All in one loop over local values, which stay in registers.
__attribute__((target("avx2"))) StrictLines decode_strict_lines_avx2(std::span<const std::uint8_t> text,
                                                                     std::uint8_t* bytes) {
  StrictLines done{0, 0, 0};
  LineShape shape;
  for (std::size_t at = 0, made = 0;; at = done.taken, made = done.decoded) {
    std::uint32_t digits = 0;
    for (;; at += 32, made += 16) {
      if (at + 32 > text.size()) {
        leave_vector_code();
        take_lines_scalar(text, bytes, done);
        return done;
      }
      __m256i values;
      digits = hex_digit_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at)), values);
      store_pairs_avx2(values, bytes + made);
      if (digits != 0xFFFFFFFFu) break;
    }
    const std::uint64_t ends_as_before = (std::uint64_t(1) << shape.run) - 1;  // and then a byte not a digit
    if ((digits & (2 * ends_as_before + 1)) != ends_as_before || line_end_length(text, at + shape.run) != shape.end) {
      const auto run = std::size_t(std::countr_one(digits));
      const std::size_t end = run % 2 == 0 ? line_end_length(text, at + run) : 0;
      if (end == 0) break;
      shape = {run, end};
    }
    done = {at + shape.run + shape.end, made + shape.run / 2, done.lines + 1};
  }
  leave_vector_code();
  return done;
}
#endif

using FormsHere = KernelForms<StrictLinesForm, 2>;

FormsHere forms_here() {
  FormsHere here;
  here.add({"scalar", decode_strict_lines_scalar});
#if defined(__x86_64__)
  if (cpu_has_avx2()) here.add({"AVX2", decode_strict_lines_avx2});
#endif
  return here;
}

const FormsHere forms = forms_here();
const auto chosen_form = forms.chosen().decode;

}  // namespace

StrictLines decode_strict_lines(std::span<const std::uint8_t> text, std::uint8_t* bytes) {
  return chosen_form(text, bytes);
}

StrictLines decode_strict_lines_scalar(std::span<const std::uint8_t> text, std::uint8_t* bytes) {
  StrictLines done{0, 0, 0};
  take_lines_scalar(text, bytes, done);
  return done;
}

std::span<const StrictLinesForm> strict_lines_forms() { return forms.all(); }

}  // namespace korvane
