#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "directory/temp_folder.h"
#include "orvane/index/index.h"
#include "orvane/postings/serializer.h"
#include "orvane/termdict/term_dictionary.h"
#include "schema/schema_helpers.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using schema_testing::fault_text;
using schema_testing::hex;

struct Doc {
  std::uint32_t doc;
  std::uint32_t tf;
};

struct Written {
  Bytes postings;   // after the field's token count
  Bytes positions;
};

// Writes one field holding the given terms through a FieldSerializer over
// in-memory sub-files.
class FieldFixture {
 public:
  explicit FieldFixture(IndexRecordOption mode, std::optional<FieldNormReader> norms = std::nullopt,
                        std::uint64_t total_num_tokens = 0)
      : postings_(std::make_unique<WriteRef>(postings_out_)) {
    auto field = FieldSerializer::create(mode, postings_, &positions_out_, std::make_unique<WriteRef>(terms_out_),
                                         total_num_tokens, std::move(norms));
    EXPECT_TRUE(field);
    field_.emplace(std::move(*field));
  }

  void term(const std::string& key, const std::vector<Doc>& docs, bool record_tf = true) {
    ASSERT_TRUE(field_->new_term(ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                                 static_cast<std::uint32_t>(docs.size()), record_tf));
    for (const Doc& d : docs) {
      const std::vector<std::uint32_t> deltas(d.tf, 1);
      field_->write_doc(d.doc, d.tf, deltas);
    }
    ASSERT_TRUE(field_->close_term());
  }

  FieldSerializer& field() { return *field_; }

  Written close() {
    EXPECT_TRUE(std::move(*field_).close());
    const Bytes& all = postings_out_.bytes();
    EXPECT_GE(all.size(), 8u);
    return {Bytes(all.begin() + 8, all.end()), positions_out_.bytes()};
  }

 private:
  VecWriter postings_out_;
  VecWriter positions_out_;
  VecWriter terms_out_;
  CountingWriter postings_;
  std::optional<FieldSerializer> field_;
};

std::vector<Doc> docs_from(std::uint32_t first, std::size_t count, std::uint32_t tf = 1) {
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < count; ++i) docs.push_back({first + static_cast<std::uint32_t>(i), tf});
  return docs;
}

TEST(PostingsSerializer, SmallTermsByRecordOption) {
  struct Case {
    IndexRecordOption mode;
    bool record_tf;
    const char* postings;
    const char* positions;
  };
  for (const Case& c : {Case{IndexRecordOption::WithFreqs, true, "838481828181", ""},
                        Case{IndexRecordOption::Basic, true, "838481", ""},
                        Case{IndexRecordOption::WithFreqs, false, "838481", ""},
                        Case{IndexRecordOption::WithFreqsAndPositions, true, "838481828181", "8081818181"}}) {
    FieldFixture fixture(c.mode);
    fixture.term("a", {{3, 2}, {7, 1}, {8, 1}}, c.record_tf);
    const Written w = fixture.close();
    EXPECT_EQ(hex(w.postings), c.postings) << static_cast<int>(c.mode);
    EXPECT_EQ(hex(w.positions), c.positions) << static_cast<int>(c.mode);
  }
}

TEST(PostingsSerializer, TokenCountLeadsTheSubFile) {
  VecWriter out;
  CountingWriter postings(std::make_unique<WriteRef>(out));
  VecWriter terms;
  auto field = FieldSerializer::create(IndexRecordOption::Basic, postings, nullptr, std::make_unique<WriteRef>(terms),
                                       0x0102030405060708ull, std::nullopt);
  ASSERT_TRUE(field);
  ASSERT_TRUE(std::move(*field).close());
  EXPECT_EQ(hex(out.bytes()), "0807060504030201");
}

TEST(PostingsSerializer, SkipDataFromTheFirstFullBlock) {
  struct Case {
    IndexRecordOption mode;
    std::size_t docs;
    std::string prefix;  // skip length and entries
    std::size_t total;
  };
  // 127 documents: 127 one-byte deltas (+ 127 frequencies); 128: the skip
  // length, one entry and one packed block of width 0.
  for (const Case& c : {Case{IndexRecordOption::Basic, 127, "80", 127},
                        Case{IndexRecordOption::Basic, 128, "857f00000040", 6},
                        Case{IndexRecordOption::WithFreqs, 127, "80", 254},
                        Case{IndexRecordOption::WithFreqs, 128, "887f000000400000" "00", 9},
                        Case{IndexRecordOption::WithFreqsAndPositions, 128, "8c7f0000004000800000000000", 13}}) {
    FieldFixture fixture(c.mode);
    fixture.term("t", docs_from(0, c.docs));
    const Written w = fixture.close();
    EXPECT_EQ(w.postings.size(), c.total) << c.docs;
    EXPECT_EQ(hex(w.postings).substr(0, c.prefix.size()), c.prefix) << c.docs;
  }
}

