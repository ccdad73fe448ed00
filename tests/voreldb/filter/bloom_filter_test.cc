#include "voreldb/filter/bloom_filter.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

// The segment extractor of the manifest lives beside the filter's own
// extractor: both headers compile together.
#include "voreldb/prefix_extractor.h"

namespace voreldb {
namespace {

using quarn::base::Bytes;

RowEntry row(std::string_view key) {
  return RowEntry{Bytes::from_string(key), ValueDeletable::value(Bytes::from_string("v")), 1, {}, {}};
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string encoded_hex(const Filter& filter) {
  std::vector<std::uint8_t> bytes;
  filter.encode(bytes);
  return hex(bytes);
}

// Hashes from CPython 3.11 with PYTHONHASHSEED=0, whose bytes hash is
// SipHash-1-3 under the all-zero key.
TEST(BloomFilter, HashMatchesSipHash13Oracle) {
  struct Case {
    std::string key;
    std::uint64_t hash;
  } cases[] = {
      {"a", 0x407448d2b89b1813},
      {"hello", 0xe2e77b41cb4e1f9e},
      {"key0001", 0x16dbae975a65905b},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_hash(quarn::base::as_bytes(c.key)), c.hash) << c.key;
}

TEST(BloomFilter, ProbeSequenceWorkedExample) {
  EXPECT_EQ(probes_for_key((std::uint64_t{5} << 32) | 7, 6, 64), (std::vector<std::uint32_t>{7, 12, 18, 26, 37, 52}));
}

TEST(BloomFilter, ProbeCounts) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {{1, 0}, {2, 1}, {8, 5}, {10, 6}, {12, 8}, {16, 11}};
  for (auto [bits, k] : cases) EXPECT_EQ(bloom_probe_count(bits), k) << bits;
}

// Bitmap computed independently in Python from the hashes above.
TEST(BloomFilter, EncodingMatchesIndependentBuild) {
  auto builder = BloomFilterPolicy::default_policy()->builder();
  for (int i = 0; i < 10; ++i) builder->add_entry(row(fmt::format("key{:04}", i)));
  SharedFilter filter = std::move(*builder).build();
  std::vector<std::uint8_t> encoded;
  filter->encode(encoded);
  EXPECT_EQ(hex(encoded), "000610931136156c7fa190da40533c");
  EXPECT_EQ(filter->size(), encoded.size() - 2);
}

TEST(BloomFilter, ThousandKeysWithDefaultPolicy) {
  auto policy = BloomFilterPolicy::default_policy();
  auto builder = policy->builder();
  for (int i = 0; i < 1000; ++i) builder->add_entry(row("user:" + std::to_string(i)));
  SharedFilter filter = std::move(*builder).build();
  const auto& bloom = static_cast<const BloomFilter&>(*filter);
  EXPECT_EQ(bloom.bitmap().size(), 1250u);
  EXPECT_EQ(bloom.num_probes(), 6);
  std::vector<std::uint8_t> encoded;
  filter->encode(encoded);
  EXPECT_EQ(encoded.size(), 1252u);
  EXPECT_EQ(policy->estimate_size(1000), 1252u);

  int false_positives = 0;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(filter->might_match(FilterQuery::key(Bytes::from_string("user:" + std::to_string(i)))));
    if (filter->might_match(FilterQuery::key(Bytes::from_string("absent:" + std::to_string(i))))) ++false_positives;
  }
  EXPECT_LT(false_positives, 50);

  // Decoding what was encoded, or clamping, gives the same bytes back.
  SharedFilter decoded = *policy->decode(encoded);
  EXPECT_EQ(encoded_hex(*decoded), hex(encoded));
  EXPECT_EQ(encoded_hex(*filter->clamp_allocated_size()), hex(encoded));
  EXPECT_TRUE(decoded->might_match(FilterQuery::key(Bytes::from_string("user:7"))));
  EXPECT_EQ(decoded->size(), 1250u);
}

TEST(BloomFilter, QueriesThatCannotBeAnsweredMayMatch) {
  auto builder = BloomFilterPolicy::default_policy()->builder();
  builder->add_entry(row("k"));
  SharedFilter filter = std::move(*builder).build();
  // A prefix target without a prefix extractor.
  EXPECT_TRUE(filter->might_match(FilterQuery::prefix(Bytes::from_string("zzz"))));

  // One bit per key gives k = 0: everything may match.
  BloomFilterPolicy one_bit("_bf", nullptr, 1, true);
  auto one = one_bit.builder();
  one->add_entry(row("k"));
  EXPECT_TRUE(std::move(*one).build()->might_match(FilterQuery::key(Bytes::from_string("other"))));
}

TEST(BloomFilter, EmptyBitmapMayMatchInsteadOfDividingByZero) {
  // No key hashed.
  SharedFilter empty = std::move(*BloomFilterPolicy::default_policy()->builder()).build();
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(empty->might_match(FilterQuery::key(Bytes::from_string("x"))));
  // Zero bits per key.
  BloomFilterPolicy zero("_bf", nullptr, 0, true);
  auto builder = zero.builder();
  builder->add_entry(row("x"));
  EXPECT_TRUE(std::move(*builder).build()->might_match(FilterQuery::key(Bytes::from_string("y"))));
  // A stored filter of only its probe count.
  const std::uint8_t header[] = {0x00, 0x06};
  EXPECT_TRUE((*zero.decode(header))->might_match(FilterQuery::key(Bytes::from_string("y"))));
}

TEST(BloomFilter, DecodeRejectsShortInput) {
  const std::uint8_t one[] = {0x00};
  auto decoded = BloomFilterPolicy::default_policy()->decode(one);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().code(), VorelDBError::Code::InvalidFilterBlock);
}

