// Readers of the request document: the request record, its batch, entries,
// guards, parameter values and declared parameter types.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/read.h"
#include "base/try.h"

namespace quarn::ast {
namespace {

using json::Member;
using json::Presence;
using json::Reader;
using json::RecordShape;
using json::Result;
using json::VariantKind;

constexpr Member kRequestMembers[] = {{"request_type"},
                                      {"query_name", Presence::Optional},
                                      {"query"},
                                      {"parameters", Presence::Optional},
                                      {"parameter_types", Presence::Optional}};
constexpr RecordShape kRequestShape{"struct QueryRequest", kRequestMembers};

constexpr json::Variant kReadWriteUnits[] = {{"read"}, {"write"}};
constexpr json::Variant kBatchQueryVariants[] = {{"read", VariantKind::Newtype},
                                                 {"write", VariantKind::Newtype}};
constexpr Member kBatchMembers[] = {{"entries"}, {"returns", Presence::Defaulted}};
constexpr RecordShape kReadBatchShape{"struct ReadBatch", kBatchMembers};
constexpr RecordShape kWriteBatchShape{"struct WriteBatch", kBatchMembers};

constexpr json::Variant kEntryVariants[] = {{"query", VariantKind::Newtype},
                                            {"for_each", VariantKind::Struct}};
constexpr Member kForEachMembers[] = {{"param"}, {"body"}};
constexpr RecordShape kForEachShape{"struct variant BatchEntry::ForEach", kForEachMembers};
constexpr Member kNamedQueryMembers[] = {{"name", Presence::Optional},
                                         {"root"},
                                         {"condition", Presence::Optional}};
constexpr RecordShape kNamedQueryShape{"struct NamedQuery", kNamedQueryMembers};

constexpr json::Variant kConditionVariants[] = {{"var_not_empty", VariantKind::Newtype},
                                                {"var_empty", VariantKind::Newtype},
                                                {"var_min_size", VariantKind::Tuple},
                                                {"prev_not_empty", VariantKind::Unit}};
constexpr Member kVarMinSizeMembers[] = {{"0"}, {"1"}};
constexpr RecordShape kVarMinSizeShape{"tuple variant BatchCondition::VarMinSize", kVarMinSizeMembers};

constexpr json::Variant kParamTypeVariants[] = {
    {"bool"}, {"i64"},   {"f64"},    {"f32"},    {"string"},
    {"date_time"}, {"bytes"}, {"value"}, {"object"}, {"array", VariantKind::Newtype},
};

Result<std::vector<BatchEntry>> read_entries(Reader& reader) {
  std::vector<BatchEntry> entries;
  QUARN_TRY(json::read_list(reader, [&](Reader& r) -> Result<void> {
    auto entry = QUARN_TRY(read_batch_entry(r));
    entries.push_back(std::move(entry));
    return {};
  }));
  return entries;
}

template <class Batch>
Result<Batch> read_batch(Reader& reader, const RecordShape& shape) {
  Batch batch;
  QUARN_TRY(json::read_record(reader, shape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 0) {
      batch.entries = QUARN_TRY(read_entries(r));
      return {};
    }
    return json::read_into(r, batch.returns);
  }));
  return batch;
}

Result<ForEach> read_for_each(Reader& reader) {
  ForEach out;
  QUARN_TRY(json::read_record(reader, kForEachShape, [&](std::size_t m, Reader& r) -> Result<void> {
    if (m == 0) {
      out.param = QUARN_TRY(json::read_string(r));
    } else {
      out.body = QUARN_TRY(read_entries(r));
    }
    return {};
  }));
  return out;
}

}  // namespace

ReadResult<QueryRequest> read_query_request(std::string_view input) {
  return json::read_document(input, [](Reader& reader) -> Result<QueryRequest> {
    QueryRequest request;
    QUARN_TRY(json::read_record(reader, kRequestShape, [&](std::size_t m, Reader& r) -> Result<void> {
      switch (m) {
        case 0:
          request.request_type = QUARN_TRY(read_query_request_type(r));
          return {};
        case 1:
          return json::read_into(r, request.query_name);
        case 2:
          request.query = QUARN_TRY(read_batch_query(r));
          return {};
        case 3:
          request.parameters = QUARN_TRY(json::read_optional(r, [](Reader& e) -> Result<std::map<std::string, QueryValue>> {
            std::map<std::string, QueryValue> map;
            QUARN_TRY(json::read_map(e, [&](std::string name, Reader& v) -> Result<void> {
              auto value = QUARN_TRY(read_query_value(v));
              map.insert_or_assign(std::move(name), std::move(value));
              return {};
            }));
            return map;
          }));
          return {};
        default:
          request.parameter_types =
              QUARN_TRY(json::read_optional(r, [](Reader& e) -> Result<std::map<std::string, QueryParamType>> {
                std::map<std::string, QueryParamType> map;
                QUARN_TRY(json::read_map(e, [&](std::string name, Reader& v) -> Result<void> {
                  auto type = QUARN_TRY(read_query_param_type(v));
                  map.insert_or_assign(std::move(name), std::move(type));
                  return {};
                }));
                return map;
              }));
          return {};
      }
    }));
    return request;
  });
}

ReadResult<QueryRequestType> read_query_request_type(Reader& reader) {
  auto index = QUARN_TRY(json::read_unit_choice(reader, json::ChoiceShape{kReadWriteUnits}));
  return static_cast<QueryRequestType>(index);
}

