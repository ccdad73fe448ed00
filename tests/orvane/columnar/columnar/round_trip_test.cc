#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "base/endian.h"
#include "columnar/columnar/columnar_helpers.h"
#include "orvane/columnar/column_values/column_codec.h"
#include "orvane/columnar/column_values/monotonic_mapping.h"
#include "orvane/sstable/streamer.h"

namespace orvane {
namespace {

using columnar_test::open_reader;
using columnar_test::write_file;
using U64s = std::vector<std::uint64_t>;
using Rows = std::vector<std::uint32_t>;

enum class Gen { SmallI64, BigU64, F64, Linear, Bool, Date, Str, Bytes, Ip };

struct ModelColumn {
  std::string name;
  Gen gen;
  Cardinality cardinality;  // of the values recorded
  ColumnType type;
  // Per document: the order-preserving codes (numbers, bools, dates), the
  // terms (Str, Bytes) or the addresses (IpAddr).
  std::vector<U64s> codes;
  std::vector<std::vector<std::string>> terms;
  std::vector<std::vector<Ipv6Addr>> addrs;
  // Columns are created by their first value.
  bool created = false;
};

ColumnType type_of(Gen gen) {
  switch (gen) {
    case Gen::SmallI64:
    case Gen::Linear:
      return ColumnType::I64;
    case Gen::BigU64:
      return ColumnType::U64;
    case Gen::F64:
      return ColumnType::F64;
    case Gen::Bool:
      return ColumnType::Bool;
    case Gen::Date:
      return ColumnType::DateTime;
    case Gen::Str:
      return ColumnType::Str;
    case Gen::Bytes:
      return ColumnType::Bytes;
    case Gen::Ip:
      return ColumnType::IpAddr;
  }
  return ColumnType::U64;
}

class Segment {
 public:
  Segment(std::uint64_t seed, std::uint32_t num_rows) : rng_(seed), num_rows_(num_rows) {}

  void add_column(std::string name, Gen gen, Cardinality cardinality) {
    ModelColumn column{std::move(name), gen, cardinality, type_of(gen), {}, {}, {}};
    column.codes.resize(num_rows_);
    column.terms.resize(num_rows_);
    column.addrs.resize(num_rows_);
    columns_.push_back(std::move(column));
  }

  void record_all(ColumnarWriter& writer) {
    std::uniform_int_distribution<int> count(0, 3);
    std::bernoulli_distribution present(0.6);
    for (std::uint32_t row = 0; row < num_rows_; ++row) {
      for (ModelColumn& column : columns_) {
        int n = 1;
        if (column.cardinality == Cardinality::Optional) n = present(rng_) ? 1 : 0;
        if (column.cardinality == Cardinality::Multivalued) n = count(rng_);
        for (int i = 0; i < n; ++i) record_one(writer, column, row);
      }
    }
  }

  const std::vector<ModelColumn>& columns() const { return columns_; }
  std::uint32_t num_rows() const { return num_rows_; }
  std::mt19937_64& rng() { return rng_; }

