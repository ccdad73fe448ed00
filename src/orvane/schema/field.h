// A field of a schema: its 32-bit number, the field's position in the
// schema.
//
// Thread-safety: a value type.
#pragma once

#include <compare>
#include <cstdint>

namespace orvane {

class Field {
 public:
  constexpr Field() = default;
  static constexpr Field from_field_id(std::uint32_t id) { return Field(id); }
  constexpr std::uint32_t field_id() const { return id_; }
  friend constexpr auto operator<=>(Field, Field) = default;

 private:
  constexpr explicit Field(std::uint32_t id) : id_(id) {}
  std::uint32_t id_ = 0;
};

}  // namespace orvane