// Bytes from the Python model of the builder (as above): every version of a
// key is hashed, so two versions size the bitmap for two keys (24 bits), and
// set the same bits again.
TEST(BloomFilter, DuplicateKeysSetTheSameBitsAgain) {
  auto once = BloomFilterPolicy::default_policy()->builder();
  once->add_entry(row("dup"));
  auto twice = BloomFilterPolicy::default_policy()->builder();
  twice->add_entry(row("dup"));
  twice->add_entry(row("dup"));
  SharedFilter a = std::move(*once).build();
  SharedFilter b = std::move(*twice).build();
  EXPECT_EQ(encoded_hex(*a), "00060826");
  EXPECT_EQ(encoded_hex(*b), "0006220c22");
  EXPECT_TRUE(b->might_match(FilterQuery::key(Bytes::from_string("dup"))));
  EXPECT_TRUE(a->might_match(FilterQuery::key(Bytes::from_string("dup"))));
}

class FirstTwoBytes final : public FilterPrefixExtractor {
 public:
  std::optional<std::size_t> prefix_len(quarn::base::ByteView key) const override {
    if (key.size() < 2) return std::nullopt;
    return 2;
  }
};

SharedFilter prefix_filter(const BloomFilterPolicy& policy, std::initializer_list<std::string_view> keys) {
  auto builder = policy.builder();
  for (std::string_view key : keys) builder->add_entry(row(key));
  return std::move(*builder).build();
}

TEST(BloomFilter, PrefixFiltering) {
  BloomFilterPolicy policy("prefix", std::make_shared<FirstTwoBytes>(), 10, false);
  SharedFilter filter = prefix_filter(policy, {"ab1", "ab2", "cd1"});
  // Two prefixes hashed once each: 20 bits, 3 bytes; the bitmap of "ab" and
  // "cd" from the Python model above.
  EXPECT_EQ(filter->size(), 3u);
  EXPECT_EQ(encoded_hex(*filter), "00069651f0");
  // Other keys with the same prefixes, in order, give the same bytes.
  EXPECT_EQ(encoded_hex(*prefix_filter(policy, {"ab9", "cd0", "cd7"})), "00069651f0");
  EXPECT_TRUE(filter->might_match(FilterQuery::prefix(Bytes::from_string("ab"))));
  EXPECT_TRUE(filter->might_match(FilterQuery::key(Bytes::from_string("cd9"))));
  // A prefix that was never added is ruled out, asked as a prefix or
  // through a key (the Python model finds a zero bit for "xy").
  EXPECT_FALSE(filter->might_match(FilterQuery::prefix(Bytes::from_string("xy"))));
  EXPECT_FALSE(filter->might_match(FilterQuery::key(Bytes::from_string("xy5"))));
  // Keys without a prefix cannot be ruled out.
  EXPECT_TRUE(filter->might_match(FilterQuery::key(Bytes::from_string("z"))));
}

// One host type can offer both extractors; their names no longer collide.
class BothExtractors final : public FilterPrefixExtractor, public PrefixExtractor {
 public:
  std::optional<std::size_t> prefix_len(quarn::base::ByteView key) const override {
    return key.size() < 2 ? std::nullopt : std::optional<std::size_t>(2);
  }
  std::string name() const override { return "first-two"; }
  std::optional<std::size_t> prefix_len(const PrefixExtractorInput& input) const override {
    return prefix_len(input.bytes);
  }
};

TEST(FilterPrefixExtractor, StandsBesideTheSegmentExtractor) {
  auto both = std::make_shared<BothExtractors>();
  BloomFilterPolicy policy("prefix", both, 10, false);
  EXPECT_EQ(encoded_hex(*prefix_filter(policy, {"ab1", "cd1"})), "00069651f0");
  const PrefixExtractor& segments = *both;
  EXPECT_EQ(segments.prefix_len({PrefixExtractorInput::Tag::RowKey, quarn::base::as_bytes("abc")}), 2u);
}

}  // namespace
}  // namespace voreldb
