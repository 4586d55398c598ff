// The byte work of the item reader in bulk: where the bytes of a small set
// lie in a text, 64 bytes at a time, and a copy that drops bytes 0. Each
// kernel has a plain scalar form, which is the rule and runs where the CPU
// lacks AVX2, and an AVX2 form that gives the same results. The scans the
// reader needs are built on the mask kernel below.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

namespace korvane {

/// Up to eight byte values.
class ByteSet {
 public:
  constexpr ByteSet(std::initializer_list<std::uint8_t> members) {
    for (const std::uint8_t member : members) members_[count_++] = member;
  }
  constexpr bool contains(std::uint8_t byte) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (members_[i] == byte) return true;
    }
    return false;
  }
  constexpr std::span<const std::uint8_t> members() const { return {members_.data(), count_}; }

 private:
  std::array<std::uint8_t, 8> members_{};
  std::size_t count_ = 0;
};

inline constexpr std::size_t kMaskBlock = 64;

/// Bit i is set when bytes[i] is in `set`, for the first 64 bytes of
/// `bytes` or as many as there are; by the fastest kernel this CPU runs.
std::uint64_t byte_set_mask(std::span<const std::uint8_t> bytes, const ByteSet& set);
std::uint64_t byte_set_mask_scalar(std::span<const std::uint8_t> bytes, const ByteSet& set);

/// Copies `bytes` to `out` less their bytes 0 and returns how many it
/// copied; `out` must have room for all of `bytes`, which it may use.
std::size_t copy_without_nuls(std::span<const std::uint8_t> bytes, char* out);
std::size_t copy_without_nuls_scalar(std::span<const std::uint8_t> bytes, char* out);

/// The bytes of a set in one text, found from any place on: each block of
/// 64 bytes is masked once, however many finds fall in it.
class ByteSetScan {
 public:
  ByteSetScan(std::span<const std::uint8_t> text, const ByteSet& set) : text_(text), set_(set) {}

  /// The first place from `from` on whose byte is in the set; the text's
  /// size when there is none.
  std::size_t next(std::size_t from) {
    while (from < text_.size()) {
      const std::size_t block = from - from % kMaskBlock;
      if (block != block_) {
        block_ = block;
        mask_ = byte_set_mask(text_.subspan(block), set_);
      }
      const std::uint64_t ahead = mask_ >> (from - block);
      if (ahead != 0) return from + std::size_t(std::countr_zero(ahead));
      from = block + kMaskBlock;
    }
    return text_.size();
  }

 private:
  std::span<const std::uint8_t> text_;
  const ByteSet& set_;
  std::size_t block_ = std::numeric_limits<std::size_t>::max();
  std::uint64_t mask_ = 0;
};

/// How many leading bytes of `bytes` are not in `set`.
inline std::size_t bytes_outside(std::span<const std::uint8_t> bytes, const ByteSet& set) {
  return ByteSetScan(bytes, set).next(0);
}

/// How many leading bytes of `bytes` are in `set`.
inline std::size_t bytes_inside(std::span<const std::uint8_t> bytes, const ByteSet& set) {
  for (std::size_t at = 0; at < bytes.size(); at += kMaskBlock) {
    const std::uint64_t outside = ~byte_set_mask(bytes.subspan(at), set);
    if (outside != 0) return std::min(bytes.size(), at + std::size_t(std::countr_zero(outside)));
  }
  return bytes.size();
}

}  // namespace korvane
