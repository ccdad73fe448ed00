#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/endian.h"
#include "base/hex.h"
#include "base/program_fault.h"
#include "base/thread.h"
#include "orvane/schema/binary_value.h"
#include "orvane/store/footer.h"
#include "orvane/store/store_reader.h"
#include "orvane/store/store_writer.h"
#include "store/store_test_support.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using quarn::base::to_hex;
using quarn::testing_support::error_of;
using testing::CapturedFile;
using testing::CaptureWriter;
using testing::new_store_writer;
using testing::open_store;
using testing::StoreConfig;
using testing::unhex;
using testing::write_store;

using Docs = std::vector<std::vector<std::uint8_t>>;

Docs docs_of_sizes(const std::vector<std::size_t>& sizes, std::uint8_t seed = 1) {
  Docs docs;
  for (std::size_t size : sizes) {
    std::vector<std::uint8_t> doc(size);
    for (std::size_t i = 0; i < size; ++i) doc[i] = static_cast<std::uint8_t>(seed + docs.size() * 7 + i);
    docs.push_back(std::move(doc));
  }
  return docs;
}

Docs read_all(const StoreReader& reader, const AliveBitSet* alive = nullptr) {
  Docs out;
  auto it = reader.iter_raw(alive);
  while (auto item = it.next()) {
    if (!*item) throw std::runtime_error(item->error().to_string());
    out.emplace_back((*item)->as_slice().begin(), (*item)->as_slice().end());
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> doc_ranges(const StoreReader& reader) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const Checkpoint& checkpoint : reader.checkpoints()) out.emplace_back(checkpoint.doc_start, checkpoint.doc_end);
  return out;
}

// The uncompressed block of documents: bytes, u32 offsets, u32 count.
std::vector<std::uint8_t> model_block(const Docs& docs) {
  std::vector<std::uint8_t> block;
  std::vector<std::uint32_t> offsets;
  for (const auto& doc : docs) {
    offsets.push_back(static_cast<std::uint32_t>(block.size()));
    block.insert(block.end(), doc.begin(), doc.end());
  }
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (auto offset : offsets) put(offset);
  put(static_cast<std::uint32_t>(offsets.size()));
  return block;
}

std::string footer_hex(std::uint64_t offset, Compressor compressor) {
  return to_hex(serialize_to_vec(DocStoreFooter{2, offset, to_decompressor(compressor)}));
}

const std::vector<StoreConfig> kAllForms = {
    {Compressor::None, 16384, false},
    {Compressor::None, 16384, true},
    {Compressor::Lz4, 16384, false},
    {Compressor::Lz4, 16384, true},
};

std::string form_name(const StoreConfig& config) {
  return std::string(to_string(config.compressor)) + (config.dedicated_thread ? " thread" : " inline");
}

AliveBitSet alive_set(std::uint32_t max_value, const std::vector<std::uint32_t>& deleted) {
  std::vector<std::uint64_t> words((max_value + 63) / 64, 0);
  for (std::uint32_t d = 0; d < max_value; ++d) words[d / 64] |= std::uint64_t{1} << (d % 64);
  for (std::uint32_t d : deleted) words[d / 64] &= ~(std::uint64_t{1} << (d % 64));
  std::vector<std::uint8_t> bytes(4 + 8 * words.size());
  quarn::base::store_le<std::uint32_t>(bytes.data(), max_value);
  for (std::size_t i = 0; i < words.size(); ++i) quarn::base::store_le<std::uint64_t>(bytes.data() + 4 + 8 * i, words[i]);
  auto set = AliveBitSet::open(OwnedBytes(std::move(bytes)));
  if (!set) throw std::runtime_error(set.error().to_string());
  return std::move(*set);
}

TEST(StoreWriter, EmptyStoreIs29Bytes) {
  for (const StoreConfig& config : kAllForms) {
    SCOPED_TRACE(form_name(config));
    const auto bytes = write_store({}, config);
    EXPECT_EQ(to_hex(bytes), "80" + footer_hex(0, config.compressor));
    EXPECT_EQ(bytes.size(), 29u);
    const StoreReader reader = open_store(bytes);
    EXPECT_TRUE(reader.checkpoints().empty());
    EXPECT_TRUE(read_all(reader).empty());
  }
}

