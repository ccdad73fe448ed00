#include "orvane/indexer/segment_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "directory/temp_folder.h"
#include "orvane/fieldnorm/fieldnorm_table.h"
#include "orvane/index/segment_reader.h"
#include "orvane/postings/block_segment_postings.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using quarn::testing_support::error_of;
using R = IndexRecordOption;

constexpr std::size_t kBudget = 15'000'000;

// term bytes (as in the dictionary) -> document -> positions (as many zeros
// as the term frequency for a field without positions)
using Postings = std::map<std::string, std::map<std::uint32_t, std::vector<std::uint32_t>>>;

TextOptions indexed_text(R record = R::WithFreqsAndPositions) {
  return TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(record));
}

std::string bytes_text(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// A schema of one text field, field 0.
constexpr Field kTextField = Field::from_field_id(0);
Schema single_text_schema(std::string_view name, TextOptions options) {
  SchemaBuilder builder;
  builder.add_text_field(name, std::move(options));
  return std::move(builder).build();
}

// An index in a temporary folder and one new segment of it.
class SegmentUnderTest {
 public:
  // The index's document store settings are `settings` when given.
  explicit SegmentUnderTest(Schema schema, std::optional<IndexSettings> settings = std::nullopt) {
    auto index = Index::create_in_dir(folder_.str(), schema);
    if (!index) throw std::runtime_error(index.error().to_string());
    if (settings) {
      index_.emplace(Index::open_from_metas(index->directory(), IndexMeta{*settings, {}, schema, 0, std::nullopt},
                                            index->inventory()));
    } else {
      index_.emplace(std::move(*index));
    }
  }

  Index& index() { return *index_; }

  Result<SegmentWriter> writer(std::size_t budget = kBudget) {
    return SegmentWriter::for_segment(budget, index_->new_segment());
  }

  // Writes `docs` (opstamps 1, 2, ...) into a new segment and opens it.
  SegmentReader write(std::vector<CompactDoc> docs) {
    auto writer = this->writer();
    if (!writer) throw std::runtime_error(writer.error().to_string());
    std::uint64_t opstamp = 0;
    for (CompactDoc& doc : docs) {
      auto added = writer->add_document(AddOperation{++opstamp, std::move(doc)});
      if (!added) throw std::runtime_error(added.error().to_string());
    }
    const Segment segment = writer->segment().with_max_doc(writer->max_doc());
    auto opstamps = std::move(*writer).finalize();
    if (!opstamps) throw std::runtime_error(opstamps.error().to_string());
    auto reader = SegmentReader::open(segment);
    if (!reader) throw std::runtime_error(reader.error().to_string());
    return std::move(*reader);
  }

 private:
  testing::TempFolder folder_;
  std::optional<Index> index_;
};

Postings postings_of(const SegmentReader& reader, Field field) {
  auto inverted = reader.inverted_index(field);
  if (!inverted) throw std::runtime_error(inverted.error().to_string());
  Postings out;
  auto stream = (*inverted)->terms().stream();
  EXPECT_TRUE(stream);
  while (stream->advance().value_or(false)) {
    auto postings = (*inverted)->read_postings_from_terminfo(stream->value(), R::WithFreqsAndPositions);
    EXPECT_TRUE(postings);
    auto& docs = out[bytes_text(stream->key())];
    for (std::uint32_t doc = postings->doc(); doc != DOC_END; doc = postings->advance()) {
      std::vector<std::uint32_t>& positions = docs[doc];
      if (postings->has_positions()) {
        EXPECT_TRUE(postings->append_positions_with_offset(0, positions));
      } else if (postings->has_freq()) {
        // Frequencies without positions read as that many zeros.
        positions.assign(postings->term_freq(), 0);
      }
    }
  }
  return out;
}

std::set<std::string> terms_of(const SegmentReader& reader, Field field) {
  std::set<std::string> out;
  for (const auto& [term, docs] : postings_of(reader, field)) out.insert(term);
  return out;
}

std::vector<std::uint8_t> fieldnorm_ids(const SegmentReader& reader, Field field) {
  auto norms = reader.get_fieldnorms_reader(field);
  if (!norms) throw std::runtime_error(norms.error().to_string());
  std::vector<std::uint8_t> out;
  for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) out.push_back(norms->fieldnorm_id(doc));
  return out;
}

std::string u64_be(std::uint64_t value) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

