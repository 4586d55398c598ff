// The hex kernels, scalar and AVX2, and the choice between them.
#include "kernels/hex_kernels.hpp"

#include <array>
#include <cstring>

#include "kernels/cpu_features.hpp"
#include "kernels/hex_digit_vectors.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {
namespace {

#if defined(__x86_64__)
// A line: the bytes' high and low nibbles become digits by a table lookup,
// are interleaved (within each 128-bit lane, hence the lane swap), and go
// out as 64 digits and CR LF.
__attribute__((target("avx2"))) void encode_hex_lines_avx2(std::span<const std::uint8_t> bytes, char* text,
                                                           const HexDigits& alphabet) {
  const __m256i digits = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphabet.digits.data())));
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  for (std::size_t at = 0; at < bytes.size(); at += kBytesPerHexLine, text += kHexLineLength) {
    const __m256i line = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + at));
    const __m256i high = _mm256_shuffle_epi8(
        digits, _mm256_and_si256(_mm256_srli_epi16(line, 4), low_nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(line, low_nibble));
    const __m256i first = _mm256_unpacklo_epi8(high, low);  // bytes 0-7 and 16-23
    const __m256i second = _mm256_unpackhi_epi8(high, low);  // bytes 8-15 and 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
    text[64] = '\r';
    text[65] = '\n';
  }
}

// 32 characters at a time: each is classed as a decimal digit or a letter
// A to F in either case and given its value; when all 32 are digits, the
// pairs are combined as 16 x high + low and packed into 16 bytes. A block
// with any other character is left to the scalar kernel from its start.
__attribute__((target("avx2"))) std::size_t decode_plain_pairs_avx2(std::string_view pairs,
                                                                    std::uint8_t* bytes) {
  std::size_t at = 0;
  for (; at + 32 <= pairs.size(); at += 32) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.data() + at));
    __m256i values;
    if (hex_digit_values_avx2(text, values) != 0xFFFFFFFFu) break;
    const __m256i combined = _mm256_maddubs_epi16(values, _mm256_set1_epi16(0x0110));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(combined, combined), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + at / 2), _mm256_castsi256_si128(packed));
  }
  if (at == pairs.size()) return at / 2;
  leave_vector_code();
  return at / 2 + decode_plain_pairs_scalar(pairs.substr(at), bytes + at / 2);
}
#endif

struct Kernels {
  void (*encode_lines)(std::span<const std::uint8_t>, char*, const HexDigits&);
  std::size_t (*decode_pairs)(std::string_view, std::uint8_t*);
};

Kernels chosen_kernels() {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return {encode_hex_lines_avx2, decode_plain_pairs_avx2};
#endif
  return {encode_hex_lines_scalar, decode_plain_pairs_scalar};
}

const Kernels kernels = chosen_kernels();

}  // namespace

void encode_hex_lines(std::span<const std::uint8_t> bytes, char* text, const HexDigits& digits) {
  kernels.encode_lines(bytes, text, digits);
}

// Every byte's digits are looked up once.
void encode_hex_lines_scalar(std::span<const std::uint8_t> bytes, char* text, const HexDigits& digits) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::memcpy(text, digits.pairs[bytes[at]].data(), 2);
    text += 2;
    if ((at + 1) % kBytesPerHexLine == 0) {
      *text++ = '\r';
      *text++ = '\n';
    }
  }
}

std::size_t decode_plain_pairs_chosen(std::string_view pairs, std::uint8_t* bytes) {
  return kernels.decode_pairs(pairs, bytes);
}

}  // namespace korvane
