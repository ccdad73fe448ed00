#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/endian.h"
#include "fst/fst_helpers.h"
#include "orvane/fst/error.h"

namespace orvane::fst {
namespace {

using namespace orvane::fst::testing;
using ::testing::ElementsAreArray;

std::uint64_t root_address(const Bytes& bytes) { return quarn::base::load_le<std::uint64_t>(&bytes[bytes.size() - 8]); }

Transition transition_on(const Node& node, char byte) {
  const auto i = node.find_transition(static_cast<std::uint8_t>(byte));
  EXPECT_TRUE(i.has_value()) << "no transition on " << byte;
  return node.transition(i.value_or(0)).value();
}

Node target(const Fst& fst, const Transition& t) { return fst.node(t.address).value(); }

Bytes header(std::uint64_t version) {
  Bytes out(16, 0);
  quarn::base::store_le<std::uint64_t>(out.data(), version);
  return out;
}

void append_u64(Bytes& out, std::uint64_t value) {
  out.resize(out.size() + 8);
  quarn::base::store_le<std::uint64_t>(&out[out.size() - 8], value);
}

TEST(FstBuilder, OrderErrorsLeaveTheBuilderUsable) {
  auto builder = MapBuilder::create(std::make_unique<VecWriter>()).value();
  ASSERT_TRUE(builder.insert(view("b"), 1));
  const std::uint64_t written = builder.bytes_written();

  auto duplicate = builder.insert(view("b"), 2);
  ASSERT_FALSE(duplicate);
  const Error& dup = std::get<Error>(duplicate.error());
  EXPECT_EQ(dup.kind(), Error::Kind::DuplicateKey);
  EXPECT_EQ(dup.to_string(), "Error inserting duplicate key: b.");

  auto out_of_order = builder.insert(view("a"), 3);
  ASSERT_FALSE(out_of_order);
  const Error& ooo = std::get<Error>(out_of_order.error());
  EXPECT_EQ(ooo.kind(), Error::Kind::KeyOutOfOrder);
  EXPECT_EQ(ooo.key(), Bytes{'a'});
  EXPECT_EQ(ooo.previous_key(), Bytes{'b'});
  EXPECT_EQ(ooo.to_string(),
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  EXPECT_EQ(builder.bytes_written(), written);

  ASSERT_TRUE(builder.insert(view("c"), 4));
  auto out = std::move(builder).into_inner().value();
  const Fst fst = open_fst(static_cast<VecWriter&>(*out).take());
  EXPECT_EQ(fst.len(), 2u);
  EXPECT_EQ(stream_pairs(fst), (Pairs{{"b", 1}, {"c", 4}}));
}

TEST(FstError, DisplayTexts) {
  const Bytes binary = {255, 0};
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error::duplicate_key(binary), "Error inserting duplicate key: [255, 0]."},
      {Error::key_out_of_order(binary, ByteView()),
       "Error inserting out-of-order key: . (Previous key was [255, 0].) Keys must be\ninserted in lexicographic order."},
      {Error::bad_format(),
       "Error opening FST: An unknown error occurred. This usually means you're trying\n"
       "to read data that isn't actually an encoded FST."},
      {Error::transducer_type_mismatch(0, 7), "Error opening FST: expected type 0, got type 7."},
      {Error::invalid_utf8("invalid utf-8 sequence of 1 bytes from index 0"),
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.debug(), c.text);
  }
  const std::string mismatch = Error::version_mismatch(2, 3).to_string();
  EXPECT_TRUE(mismatch.starts_with("Error opening FST: expected API version 2, got API version 3. ")) << mismatch;
  EXPECT_EQ(std::count(mismatch.begin(), mismatch.end(), '\n'), 3) << "a four-line paragraph";
  EXPECT_EQ(format_bytes(view("héllo")), "héllo");
}

TEST(FstBuilder, OutputsAreDistributedAlongSharedPrefixes) {
  {
    // a -> 5, ab -> 7: a keeps 5, b carries the other 2.
    const Fst fst = open_fst(build_map({{"a", 5}, {"ab", 7}}));
    const Transition a = transition_on(fst.root().value(), 'a');
    EXPECT_EQ(a.output, 5u);
    const Node after_a = target(fst, a);
    EXPECT_TRUE(after_a.is_final());
    EXPECT_EQ(after_a.final_output(), 0u);
    EXPECT_EQ(transition_on(after_a, 'b').output, 2u);
  }
  {
    // ab -> 7, ac -> 3: the common 3 stays on a, 4 moves down onto b.
    const Fst fst = open_fst(build_map({{"ab", 7}, {"ac", 3}}));
    const Transition a = transition_on(fst.root().value(), 'a');
    EXPECT_EQ(a.output, 3u);
    const Node after_a = target(fst, a);
    EXPECT_EQ(transition_on(after_a, 'b').output, 4u);
    EXPECT_EQ(transition_on(after_a, 'c').output, 0u);
  }
  {
    // A first key with output 0 keeps the shared transitions at 0.
    const Fst fst = open_fst(build_map({{"abc", 0}, {"abd", 9}}));
    const Transition a = transition_on(fst.root().value(), 'a');
    const Transition b = transition_on(target(fst, a), 'b');
    EXPECT_EQ(a.output, 0u);
    EXPECT_EQ(b.output, 0u);
    const Node after_b = target(fst, b);
    EXPECT_EQ(transition_on(after_b, 'c').output, 0u);
    EXPECT_EQ(transition_on(after_b, 'd').output, 9u);
  }
}

TEST(FstBuilder, EmptyTransducers) {
  Bytes empty = header(2);
  empty.insert(empty.end(), {0x00, 0x00, 0x00});  // pack sizes, count 0, state: no transitions
  append_u64(empty, 0);
  append_u64(empty, 18);
  EXPECT_THAT(build_map({}), ElementsAreArray(empty));
  EXPECT_EQ(empty.size(), 35u);
  EXPECT_EQ(stream_pairs(open_fst(empty)), Pairs{});

  Bytes empty_key = header(2);
  append_u64(empty_key, 1);
  append_u64(empty_key, 0);
  EXPECT_THAT(build_map({{"", 0}}), ElementsAreArray(empty_key));
  EXPECT_EQ(empty_key.size(), 32u);
  EXPECT_EQ(stream_pairs(open_fst(empty_key)), (Pairs{{"", 0}}));
}

TEST(FstBuilder, SharedSuffixIsWrittenOnce) {
  const std::string suffix = "-shared-suffix-of-some-length";
  const Bytes one = build_map({{"x" + suffix, 0}});
  const Bytes two = build_map({{"x" + suffix, 0}, {"y" + suffix, 0}});
  const Fst fst = open_fst(two);
  const Node root = fst.root().value();
  EXPECT_EQ(transition_on(root, 'x').address, transition_on(root, 'y').address);
  // The second key costs only a wider root node.
  EXPECT_LT(two.size(), one.size() + 8);
  EXPECT_EQ(stream_pairs(fst), (Pairs{{"x" + suffix, 0}, {"y" + suffix, 0}}));
}

TEST(FstRegistry, KeepsTheTwoMostRecentNodesOfABucket) {
  // One bucket of two cells: every node lands in it.
  Registry registry(1, 2);
  auto node = [](std::uint8_t input) { return BuilderNode{false, 0, {Transition{input, 0, 0}}}; };
  auto fill = [&](std::uint8_t input, std::uint64_t addr) {
    const Registry::Entry entry = registry.entry(node(input));
    ASSERT_EQ(entry.kind, Registry::Entry::Kind::NotFound);
    entry.cell->addr = addr;
  };
  auto found = [&](std::uint8_t input) -> std::optional<std::uint64_t> {
    const Registry::Entry entry = registry.entry(node(input));
    if (entry.kind != Registry::Entry::Kind::Found) {
      entry.cell->addr = 999;
      return std::nullopt;
    }
    return entry.addr;
  };
  fill('a', 20);
  fill('b', 30);
  EXPECT_EQ(found('a'), 20u);  // a moves to the front, b is now the oldest
  fill('c', 40);               // replaces b
  EXPECT_EQ(found('a'), 20u);
  EXPECT_EQ(found('c'), 40u);
  EXPECT_EQ(found('b'), std::nullopt);
  EXPECT_EQ(Registry(0, 2).entry(node('a')).kind, Registry::Entry::Kind::Rejected);
}

TEST(FstRegistry, HashRunsOverWholeWords) {
  // FNV-1a steps over the fields as 64-bit words, with wrapping products.
  const BuilderNode node{true, 7, {Transition{'x', 300, 1 << 20}}};
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint64_t word : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{'x'}, std::uint64_t{300},
                             std::uint64_t{1} << 20}) {
    h = (h ^ word) * 0x100000001b3ULL;
  }
  EXPECT_EQ(Registry::hash(node), h);
}

