// Readers of property values, property inputs, stream bounds and element
// references.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ast/read.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using json::Reader;
using json::Result;
using json::VariantKind;
using Kind = PropertyValue::Kind;

constexpr json::Variant kValueVariants[] = {
    {"null", VariantKind::Unit},          {"bool", VariantKind::Newtype},
    {"i64", VariantKind::Newtype},        {"date_time", VariantKind::Newtype},
    {"f64", VariantKind::Newtype},        {"f32", VariantKind::Newtype},
    {"string", VariantKind::Newtype},     {"bytes", VariantKind::Newtype},
    {"i64_array", VariantKind::Newtype},  {"f64_array", VariantKind::Newtype},
    {"f32_array", VariantKind::Newtype},  {"string_array", VariantKind::Newtype},
    {"array", VariantKind::Newtype},      {"object", VariantKind::Newtype},
};
constexpr json::ChoiceShape kValueShape{kValueVariants};

constexpr json::Variant kInputVariants[] = {{"value", VariantKind::Newtype},
                                            {"expr", VariantKind::Newtype}};
constexpr json::Variant kBoundVariants[] = {{"literal", VariantKind::Newtype},
                                            {"expr", VariantKind::Newtype}};
constexpr json::Variant kRefVariants[] = {{"all", VariantKind::Unit},
                                          {"ids", VariantKind::Newtype},
                                          {"var", VariantKind::Newtype},
                                          {"param", VariantKind::Newtype}};

// A JSON array whose elements `read_element` (Result<T>) reads in order.
template <class T, class F>
Result<std::vector<T>> read_vector(Reader& reader, F&& read_element) {
  std::vector<T> out;
  auto result = json::read_list(reader, [&](Reader& r) -> Result<void> {
    auto element = QUARN_TRY(read_element(r));
    out.push_back(std::move(element));
    return {};
  });
  if (!result) return std::unexpected(std::move(result).error());
  return out;
}

Result<void> read_value_payload(Reader& r, Kind kind, PropertyValue& out) {
  switch (kind) {
    case Kind::Null:
      return {};  // read_choice reads the null of a unit alternative
    case Kind::Bool: {
      auto flag = QUARN_TRY(json::read_bool(r));
      out = PropertyValue::boolean(flag);
      return {};
    }
    case Kind::I64: {
      auto number = QUARN_TRY(json::read_i64(r));
      out = PropertyValue::i64(number);
      return {};
    }
    case Kind::DateTime: {
      auto number = QUARN_TRY(json::read_i64(r));
      out = PropertyValue::date_time(number);
      return {};
    }
    case Kind::F64: {
      auto number = QUARN_TRY(json::read_f64(r));
      out = PropertyValue::f64(number);
      return {};
    }
    case Kind::F32: {
      auto number = QUARN_TRY(json::read_f32(r));
      out = PropertyValue::f32(number);
      return {};
    }
    case Kind::String: {
      auto text = QUARN_TRY(json::read_string(r));
      out = PropertyValue::string(std::move(text));
      return {};
    }
    case Kind::Bytes: {
      auto bytes = QUARN_TRY(read_vector<std::uint8_t>(r, [](Reader& e) { return json::read_u8(e); }));
      out = PropertyValue::bytes(std::move(bytes));
      return {};
    }
    case Kind::I64Array: {
      auto numbers = QUARN_TRY(read_vector<std::int64_t>(r, [](Reader& e) { return json::read_i64(e); }));
      out = PropertyValue::i64_array(std::move(numbers));
      return {};
    }
    case Kind::F64Array: {
      auto numbers = QUARN_TRY(read_vector<double>(r, [](Reader& e) { return json::read_f64(e); }));
      out = PropertyValue::f64_array(std::move(numbers));
      return {};
    }
    case Kind::F32Array: {
      auto numbers = QUARN_TRY(read_vector<float>(r, [](Reader& e) { return json::read_f32(e); }));
      out = PropertyValue::f32_array(std::move(numbers));
      return {};
    }
    case Kind::StringArray: {
      auto texts = QUARN_TRY(read_vector<std::string>(r, [](Reader& e) { return json::read_string(e); }));
      out = PropertyValue::string_array(std::move(texts));
      return {};
    }
    case Kind::Array: {
      auto items = QUARN_TRY(read_vector<PropertyValue>(r, read_property_value));
      out = PropertyValue::array(std::move(items));
      return {};
    }
    case Kind::Object: {
      PropertyValue::ObjectMap map;
      QUARN_TRY(json::read_map(r, [&](std::string name, Reader& e) -> Result<void> {
        auto value = QUARN_TRY(read_property_value(e));
        map.insert_or_assign(std::move(name), std::move(value));  // last one wins
        return {};
      }));
      out = PropertyValue::object(std::move(map));
      return {};
    }
  }
  base::program_fault("property value kind out of range");
}

template <class Ref>
Result<Ref> read_element_ref(Reader& reader) {
  std::optional<Ref> out;
  const std::size_t index =
      QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kRefVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
        switch (static_cast<typename Ref::Kind>(i)) {
          case Ref::Kind::All:
            break;
          case Ref::Kind::Ids: {
            auto ids = QUARN_TRY(read_vector<std::uint64_t>(r, [](Reader& e) { return json::read_u64(e); }));
            out = Ref::ids(std::move(ids));
            break;
          }
          case Ref::Kind::Var: {
            auto name = QUARN_TRY(json::read_string(r));
            out = Ref::var(std::move(name));
            break;
          }
          case Ref::Kind::Param: {
            auto name = QUARN_TRY(json::read_string(r));
            out = Ref::param(std::move(name));
            break;
          }
        }
        return {};
      }));
  if (static_cast<typename Ref::Kind>(index) == Ref::Kind::All) return Ref::all();
  return std::move(*out);
}

}  // namespace

ReadResult<PropertyValue> read_property_value(Reader& reader) {
  PropertyValue out;
  QUARN_TRY(json::read_choice(reader, kValueShape, [&](std::size_t i, Reader& r) {
    return read_value_payload(r, static_cast<Kind>(i), out);
  }));
  return out;
}

ReadResult<PropertyInput> read_property_input(Reader& reader) {
  std::optional<PropertyInput> out;
  QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kInputVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
    if (static_cast<PropertyInput::Kind>(i) == PropertyInput::Kind::Value) {
      auto value = QUARN_TRY(read_property_value(r));
      out.emplace(std::move(value));
    } else {
      auto expr = QUARN_TRY(read_expr(r));
      out.emplace(std::move(expr));
    }
    return {};
  }));
  return std::move(*out);
}

ReadResult<StreamBound> read_stream_bound(Reader& reader) {
  std::optional<StreamBound> out;
  QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kBoundVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
    if (static_cast<StreamBound::Kind>(i) == StreamBound::Kind::Literal) {
      auto count = QUARN_TRY(json::read_u64(r, kCountTypeText));
      out.emplace(count);
    } else {
      auto expr = QUARN_TRY(read_expr(r));
      out.emplace(std::move(expr));
    }
    return {};
  }));
  return std::move(*out);
}

ReadResult<NodeRef> read_node_ref(Reader& reader) { return read_element_ref<NodeRef>(reader); }
ReadResult<EdgeRef> read_edge_ref(Reader& reader) { return read_element_ref<EdgeRef>(reader); }

}  // namespace quarn::ast
