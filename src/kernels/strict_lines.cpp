// The strict-line kernel, scalar, AVX2 and AVX-512, and the choice among them.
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
#define KORVANE_AVX512_FORM __attribute__((target("avx2,avx512f,avx512bw")))

// A block of 32 characters, decoded pair by pair into 16 bytes (what the
// characters that are not digits give is meaningless); its digits as a
// mask.
__attribute__((target("avx2"))) std::uint64_t decode_block_avx2(const std::uint8_t* text, std::uint8_t* bytes) {
  __m256i values;
  const std::uint32_t digits =
      hex_digit_values_avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), values);
  const __m256i combined = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
  const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(combined, combined), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm256_castsi256_si128(packed));
  return digits;
}

// The same for a block of 64 characters into 32 bytes, the classes as
// masks straight from the compares.
KORVANE_AVX512_FORM std::uint64_t decode_block_avx512(const std::uint8_t* text, std::uint8_t* bytes) {
  const __m512i block = _mm512_loadu_si512(text);
  const __m512i lower = _mm512_or_si512(block, _mm512_set1_epi8(0x20));
  const __m512i decimal_value = _mm512_sub_epi8(block, _mm512_set1_epi8('0'));
  const __mmask64 decimal = _mm512_cmplt_epu8_mask(decimal_value, _mm512_set1_epi8(10));
  const __mmask64 letter =
      _mm512_cmplt_epu8_mask(_mm512_sub_epi8(lower, _mm512_set1_epi8('a')), _mm512_set1_epi8(6));
  const __m512i values =
      _mm512_mask_blend_epi8(decimal, _mm512_sub_epi8(lower, _mm512_set1_epi8('a' - 10)), decimal_value);
  const __m512i combined = _mm512_maddubs_epi16(values, _mm512_set1_epi16(0x0110));
  // The masked form of the narrowing: GCC 12 warns of the plain one's
  // undefined register.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm512_maskz_cvtepi16_epi8(~__mmask32(0), combined));
  return decimal | letter;
}

// How a line ended: the digits in its last block from its start, and the
// length of its line end.
struct LineShape {
  std::size_t run = 0;
  std::size_t end = 2;
};

// Line by line, a block of `Width` characters at a time from each line's
// start: the blocks of digits alone are decoded whole, and the first block
// with another character decides the line by where that character stands
// (after an even number of digits) and what it is (a line end). Every
// block is decoded before it is looked at, so that no branch waits for the
// decision; what a line that is not taken wrote goes beyond what is
// decoded. Most lines end as the one before did: that is checked by a
// branch, so that the next line's start is known before the block's bytes
// are, where the count of its digits would make every line wait for the
// one before; a line that ends at a block's start as the one before did
// (the encoder's lines, in blocks of 64) needs no block of its end. A
// block past the text's end leaves the rest to the scalar form. All in one
// loop over local values, which stay in registers.
template <std::size_t Width, std::uint64_t (*decode_block)(const std::uint8_t*, std::uint8_t*)>
StrictLines decode_lines_by_blocks(std::span<const std::uint8_t> text, std::uint8_t* bytes) {
  constexpr std::uint64_t kAllDigits = Width == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << Width) - 1;
  StrictLines done{0, 0, 0};
  LineShape shape;
  for (std::size_t at = 0, made = 0;; at = done.taken, made = done.decoded) {
    std::uint64_t digits = 0;
    for (;; at += Width, made += Width / 2) {
      if (at + Width > text.size()) {
        leave_vector_code();
        take_lines_scalar(text, bytes, done);
        return done;
      }
      if (shape.run == 0 && line_end_length(text, at) == shape.end) {
        digits = 0;
        break;
      }
      digits = decode_block(text.data() + at, bytes + made);
      if (digits != kAllDigits) break;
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

// Each vector form is flattened: every step of the loop is inlined into it.
__attribute__((target("avx2"), flatten)) StrictLines decode_strict_lines_avx2(std::span<const std::uint8_t> text,
                                                                              std::uint8_t* bytes) {
  return decode_lines_by_blocks<32, decode_block_avx2>(text, bytes);
}

KORVANE_AVX512_FORM __attribute__((flatten)) StrictLines decode_strict_lines_avx512(
    std::span<const std::uint8_t> text, std::uint8_t* bytes) {
  return decode_lines_by_blocks<64, decode_block_avx512>(text, bytes);
}
#endif

using FormsHere = KernelForms<StrictLinesForm, 3>;

FormsHere forms_here() {
  FormsHere here;
  here.add({"scalar", decode_strict_lines_scalar});
#if defined(__x86_64__)
  if (cpu_has_avx2()) here.add({"AVX2", decode_strict_lines_avx2});
  if (cpu_has_avx512_vbmi2()) here.add({"AVX-512", decode_strict_lines_avx512});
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
