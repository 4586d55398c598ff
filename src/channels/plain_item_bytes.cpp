// The scan for the bytes that end a plain run of a text item, scalar and
// AVX2.
#include "channels/plain_item_bytes.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "host/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {
namespace {

constexpr std::uint8_t kSpecialBytes[] = {0, '\n', '\r', 26, ' ', ','};
static_assert(*std::max_element(std::begin(kSpecialBytes), std::end(kSpecialBytes)) < 45);

constexpr auto kIsSpecial = [] {
  std::array<bool, 256> table{};
  for (const std::uint8_t byte : kSpecialBytes) table[byte] = true;
  return table;
}();

bool is_special(std::uint8_t byte) { return kIsSpecial[byte]; }

#if defined(__x86_64__)
// Every special byte is below 45: one comparison a block finds the bytes
// below it (none in a line of hex digits), and only those are looked at.
__attribute__((target("avx2"))) std::size_t plain_item_bytes_avx2(
    std::span<const std::uint8_t> bytes) {
  const __m256i lowest_plain = _mm256_set1_epi8(45);
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + at));
    const __m256i plain = _mm256_cmpeq_epi8(_mm256_max_epu8(block, lowest_plain), block);
    for (auto low = ~unsigned(_mm256_movemask_epi8(plain)); low != 0; low &= low - 1) {
      const std::size_t found = at + std::size_t(std::countr_zero(low));
      if (is_special(bytes[found])) return found;
    }
  }
  // GCC 12 leaves the upper halves of the vector registers dirty on the way
  // into plain code here, which makes every SSE instruction after it slow.
  _mm256_zeroupper();
  return at + plain_item_bytes_scalar(bytes.subspan(at));
}
#endif

using Kernel = std::size_t (*)(std::span<const std::uint8_t>);

Kernel chosen_kernel() {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return plain_item_bytes_avx2;
#endif
  return plain_item_bytes_scalar;
}

const Kernel kernel = chosen_kernel();

}  // namespace

std::size_t plain_item_bytes(std::span<const std::uint8_t> bytes) { return kernel(bytes); }

std::size_t plain_item_bytes_scalar(std::span<const std::uint8_t> bytes) {
  return std::size_t(std::find_if(bytes.begin(), bytes.end(), is_special) - bytes.begin());
}

}  // namespace korvane
