// A facet: a hierarchical path such as /electronics/phones, kept as its
// encoded form, the steps joined by the byte 0 without a leading or trailing
// separator. The root is the empty string; a step may hold any character
// but U+0000, '/' and '\' included.
//
// Display form: '/' before each step, every '/' and '\' inside a step
// written as "\/": the root is "/", 'a' 0 'b' is "/a/b", a step "x/y" (and
// likewise "x\y") is "/x\/y". Binary form: the encoded path as a text
// string.
//
// Thread-safety: a value type.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/common/binary.h"

namespace orvane {

class Facet {
 public:
  // The root facet.
  Facet() = default;
  static Facet root() { return Facet(); }
  // REQUIRES: `encoded` is the encoded form (steps joined by byte 0).
  static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }

  const std::string& encoded_str() const { return encoded_; }
  bool is_root() const { return encoded_.empty(); }

  std::string to_string() const;
  // "Facet(" display form ")".
  std::string debug() const;

  friend bool operator==(const Facet&, const Facet&) = default;
  friend auto operator<=>(const Facet&, const Facet&) = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}
  std::string encoded_;
};

template <>
struct BinarySerializable<Facet> {
  static IoResult<void> serialize(const Facet& facet, Write& writer);
  static IoResult<Facet> deserialize(ByteReader& reader);
};

}  // namespace orvane
