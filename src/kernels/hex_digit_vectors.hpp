// The AVX2 steps that the vector kernels of hex digits share: the class and
// value of each of 32 characters, and the hand-over to plain code.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace korvane {

/// The characters of 32 bytes that are hex digits, as a mask, and the value
/// of each (meaningless for the others).
__attribute__((target("avx2"))) inline std::uint32_t hex_digit_values_avx2(__m256i text, __m256i& values) {
  const __m256i decimal = _mm256_and_si256(_mm256_cmpgt_epi8(text, _mm256_set1_epi8('0' - 1)),
                                           _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), text));
  const __m256i lower = _mm256_or_si256(text, _mm256_set1_epi8(0x20));
  const __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                          _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
  values = _mm256_blendv_epi8(_mm256_sub_epi8(lower, _mm256_set1_epi8('a' - 10)),
                              _mm256_sub_epi8(text, _mm256_set1_epi8('0')), decimal);
  return std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(decimal, letter)));
}

/// Vector code hands over to plain code with the upper halves of the
/// registers clean: GCC 12 leaves them dirty, which makes every SSE
/// instruction after it slow.
__attribute__((target("avx"))) inline void leave_vector_code() { _mm256_zeroupper(); }

}  // namespace korvane
#endif