TEST(StoreWriter, OneDocumentExactBytes) {
  for (bool thread : {false, true}) {
    const auto bytes = write_store({{0x41, 0x42}}, {Compressor::None, 16384, thread});
    // Block: "AB", offset 0, count 1 (10 bytes); skip index: one layer, end
    // offset 5, one CheckpointBlock (n 1, doc 0, byte 0, 1 doc, 10 bytes).
    EXPECT_EQ(to_hex(bytes), "4142" "00000000" "01000000" "81" "85" "818080818a" + footer_hex(10, Compressor::None));
    const StoreReader reader = open_store(bytes);
    EXPECT_EQ(reader.checkpoints(), (std::vector<Checkpoint>{{0, 1, 0, 10}}));
    EXPECT_EQ(reader.skip_index().layers().size(), 1u);
    EXPECT_EQ(read_all(reader), (Docs{{0x41, 0x42}}));
  }
}

TEST(StoreWriter, BlockBoundaries) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::vector<std::size_t> sizes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  };
  const std::vector<Case> cases = {
      // 5 + 8 = 13 fits 20; 10 + 16 = 26 does not: the block closes after doc 1.
      {"closes after the document over the limit", 20, {5, 5, 5}, {{0, 2}, {2, 3}}},
      {"exactly at the limit stays open", 26, {5, 5, 5}, {{0, 3}}},
      {"large document alone", 20, {50, 3}, {{0, 1}, {1, 2}}},
      {"large document ends the block it joins", 40, {3, 3, 50, 3}, {{0, 3}, {3, 4}}},
      {"limit 0", 0, {1, 0, 7}, {{0, 1}, {1, 2}, {2, 3}}},
      {"empty documents", 100, {0, 0, 0}, {{0, 3}}},
  };
  for (const Case& c : cases) {
    for (const StoreConfig& form : kAllForms) {
      SCOPED_TRACE(c.name + ", " + form_name(form));
      const Docs docs = docs_of_sizes(c.sizes);
      StoreConfig config = form;
      config.block_size = c.limit;
      const StoreReader reader = open_store(write_store(docs, config));
      EXPECT_EQ(doc_ranges(reader), c.ranges);
      EXPECT_EQ(read_all(reader), docs);
    }
  }
}

TEST(StoreWriter, EightAndNineBlocks) {
  for (std::size_t blocks : {8u, 9u}) {
    const Docs docs = docs_of_sizes(std::vector<std::size_t>(blocks, 3));
    const StoreReader reader = open_store(write_store(docs, {Compressor::None, 0, true}));
    ASSERT_EQ(reader.skip_index().layers().size(), 2u);
    EXPECT_EQ(reader.checkpoints().size(), blocks);
    EXPECT_EQ(read_all(reader), docs);
  }
}

TEST(StoreWriter, Lz4BlocksDecodeWithPythonLz4) {
  const std::string python = quarn::testing::python_with({"lz4"});
  ASSERT_FALSE(python.empty());
  std::mt19937 random(7);
  Docs docs;
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int w = 0; w < 200; ++w) text += "word" + std::to_string(random() % 50) + " ";
    docs.emplace_back(text.begin(), text.end());
  }
  const auto bytes = write_store(docs, {Compressor::Lz4, 4096, false});
  const StoreReader reader = open_store(bytes);
  ASSERT_GT(reader.checkpoints().size(), 2u);
  std::string input;
  std::vector<std::string> expected;
  for (const Checkpoint& checkpoint : reader.checkpoints()) {
    const Docs block_docs(docs.begin() + checkpoint.doc_start, docs.begin() + checkpoint.doc_end);
    const auto block = model_block(block_docs);
    std::size_t total = 0;
    for (const auto& doc : block_docs) total += doc.size();
    EXPECT_EQ(block.size(), total + 4 * block_docs.size() + 4);
    const std::vector<std::uint8_t> stored(bytes.begin() + checkpoint.byte_start, bytes.begin() + checkpoint.byte_end);
    EXPECT_EQ(quarn::base::load_le<std::uint32_t>(stored.data()), block.size());
    input += to_hex(stored) + "\n";
    expected.push_back(to_hex(block));
  }
  const std::string out = quarn::testing::run_python(
      python, {"-c",
               "import sys, lz4.block\n"
               "for line in sys.stdin.read().split():\n"
               "    raw = bytes.fromhex(line)\n"
               "    n = int.from_bytes(raw[:4], 'little')\n"
               "    print(lz4.block.decompress(raw[4:], uncompressed_size=n).hex())\n"},
      input);
  std::string joined;
  for (const auto& e : expected) joined += e + "\n";
  EXPECT_EQ(out, joined);
}

