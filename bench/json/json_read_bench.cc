// Reading speed (MB/s) of the JSON reader against nlohmann-json's DOM parse
// of the same bytes: a request holding a 1,536-element float vector, and a
// 5 KB document mixing every kind of value.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/read.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using namespace quarn::json;

std::string vector_request() {
  std::mt19937_64 rng(1536);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::string floats;
  for (int i = 0; i < 1536; ++i) {
    if (i > 0) floats += ",";
    char buffer[kMaxFloatText];
    floats.append(buffer, format_f32(buffer, dist(rng)));
  }
  return fmt::format(
      R"({{"request_type":"read","query":{{"read":{{"entries":[{{"query":{{"name":"nearest","root":)"
      R"({{"vector_search":{{"index":"embedding","query_vector":{{"value":{{"f32_array":[{}]}}}},)"
      R"("k":{{"literal":10}}}}}}}}}}]}}}},"parameters":null}})",
      floats);
}

std::string mixed_document() {
  std::mt19937_64 rng(5);
  std::string out = "{\"items\":[";
  for (int i = 0; out.size() < 5000; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(
        R"({{"id":{},"name":"item \"{}\"\tsn","score":{},"ratio":{:.6f},"tags":["a","b\u00e9","c"],)"
        R"("active":{},"parent":null,"dims":[{},{},{}],"meta":{{"k":"v","n":-{}}}}})",
        rng() % 100000, i, static_cast<std::int64_t>(rng() % 1000000) - 500000,
        static_cast<double>(rng() % 100000) / 977.0, i % 2 == 0 ? "true" : "false", rng() % 100, rng() % 1000,
        rng() % 10000, i);
  }
  out += "],\"count\":42}";
  return out;
}

const std::string& request_text() {
  static const std::string text = vector_request();
  return text;
}
const std::string& mixed_text() {
  static const std::string text = mixed_document();
  return text;
}

// The request read the way typed readers of the query model read it: each
// level a record or a one-member choice, the vector into a std::vector<float>,
// everything else skipped.
constexpr Variant kReadWrite[] = {{"read", VariantKind::Newtype}, {"write", VariantKind::Newtype}};
constexpr Member kRequestMembers[] = {{"request_type"}, {"query"}, {"parameters", Presence::Optional}};
constexpr RecordShape kRequest{"struct QueryRequest", kRequestMembers};
constexpr Member kBatchMembers[] = {{"entries"}};
constexpr RecordShape kBatch{"struct ReadBatch", kBatchMembers};
constexpr Variant kEntryVariants[] = {{"query", VariantKind::Newtype}};
constexpr Member kNamedMembers[] = {{"name"}, {"root"}};
constexpr RecordShape kNamed{"struct NamedQuery", kNamedMembers};
constexpr Variant kStepVariants[] = {{"vector_search", VariantKind::Struct}};
constexpr Member kSearchMembers[] = {{"index"}, {"query_vector"}, {"k"}};
constexpr RecordShape kSearch{"struct variant AstNode::VectorSearch", kSearchMembers};
constexpr Variant kInputVariants[] = {{"value", VariantKind::Newtype}, {"expr", VariantKind::Newtype}};
constexpr Variant kValueVariants[] = {{"f32_array", VariantKind::Newtype}};
constexpr Variant kBoundVariants[] = {{"literal", VariantKind::Newtype}};

struct Search {
  std::string index;
  std::vector<float> vector;
  std::uint64_t k = 0;
};

Result<void> done(Result<std::size_t> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Result<Search> read_typed_request(Reader& reader) {
  Search search;
  std::string name, request_type;
  auto read_search = [&](Reader& r) {
    return read_record(r, kSearch, [&](std::size_t m, Reader& rr) -> Result<void> {
      if (m == 0) return read_into(rr, search.index);
      if (m == 1) {
        return done(read_choice(rr, ChoiceShape{kInputVariants}, [&](std::size_t, Reader& v) {
          return done(read_choice(v, ChoiceShape{kValueVariants},
                                  [&](std::size_t, Reader& a) { return read_into(a, search.vector); }));
        }));
      }
      return done(read_choice(rr, ChoiceShape{kBoundVariants},
                              [&](std::size_t, Reader& b) { return read_into(b, search.k); }));
    });
  };
  auto read_named = [&](Reader& r) {
    return read_record(r, kNamed, [&](std::size_t m, Reader& rr) -> Result<void> {
      if (m == 0) return read_into(rr, name);
      return done(read_choice(rr, ChoiceShape{kStepVariants}, [&](std::size_t, Reader& s) { return read_search(s); }));
    });
  };
  auto r = read_record(reader, kRequest, [&](std::size_t m, Reader& rr) -> Result<void> {
    if (m == 0) return read_into(rr, request_type);
    if (m == 2) return rr.skip_value();
    return done(read_choice(rr, ChoiceShape{kReadWrite}, [&](std::size_t, Reader& b) {
      return read_record(b, kBatch, [&](std::size_t, Reader& e) {
        return read_list(e, [&](Reader& entry) {
          return done(read_choice(entry, ChoiceShape{kEntryVariants},
                                  [&](std::size_t, Reader& q) { return read_named(q); }));
        });
      });
    }));
  });
  if (!r) return std::unexpected(std::move(r).error());
  return search;
}

void BM_Request_Typed(benchmark::State& state) {
  const std::string& text = request_text();
  for (auto _ : state) {
    auto search = read_document(text, read_typed_request);
    if (!search || search->vector.size() != 1536) std::abort();
    benchmark::DoNotOptimize(search->vector.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_ValueTree(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto value = parse_value(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value->kind());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_Skip(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto ok = read_document(text, [](Reader& r) { return r.skip_value(); });
    if (!ok) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <const std::string& (*Text)()>
void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Request_Typed);
BENCHMARK(BM_ValueTree<request_text>)->Name("BM_Request_ValueTree");
BENCHMARK(BM_Skip<request_text>)->Name("BM_Request_Skip");
BENCHMARK(BM_Nlohmann<request_text>)->Name("BM_Request_NlohmannDom");
BENCHMARK(BM_ValueTree<mixed_text>)->Name("BM_Mixed5KB_ValueTree");
BENCHMARK(BM_Skip<mixed_text>)->Name("BM_Mixed5KB_Skip");
BENCHMARK(BM_Nlohmann<mixed_text>)->Name("BM_Mixed5KB_NlohmannDom");

}  // namespace