TEST(PostingsSerializer, SecondBlockPacksFromThePreviousLastDocument) {
  FieldFixture fixture(IndexRecordOption::Basic);
  std::vector<Doc> docs = docs_from(0, 256);
  docs.push_back({1000, 1});
  fixture.term("t", docs);
  const Written w = fixture.close();
  // Skip length 10, entries for docs 127 and 255, both width 0, then the
  // VInt tail 1000 - 255 = 745.
  EXPECT_EQ(hex(w.postings), "8a" "7f00000040" "ff00000040" "69" "85");
}

// One block of 128 documents whose field-norm ids and frequencies are
// given; returns the block-max pair from its skip entry.
std::pair<int, int> block_max_of(const std::vector<std::uint8_t>& ids, const std::vector<std::uint32_t>& tfs,
                                 std::optional<std::uint64_t> total_tokens) {
  std::optional<FieldNormReader> norms;
  if (total_tokens) norms = FieldNormReader::from_bytes(OwnedBytes(ids));
  FieldFixture fixture(IndexRecordOption::WithFreqs, std::move(norms), total_tokens.value_or(0));
  std::vector<Doc> docs;
  for (std::uint32_t i = 0; i < 128; ++i) docs.push_back({i, tfs[i]});
  fixture.term("t", docs);
  const Written w = fixture.close();
  // 88, last doc (4), doc width, freq width, id, tf.
  return {w.postings[7], w.postings[8]};
}

TEST(PostingsSerializer, BlockMaxPair) {
  // Average 3: norm[1] is exactly half of norm[3], so (id 1, tf 1) and
  // (id 3, tf 2) score the same; the later document wins the tie.
  std::vector<std::uint8_t> ids(128, 3);
  std::vector<std::uint32_t> tfs(128, 1);
  ids[10] = 1;
  tfs[50] = 2;
  EXPECT_EQ(block_max_of(ids, tfs, 384), (std::pair<int, int>{3, 2}));
  ids[10] = 3;
  tfs[10] = 2;
  ids[50] = 1;
  tfs[50] = 1;
  EXPECT_EQ(block_max_of(ids, tfs, 384), (std::pair<int, int>{1, 1}));

  // A term frequency of 300 is stored as 255.
  std::vector<std::uint32_t> big(128, 1);
  big[7] = 300;
  EXPECT_EQ(block_max_of(std::vector<std::uint8_t>(128, 3), big, 384), (std::pair<int, int>{3, 255}));
  // Without field norms: (0, 0).
  EXPECT_EQ(block_max_of(std::vector<std::uint8_t>(128, 3), big, std::nullopt), (std::pair<int, int>{0, 0}));
}

TEST(PostingsSerializer, NonTextTermsOfAPositionsField) {
  FieldFixture fixture(IndexRecordOption::WithFreqsAndPositions);
  fixture.term("j", docs_from(0, 130, 0), /*record_tf=*/false);
  const Written w = fixture.close();
  EXPECT_EQ(hex(w.postings), "85" "7f00000040" "81" "81");
  EXPECT_EQ(hex(w.positions), "80");
}

TEST(PostingsSerializer, SkipEntryLayoutsAgreeWithPythonStruct) {
  std::vector<Doc> docs;
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < 128; ++i) {
    docs.push_back({1000 + 3 * i, 1 + i % 5});
    sum += 1 + i % 5;
  }
  const std::string python = quarn::testing::python_with({"struct"});
  ASSERT_FALSE(python.empty());
  // Doc deltas minus one are 1000 then 2s: width 10; frequencies minus one
  // run to 4: width 3. No field norms: block-max pair (0, 0).
  const std::string last = std::to_string(1000 + 3 * 127);
  const std::string doc_width = std::to_string(10 | 0x40);
  struct Case {
    IndexRecordOption mode;
    std::vector<std::string> struct_args;
  };
  const Case cases[] = {
      {IndexRecordOption::Basic, {"<IB", last, doc_width}},
      {IndexRecordOption::WithFreqs, {"<IBBBB", last, doc_width, "3", "0", "0"}},
      {IndexRecordOption::WithFreqsAndPositions, {"<IBBIBB", last, doc_width, "3", std::to_string(sum), "0", "0"}},
  };
  for (const Case& c : cases) {
    FieldFixture fixture(c.mode);
    fixture.term("t", docs);
    const Written w = fixture.close();
    std::vector<std::string> args = {"-c", "import struct,sys; print(struct.pack(sys.argv[1], "
                                           "*[int(x) for x in sys.argv[2:]]).hex())"};
    args.insert(args.end(), c.struct_args.begin(), c.struct_args.end());
    const std::string entry = quarn::testing::run_python(python, args);
    ASSERT_FALSE(w.postings.empty());
    const std::size_t skip_len = w.postings[0] & 0x7F;
    EXPECT_EQ(hex(std::span(w.postings).subspan(1, skip_len)) + "\n", entry) << c.struct_args[0];
  }
}