TEST(StoreReader, DecodesBlocksCompressedByPythonLz4) {
  const std::string python = quarn::testing::python_with({"lz4"});
  ASSERT_FALSE(python.empty());
  const Docs docs = {{'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'b'}, {}, {'a', 'a', 'a', 'a', 'c'}};
  const auto block = model_block(docs);
  const std::string stored_hex = quarn::testing::run_python(
      python, {"-c",
               "import sys, lz4.block\n"
               "raw = bytes.fromhex(sys.stdin.read().strip())\n"
               "print((len(raw).to_bytes(4, 'little') + lz4.block.compress(raw, store_size=False)).hex())\n"},
      to_hex(block));
  const std::vector<std::uint8_t> stored = unhex(stored_hex);
  // A one-block store around the foreign block.
  std::vector<std::uint8_t> file = stored;
  CheckpointBlock checkpoints;
  checkpoints.push({0, 3, 0, stored.size()});
  std::vector<std::uint8_t> layer;
  checkpoints.serialize(layer);
  file.push_back(0x81);
  VInt{layer.size()}.serialize_into_vec(file);
  file.insert(file.end(), layer.begin(), layer.end());
  const auto footer = serialize_to_vec(DocStoreFooter{2, stored.size(), Decompressor::Lz4});
  file.insert(file.end(), footer.begin(), footer.end());
  EXPECT_EQ(read_all(open_store(file)), docs);
}

Schema all_kinds_schema() {
  SchemaBuilder builder;
  builder.add_field(FieldEntry("u", FieldType::u64(NumericOptions{.stored = true})));
  builder.add_field(FieldEntry("i", FieldType::i64(NumericOptions{.stored = true})));
  builder.add_field(FieldEntry("f", FieldType::f64(NumericOptions{.stored = true})));
  builder.add_field(FieldEntry("b", FieldType::boolean(NumericOptions{.stored = true})));
  builder.add_field(FieldEntry("d", FieldType::date(DateOptions{.stored = true})));
  builder.add_field(FieldEntry("t", FieldType::str(TextOptions{}.set_stored())));
  builder.add_field(FieldEntry("y", FieldType::bytes(BytesOptions{.stored = true})));
  builder.add_field(FieldEntry("p", FieldType::ip_addr(IpAddrOptions{.stored = true})));
  builder.add_field(FieldEntry("x", FieldType::facet(FacetOptions{.stored = true})));
  builder.add_field(FieldEntry("hidden", FieldType::u64(NumericOptions{.indexed = true})));
  return std::move(builder).build();
}

std::vector<CompactDoc> random_documents(std::mt19937_64& random, std::size_t count) {
  std::vector<CompactDoc> docs;
  for (std::size_t n = 0; n < count; ++n) {
    CompactDoc doc;
    const std::size_t values = random() % 6;
    for (std::size_t v = 0; v < values; ++v) {
      const std::uint64_t r = random();
      switch (r % 10) {
        case 0: doc.add_u64(Field::from_field_id(0), r); break;
        case 1: doc.add_i64(Field::from_field_id(1), static_cast<std::int64_t>(r)); break;
        case 2: doc.add_f64(Field::from_field_id(2), static_cast<double>(r) / 3.0); break;
        case 3: doc.add_bool(Field::from_field_id(3), r & 1); break;
        case 4: doc.add_date(Field::from_field_id(4), DateTime::from_timestamp_nanos(static_cast<std::int64_t>(r))); break;
        case 5: doc.add_text(Field::from_field_id(5), std::string(r % 64, static_cast<char>('a' + r % 26))); break;
        case 6: {
          // Now and then a value far larger than a block.
          std::vector<std::uint8_t> bytes(r % 17 == 0 ? 40000 : r % 40, static_cast<std::uint8_t>(r));
          doc.add_bytes(Field::from_field_id(6), bytes);
          break;
        }
        case 7: doc.add_ip_addr(Field::from_field_id(7), Ipv6Addr::from_u128(r)); break;
        case 8: doc.add_facet(Field::from_field_id(8), Facet::from_encoded("a\x00" "b")); break;
        default: doc.add_u64(Field::from_field_id(9), r); break;
      }
    }
    docs.push_back(std::move(doc));
  }
  return docs;
}

TEST(StoreWriter, RandomDocumentsRoundTrip) {
  const Schema schema = all_kinds_schema();
  std::mt19937_64 random(42);
  const auto docs = random_documents(random, 600);
  Docs model;
  for (const CompactDoc& doc : docs) {
    VecWriter out;
    ASSERT_TRUE(serialize_document(schema, doc, out).has_value());
    model.push_back(out.take());
  }
  for (const StoreConfig& config : kAllForms) {
    SCOPED_TRACE(form_name(config));
    auto file = std::make_shared<CapturedFile>();
    StoreWriter writer = new_store_writer(file, config);
    for (const CompactDoc& doc : docs) ASSERT_TRUE(writer.store(doc, schema).has_value());
    EXPECT_GT(writer.mem_usage(), 0u);
    ASSERT_TRUE(std::move(writer).close().has_value());
    EXPECT_TRUE(file->terminated);
    const StoreReader reader = open_store(file->bytes, 2);
    EXPECT_GT(reader.checkpoints().size(), 8u);
    EXPECT_EQ(read_all(reader), model);
  }
}

TEST(StoreWriter, StackingAfterDocuments) {
  const Docs first = docs_of_sizes({4, 5, 6}, 1);
  const Docs stacked_a = docs_of_sizes({30, 1, 2, 40, 3}, 2);
  const Docs stacked_b = docs_of_sizes({7}, 3);
  for (const StoreConfig& form : kAllForms) {
    SCOPED_TRACE(form_name(form));
    StoreConfig config = form;
    config.block_size = 32;
    auto file = std::make_shared<CapturedFile>();
    StoreWriter writer = new_store_writer(file, config);
    for (const auto& doc : first) ASSERT_TRUE(writer.store_serialized(doc).has_value());
    ASSERT_TRUE(writer.stack_store(open_store(write_store(stacked_a, config))).has_value());
    ASSERT_TRUE(writer.stack_store(open_store(write_store(stacked_b, config))).has_value());
    ASSERT_TRUE(writer.store_serialized(first[0]).has_value());
    ASSERT_TRUE(std::move(writer).close().has_value());
    const StoreReader reader = open_store(file->bytes);
    Docs expected = first;
    expected.insert(expected.end(), stacked_a.begin(), stacked_a.end());
    expected.insert(expected.end(), stacked_b.begin(), stacked_b.end());
    expected.push_back(first[0]);
    EXPECT_EQ(read_all(reader), expected);
    // The documents before the stacked store form their own block.
    EXPECT_EQ(doc_ranges(reader).front(), (std::pair<std::uint32_t, std::uint32_t>{0, 3}));
  }
}

TEST(StoreReader, BlockCacheIsLeastRecentlyUsed) {
  const Docs docs = docs_of_sizes({1, 1, 1});
  const auto bytes = write_store(docs, {Compressor::Lz4, 0, false});
  {
    const StoreReader reader = open_store(bytes, 2);
    const auto& c = reader.checkpoints();
    for (const Checkpoint* checkpoint : {&c[0], &c[1], &c[0], &c[2]}) ASSERT_TRUE(reader.read_block(*checkpoint));
    EXPECT_EQ(reader.block_cache().cache_hits(), 1u);
    EXPECT_EQ(reader.block_cache().cache_misses(), 3u);
    EXPECT_EQ(reader.block_cache().len(), 2u);
    // A and C are cached, B was evicted.
    ASSERT_TRUE(reader.read_block(c[0]));
    ASSERT_TRUE(reader.read_block(c[2]));
    EXPECT_EQ(reader.block_cache().cache_hits(), 3u);
    ASSERT_TRUE(reader.read_block(c[1]));
    EXPECT_EQ(reader.block_cache().cache_misses(), 4u);
  }
  {
    const StoreReader reader = open_store(bytes, 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.read_block(reader.checkpoints()[0]));
    EXPECT_EQ(reader.block_cache().cache_hits(), 0u);
    EXPECT_EQ(reader.block_cache().cache_misses(), 3u);
    EXPECT_EQ(reader.block_cache().len(), 0u);
  }
}

TEST(StoreReader, Lz4LengthPrefixMustMatch) {
  const std::vector<std::uint8_t> block = model_block({{1, 2, 3, 4, 5, 6}});
  std::vector<std::uint8_t> stored;
  ASSERT_TRUE(compress_block(Compressor::Lz4, block, stored));
  ASSERT_EQ(decompress_block(Decompressor::Lz4, stored), block);
  struct Case {
    std::string name;
    std::int64_t prefix_delta;
    std::string message_start;
  };
  for (const Case& c : std::vector<Case>{{"one more", 1, std::string(kNotCompletelyDecompressed)},
                                         {"one less", -1, "lz4: malformed block"},
                                         {"far beyond what the bytes can hold", 1 << 20,
                                          std::string(kNotCompletelyDecompressed)}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> changed = stored;
    quarn::base::store_le<std::uint32_t>(changed.data(), static_cast<std::uint32_t>(block.size() + c.prefix_delta));
    auto decoded = decompress_block(Decompressor::Lz4, changed);
    EXPECT_EQ(error_of(decoded).kind(), IoErrorKind::InvalidData);
    EXPECT_TRUE(error_of(decoded).message().starts_with(c.message_start)) << error_of(decoded).message();
  }
  EXPECT_EQ(error_of(decompress_block(Decompressor::Lz4, std::vector<std::uint8_t>{1, 0, 0})).kind(),
            IoErrorKind::InvalidData);
}

TEST(StoreReader, IterRawSkipsDeletedDocumentsButCountsPositions) {
  // Blocks of two documents: {0,1}, {2,3}, {4,5}.
  const Docs docs = docs_of_sizes({10, 11, 12, 13, 14, 15});
  const StoreReader reader = open_store(write_store(docs, {Compressor::Lz4, 30, false}), 0);
  ASSERT_EQ(doc_ranges(reader), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {2, 4}, {4, 6}}));
  const AliveBitSet alive = alive_set(6, {2, 3, 4});
  EXPECT_EQ(read_all(reader, &alive), (Docs{docs[0], docs[1], docs[5]}));
  // The fully deleted block is still read.
  EXPECT_EQ(reader.block_cache().cache_misses(), 3u);
  const AliveBitSet none_alive = alive_set(6, {0, 1, 2, 3, 4, 5});
  EXPECT_TRUE(read_all(reader, &none_alive).empty());
}

TEST(StoreReader, UnreadableBlockGivesOneErrorPerAliveDocument) {
  auto bytes = write_store(docs_of_sizes({10, 11, 12, 13}), {Compressor::Lz4, 30, false});
  const StoreReader clean = open_store(bytes);
  // Break the second block's length prefix.
  bytes[clean.checkpoints()[1].byte_start] ^= 0x40;
  const StoreReader reader = open_store(bytes);
  auto it = reader.iter_raw(nullptr);
  std::vector<std::string> outcomes;
  while (auto item = it.next()) outcomes.push_back(*item ? "doc" : std::string(item->error().to_string()));
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0], "doc");
  EXPECT_EQ(outcomes[1], "doc");
  EXPECT_NE(outcomes[2].find(kErrorReadingBlock), std::string::npos) << outcomes[2];
  EXPECT_EQ(outcomes[3], outcomes[2]);
}

