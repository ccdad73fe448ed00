#include "orvane/columnar/merge/merge_columnar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "columnar/columnar/columnar_helpers.h"
#include "orvane/columnar/merge/merge_index.h"
#include "orvane/fastfield/fast_field_readers.h"

namespace orvane {
namespace {

using columnar_test::Bytes;
using columnar_test::dictionary_terms;
using columnar_test::open_reader;
using columnar_test::rows_as_text;
using columnar_test::write_file;
using Rows = std::vector<std::vector<std::string>>;
using Required = std::vector<std::pair<std::string, ColumnType>>;
constexpr std::uint64_t kHigh = std::uint64_t{1} << 63;

// One source file: a ColumnarWriter filled by `fill`, with `num_rows` rows.
template <typename F>
Bytes source(std::uint32_t num_rows, F fill) {
  ColumnarWriter writer;
  fill(writer);
  return write_file(writer, num_rows);
}

ReadOnlyBitSet alive_set(std::uint32_t num_rows, const std::vector<std::uint32_t>& alive_rows) {
  BitSet bits = BitSet::with_max_value(num_rows);
  for (std::uint32_t row : alive_rows) bits.insert(row);
  VecWriter out;
  EXPECT_TRUE(bits.serialize(out));
  return ReadOnlyBitSet::open(OwnedBytes(out.take())).value();
}

struct Merged {
  Bytes bytes;
  std::vector<ColumnarReader> readers;
};

// The readers of `files`, and the merge of them.
IoResult<Bytes> merge(const std::vector<Bytes>& files, const Required& required,
                      const std::function<MergeRowOrder(std::span<const ColumnarReader* const>)>& order_of) {
  std::vector<ColumnarReader> readers;
  for (const Bytes& file : files) readers.push_back(open_reader(file));
  std::vector<const ColumnarReader*> pointers;
  for (const ColumnarReader& reader : readers) pointers.push_back(&reader);
  VecWriter out;
  QUARN_TRY(merge_columnar(pointers, required, order_of(pointers), out));
  return out.take();
}

MergeRowOrder stacked(std::span<const ColumnarReader* const> readers) {
  return MergeRowOrder{StackMergeOrder::stack(readers)};
}

// Shuffled: the alive rows of each source in order, source after source;
// `alive` holds one entry per source, none meaning all rows.
auto shuffled(std::vector<std::optional<std::vector<std::uint32_t>>> alive) {
  return [alive](std::span<const ColumnarReader* const> readers) {
    ShuffleMergeOrder order;
    for (std::size_t s = 0; s < readers.size(); ++s) {
      const std::uint32_t rows = readers[s]->num_docs();
      if (!alive[s]) {
        order.alive_bitsets.emplace_back();
        for (std::uint32_t r = 0; r < rows; ++r) order.new_row_id_to_old_row_id.push_back({static_cast<std::uint32_t>(s), r});
        continue;
      }
      order.alive_bitsets.push_back(alive_set(rows, *alive[s]));
      for (std::uint32_t r : *alive[s]) order.new_row_id_to_old_row_id.push_back({static_cast<std::uint32_t>(s), r});
    }
    return MergeRowOrder{std::move(order)};
  };
}

struct ColumnSeen {
  std::string name;
  ColumnType type;
  Cardinality cardinality;
  Rows rows;
  friend bool operator==(const ColumnSeen&, const ColumnSeen&) = default;
};

void PrintTo(const ColumnSeen& column, std::ostream* out) {
  *out << column.name << " " << debug(column.type) << " card " << static_cast<int>(column.cardinality) << " [";
  for (const auto& row : column.rows) {
    *out << "[";
    for (const auto& value : row) *out << value << ",";
    *out << "]";
  }
  *out << "]";
}

std::vector<ColumnSeen> columns_of(const Bytes& file) {
  const ColumnarReader reader = open_reader(file);
  std::vector<ColumnSeen> seen;
  const auto columns = reader.iter_columns().value();
  for (const auto& [name, handle] : columns) {
    const DynamicColumn column = handle.open().value();
    seen.push_back({name, handle.column_type(), column.column_index().get_cardinality(),
                    rows_as_text(column, reader.num_docs())});
  }
  return seen;
}

constexpr Cardinality kFull = Cardinality::Full;
constexpr Cardinality kOptional = Cardinality::Optional;
constexpr Cardinality kMulti = Cardinality::Multivalued;

TEST(MergeColumnar, IndexesOfStackedAndShuffledSources) {
  // x: full over 2 rows; optional rows 0 and 2 of 3; multivalued 2, 0, 1.
  const Bytes full2 = source(2, [](ColumnarWriter& w) {
    (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{10}});
    (void)w.record_numerical(1, "x", NumericalValue{std::uint64_t{11}});
  });
  const Bytes full1 = source(1, [](ColumnarWriter& w) { (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{10}}); });
  const Bytes optional3 = source(3, [](ColumnarWriter& w) {
    (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{20}});
    (void)w.record_numerical(2, "x", NumericalValue{std::uint64_t{22}});
  });
  const Bytes multi3 = source(3, [](ColumnarWriter& w) {
    (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{1}});
    (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{2}});
    (void)w.record_numerical(2, "x", NumericalValue{std::uint64_t{3}});
  });
  const Bytes without_x = source(2, [](ColumnarWriter& w) { w.record_bool(0, "other", true); });
  const auto x_only = [](std::vector<ColumnSeen> columns) {
    std::erase_if(columns, [](const ColumnSeen& c) { return c.name != "x"; });
    return columns;
  };
  struct Case {
    const char* label;
    std::vector<Bytes> files;
    std::function<MergeRowOrder(std::span<const ColumnarReader* const>)> order;
    std::vector<ColumnSeen> expected;
  };
  const std::vector<Case> cases = {
      {"optional after full", {full2, optional3}, stacked,
       {{"x", ColumnType::I64, kOptional, {{"10"}, {"11"}, {"20"}, {}, {"22"}}}}},
      {"multivalued after full", {full1, multi3}, stacked,
       {{"x", ColumnType::I64, kMulti, {{"10"}, {"1", "2"}, {}, {"3"}}}}},
      {"full twice stays full", {full2, full1}, stacked, {{"x", ColumnType::I64, kFull, {{"10"}, {"11"}, {"10"}}}}},
      {"missing from a source", {without_x, full1}, stacked, {{"x", ColumnType::I64, kOptional, {{}, {}, {"10"}}}}},
      {"multivalued rows with one value left: full", {multi3}, shuffled({std::vector<std::uint32_t>{2}}),
       {{"x", ColumnType::I64, kFull, {{"3"}}}}},
      {"a remaining row without value: optional", {multi3}, shuffled({std::vector<std::uint32_t>{1, 2}}),
       {{"x", ColumnType::I64, kOptional, {{}, {"3"}}}}},
      {"a source keeping no row adds nothing", {multi3, full1},
       shuffled({std::vector<std::uint32_t>{}, std::nullopt}), {{"x", ColumnType::I64, kFull, {{"10"}}}}},
      {"empty-index source with rows left: optional", {without_x, full1},
       shuffled({std::vector<std::uint32_t>{1}, std::nullopt}), {{"x", ColumnType::I64, kOptional, {{}, {"10"}}}}},
      {"reordered rows", {full2, optional3},
       [](std::span<const ColumnarReader* const>) {
         return MergeRowOrder{ShuffleMergeOrder{{{1, 2}, {0, 1}, {1, 1}}, {std::nullopt, std::nullopt}}};
       },
       {{"x", ColumnType::I64, kOptional, {{"22"}, {"11"}, {}}}}},
      {"values only on deleted rows: left out", {optional3}, shuffled({std::vector<std::uint32_t>{1}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto merged = merge(c.files, {}, c.order);
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(x_only(columns_of(*merged)), c.expected);
  }
}

TEST(MergeColumnar, StackedIndexSequences) {
  // The merged rows and start offsets the serializer is handed.
  const Bytes full1 = source(1, [](ColumnarWriter& w) { (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{1}}); });
  const Bytes multi3 = source(3, [](ColumnarWriter& w) {
    (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{1}});
    (void)w.record_numerical(0, "x", NumericalValue{std::uint64_t{2}});
    (void)w.record_numerical(2, "x", NumericalValue{std::uint64_t{3}});
  });
  std::vector<ColumnarReader> readers = {open_reader(full1), open_reader(multi3)};
  std::vector<SourceIndex> sources;
  for (const ColumnarReader& reader : readers) {
    sources.push_back({columnar_test::open_column(reader, "x", ColumnType::I64).column_index(), reader.num_docs()});
  }
  const MergeRowOrder order{StackMergeOrder{{1, 4}}};
  const MergedColumnIndex index = merge_column_index(sources, order);
  ASSERT_EQ(index.cardinality(), kMulti);
  const auto& multi = std::get<SerializableMultivalueIndex>(index.serializable().kind);
  const auto collect = [](const Iterable<std::uint32_t>& iterable) {
    std::vector<std::uint32_t> items;
    for (int pass = 0; pass < 2; ++pass) {  // every pass starts afresh
      items.clear();
      auto iter = iterable.boxed_iter();
      while (auto item = iter->next()) items.push_back(*item);
    }
    return items;
  };
  EXPECT_EQ(collect(*multi.doc_ids_with_values.non_null_row_ids), (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(multi.doc_ids_with_values.num_rows, 4u);
  EXPECT_EQ(collect(*multi.start_offsets), (std::vector<std::uint32_t>{0, 1, 3, 4}));
}

TEST(MergeColumnar, Dictionaries) {
  const auto terms_source = [](std::vector<std::vector<std::string>> rows) {
    return source(static_cast<std::uint32_t>(rows.size()), [&](ColumnarWriter& w) {
      for (std::uint32_t r = 0; r < rows.size(); ++r) {
        for (const std::string& term : rows[r]) w.record_str(r, "s", term);
      }
    });
  };
  const Bytes ab = terms_source({{"a"}, {"b"}});
  const Bytes bc = terms_source({{"b", "c"}, {"c"}});
  struct Case {
    const char* label;
    std::function<MergeRowOrder(std::span<const ColumnarReader* const>)> order;
    std::vector<std::string> terms;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"stacked keeps every term", stacked, {"a", "b", "c"}, {{"a"}, {"b"}, {"b", "c"}, {"c"}}},
      {"a term of deleted rows only is dropped", shuffled({std::vector<std::uint32_t>{1}, std::nullopt}),
       {"b", "c"}, {{"b"}, {"b", "c"}, {"c"}}},
      {"a term still used elsewhere survives", shuffled({std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{0}}),
       {"a", "b", "c"}, {{"a"}, {"b", "c"}}},
      {"later terms take the next ordinals", shuffled({std::vector<std::uint32_t>{0}, std::vector<std::uint32_t>{1}}),
       {"a", "c"}, {{"a"}, {"c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto merged = merge({ab, bc}, {}, c.order);
    ASSERT_TRUE(merged) << merged.error().message();
    const ColumnarReader reader = open_reader(*merged);
    const DynamicColumn column = columnar_test::open_column(reader, "s", ColumnType::Str);
    EXPECT_EQ(dictionary_terms(std::get<StrColumn>(column.kind()).bytes), c.terms);
    EXPECT_EQ(rows_as_text(column, reader.num_docs()), c.rows);
  }
}

// A one-column source: `values` as the rows of column "n" (I64 or U64).
template <typename T>
Bytes numbers(std::vector<T> values) {
  return source(static_cast<std::uint32_t>(values.size()), [&](ColumnarWriter& w) {
    for (std::uint32_t r = 0; r < values.size(); ++r) (void)w.record_numerical(r, "n", NumericalValue{values[r]});
  });
}

TEST(MergeColumnar, TypeAfterMergeAndRequiredColumns) {
  const Bytes i64_neg = numbers<std::int64_t>({-5, 1});
  const Bytes i64_pos = numbers<std::int64_t>({0, 3});
  const Bytes u64_10 = numbers<std::uint64_t>({10});
  const Bytes u64_high = numbers<std::uint64_t>({kHigh});
  const Bytes u64_max_i64 = numbers<std::uint64_t>({kHigh - 1});
  const Bytes f64 = numbers<double>({0.5});
  const Bytes str = source(1, [](ColumnarWriter& w) { w.record_str(0, "n", "t"); });
  struct Case {
    const char* label;
    std::vector<Bytes> files;
    Required required;
    std::vector<std::pair<std::string, ColumnType>> columns;  // name and type, in file order
    std::string error = "";
  };
  const std::vector<Case> cases = {
      {"-5 and 10", {i64_neg, u64_10}, {}, {{"n", ColumnType::I64}}},
      {"-5 and 2^63", {i64_neg, u64_high}, {}, {{"n", ColumnType::F64}}},
      {"0 and 2^63", {i64_pos, u64_high}, {}, {{"n", ColumnType::U64}}},
      {"2^63-1 with non-negative", {i64_pos, u64_max_i64}, {}, {{"n", ColumnType::U64}}},
      {"2^63-1 with negative", {i64_neg, u64_max_i64}, {}, {{"n", ColumnType::F64}}},
      {"any f64", {i64_pos, f64}, {}, {{"n", ColumnType::F64}}},
      {"two categories, numerical first", {str, i64_pos}, {}, {{"n", ColumnType::I64}, {"n", ColumnType::Str}}},
      {"required column no source holds", {i64_pos}, {{"a", ColumnType::Bool}},
       {{"a", ColumnType::Bool}, {"n", ColumnType::I64}}},
      {"required type wins", {i64_pos}, {{"n", ColumnType::F64}}, {{"n", ColumnType::F64}}},
      {"required twice, same type", {i64_pos}, {{"n", ColumnType::U64}, {"n", ColumnType::U64}}, {{"n", ColumnType::U64}}},
      {"required under two categories", {i64_pos}, {{"n", ColumnType::I64}, {"n", ColumnType::Str}},
       {{"n", ColumnType::I64}, {"n", ColumnType::Str}}},
      {"required conflict", {i64_pos}, {{"n", ColumnType::I64}, {"n", ColumnType::U64}}, {},
       "Required column conflicts with another required column of the same type category."},
      {"required I64 over large U64", {u64_high}, {{"n", ColumnType::I64}}, {}, "<empty>"},
      {"required Bytes over Str", {str}, {{"n", ColumnType::Bytes}}, {{"n", ColumnType::Bytes}, {"n", ColumnType::Str}}},
      {"required name with 0x00", {i64_pos}, {{std::string("a\0b", 3), ColumnType::Bool}}, {},
       "required column name \"a\\0b\" holds a 0x00 byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto merged = merge(c.files, c.required, stacked);
    if (!c.error.empty()) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().kind(), IoErrorKind::InvalidInput);
      EXPECT_EQ(merged.error().message(), c.error == "<empty>" ? "" : c.error);
      continue;
    }
    ASSERT_TRUE(merged) << merged.error().message();
    std::vector<std::pair<std::string, ColumnType>> got;
    for (const ColumnSeen& column : columns_of(*merged)) got.emplace_back(column.name, column.type);
    EXPECT_EQ(got, c.columns);
  }
  // Values keep their numbers across the coercion.
  const auto merged = merge({i64_neg, u64_10}, {}, stacked);
  ASSERT_TRUE(merged);
  EXPECT_EQ(columns_of(*merged), (std::vector<ColumnSeen>{{"n", ColumnType::I64, kFull, {{"-5"}, {"1"}, {"10"}}}}));
}

TEST(MergeColumnar, RequiredColumnNoSourceHoldsIsOptionalWithoutValues) {
  const auto merged = merge({numbers<std::int64_t>({1, 2})}, {{"a", ColumnType::Bool}}, stacked);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(columns_of(*merged)[0], (ColumnSeen{"a", ColumnType::Bool, kOptional, {{}, {}}}));
}

TEST(MergeColumnar, CoercionOfOtherTypesAndU64Codes) {
  const ColumnarReader reader = open_reader(source(1, [](ColumnarWriter& w) { w.record_str(0, "s", "t"); }));
  std::vector<std::optional<DynamicColumn>> columns;
  columns.push_back(columnar_test::open_column(reader, "s", ColumnType::Str));
  columns.emplace_back();
  const auto coerced = coerce_columns(ColumnType::Bool, columns);
  ASSERT_FALSE(coerced);
  EXPECT_EQ(coerced.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(coerced.error().message(), "Cannot coerce column of type `Str` to `Bool`");
  EXPECT_TRUE(coerce_columns(ColumnType::Str, columns));
  EXPECT_FALSE(dynamic_column_to_u64_monotonic(*columns[0]));

  const ColumnarReader numbers_reader = open_reader(numbers<std::int64_t>({-1}));
  const auto codes = dynamic_column_to_u64_monotonic(columnar_test::open_column(numbers_reader, "n", ColumnType::I64));
  ASSERT_TRUE(codes);
  EXPECT_EQ(codes->first(0), kHigh - 1);
}

TEST(MergeColumnar, BrokenOrdersAreInvalidData) {
  const Bytes two_rows = numbers<std::int64_t>({1, 2});
  const auto fixed = [](MergeRowOrder order) {
    return [order](std::span<const ColumnarReader* const>) { return order; };
  };
  struct Case {
    const char* label;
    MergeRowOrder order;
  };
  const std::vector<Case> cases = {
      {"missing source", MergeRowOrder{ShuffleMergeOrder{{{1, 0}}, {std::nullopt}}}},
      {"row past the source", MergeRowOrder{ShuffleMergeOrder{{{0, 2}}, {std::nullopt}}}},
      {"alive sets not one per source", MergeRowOrder{ShuffleMergeOrder{{{0, 0}}, {}}}},
      {"alive set too short", MergeRowOrder{ShuffleMergeOrder{{{0, 0}}, {alive_set(1, {0})}}}},
      {"stack of another length", MergeRowOrder{StackMergeOrder{{2, 4}}}},
      {"stack that does not add up", MergeRowOrder{StackMergeOrder{{3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto merged = merge({two_rows}, {}, fixed(c.order));
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().kind(), IoErrorKind::InvalidData);
  }
}

// Random sources against a model: every merged row holds its source row's
// values, dictionaries hold exactly the terms of kept rows, and the file
// reads back through the fast-field readers.
TEST(MergeColumnar, RandomSourcesMatchTheirModel) {
  std::mt19937 rng(20261217);
  const std::vector<std::string> names = {"b", "d", "i", "p", "s", "u", "y"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::size_t num_sources = 1 + rng() % 3;
    std::vector<Bytes> files;
    std::vector<std::uint32_t> rows_of;
    for (std::size_t s = 0; s < num_sources; ++s) {
      const std::uint32_t rows = rng() % 6;
      rows_of.push_back(rows);
      files.push_back(source(rows, [&](ColumnarWriter& w) {
        for (std::uint32_t r = 0; r < rows; ++r) {
          for (const std::string& name : names) {
            if (rng() % 4 == 0) continue;  // columns missing from sources
            const int count = rng() % 3 == 0 ? 2 : 1;  // every cardinality
            for (int k = 0; k < count; ++k) {
              const std::uint32_t v = rng() % 5;
              if (name == "b") w.record_bool(r, name, v % 2 == 0);
              if (name == "d") w.record_datetime(r, name, DateTime::from_timestamp_nanos(std::int64_t{v} * 1000 - 2000));
              if (name == "i") (void)w.record_numerical(r, name, NumericalValue{std::int64_t{v} - 2});
              if (name == "u") (void)w.record_numerical(r, name, NumericalValue{std::uint64_t{v}});
              if (name == "p") w.record_ip_addr(r, name, Ipv6Addr::from_u128((static_cast<unsigned __int128>(v) << 100) | v));
              if (name == "s") w.record_str(r, name, std::string(1, static_cast<char>('a' + v)));
              if (name == "y") w.record_bytes(r, name, std::vector<std::uint8_t>{static_cast<std::uint8_t>(v)});
            }
          }
        }
      }));
    }
    // The model: each source's rows as text per column name.
    std::vector<std::map<std::string, Rows>> model(num_sources);
    for (std::size_t s = 0; s < num_sources; ++s) {
      for (const ColumnSeen& column : columns_of(files[s])) model[s][column.name] = column.rows;
    }
    std::vector<std::optional<std::vector<std::uint32_t>>> alive(num_sources);
    for (std::size_t s = 0; s < num_sources; ++s) {
      if (rng() % 3 == 0) continue;
      alive[s].emplace();
      for (std::uint32_t r = 0; r < rows_of[s]; ++r) {
        if (rng() % 2 == 0) alive[s]->push_back(r);
      }
    }
    for (bool is_stacked : {true, false}) {
      SCOPED_TRACE(is_stacked ? "stacked" : "shuffled");
      const auto merged = is_stacked ? merge(files, {}, stacked) : merge(files, {}, shuffled(alive));
      ASSERT_TRUE(merged) << merged.error().message();
      std::vector<std::pair<std::size_t, std::uint32_t>> kept;
      for (std::size_t s = 0; s < num_sources; ++s) {
        for (std::uint32_t r = 0; r < rows_of[s]; ++r) {
          if (is_stacked || !alive[s] || std::ranges::count(*alive[s], r) > 0) kept.emplace_back(s, r);
        }
      }
      const std::vector<ColumnSeen> got = columns_of(*merged);
      std::set<std::string> names_seen;
      for (const ColumnSeen& column : got) {
        names_seen.insert(column.name);
        ASSERT_EQ(column.rows.size(), kept.size());
        std::set<std::string> used_terms;
        for (std::size_t n = 0; n < kept.size(); ++n) {
          const auto& [s, r] = kept[n];
          const auto found = model[s].find(column.name);
          const std::vector<std::string> expected = found == model[s].end() ? std::vector<std::string>{} : found->second[r];
          EXPECT_EQ(column.rows[n], expected) << column.name << " row " << n;
          used_terms.insert(expected.begin(), expected.end());
        }
        if (column.type == ColumnType::Str) {
          const ColumnarReader reader = open_reader(*merged);
          const DynamicColumn opened = columnar_test::open_column(reader, column.name, ColumnType::Str);
          const std::vector<std::string> terms = dictionary_terms(std::get<StrColumn>(opened.kind()).bytes);
          if (is_stacked) {
            std::set<std::string> all_terms;
            for (const auto& rows : model) {
              if (auto it = rows.find(column.name); it != rows.end()) {
                for (const auto& row : it->second) all_terms.insert(row.begin(), row.end());
              }
            }
            EXPECT_EQ(terms, std::vector<std::string>(all_terms.begin(), all_terms.end()));
          } else {
            EXPECT_EQ(terms, std::vector<std::string>(used_terms.begin(), used_terms.end()));
          }
        }
      }
      // A column the kept rows hold a value in is never lost.
      for (std::size_t n = 0; n < kept.size(); ++n) {
        for (const auto& [name, rows] : model[kept[n].first]) {
          if (!rows[kept[n].second].empty()) {
            EXPECT_TRUE(names_seen.contains(name)) << name;
          }
        }
      }
      // The merged file reads back through the fast-field readers.
      SchemaBuilder schema;
      schema.add_field(FieldEntry::new_u64("u", NumericOptions{.fast = true}));
      auto readers = FastFieldReaders::open(FileSlice(*merged), std::move(schema).build());
      ASSERT_TRUE(readers) << readers.error().message();
      EXPECT_EQ(readers->columnar().num_docs(), kept.size());
      if (names_seen.contains("u")) {
        const auto lenient = readers->u64_lenient_for_type(std::nullopt, "u");
        ASSERT_TRUE(lenient && *lenient);
      }
    }
  }
}

}  // namespace
}  // namespace orvane