 private:
  void record_one(ColumnarWriter& writer, ModelColumn& column, std::uint32_t row) {
    column.created = true;
    std::uniform_int_distribution<std::int64_t> small(-1000, 1000);
    switch (column.gen) {
      case Gen::SmallI64: {
        const std::int64_t v = small(rng_);
        EXPECT_TRUE(writer.record_numerical(row, column.name, NumericalValue::i64(v)));
        column.codes[row].push_back(to_u64(v));
        return;
      }
      case Gen::Linear: {
        const auto v = static_cast<std::int64_t>(row) * 1000 + 7;
        EXPECT_TRUE(writer.record_numerical(row, column.name, NumericalValue::u64(static_cast<std::uint64_t>(v))));
        column.codes[row].push_back(to_u64(v));
        return;
      }
      case Gen::BigU64: {
        const std::uint64_t v = (std::uint64_t{1} << 63) + (rng_() >> 40);
        EXPECT_TRUE(writer.record_numerical(row, column.name, NumericalValue::u64(v)));
        column.codes[row].push_back(v);
        return;
      }
      case Gen::F64: {
        const double v = static_cast<double>(small(rng_)) / 8.0;
        EXPECT_TRUE(writer.record_numerical(row, column.name, NumericalValue::f64(v)));
        column.codes[row].push_back(to_u64(v));
        return;
      }
      case Gen::Bool: {
        const bool v = (rng_() & 1) != 0;
        writer.record_bool(row, column.name, v);
        column.codes[row].push_back(v ? 1 : 0);
        return;
      }
      case Gen::Date: {
        const DateTime v = DateTime::from_timestamp_nanos(small(rng_) * 1'000'000'007);
        writer.record_datetime(row, column.name, v);
        column.codes[row].push_back(to_u64(v));
        return;
      }
      case Gen::Str:
      case Gen::Bytes: {
        std::string term(1 + rng_() % 3, 'a');
        for (char& c : term) c = static_cast<char>(column.gen == Gen::Str ? 'a' + rng_() % 4 : rng_() % 256);
        if (column.gen == Gen::Str) {
          writer.record_str(row, column.name, term);
        } else {
          writer.record_bytes(row, column.name, {reinterpret_cast<const std::uint8_t*>(term.data()), term.size()});
        }
        column.terms[row].push_back(term);
        return;
      }
      case Gen::Ip: {
        Ipv6Addr addr;
        addr.octets[10] = 0xFF;
        addr.octets[11] = 0xFF;
        addr.octets[15] = static_cast<std::uint8_t>(rng_() % 50);
        writer.record_ip_addr(row, column.name, addr);
        column.addrs[row].push_back(addr);
        return;
      }
    }
  }

  std::mt19937_64 rng_;
  std::uint32_t num_rows_;
  std::vector<ModelColumn> columns_;
};

std::vector<std::string> terms_of(const BytesColumn& column) {
  std::vector<std::string> terms;
  auto stream = sstable::StreamerBuilder<sstable::VoidValueReader>(*column.dictionary).into_stream();
  while (stream && stream->advance().value_or(false)) {
    terms.emplace_back(reinterpret_cast<const char*>(stream->key().data()), stream->key().size());
  }
  return terms;
}

// The codec byte of a u64-form region: right after the column index.
std::uint8_t codec_of(const OwnedBytes& region) {
  const auto index_len = quarn::base::load_le<std::uint32_t>(region.data() + region.len() - 4);
  return region[index_len];
}

// docid_range_to_rowids, a value range search and select_batch_in_place
// against a scan of the model.
void check_range_search(const Column<std::uint64_t>& column, const std::vector<U64s>& model, std::mt19937_64& rng) {
  const auto num_rows = static_cast<std::uint32_t>(model.size());
  U64s all;
  for (const U64s& codes : model) all.insert(all.end(), codes.begin(), codes.end());
  if (all.empty()) return;
  for (int round = 0; round < 4; ++round) {
    std::uint64_t lo = all[rng() % all.size()];
    std::uint64_t hi = all[rng() % all.size()];
    if (lo > hi) std::swap(lo, hi);
    const std::uint32_t start = static_cast<std::uint32_t>(rng() % (num_rows + 1));
    const std::uint32_t end = start + static_cast<std::uint32_t>(rng() % (num_rows - start + 1));
    const RowRange rows = column.index.docid_range_to_rowids({start, end});
    std::vector<std::uint32_t> hits;
    column.values->get_row_ids_for_value_range({lo, hi}, rows, hits);
    column.index.select_batch_in_place(start, hits);
    Rows expected;
    for (std::uint32_t doc = start; doc < end; ++doc) {
      if (std::ranges::any_of(model[doc], [&](std::uint64_t c) { return lo <= c && c <= hi; })) expected.push_back(doc);
    }
    // A multivalued batch names each owning document once.
    EXPECT_EQ(hits, expected) << start << ".." << end << " [" << lo << ", " << hi << "]";
  }
}

void check_segment(Segment& segment, const ColumnarReader& reader, std::set<std::uint8_t>& codecs_seen) {
  EXPECT_EQ(reader.num_docs(), segment.num_rows());
  for (const ModelColumn& model : segment.columns()) {
    if (!model.created) {
      EXPECT_TRUE(reader.read_columns(model.name)->empty() || model.name == "i");
      continue;
    }
    SCOPED_TRACE(model.name + " " + std::string(debug(model.type)));
    const auto handles = reader.read_columns(model.name);
    ASSERT_TRUE(handles);
    const auto handle = std::ranges::find_if(*handles, [&](const auto& h) { return h.column_type() == model.type; });
    ASSERT_NE(handle, handles->end());
    auto lenient = handle->open_u64_lenient();
    ASSERT_TRUE(lenient && lenient->has_value());
    const Column<std::uint64_t>& column = **lenient;
    auto opened = handle->open();
    ASSERT_TRUE(opened);
    if (model.type == ColumnType::Str || model.type == ColumnType::Bytes) {
      const BytesColumn bytes = model.type == ColumnType::Str ? std::move(*opened).into_str()->bytes
                                                              : *std::move(*opened).into_bytes();
      const std::vector<std::string> terms = terms_of(bytes);
      std::vector<U64s> ords(segment.num_rows());
      for (std::uint32_t doc = 0; doc < segment.num_rows(); ++doc) {
        std::vector<std::string> got;
        for (std::uint64_t ord : columnar_test::doc_values(bytes.term_ord_column, doc)) {
          got.push_back(terms.at(ord));
          ords[doc].push_back(ord);
        }
        ASSERT_EQ(got, model.terms[doc]) << doc;
      }
      check_range_search(column, ords, segment.rng());
    } else if (model.type == ColumnType::IpAddr) {
      const Column<Ipv6Addr> addrs = *std::move(*opened).into_ip_addr();
      for (std::uint32_t doc = 0; doc < segment.num_rows(); ++doc) {
        ASSERT_EQ(columnar_test::doc_values(addrs, doc), model.addrs[doc]) << doc;
      }
    } else {
      for (std::uint32_t doc = 0; doc < segment.num_rows(); ++doc) {
        ASSERT_EQ(columnar_test::doc_values(column, doc), model.codes[doc]) << doc;
        ASSERT_EQ(column.first(doc), model.codes[doc].empty() ? std::nullopt : std::optional(model.codes[doc][0]));
      }
      check_range_search(column, model.codes, segment.rng());
      const auto region = handle->file_slice().read_bytes();
      ASSERT_TRUE(region);
      codecs_seen.insert(codec_of(*region));
    }
  }
}

TEST(ColumnarRoundTrip, RandomSegmentsReadBackAsRecorded) {
  const std::vector<std::pair<std::string, Gen>> kinds = {
      {"i", Gen::SmallI64}, {"u", Gen::BigU64}, {"f", Gen::F64},   {"lin", Gen::Linear}, {"b", Gen::Bool},
      {"d", Gen::Date},     {"s", Gen::Str},    {"y", Gen::Bytes}, {"ip", Gen::Ip}};
  const Cardinality cardinalities[] = {Cardinality::Full, Cardinality::Optional, Cardinality::Multivalued};
  std::set<std::uint8_t> codecs_seen;
  std::uint64_t seed = 1;
  for (std::uint32_t num_rows : {0u, 1u, 37u, 1500u, 70000u}) {
    SCOPED_TRACE(num_rows);
    Segment segment(seed++, num_rows);
    for (const auto& [prefix, gen] : kinds) {
      for (const Cardinality cardinality : cardinalities) {
        // Linear values make the blockwise codec win only when every row
        // has one; large segments keep the other kinds few.
        if (gen == Gen::Linear && cardinality != Cardinality::Full) continue;
        if (num_rows > 2000 && gen != Gen::Linear && gen != Gen::SmallI64 && cardinality == Cardinality::Full) continue;
        // Names that prefix each other: "i", "i.1", "i.12" ...
        segment.add_column(prefix + (cardinality == Cardinality::Full ? "" : "." + std::to_string(to_code(type_of(gen)))) +
                               (cardinality == Cardinality::Multivalued ? "2" : ""),
                           gen, cardinality);
      }
    }
    segment.add_column("i", Gen::Str, Cardinality::Optional);
    ColumnarWriter writer;
    writer.record_column_type("unused", ColumnType::F64, false);
    writer.record_column_type("unused", ColumnType::Str, true);
    segment.record_all(writer);
    const ColumnarReader reader = open_reader(write_file(writer, num_rows));
    check_segment(segment, reader, codecs_seen);
    const auto unused = reader.read_columns("unused");
    ASSERT_TRUE(unused);
    ASSERT_EQ(unused->size(), 2u);
    for (const DynamicColumnHandle& handle : *unused) {
      auto column = handle.open_u64_lenient();
      ASSERT_TRUE(column && column->has_value());
      EXPECT_EQ((*column)->num_vals(), 0u);
      EXPECT_EQ((*column)->first(0), std::nullopt);
    }
    const auto listed = reader.iter_columns();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), std::ranges::count_if(segment.columns(), &ModelColumn::created) + 2);
  }
  EXPECT_TRUE(codecs_seen.contains(static_cast<std::uint8_t>(CodecType::Bitpacked)));
  EXPECT_TRUE(codecs_seen.contains(static_cast<std::uint8_t>(CodecType::BlockwiseLinear)));
}

}  // namespace
}  // namespace orvane