TEST(FstBuilder, OutputErrorsAreReturned) {
  const IoError disk_full(IoErrorKind::Other, "disk full");
  EXPECT_EQ(std::get<IoError>(MapBuilder::create(std::make_unique<FailingWriter>(10)).error()), disk_full);
  auto builder = MapBuilder::create(std::make_unique<FailingWriter>(18)).value();
  ASSERT_TRUE(builder.insert(view("abc"), 1));
  // The second key freezes the nodes of the first.
  auto inserted = builder.insert(view("b"), 2);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(std::get<IoError>(inserted.error()), disk_full);
}

TEST(FstOpen, HeaderAndTrailerChecks) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<Error> error;
  };
  auto buffer = [](std::uint64_t version, std::size_t node_bytes, std::uint64_t root) {
    Bytes out = header(version);
    out.insert(out.end(), node_bytes, 0);
    append_u64(out, 0);
    append_u64(out, root);
    return out;
  };
  Bytes short31 = buffer(2, 0, 0);
  short31.pop_back();
  const Case cases[] = {
      {"32 bytes, root 0", buffer(2, 0, 0), std::nullopt},
      {"33 bytes, root 0", buffer(2, 1, 0), Error::bad_format()},
      {"31 bytes", short31, Error::bad_format()},
      {"version 0", buffer(0, 0, 0), Error::version_mismatch(2, 0)},
      {"version 3", buffer(3, 0, 0), Error::version_mismatch(2, 3)},
      {"version 1", buffer(1, 0, 0), std::nullopt},
      {"root in the trailer", buffer(2, 3, 19), Error::bad_format()},
      {"root past the end", buffer(2, 3, 1000), Error::bad_format()},
      {"root just below the trailer", buffer(2, 3, 18), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fst = Fst::open(OwnedBytes(c.bytes));
    if (c.error) {
      ASSERT_FALSE(fst);
      EXPECT_EQ(fst.error(), *c.error);
    } else {
      EXPECT_TRUE(fst) << fst.error().to_string();
    }
  }
}