TEST(PostingsSerializer, ProtocolViolationsStop) {
  {
    FieldFixture fixture(IndexRecordOption::Basic);
    ASSERT_TRUE(fixture.field().new_term(Bytes{'a'}, 1, true));
    EXPECT_EQ(fault_text([&] { (void)fixture.field().new_term(Bytes{'b'}, 1, true); }),
              "Called new_term, while the previous term was not closed.");
  }
  {
    FieldFixture fixture(IndexRecordOption::WithFreqsAndPositions);
    ASSERT_TRUE(fixture.field().new_term(Bytes{'a'}, 1, true));
    const std::vector<std::uint32_t> one = {4};
    EXPECT_NE(fault_text([&] { fixture.field().write_doc(0, 2, one); }), "no fault");
  }
  {
    FieldFixture fixture(IndexRecordOption::Basic);
    ASSERT_TRUE(fixture.field().new_term(Bytes{'a'}, 128, true));
    EXPECT_EQ(fault_text([&] {
                for (std::uint32_t i = 0; i < 128; ++i) fixture.field().write_doc(0x80000000u + i, 1, {});
              }),
              "bitwidth needs to be less than 32, but got 32");
  }
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(InvertedIndexSerializer, WritesTermsPostingsAndPositionsPerField) {
  testing::TempFolder folder;
  SchemaBuilder builder;
  const Field body = builder.add_text_field(
      "body", TextOptions{}.set_indexing_options(
                  TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions)));
  const Field id = builder.add_field(FieldEntry::new_u64("id", {.indexed = true}));
  auto index = Index::create_in_dir(folder.str(), std::move(builder).build());
  ASSERT_TRUE(index) << index.error().to_string();
  const Segment segment = index->new_segment();

  auto serializer = InvertedIndexSerializer::open(segment);
  ASSERT_TRUE(serializer) << serializer.error().to_string();
  {
    auto field = serializer->new_field(body, 4, std::nullopt);
    ASSERT_TRUE(field);
    for (const char* key : {"a", "b"}) {
      ASSERT_TRUE(field->new_term(Bytes{static_cast<std::uint8_t>(key[0])}, 2, true));
      field->write_doc(3, 2, std::vector<std::uint32_t>{0, 2});
      field->write_doc(7, 1, std::vector<std::uint32_t>{5});
      ASSERT_TRUE(field->close_term());
    }
    ASSERT_TRUE(std::move(*field).close());
  }
  {
    auto field = serializer->new_field(id, 0, std::nullopt);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->new_term(Bytes(8, 0), 1, true));
    field->write_doc(1, 0, {});
    ASSERT_TRUE(std::move(*field).close());
  }
  EXPECT_NE(fault_text([&] { (void)serializer->new_field(id, 0, std::nullopt); }), "no fault");
  ASSERT_TRUE(std::move(*serializer).close());

  const auto sub_file = [&](SegmentFileKind kind, Field field) {
    auto file = segment.open_read(kind);
    EXPECT_TRUE(file);
    auto composite = CompositeFile::open(*file);
    EXPECT_TRUE(composite);
    auto slice = composite->open_read(field);
    EXPECT_TRUE(slice);
    return slice.value_or(FileSlice::empty());
  };
  const auto bytes_of = [](const FileSlice& slice) {
    auto bytes = slice.read_bytes();
    return Bytes(bytes->as_slice().begin(), bytes->as_slice().end());
  };
  EXPECT_EQ(hex(bytes_of(sub_file(SegmentFileKind::Postings, body))), "0400000000000000" "8384" "8281" "8384" "8281");
  EXPECT_EQ(hex(bytes_of(sub_file(SegmentFileKind::Positions, body))), "80808285" "80808285");
  EXPECT_EQ(hex(bytes_of(sub_file(SegmentFileKind::Postings, id))), "0000000000000000" "81");

  auto dictionary = termdict::TermDictionary::open(sub_file(SegmentFileKind::Terms, body));
  ASSERT_TRUE(dictionary);
  auto b = dictionary->get(Bytes{'b'});
  ASSERT_TRUE(b && b->has_value());
  EXPECT_EQ((*b)->doc_freq, 2u);
  EXPECT_EQ((*b)->postings_range, (ByteRange{4, 8}));
  EXPECT_EQ((*b)->positions_range, (ByteRange{4, 8}));
}

}  // namespace
}  // namespace orvane
