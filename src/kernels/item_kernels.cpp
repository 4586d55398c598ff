// The item reader's kernels, scalar and AVX2, and the choice between them.
#include "kernels/item_kernels.hpp"

#include <algorithm>

#include "kernels/cpu_features.hpp"
#include "kernels/kept_places.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {
namespace {

#if defined(__x86_64__)
// Both halves of a block are compared with each member of the set; a block
// shorter than 64 bytes is left to the scalar kernel.
__attribute__((target("avx2"))) std::uint64_t byte_set_mask_avx2(std::span<const std::uint8_t> bytes,
                                                                 const ByteSet& set) {
  if (bytes.size() < kMaskBlock) return byte_set_mask_scalar(bytes, set);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data()));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + 32));
  __m256i in_low = _mm256_setzero_si256();
  __m256i in_high = _mm256_setzero_si256();
  for (const std::uint8_t member : set.members()) {
    const __m256i wanted = _mm256_set1_epi8(char(member));
    in_low = _mm256_or_si256(in_low, _mm256_cmpeq_epi8(low, wanted));
    in_high = _mm256_or_si256(in_high, _mm256_cmpeq_epi8(high, wanted));
  }
  return std::uint64_t(std::uint32_t(_mm256_movemask_epi8(in_low))) |
         std::uint64_t(std::uint32_t(_mm256_movemask_epi8(in_high))) << 32;
}

// 16 bytes at a time: a block without a byte 0 is stored whole; otherwise
// each half is packed by the table and stored, 8 bytes each, of which the
// kept ones count. The stores never reach past the bytes read so far.
__attribute__((target("avx2"))) std::size_t copy_without_nuls_avx2(std::span<const std::uint8_t> bytes,
                                                                   char* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i second_half = _mm_set1_epi8(8);
  char* const start = out;
  std::size_t at = 0;
  for (; at + 16 <= bytes.size(); at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
    const auto kept = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))) & 0xFFFFu;
    if (kept == 0xFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
      out += 16;
      continue;
    }
    const unsigned low = kept & 0xFFu;
    const unsigned high = kept >> 8;
    const __m128i low_places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeptPlaces[low].data()));
    const __m128i high_places = _mm_add_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeptPlaces[high].data())), second_half);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(block, low_places));
    out += std::popcount(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(block, high_places));
    out += std::popcount(high);
  }
  return std::size_t(out - start) + copy_without_nuls_scalar(bytes.subspan(at), out);
}
#endif

struct Kernels {
  std::uint64_t (*mask)(std::span<const std::uint8_t>, const ByteSet&);
  std::size_t (*copy)(std::span<const std::uint8_t>, char*);
};

Kernels chosen_kernels() {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return {byte_set_mask_avx2, copy_without_nuls_avx2};
#endif
  return {byte_set_mask_scalar, copy_without_nuls_scalar};
}

const Kernels kernels = chosen_kernels();

}  // namespace

std::uint64_t byte_set_mask(std::span<const std::uint8_t> bytes, const ByteSet& set) {
  return kernels.mask(bytes, set);
}

std::uint64_t byte_set_mask_scalar(std::span<const std::uint8_t> bytes, const ByteSet& set) {
  std::uint64_t mask = 0;
  for (std::size_t at = 0; at < std::min(bytes.size(), kMaskBlock); ++at) {
    if (set.contains(bytes[at])) mask |= std::uint64_t(1) << at;
  }
  return mask;
}

std::size_t copy_without_nuls(std::span<const std::uint8_t> bytes, char* out) {
  return kernels.copy(bytes, out);
}

std::size_t copy_without_nuls_scalar(std::span<const std::uint8_t> bytes, char* out) {
  return std::size_t(std::remove_copy(bytes.begin(), bytes.end(), out, std::uint8_t(0)) - out);
}

}  // namespace korvane