// A transducer of the single-byte keys 0..n-1, each with output 1.
Pairs single_bytes(std::size_t n) {
  Pairs pairs;
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(std::string(1, static_cast<char>(i)), 1);
  return pairs;
}

TEST(FstFormat, TransitionCountsAndIndex) {
  struct Case {
    std::size_t n;
    std::uint8_t state;
    std::optional<std::uint8_t> count_byte;
    bool index;
  };
  const Case cases[] = {
      {2, 2, std::nullopt, false},  {32, 32, std::nullopt, false}, {33, 33, std::nullopt, true},
      {63, 63, std::nullopt, true}, {64, 0, 64, true},             {256, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const Pairs pairs = single_bytes(c.n);
    const Bytes bytes = build_map(pairs);
    const std::uint64_t root = root_address(bytes);
    EXPECT_EQ(bytes[root], c.state);
    std::uint64_t sizes_at = root - 1;
    if (c.count_byte) {
      EXPECT_EQ(bytes[root - 1], *c.count_byte);
      sizes_at = root - 2;
    }
    // Targets are the empty final node (delta 0 in one byte); outputs 1 byte.
    EXPECT_EQ(bytes[sizes_at], 0x11);
    const std::size_t node_len = (c.count_byte ? 2 : 1) + 1 + (c.index ? 256 : 0) + 3 * c.n;
    EXPECT_EQ(bytes.size(), 16 + node_len + 16);
    const Fst fst = open_fst(bytes);
    const Node node = fst.root().value();
    EXPECT_EQ(node.len(), c.n);
    if (c.index) {
      // The index sits just below the pack sizes byte; absent bytes map to 255.
      const std::uint64_t index_at = sizes_at - 256;
      for (std::size_t b = 0; b < 256; ++b) {
        EXPECT_EQ(bytes[index_at + b], b < c.n ? b : 255);
      }
    }
    if (c.n < 256) {
      EXPECT_FALSE(node.find_transition(static_cast<std::uint8_t>(c.n)));
    }
    EXPECT_EQ(stream_pairs(fst), pairs);
  }
}

TEST(FstFormat, NodeWithoutTransitionsStoresCountZero) {
  const Bytes bytes = build_map({});
  EXPECT_EQ(bytes[root_address(bytes)], 0x00);
  EXPECT_EQ(bytes[root_address(bytes) - 1], 0x00);
  EXPECT_TRUE(open_fst(bytes).root().value().is_empty());
}

TEST(FstFormat, CommonInputsAreFoldedIntoTheStateByte) {
  // G is the 63rd common input; W is not one and is stored explicitly. The
  // target is the empty final node, stored as the delta 0 in one byte.
  const Bytes g = build_map({{"G", 0}});
  EXPECT_EQ(root_address(g), 18u);
  EXPECT_EQ(Bytes(g.begin() + 16, g.end() - 16), (Bytes{0x00, 0x10, 0x80 | 63}));
  const Bytes w = build_map({{"W", 0}});
  EXPECT_EQ(root_address(w), 19u);
  EXPECT_EQ(Bytes(w.begin() + 16, w.end() - 16), (Bytes{0x00, 0x10, 'W', 0x80}));
  EXPECT_EQ(stream_pairs(open_fst(w)), (Pairs{{"W", 0}}));
}

TEST(FstFormat, ChainsUseTheNextNodeKind) {
  // "ab" -> 0: the node for b is written first, then a's node points to it
  // implicitly: 'b' one-transition node, then a one-byte next-node state.
  const Bytes bytes = build_map({{"ab", 0}});
  const std::uint64_t root = root_address(bytes);
  const std::uint8_t a_index = 5;  // 'a' is the 5th common input
  EXPECT_EQ(bytes[root], 0xC0 | a_index);
  EXPECT_EQ(stream_pairs(open_fst(bytes)), (Pairs{{"ab", 0}}));
}

TEST(FstFormat, VersionOneHasNoTransitionIndex) {
  // 40 transitions on the bytes 0..39 to the empty final node, written the
  // version-1 way: no index above 32 transitions.
  const std::size_t n = 40;
  Bytes bytes = header(1);
  bytes.insert(bytes.end(), n, 0);  // deltas, all 0
  for (std::size_t i = n; i-- > 0;) bytes.push_back(static_cast<std::uint8_t>(i));
  bytes.push_back(0x10);
  bytes.push_back(static_cast<std::uint8_t>(n));
  const std::uint64_t root = bytes.size() - 1;
  append_u64(bytes, n);
  append_u64(bytes, root);
  const Fst fst = open_fst(bytes);
  EXPECT_EQ(*fst.root().value().find_transition(39), 39u);
  Pairs expected;
  for (std::size_t i = 0; i < n; ++i) expected.emplace_back(std::string(1, static_cast<char>(i)), 0);
  EXPECT_EQ(stream_pairs(fst), expected);
  EXPECT_EQ(stream_pairs(fst, std::string(1, '\x20')).size(), n - 32);
}

TEST(FstFormat, DamagedNodesAreRefused) {
  // Each buffer's root sits at position 18 or above; every damage below is a
  // node whose fields reach outside the bytes below it.
  struct Case {
    const char* name;
    Bytes nodes;
  };
  const Case cases[] = {
      // One transition with a delta (200) above its node's first byte (16).
      {"delta past the start", {200, 0x10, 0x80 | 1}},
      // Pack size 9.
      {"pack size above 8", {0, 0x90, 0x80 | 1}},
      // 30 transitions of 3 bytes each claimed in three bytes.
      {"transitions run below the buffer", {0, 0x11, 30}},
      // 33 transitions need a 256-byte index.
      {"index does not fit", {0, 0x11, 33}},
      // A count byte of 1 stands for 256 transitions.
      {"256 transitions claimed", {0x00, 0x00, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = header(2);
    bytes.insert(bytes.end(), c.nodes.begin(), c.nodes.end());
    const std::uint64_t root = bytes.size() - 1;
    append_u64(bytes, 1);
    append_u64(bytes, root);
    const Fst fst = open_fst(bytes);
    auto stream = StreamBuilder(fst).into_stream();
    if (!stream) {
      EXPECT_EQ(stream.error(), Error::bad_format());
      continue;
    }
    auto next = stream->next();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error(), Error::bad_format());
  }
}

}  // namespace
}  // namespace orvane::fst