TEST(StoreReader, BlockReadIndex) {
  const auto block = model_block({{1, 2}, {}, {3, 4, 5}});
  struct Case {
    std::uint32_t position;
    ByteRange range;
  };
  for (const Case& c : std::vector<Case>{{0, {0, 2}}, {1, {2, 2}}, {2, {2, 5}}}) {
    EXPECT_EQ(block_read_index(block, c.position), c.range) << c.position;
  }
  auto wrong = block_read_index(block, 3);
  EXPECT_EQ(error_of(wrong).kind(), OrvaneError::Kind::InternalError);
  EXPECT_EQ(error_of(wrong).text(), "Attempted to read doc from wrong block");

  for (std::string_view hex : {"", "010000", "01000000", "ffffffff", "aa" "05000000" "01000000",
                               "aabb" "01000000" "00000000" "02000000", "aabbcc" "00000000" "05000000" "02000000"}) {
    auto result = block_read_index(unhex(hex), 0);
    EXPECT_EQ(error_of(result).kind(), OrvaneError::Kind::DataCorruption) << hex;
  }
}

TEST(StoreReader, OpenRejectsInconsistentCheckpoints) {
  const auto good = write_store(docs_of_sizes({3, 3}), {Compressor::None, 0, false});
  const std::size_t area = 2 * (3 + 4 + 4);
  auto store_with = [&](const std::vector<Checkpoint>& checkpoints, std::uint64_t offset) {
    std::vector<std::uint8_t> file(good.begin(), good.begin() + area);
    SkipIndexBuilder builder;
    for (const auto& checkpoint : checkpoints) builder.insert(checkpoint);
    VecWriter skip;
    EXPECT_TRUE(builder.serialize_into(skip).has_value());
    file.insert(file.end(), skip.bytes().begin(), skip.bytes().end());
    const auto footer = serialize_to_vec(DocStoreFooter{2, offset, Decompressor::None});
    file.insert(file.end(), footer.begin(), footer.end());
    return file;
  };
  ASSERT_TRUE(StoreReader::open(FileSlice(store_with({{0, 1, 0, 11}, {1, 2, 11, 22}}, area)), 0));
  struct Case {
    std::string name;
    std::vector<Checkpoint> checkpoints;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"not from doc 0", {{1, 2, 0, 11}, {2, 3, 11, 22}}, area},
      {"not from byte 0", {{0, 1, 1, 11}, {1, 2, 11, 22}}, area},
      {"short of the block area", {{0, 1, 0, 11}}, area},
      {"past the block area", {{0, 1, 0, 11}, {1, 2, 11, 23}}, area},
      {"skip index offset past the content", {}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = StoreReader::open(FileSlice(store_with(c.checkpoints, c.offset)), 0);
    EXPECT_EQ(error_of(reader).kind(), IoErrorKind::InvalidData);
  }
}

