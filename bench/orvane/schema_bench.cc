// Documents and schemas: building and iterating three-field compact
// documents (two ids and a text, as the text layer writes them), the
// throughput of document records, and reading a 100-field schema.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "orvane/schema/binary_value.h"
#include "orvane/schema/schema.h"
#include "orvane/schema/schema_json.h"

namespace {

const std::string kBody =
    "the quick brown fox jumps over the lazy dog while the database keeps every version of the entity";

orvane::Schema text_layer_schema() {
  orvane::SchemaBuilder builder;
  const orvane::NumericOptions ids{.indexed = true, .fast = true, .stored = true};
  builder.add_field(orvane::FieldEntry::new_u64("entity_id", ids));
  builder.add_field(orvane::FieldEntry::new_u64("logical_version", ids));
  builder.add_text_field("body", orvane::TextOptions{}.set_indexing_options({}).set_stored());
  return std::move(builder).build();
}

orvane::CompactDoc three_field_doc(std::uint64_t id) {
  orvane::CompactDoc doc;
  doc.add_u64(orvane::Field::from_field_id(0), id);
  doc.add_u64(orvane::Field::from_field_id(1), id * 3);
  doc.add_text(orvane::Field::from_field_id(2), kBody);
  return doc;
}

void BM_CompactDocBuildAndIterate(benchmark::State& state) {
  std::uint64_t id = 0;
  for (auto _ : state) {
    const orvane::CompactDoc doc = three_field_doc(++id);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < doc.len(); ++i) {
      auto view = doc.field_value(i).second.as_value();
      const auto& leaf = std::get<0>(view);
      if (const auto* n = std::get_if<std::uint64_t>(&leaf)) sum += *n;
      if (const auto* text = std::get_if<std::string_view>(&leaf)) sum += text->size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompactDocBuildAndIterate);

void BM_DocumentRecord(benchmark::State& state) {
  const orvane::Schema schema = text_layer_schema();
  std::vector<orvane::CompactDoc> docs;
  for (std::uint64_t i = 0; i < 256; ++i) docs.push_back(three_field_doc(i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    orvane::VecWriter out;
    for (const auto& doc : docs) {
      if (!orvane::serialize_document(schema, doc, out)) state.SkipWithError("record failed");
    }
    bytes += out.bytes().size();
    benchmark::DoNotOptimize(out.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DocumentRecord);

void BM_ReadSchema100Fields(benchmark::State& state) {
  orvane::SchemaBuilder builder;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "field_" + std::to_string(i);
    if (i % 2 == 0) {
      builder.add_text_field(name, orvane::TextOptions{}.set_indexing_options({}).set_stored());
    } else {
      builder.add_field(orvane::FieldEntry::new_u64(name, {.indexed = true, .fast = true}));
    }
  }
  const std::string text = orvane::schema_to_json(std::move(builder).build(), quarn::json::Style::Pretty);
  for (auto _ : state) {
    auto schema = orvane::schema_from_json(text);
    if (!schema) state.SkipWithError("schema did not read");
    benchmark::DoNotOptimize(schema);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSchema100Fields);

}  // namespace
