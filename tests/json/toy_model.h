// A small query-like model read with the generic helpers, for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/read.h"

namespace quarn::json::testing {

// A choice as the query model writes one: a unit alternative, a newtype, a
// tuple and a struct alternative.
//   "null" | {"null": null} | {"i64": n} | {"pair": [s, n]} | {"span": {"start": n, "end": n?}}
inline constexpr Variant kToyVariants[] = {
    {"null", VariantKind::Unit},
    {"i64", VariantKind::Newtype},
    {"pair", VariantKind::Tuple},
    {"span", VariantKind::Struct},
};
inline constexpr ChoiceShape kToy{kToyVariants};
inline constexpr Member kPairMembers[] = {{"0"}, {"1"}};
inline constexpr RecordShape kPair{"tuple variant Toy::Pair", kPairMembers};
inline constexpr Member kSpanMembers[] = {{"start"}, {"end", Presence::Optional}};
inline constexpr RecordShape kSpan{"struct variant Toy::Span", kSpanMembers};

// Reads a toy value and renders what was read, for comparisons.
inline Result<std::string> read_toy(Reader& reader) {
  std::string text;
  auto index = read_choice(reader, kToy, [&](std::size_t alternative, Reader& r) -> Result<void> {
    switch (alternative) {
      case 1: {
        auto n = read_i64(r);
        if (!n) return std::unexpected(std::move(n).error());
        text = fmt::format("i64({})", *n);
        return {};
      }
      case 2: {
        std::string s;
        std::uint64_t n = 0;
        auto res = read_tuple(r, kPair, [&](std::size_t i, Reader& rr) -> Result<void> {
          return i == 0 ? read_into(rr, s) : read_into(rr, n);
        });
        if (!res) return res;
        text = fmt::format("pair({},{})", s, n);
        return {};
      }
      case 3: {
        std::uint64_t start = 0;
        std::optional<std::uint64_t> end;
        if (auto res = read_fields(r, kSpan, start, end); !res) return res;
        text = fmt::format("span({},{})", start, end ? std::to_string(*end) : "none");
        return {};
      }
    }
    return {};
  });
  if (!index) return std::unexpected(std::move(index).error());
  if (*index == 0) text = "null";
  return text;
}

// A record in the manner of a request:
//   request_type: required, "read" or "write" (unit choice)
//   query: required list of toy values
//   limit: optional u64
//   tags: defaulted map of name to i64 (default {"d": 0})
inline constexpr Variant kRequestTypes[] = {{"read"}, {"write"}};
inline constexpr ChoiceShape kRequestType{kRequestTypes};
inline constexpr Member kRequestMembers[] = {
    {"request_type"}, {"query"}, {"limit", Presence::Optional}, {"tags", Presence::Defaulted}};
inline constexpr RecordShape kRequest{"struct QueryRequest", kRequestMembers};

struct Request {
  std::size_t request_type = 0;
  std::vector<std::string> query;
  std::optional<std::uint64_t> limit;
  std::map<std::string, std::int64_t> tags{{"d", 0}};

  std::string render() const {
    std::string out = fmt::format("{} [", request_type == 0 ? "read" : "write");
    for (std::size_t i = 0; i < query.size(); ++i) out += (i ? "," : "") + query[i];
    out += fmt::format("] limit={} tags=", limit ? std::to_string(*limit) : "none");
    for (const auto& [k, v] : tags) out += fmt::format("{}:{};", k, v);
    return out;
  }
};

inline Result<Request> read_request(Reader& reader) {
  Request request;
  auto r = read_record(reader, kRequest, [&](std::size_t member, Reader& rr) -> Result<void> {
    switch (member) {
      case 0: {
        auto type = read_unit_choice(rr, kRequestType);
        if (!type) return std::unexpected(std::move(type).error());
        request.request_type = *type;
        return {};
      }
      case 1:
        request.query.clear();
        return read_list(rr, [&](Reader& e) -> Result<void> {
          auto toy = read_toy(e);
          if (!toy) return std::unexpected(std::move(toy).error());
          request.query.push_back(std::move(*toy));
          return {};
        });
      case 2:
        return read_into(rr, request.limit);
      case 3:
        return read_into(rr, request.tags);
    }
    return {};
  });
  if (!r) return std::unexpected(std::move(r).error());
  return request;
}

}  // namespace quarn::json::testing