// Fails every write after `budget` bytes, or faults when `fault` is set.
class BrokenWriter final : public TerminatingWrite {
 public:
  BrokenWriter(std::size_t budget, bool fault) : budget_(budget), fault_(fault) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    if (bytes.size() > budget_) {
      if (fault_) quarn::base::program_fault("broken writer");
      return std::unexpected(IoError(IoErrorKind::PermissionDenied, "no room"));
    }
    budget_ -= bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }

 private:
  std::size_t budget_;
  bool fault_;
};

TEST(StoreWriter, WriteFailuresSurface) {
  struct Case {
    std::string name;
    bool dedicated;
    bool fault;
    IoErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"inline", false, false, IoErrorKind::PermissionDenied, "no room"},
      {"thread", true, false, IoErrorKind::PermissionDenied, "no room"},
      {"thread fault", true, true, IoErrorKind::Other, "Compressing thread panicked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = StoreWriter::create(std::make_unique<BrokenWriter>(0, c.fault), Compressor::Lz4, 0, c.dedicated);
    ASSERT_TRUE(writer.has_value());
    // The first error surfaces at a later send or at close.
    IoResult<void> result;
    for (int i = 0; i < 10 && result; ++i) result = writer->store_serialized(std::vector<std::uint8_t>{1, 2, 3});
    if (result) result = std::move(*writer).close();
    EXPECT_EQ(error_of(result).kind(), c.kind);
    EXPECT_EQ(error_of(result).message(), c.message);
  }
}

