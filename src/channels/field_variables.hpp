// Field variables: strings whose text is a fixed-width window onto the
// record buffer of a Random channel. A field is bound by bind_field
// (records.hpp) and released when its channel closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

/// A string variable whose text is a fixed-width window onto the record
/// buffer of a Random channel; empty while unbound or after the close.
class FieldVariable {
 public:
  FieldVariable() = default;
  FieldVariable(const FieldVariable&) = delete;
  FieldVariable& operator=(const FieldVariable&) = delete;
  ~FieldVariable();

  std::string text() const;

  /// The field becomes the `width` bytes at `offset` of `buffer`, and one
  /// of the `fields` bound to it, after it left any binding it had.
  void bind(std::vector<std::uint8_t>& buffer, std::vector<FieldVariable*>& fields, std::size_t offset,
            std::size_t width);
  /// The field becomes an empty string; its channel is closing.
  void release();

 private:
  friend void assign_field(FieldVariable& field, std::string_view text);

  void unbind();

  std::vector<std::uint8_t>* buffer_ = nullptr;
  std::vector<FieldVariable*>* fields_ = nullptr;  // the list of its channel that holds it
  std::size_t offset_ = 0;
  std::size_t width_ = 0;
};

struct FieldBinding {
  int width;
  FieldVariable* variable;
};

/// The text into the field's bytes, cut or padded with blanks to its
/// width; nothing for an unbound field.
void assign_field(FieldVariable& field, std::string_view text);

}  // namespace korvane