TEST(SegmentWriterBudget, InitialTableSizeFollowsTheBudget) {
  const struct {
    std::size_t budget;
    std::optional<std::size_t> slots;
  } cases[] = {
      {0, std::nullopt},          {24'578, std::nullopt},    {24'579, 1024},           {49'154, 1024},
      {49'155, 2048},             {98'306, 2048},            {98'307, 4096},           {6'291'458, 131'072},
      {6'291'459, 262'144},       {12'582'914, 262'144},     {12'582'915, 524'288},    {15'000'000, 524'288},
      {std::size_t{1} << 40, 524'288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(compute_initial_table_size(c.budget), c.slots);
  }
}

TEST(SegmentWriterBudget, TooSmallABudgetIsRefused) {
  SegmentUnderTest segment(Schema::builder().build());
  auto writer = segment.writer(24'578);
  const OrvaneError& error = error_of(writer);
  EXPECT_EQ(error.kind(), OrvaneError::Kind::InvalidArgument);
  EXPECT_EQ(error.text(),
            "per thread memory budget (=24578) is too small. Raise the memory budget or lower the number of threads.");
}

// The budget shows in the memory a new writer holds: 8 bytes per slot of
// the term table it sized. Everything else of an empty writer is the same.
TEST(SegmentWriterBudget, TermTableTakesEightBytesPerSlot) {
  SegmentUnderTest segment(single_text_schema("body", indexed_text()));
  auto smallest = segment.writer(24'579);
  ASSERT_TRUE(smallest) << smallest.error().to_string();
  EXPECT_GE(smallest->mem_usage(), 1024u * 8 + 1'048'576);
  for (const auto& [budget, slots] : {std::pair<std::size_t, std::size_t>{49'155, 2048}, {15'000'000, 524'288}}) {
    auto writer = segment.writer(budget);
    ASSERT_TRUE(writer) << writer.error().to_string();
    EXPECT_EQ(writer->mem_usage() - smallest->mem_usage(), (slots - 1024) * 8) << budget;
  }
}

TEST(SegmentWriter, MemoryGrowsWithTheDocuments) {
  const Field body = kTextField;
  SegmentUnderTest segment(single_text_schema("body", indexed_text().set_stored()));
  auto writer = segment.writer();
  ASSERT_TRUE(writer);
  const std::size_t empty = writer->mem_usage();
  for (std::uint64_t i = 0; i < 3000; ++i) {
    CompactDoc doc;
    doc.add_text(body, "word" + std::to_string(i) + " common text of some length " + std::to_string(i * 7919));
    ASSERT_TRUE(writer->add_document(AddOperation{i, std::move(doc)}));
  }
  // Field norms, the pending store block and arena pages all grew.
  EXPECT_GT(writer->mem_usage(), empty);
  EXPECT_EQ(writer->max_doc(), 3000u);
}

TEST(SegmentWriter, UnregisteredAnalyzerIsRefused) {
  const TextFieldIndexing missing = TextFieldIndexing{}.set_tokenizer("no_such_analyzer");
  const FieldEntry cases[] = {
      FieldEntry("body", FieldType::str(TextOptions{}.set_indexing_options(missing))),
      FieldEntry("attrs", FieldType::json_object(JsonObjectOptions{}.set_indexing_options(missing))),
  };
  for (const FieldEntry& entry : cases) {
    SCOPED_TRACE(entry.name());
    SchemaBuilder builder;
    builder.add_field(FieldEntry::new_u64("id", {.indexed = true}));
    builder.add_field(entry);
    SegmentUnderTest segment(std::move(builder).build());
    auto writer = segment.writer();
    const OrvaneError& error = error_of(writer);
    EXPECT_EQ(error.kind(), OrvaneError::Kind::SchemaError);
    EXPECT_EQ(error.text(), "Error getting tokenizer for field: " + entry.name());
  }
}

// A value of the wrong kind fails the document; the writer then refuses
// every later call with the same error, since its opstamps and fast-field
// rows already hold the failed document.
TEST(SegmentWriter, ValueOfTheWrongKindStopsTheWriter) {
  const OwnedValue array_of_u64(OwnedValue::Array{OwnedValue(std::uint64_t{1}), OwnedValue(std::uint64_t{2})});
  const struct {
    FieldEntry entry;
    OwnedValue value;
    std::string text;
  } cases[] = {
      {FieldEntry::new_u64("count", {.indexed = true}), OwnedValue(std::string("seven")),
       "Expected a U64 for field \"count\""},
      {FieldEntry::new_u64("count", {.indexed = true}), array_of_u64, "Expected a U64 for field \"count\""},
      {FieldEntry("delta", FieldType::i64({.indexed = true})), OwnedValue(std::uint64_t{3}),
       "Expected a I64 for field \"delta\""},
      {FieldEntry("ratio", FieldType::f64({.indexed = true})), OwnedValue(std::int64_t{3}),
       "Expected a F64 for field \"ratio\""},
      {FieldEntry("flag", FieldType::boolean({.indexed = true})), OwnedValue(std::uint64_t{1}),
       "Expected a Bool for field \"flag\""},
      {FieldEntry("when", FieldType::date({.indexed = true})), OwnedValue(std::int64_t{1}),
       "Expected a Date for field \"when\""},
      {FieldEntry("blob", FieldType::bytes({.indexed = true})), OwnedValue(std::string("ab")),
       "Expected a Bytes for field \"blob\""},
      {FieldEntry("addr", FieldType::ip_addr({.indexed = true})), OwnedValue(std::string("::1")),
       "Expected a IpAddr for field \"addr\""},
      {FieldEntry("cat", FieldType::facet({})), OwnedValue(std::string("/a")), "Expected a Facet for field \"cat\""},
      {FieldEntry("say \"hi\"", FieldType::u64({.indexed = true})), OwnedValue(true),
       "Expected a U64 for field \"say \\\"hi\\\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SchemaBuilder builder;
    const Field title = builder.add_text_field("title", indexed_text().set_stored());
    const Field field = builder.add_field(c.entry);
    SegmentUnderTest segment(std::move(builder).build());
    auto writer = segment.writer();
    ASSERT_TRUE(writer) << writer.error().to_string();
    CompactDoc good;
    good.add_text(title, "fine");
    ASSERT_TRUE(writer->add_document(AddOperation{1, std::move(good)}));
    CompactDoc bad;
    bad.add_text(title, "fine too");
    bad.add_field_value(field, c.value);
    auto failed = writer->add_document(AddOperation{2, std::move(bad)});
    EXPECT_EQ(error_of(failed).kind(), OrvaneError::Kind::SchemaError);
    EXPECT_EQ(error_of(failed).text(), c.text);
    EXPECT_EQ(writer->max_doc(), 1u);

    CompactDoc later;
    later.add_text(title, "after");
    EXPECT_EQ(error_of(writer->add_document(AddOperation{3, std::move(later)})).text(), c.text);
    EXPECT_EQ(error_of(std::move(*writer).finalize()).text(), c.text);
  }
}

TEST(SegmentWriter, FieldOutsideTheSchemaIsRefused) {
  const Field title = kTextField;
  SegmentUnderTest segment(single_text_schema("title", indexed_text().set_stored()));
  auto writer = segment.writer();
  ASSERT_TRUE(writer);
  CompactDoc doc;
  doc.add_text(title, "ok");
  doc.add_u64(Field::from_field_id(7), 1);
  auto failed = writer->add_document(AddOperation{1, std::move(doc)});
  EXPECT_EQ(error_of(failed).kind(), OrvaneError::Kind::InvalidArgument);
  EXPECT_EQ(error_of(failed).text(), "document field 7 is not in the schema");
  EXPECT_EQ(writer->max_doc(), 0u);
  EXPECT_EQ(error_of(std::move(*writer).finalize()).text(), "document field 7 is not in the schema");
}

TEST(SegmentWriter, FinalizeReturnsTheOpstampsInDocumentOrder) {
  const Field title = kTextField;
  SegmentUnderTest segment(single_text_schema("title", indexed_text()));
  auto writer = segment.writer();
  ASSERT_TRUE(writer);
  for (std::uint64_t opstamp : {10u, 11u, 15u}) {
    CompactDoc doc;
    doc.add_text(title, "x");
    ASSERT_TRUE(writer->add_document(AddOperation{opstamp, std::move(doc)}));
  }
  auto opstamps = std::move(*writer).finalize();
  ASSERT_TRUE(opstamps) << opstamps.error().to_string();
  EXPECT_EQ(*opstamps, (std::vector<std::uint64_t>{10, 11, 15}));
}

TEST(SegmentWriter, EmptySegmentReadsBack) {
  const Field title = kTextField;
  SegmentUnderTest segment(single_text_schema("title", indexed_text().set_stored()));
  const SegmentReader reader = segment.write({});
  EXPECT_EQ(reader.max_doc(), 0u);
  EXPECT_TRUE(postings_of(reader, title).empty());
  auto store = StoreReader::open(reader.store_file(), 0);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->num_docs(), 0u);
}

// Two text values of one field share one position record: the second
// starts one past the end of the first; the field norm is their sum. A
// value of another kind in a text field is skipped.
TEST(SegmentWriter, TextValuesOfOneFieldRunOn) {
  const Field body = kTextField;
  SegmentUnderTest segment(single_text_schema("body", indexed_text()));
  CompactDoc doc;
  doc.add_text(body, "alpha beta");
  doc.add_u64(body, 42);
  doc.add_text(body, "gamma");
  CompactDoc only_number;
  only_number.add_u64(body, 7);
  const SegmentReader reader = segment.write([&] {
    std::vector<CompactDoc> docs;
    docs.push_back(std::move(doc));
    docs.push_back(std::move(only_number));
    return docs;
  }());
  const Postings expected = {{"alpha", {{0, {0}}}}, {"beta", {{0, {1}}}}, {"gamma", {{0, {3}}}}};
  EXPECT_EQ(postings_of(reader, body), expected);
  EXPECT_EQ(fieldnorm_ids(reader, body), (std::vector<std::uint8_t>{fieldnorm_to_id(3), 0}));
}

// Values are grouped by field, each group in document order, whatever the
// order of the fields in the document.
TEST(SegmentWriter, FieldsAreGroupedAndKeepTheirValueOrder) {
  SchemaBuilder builder;
  const Field a = builder.add_text_field("a", indexed_text());
  const Field b = builder.add_text_field("b", indexed_text());
  SegmentUnderTest segment(std::move(builder).build());
  CompactDoc doc;
  doc.add_text(b, "one two");
  doc.add_text(a, "solo");
  doc.add_text(b, "three");
  std::vector<CompactDoc> docs;
  docs.push_back(std::move(doc));
  const SegmentReader reader = segment.write(std::move(docs));
  EXPECT_EQ(postings_of(reader, a), (Postings{{"solo", {{0, {0}}}}}));
  EXPECT_EQ(postings_of(reader, b), (Postings{{"one", {{0, {0}}}}, {"two", {{0, {1}}}}, {"three", {{0, {3}}}}}));
  EXPECT_EQ(fieldnorm_ids(reader, a), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(fieldnorm_ids(reader, b), (std::vector<std::uint8_t>{3}));
}

// Documents without the field get field norm id 0.
TEST(SegmentWriter, MissingFieldNormsArePaddedWithZero) {
  SchemaBuilder builder;
  const Field title = builder.add_text_field("title", indexed_text());
  const Field id = builder.add_field(FieldEntry::new_u64("id", {.indexed = true}));
  SegmentUnderTest segment(std::move(builder).build());
  std::vector<CompactDoc> docs(3);
  for (std::uint64_t i = 0; i < 3; ++i) docs[i].add_u64(id, i);
  docs[1].add_text(title, "one two three");
  const SegmentReader reader = segment.write(std::move(docs));
  EXPECT_EQ(fieldnorm_ids(reader, title), (std::vector<std::uint8_t>{0, fieldnorm_to_id(3), 0}));
}

// Several values of a single-valued kind: one subscription each at
// position 0 and a field norm of the number of values.
TEST(SegmentWriter, NumericValuesCountTowardTheFieldNorm) {
  SchemaBuilder builder;
  const Field count = builder.add_field(FieldEntry::new_u64("count", {.indexed = true, .fieldnorms = true}));
  SegmentUnderTest segment(std::move(builder).build());
  std::vector<CompactDoc> docs(2);
  for (std::uint64_t v : {5u, 9u, 7u}) docs[0].add_u64(count, v);
  docs[1].add_u64(count, 9);
  const SegmentReader reader = segment.write(std::move(docs));
  const Postings expected = {{u64_be(5), {{0, {}}}}, {u64_be(7), {{0, {}}}}, {u64_be(9), {{0, {}}, {1, {}}}}};
  EXPECT_EQ(postings_of(reader, count), expected);
  EXPECT_EQ(fieldnorm_ids(reader, count), (std::vector<std::uint8_t>{3, 1}));
}

// A field that is not indexed gets no term and no field norm, but its
// value is still stored and recorded as a fast field.
TEST(SegmentWriter, FieldNotIndexedIsStillStoredAndFast) {
  SchemaBuilder builder;
  const Field rank = builder.add_field(FieldEntry::new_u64("rank", {.fast = true, .stored = true}));
  SegmentUnderTest segment(std::move(builder).build());
  std::vector<CompactDoc> docs(2);
  docs[0].add_u64(rank, 300);
  docs[1].add_u64(rank, 4);
  const SegmentReader reader = segment.write(std::move(docs));
  EXPECT_TRUE(postings_of(reader, rank).empty());
  EXPECT_EQ(error_of(reader.get_fieldnorms_reader(rank)).kind(), OrvaneError::Kind::SchemaError);
  auto column = reader.fast_fields().u64("rank");
  ASSERT_TRUE(column) << column.error().to_string();
  EXPECT_EQ(column->first(0), 300u);
  EXPECT_EQ(column->first(1), 4u);
  auto store = StoreReader::open(reader.store_file(), 0);
  ASSERT_TRUE(store);
  auto it = store->iter_raw(nullptr);
  // One stored value: field 0, u64 code 1, 300 little-endian.
  const std::vector<std::uint8_t> first = {0x81, 0, 0, 0, 0, 1, 0x2c, 0x01, 0, 0, 0, 0, 0, 0};
  auto record = it.next();
  ASSERT_TRUE(record && *record);
  EXPECT_EQ(std::vector<std::uint8_t>((*record)->as_slice().begin(), (*record)->as_slice().end()), first);
}

// Term values of the single-valued kinds, checked against Python's struct
// and ipaddress modules: big-endian u64; i64 and dates with the top bit
// flipped; f64 bits inverted when negative, else top bit flipped; dates
// truncated toward zero to whole seconds.
TEST(SegmentWriter, TermValuesOfEveryKindMatchTheirEncoding) {
  SchemaBuilder builder;
  const Field u = builder.add_field(FieldEntry("u", FieldType::u64({.indexed = true})));
  const Field i = builder.add_field(FieldEntry("i", FieldType::i64({.indexed = true})));
  const Field f = builder.add_field(FieldEntry("f", FieldType::f64({.indexed = true})));
  const Field b = builder.add_field(FieldEntry("b", FieldType::boolean({.indexed = true})));
  const Field d = builder.add_field(FieldEntry("d", FieldType::date({.indexed = true})));
  const Field y = builder.add_field(FieldEntry("y", FieldType::bytes({.indexed = true})));
  const Field p = builder.add_field(FieldEntry("p", FieldType::ip_addr({.indexed = true})));
  SegmentUnderTest segment(std::move(builder).build());

  Ipv6Addr mapped;
  mapped.octets = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
  Ipv6Addr doc_net;
  doc_net.octets = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::vector<std::uint8_t> blob = {0x00, 0xff, 0x10};
  std::vector<CompactDoc> docs(1);
  docs[0].add_u64(u, 7);
  docs[0].add_u64(u, 18'446'744'073'709'551'615u);
  docs[0].add_i64(i, -5);
  docs[0].add_i64(i, 9);
  docs[0].add_f64(f, -2.5);
  docs[0].add_f64(f, 3.25);
  docs[0].add_bool(b, true);
  docs[0].add_bool(b, false);
  docs[0].add_date(d, DateTime::from_timestamp_nanos(1'500'000'000));
  docs[0].add_date(d, DateTime::from_timestamp_nanos(-1'500'000'000));
  docs[0].add_bytes(y, blob);
  docs[0].add_ip_addr(p, mapped);
  docs[0].add_ip_addr(p, doc_net);
  const SegmentReader reader = segment.write(std::move(docs));

  const std::string oracle = quarn::testing::run_python_code(R"(
import ipaddress, struct, sys
M = 2**64
for line in sys.stdin.read().splitlines():
    kind, value = line.split(' ', 1)
    if kind == 'u':
        out = struct.pack('>Q', int(value))
    elif kind == 'i':
        out = struct.pack('>Q', (int(value) + 2**63) % M)
    elif kind == 'f':
        bits = struct.unpack('>Q', struct.pack('>d', float(value)))[0]
        out = struct.pack('>Q', bits ^ (M - 1) if bits >> 63 else bits | 2**63)
    elif kind == 'b':
        out = struct.pack('>Q', 1 if value == 'true' else 0)
    elif kind == 'd':
        nanos = int(value)
        seconds = abs(nanos) // 10**9 * (1 if nanos >= 0 else -1)
        out = struct.pack('>Q', (seconds * 10**9 + 2**63) % M)
    elif kind == 'y':
        out = bytes.fromhex(value)
    else:
        out = ipaddress.IPv6Address(value).packed
    print(kind, out.hex())
)",
                                                             "u 7\nu 18446744073709551615\ni -5\ni 9\nf -2.5\nf 3.25\n"
                                                             "b true\nb false\nd 1500000000\nd -1500000000\n"
                                                             "y 00ff10\np ::ffff:1.2.3.4\np 2001:db8::1\n");
  std::map<std::string, std::set<std::string>> expected;
  std::istringstream lines(oracle);
  std::string kind, hex;
  while (lines >> kind >> hex) {
    std::string bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    expected[kind].insert(bytes);
  }
  ASSERT_EQ(expected.size(), 7u) << oracle;
  const std::pair<std::string, Field> fields[] = {{"u", u}, {"i", i}, {"f", f}, {"b", b}, {"d", d}, {"y", y}, {"p", p}};
  for (const auto& [name, field] : fields) {
    SCOPED_TRACE(name);
    EXPECT_EQ(terms_of(reader, field), expected[name]);
  }
}

// A facet is indexed under each of its ancestors; JSON values under their
// paths, numbers as 'i' terms.
TEST(SegmentWriter, FacetsAndJsonValuesGiveTheirTerms) {
  SchemaBuilder builder;
  const Field cat = builder.add_field(FieldEntry("cat", FieldType::facet({})));
  const Field attrs = builder.add_field(FieldEntry(
      "attrs", FieldType::json_object(JsonObjectOptions{}.set_indexing_options(
                   TextFieldIndexing{}.set_index_option(R::WithFreqsAndPositions)))));
  SegmentUnderTest segment(std::move(builder).build());
  std::vector<CompactDoc> docs(1);
  docs[0].add_facet(cat, Facet::from_encoded(std::string("a\0b", 3)));
  docs[0].add_field_value(attrs, OwnedValue(OwnedValue::Object{{"color", OwnedValue(std::string("dark red"))},
                                                               {"size", OwnedValue(std::uint64_t{3})}}));
  docs[0].add_field_value(attrs, OwnedValue(OwnedValue::Object{{"color", OwnedValue(std::string("blue"))}}));
  const SegmentReader reader = segment.write(std::move(docs));
  EXPECT_EQ(terms_of(reader, cat), (std::set<std::string>{"", "a", std::string("a\0b", 3)}));
  const std::string color = std::string("color\0s", 7);
  // Positions run on across the values of one path within the document.
  // The number leaf is recorded without frequencies, which reads back as
  // one occurrence.
  const Postings expected = {{color + "blue", {{0, {3}}}},
                             {color + "dark", {{0, {0}}}},
                             {color + "red", {{0, {1}}}},
                             {std::string("size\0i", 6) + u64_be(3 ^ (std::uint64_t{1} << 63)), {{0, {0}}}}};
  EXPECT_EQ(postings_of(reader, attrs), expected);
  EXPECT_EQ(error_of(reader.get_fieldnorms_reader(attrs)).kind(), OrvaneError::Kind::SchemaError);
}

// The VInt of the store's records: 7-bit groups, low group first, the high
// bit on the last byte.
void append_vint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value & 0x7f));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value | 0x80));
}

void append_u32_le(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Random lower-case ASCII documents go through the segment writer; the
// reopened segment must hold the postings of a model that splits the texts
// on blanks, the field norms of the word counts, the fast-field ids, and
// stored records built byte by byte from the documents.
void check_random_documents(const IndexSettings& settings) {
  SchemaBuilder builder;
  const Field body = builder.add_text_field("body", indexed_text().set_stored());
  const Field tags = builder.add_text_field("tags", indexed_text(R::WithFreqs));
  const Field id = builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .fast = true, .stored = true}));
  SegmentUnderTest segment(std::move(builder).build(), settings);

  std::mt19937_64 rng(90);
  std::vector<std::string> vocabulary;
  for (int w = 0; w < 300; ++w) {
    std::string word;
    const std::size_t length = 1 + rng() % 10;
    for (std::size_t k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + rng() % 26));
    vocabulary.push_back(word);
  }
  const auto random_text = [&](std::size_t max_words) {
    std::string text;
    const std::size_t words = rng() % (max_words + 1);
    for (std::size_t k = 0; k < words; ++k) {
      if (k > 0) text += (rng() % 4 == 0) ? "  " : " ";
      // Skewed, so that some terms fill whole postings blocks.
      text += vocabulary[std::min(rng() % vocabulary.size(), rng() % vocabulary.size())];
    }
    return text;
  };
  const auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  };

  constexpr std::uint32_t kDocs = 1500;
  std::vector<CompactDoc> docs(kDocs);
  Postings body_model;
  Postings tags_model;
  Postings id_model;
  std::vector<std::uint8_t> body_norms;
  std::vector<std::uint8_t> tags_norms;
  std::vector<std::uint64_t> ids;
  std::vector<std::vector<std::uint8_t>> records;
  for (std::uint32_t doc = 0; doc < kDocs; ++doc) {
    // Every 100th document is long, so store blocks hold one or many.
    const std::string text = random_text(doc % 100 == 0 ? 5000 : 40);
    const std::string tag_text = random_text(3);
    const std::uint64_t id_value = rng() % 50;
    docs[doc].add_u64(id, id_value);
    docs[doc].add_text(body, text);
    docs[doc].add_text(tags, tag_text);

    const std::vector<std::string> words = split(text);
    for (std::uint32_t k = 0; k < words.size(); ++k) body_model[words[k]][doc].push_back(k);
    body_norms.push_back(fieldnorm_to_id(static_cast<std::uint32_t>(words.size())));
    const std::vector<std::string> tag_words = split(tag_text);
    for (const std::string& word : tag_words) tags_model[word][doc].push_back(0);
    tags_norms.push_back(fieldnorm_to_id(static_cast<std::uint32_t>(tag_words.size())));
    id_model[u64_be(id_value)][doc];
    ids.push_back(id_value);

    // Stored values in document order: id (u64, code 1), body (text, code 0).
    std::vector<std::uint8_t> record;
    append_vint(record, 2);
    append_u32_le(record, id.field_id());
    record.push_back(1);
    for (int shift = 0; shift < 64; shift += 8) record.push_back(static_cast<std::uint8_t>(id_value >> shift));
    append_u32_le(record, body.field_id());
    record.push_back(0);
    append_vint(record, text.size());
    record.insert(record.end(), text.begin(), text.end());
    records.push_back(std::move(record));
  }
  const SegmentReader reader = segment.write(std::move(docs));
  ASSERT_EQ(reader.max_doc(), kDocs);

  EXPECT_EQ(postings_of(reader, body), body_model);
  EXPECT_EQ(postings_of(reader, tags), tags_model);
  EXPECT_EQ(postings_of(reader, id), id_model);
  EXPECT_EQ(fieldnorm_ids(reader, body), body_norms);
  EXPECT_EQ(fieldnorm_ids(reader, tags), tags_norms);

  auto column = reader.fast_fields().u64("id");
  ASSERT_TRUE(column) << column.error().to_string();
  for (std::uint32_t doc = 0; doc < kDocs; ++doc) ASSERT_EQ(column->first(doc), ids[doc]) << doc;

  auto store = StoreReader::open(reader.store_file(), 0);
  ASSERT_TRUE(store) << store.error().to_string();
  EXPECT_EQ(store->decompressor(), settings.docstore_compression == Compressor::Lz4 ? Decompressor::Lz4
                                                                                    : Decompressor::None);
  EXPECT_GT(store->checkpoints().size(), 10u);
  auto it = store->iter_raw(nullptr);
  std::size_t doc = 0;
  while (auto record = it.next()) {
    ASSERT_TRUE(*record) << record->error().to_string();
    ASSERT_LT(doc, records.size());
    ASSERT_EQ(std::vector<std::uint8_t>((*record)->as_slice().begin(), (*record)->as_slice().end()), records[doc])
        << doc;
    ++doc;
  }
  EXPECT_EQ(doc, records.size());
}

TEST(SegmentWriterEndToEnd, RandomDocumentsReadBackAsTheModel) {
  for (const Compressor compressor : {Compressor::Lz4, Compressor::None}) {
    for (const bool dedicated_thread : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "lz4 " << (compressor == Compressor::Lz4) << " thread " << dedicated_thread);
      check_random_documents(IndexSettings{.docstore_compression = compressor,
                                           .docstore_compress_dedicated_thread = dedicated_thread,
                                           .docstore_blocksize = 4096});
    }
  }
}

}  // namespace
}  // namespace orvane