TEST(StoreWriter, ThreadHarvestAndStart) {
  auto dedicated = DedicatedThreadBlockCompressorImpl::start(
      BlockCompressorImpl(Compressor::None, std::make_unique<CaptureWriter>(std::make_shared<CapturedFile>())));
  ASSERT_TRUE(dedicated.has_value());
  EXPECT_TRUE(dedicated->close().has_value());
  auto again = dedicated->close();
  EXPECT_EQ(error_of(again).kind(), IoErrorKind::Other);
  EXPECT_EQ(error_of(again).message(), "Thread already joined.");
  auto late = dedicated->send(BlockMessage{{1, 0, 0, 0, 0, 1, 0, 0, 0}, 1});
  EXPECT_EQ(error_of(late).message(), "Thread already joined.");

  auto& failpoints = quarn::base::process_failpoints();
  failpoints.return_error(quarn::base::kThreadStartFailPoint, "refused", 1);
  auto refused = StoreWriter::create(std::make_unique<CaptureWriter>(std::make_shared<CapturedFile>()),
                                     Compressor::Lz4, 16384, true);
  failpoints.disable(quarn::base::kThreadStartFailPoint);
  EXPECT_EQ(error_of(refused).kind(), IoErrorKind::Other);
  EXPECT_EQ(error_of(refused).message(), "could not start a thread: refused");
}

TEST(StoreWriter, DroppedWriterStillFinishesSentBlocks) {
  auto file = std::make_shared<CapturedFile>();
  {
    StoreWriter writer = new_store_writer(file, {Compressor::Lz4, 0, true});
    ASSERT_TRUE(writer.store_serialized(std::vector<std::uint8_t>{1, 2}).has_value());
    ASSERT_TRUE(writer.store_serialized(std::vector<std::uint8_t>{3}).has_value());
  }
  EXPECT_TRUE(file->terminated);
  EXPECT_EQ(read_all(open_store(file->bytes)), (Docs{{1, 2}, {3}}));
}

}  // namespace
}  // namespace orvane
