// Field variables over record buffers.
#include "channels/field_variables.hpp"

#include <algorithm>

namespace korvane {
namespace {

// Fields hold no text of their own: each keeps a buffer pointer, an offset and a width, so reads
// and assignments work directly on the record bytes.
constexpr std::uint8_t kBlank = 32;

}  // namespace

FieldVariable::~FieldVariable() { unbind(); }

std::string FieldVariable::text() const {
  if (buffer_ == nullptr) return {};
  const auto start = buffer_->begin() + std::ptrdiff_t(offset_);
  return std::string(start, start + std::ptrdiff_t(width_));
}

void FieldVariable::bind(std::vector<std::uint8_t>& buffer, std::vector<FieldVariable*>& fields,
                         std::size_t offset, std::size_t width) {
  unbind();
  // Listed before the members are set, so a push_back that throws leaves the field unbound.
  fields.push_back(this);
  buffer_ = &buffer;
  fields_ = &fields;
  offset_ = offset;
  width_ = width;
}

void FieldVariable::unbind() {
  if (fields_ != nullptr) std::erase(*fields_, this);
  release();
}

// Leaves the list untouched, so a caller can release fields while looping over it.
void FieldVariable::release() {
  buffer_ = nullptr;
  fields_ = nullptr;
  offset_ = 0;
  width_ = 0;
}

void assign_field(FieldVariable& field, std::string_view text) {
  if (field.buffer_ == nullptr) return;
  const auto start = field.buffer_->begin() + std::ptrdiff_t(field.offset_);
  // With width 5, AB copies 2 bytes and gets 3 blanks; ABCDEFG copies 5 and gets none.
  const std::size_t copied = std::min(text.size(), field.width_);
  std::copy_n(text.begin(), copied, start);
  std::fill(start + std::ptrdiff_t(copied), start + std::ptrdiff_t(field.width_), kBlank);
}

}  // namespace korvane
