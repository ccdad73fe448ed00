#include "orvane/schema/value.h"

namespace orvane {

std::optional<OwnedValueRef> OwnedArrayIter::next() {
  if (rest_.empty()) return std::nullopt;
  const OwnedValue& value = rest_.front();
  rest_ = rest_.subspan(1);
  return OwnedValueRef{&value};
}

std::optional<std::pair<std::string_view, OwnedValueRef>> OwnedObjectIter::next() {
  if (rest_.empty()) return std::nullopt;
  const auto& [key, value] = rest_.front();
  rest_ = rest_.subspan(1);
  return std::pair<std::string_view, OwnedValueRef>(key, OwnedValueRef{&value});
}

ReferenceValue<OwnedArrayIter, OwnedObjectIter> OwnedValue::as_value() const {
  using Result = ReferenceValue<OwnedArrayIter, OwnedObjectIter>;
  return std::visit(
      [](const auto& v) -> Result {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return ReferenceValueLeaf(std::string_view(v));
        } else if constexpr (std::is_same_v<T, Facet>) {
          return ReferenceValueLeaf(FacetStr{v.encoded_str()});
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          return ReferenceValueLeaf(BytesView{v});
        } else if constexpr (std::is_same_v<T, Object>) {
          return OwnedObjectIter(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          return OwnedArrayIter(v);
        } else {
          return ReferenceValueLeaf(v);
        }
      },
      value_);
}

}  // namespace orvane