ReadResult<BatchQuery> read_batch_query(Reader& reader) {
  std::optional<BatchQuery> out;
  QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kBatchQueryVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
    if (i == 0) {
      auto batch = QUARN_TRY(read_batch<ReadBatch>(r, kReadBatchShape));
      out.emplace(BatchQuery{std::move(batch)});
    } else {
      auto batch = QUARN_TRY(read_batch<WriteBatch>(r, kWriteBatchShape));
      out.emplace(BatchQuery{std::move(batch)});
    }
    return {};
  }));
  return std::move(*out);
}

ReadResult<BatchEntry> read_batch_entry(Reader& reader) {
  std::optional<BatchEntry> out;
  QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kEntryVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
    if (i == 0) {
      auto query = QUARN_TRY(read_named_query(r));
      out.emplace(BatchEntry{std::make_unique<NamedQuery>(std::move(query))});
    } else {
      auto for_each = QUARN_TRY(read_for_each(r));
      out.emplace(BatchEntry{std::move(for_each)});
    }
    return {};
  }));
  return std::move(*out);
}

ReadResult<NamedQuery> read_named_query(Reader& reader) {
  NamedQuery out;
  QUARN_TRY(json::read_record(reader, kNamedQueryShape, [&](std::size_t m, Reader& r) -> Result<void> {
    switch (m) {
      case 0:
        return json::read_into(r, out.name);
      case 1:
        out.root = QUARN_TRY(read_ast_node(r));
        return {};
      default:
        out.condition = QUARN_TRY(json::read_optional(r, read_batch_condition));
        return {};
    }
  }));
  return out;
}

ReadResult<BatchCondition> read_batch_condition(Reader& reader) {
  std::optional<BatchCondition> out;
  const std::size_t index = QUARN_TRY(
      json::read_choice(reader, json::ChoiceShape{kConditionVariants}, [&](std::size_t i, Reader& r) -> Result<void> {
        switch (static_cast<BatchCondition::Kind>(i)) {
          case BatchCondition::Kind::VarNotEmpty: {
            auto var = QUARN_TRY(json::read_string(r));
            out.emplace(BatchCondition{BatchCondition::VarNotEmpty{std::move(var)}});
            return {};
          }
          case BatchCondition::Kind::VarEmpty: {
            auto var = QUARN_TRY(json::read_string(r));
            out.emplace(BatchCondition{BatchCondition::VarEmpty{std::move(var)}});
            return {};
          }
          case BatchCondition::Kind::VarMinSize: {
            BatchCondition::VarMinSize v;
            QUARN_TRY(json::read_tuple(r, kVarMinSizeShape, [&](std::size_t m, Reader& e) -> Result<void> {
              if (m == 0) return json::read_into(e, v.var);
              return json::read_into(e, v.min_size);
            }));
            out.emplace(BatchCondition{std::move(v)});
            return {};
          }
          case BatchCondition::Kind::PrevNotEmpty:
            break;
        }
        base::program_fault("content read for a guard without content");
      }));
  if (static_cast<BatchCondition::Kind>(index) == BatchCondition::Kind::PrevNotEmpty) {
    return BatchCondition{BatchCondition::PrevNotEmpty{}};
  }
  return std::move(*out);
}

// A parameter value is plain JSON; its kind follows from the JSON type alone
// (null, boolean, an integer within the signed 64-bit range, any other
// number as a 64-bit float, string, array, object), so it is read straight
// into the value without an intermediate tree.
ReadResult<QueryValue> read_query_value(Reader& reader) {
  const int c = reader.peek();
  switch (c) {
    case 'n':
      QUARN_TRY(reader.read_literal("null"));
      return QueryValue();
    case 't':
      QUARN_TRY(reader.read_literal("true"));
      return QueryValue(true);
    case 'f':
      QUARN_TRY(reader.read_literal("false"));
      return QueryValue(false);
    case '"': {
      auto text = QUARN_TRY(reader.read_string());
      return QueryValue(std::string(text));
    }
    case '[': {
      std::vector<QueryValue> items;
      QUARN_TRY(json::read_list(reader, [&](Reader& r) -> Result<void> {
        auto item = QUARN_TRY(read_query_value(r));
        items.push_back(std::move(item));
        return {};
      }));
      return QueryValue(std::move(items));
    }
    case '{': {
      QueryValue::ObjectMap map;
      QUARN_TRY(json::read_map(reader, [&](std::string name, Reader& r) -> Result<void> {
        auto value = QUARN_TRY(read_query_value(r));
        map.insert_or_assign(std::move(name), std::move(value));  // last one wins
        return {};
      }));
      return QueryValue(std::move(map));
    }
    case Reader::kEnd:
      return std::unexpected(reader.eof());
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    const json::Number n = QUARN_TRY(reader.read_number());
    switch (n.kind) {
      case json::Number::Kind::Signed:
        return QueryValue(n.i);
      case json::Number::Kind::Unsigned:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return QueryValue(static_cast<std::int64_t>(n.u));
        }
        return QueryValue(n.to_f64());
      case json::Number::Kind::Float:
        return QueryValue(n.f);
    }
  }
  return std::unexpected(reader.error_at(json::msg::kInvalidValue, reader.offset()));
}

ReadResult<QueryParamType> read_query_param_type(Reader& reader) {
  QueryParamType out;
  const std::size_t index =
      QUARN_TRY(json::read_choice(reader, json::ChoiceShape{kParamTypeVariants}, [&](std::size_t, Reader& r) -> Result<void> {
        auto element = QUARN_TRY(read_query_param_type(r));
        out = QueryParamType::array_of(std::move(element));  // only `array` has content
        return {};
      }));
  const auto kind = static_cast<QueryParamType::Kind>(index);
  if (kind != QueryParamType::Kind::Array) out = QueryParamType::of(kind);
  return out;
}

}  // namespace quarn::ast
