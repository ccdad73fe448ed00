// The fast-field layer: recording documents through FastFieldsWriter, in
// documents per second, for the database's text schema (two u64 fast fields
// beside an unindexed-for-fast text) and for a JSON-heavy schema; and the
// columnar merge of 8 segments of 1M rows each, stacked and with every
// third row deleted, in merged rows per second. Each benchmark checks its
// own result.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvane/columnar/merge/merge_columnar.h"
#include "orvane/fastfield/fast_fields_writer.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Records `docs` into a new writer per iteration.
void record_all(benchmark::State& state, const orvane::Schema& schema, const std::vector<orvane::CompactDoc>& docs) {
  for (auto _ : state) {
    auto writer = orvane::FastFieldsWriter::from_schema_and_tokenizer_manager(
        schema, orvane::TokenizerManager::default_manager());
    for (const orvane::CompactDoc& doc : docs) require(writer->add_document(doc).has_value());
    require(writer->num_docs() == docs.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * docs.size()));
}

void BM_RecordTextSchema(benchmark::State& state) {
  orvane::SchemaBuilder builder;
  const orvane::Field body =
      builder.add_text_field("body", orvane::TextOptions{}.set_indexing_options(orvane::TextFieldIndexing{}));
  const orvane::Field entity = builder.add_field(orvane::FieldEntry::new_u64("entity_id", {.fast = true}));
  const orvane::Field version = builder.add_field(orvane::FieldEntry::new_u64("logical_version", {.fast = true}));
  const orvane::Schema schema = std::move(builder).build();
  std::vector<orvane::CompactDoc> docs(1000);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    docs[i].add_text(body, "some body text of a document");
    docs[i].add_u64(entity, i * 7919);
    docs[i].add_u64(version, i);
  }
  record_all(state, schema, docs);
}
BENCHMARK(BM_RecordTextSchema);

void BM_RecordJsonSchema(benchmark::State& state) {
  orvane::SchemaBuilder builder;
  const orvane::Field attrs = builder.add_field(orvane::FieldEntry(
      "attrs", orvane::FieldType::json_object(orvane::JsonObjectOptions{
                   .fast = orvane::FastFieldTextOptions::with_tokenizer("raw"), .expand_dots_enabled = true})));
  const orvane::Schema schema = std::move(builder).build();
  std::vector<orvane::CompactDoc> docs(1000);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    using Object = orvane::OwnedValue::Object;
    docs[i].add_field_value(
        attrs, Object{{"color", std::string(i % 2 ? "red" : "blue")},
                      {"size", std::uint64_t{i}},
                      {"dims", Object{{"w", 1.5 * static_cast<double>(i)}, {"h", std::int64_t{-1}}}},
                      {"tags", orvane::OwnedValue::Array{std::string("a"), std::string("b.c")}},
                      {"ok", i % 3 == 0}});
  }
  record_all(state, schema, docs);
}
BENCHMARK(BM_RecordJsonSchema);

constexpr std::uint32_t kRowsPerSegment = 1'000'000;
constexpr std::size_t kSegments = 8;

// Eight segments: a full u64 column, an optional i64 column and a string
// column of 1,000 terms.
const std::vector<std::vector<std::uint8_t>>& segments() {
  static const auto built = [] {
    std::vector<std::vector<std::uint8_t>> files;
    std::mt19937_64 rng(7);
    for (std::size_t s = 0; s < kSegments; ++s) {
      orvane::ColumnarWriter writer;
      for (std::uint32_t r = 0; r < kRowsPerSegment; ++r) {
        require(writer.record_numerical(r, "entity_id", orvane::NumericalValue{std::uint64_t{rng() >> 1}}).has_value());
        if (r % 3 != 0) {
          require(writer.record_numerical(r, "n", orvane::NumericalValue{std::int64_t(rng() % 1000) - 500}).has_value());
        }
        writer.record_str(r, "s", "term" + std::to_string(rng() % 1000));
      }
      orvane::VecWriter out;
      require(writer.serialize(kRowsPerSegment, out).has_value());
      files.push_back(out.take());
    }
    return files;
  }();
  return built;
}

void BM_MergeEightSegments(benchmark::State& state) {
  const bool stacked = state.range(0) == 1;
  std::vector<orvane::ColumnarReader> readers;
  for (const auto& file : segments()) readers.push_back(orvane::ColumnarReader::open_inner(orvane::FileSlice(file)).value());
  std::vector<const orvane::ColumnarReader*> pointers;
  for (const auto& reader : readers) pointers.push_back(&reader);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    orvane::MergeRowOrder order{orvane::StackMergeOrder::stack(pointers)};
    if (!stacked) {
      orvane::ShuffleMergeOrder shuffle;
      for (std::uint32_t s = 0; s < kSegments; ++s) {
        orvane::BitSet alive = orvane::BitSet::with_max_value(kRowsPerSegment);
        for (std::uint32_t r = 0; r < kRowsPerSegment; ++r) {
          if (r % 3 == 1) continue;
          alive.insert(r);
          shuffle.new_row_id_to_old_row_id.push_back({s, r});
        }
        orvane::VecWriter bits;
        require(alive.serialize(bits).has_value());
        shuffle.alive_bitsets.push_back(orvane::ReadOnlyBitSet::open(orvane::OwnedBytes(bits.take())).value());
      }
      order = orvane::MergeRowOrder{std::move(shuffle)};
    }
    const std::uint32_t num_rows = order.num_rows();
    orvane::VecWriter out;
    require(orvane::merge_columnar(pointers, {}, std::move(order), out).has_value());
    const auto merged = orvane::ColumnarReader::open_inner(orvane::FileSlice(out.take()));
    require(merged && merged->num_docs() == num_rows);
    rows += num_rows;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
}
BENCHMARK(BM_MergeEightSegments)->Arg(1)->Arg(0)->ArgNames({"stacked"})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
