#include "voreldb/reader/read_ops.h"

#include <gtest/gtest.h>

#include "reader_test_util.h"

namespace voreldb {
namespace {

using namespace reader_test;

std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) {
  std::vector<std::uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(ReadOps, PrefixToRange) {
  struct Case {
    std::vector<std::uint8_t> prefix;
    Bound start;
    Bound end;
    BytesRange want;
  };
  const Case cases[] = {
      {hex({0x61, 0x62}), Bound::unbounded(), Bound::unbounded(),
       range_of(Bound::included(hex({0x61, 0x62})), Bound::excluded(hex({0x61, 0x63})))},
      {hex({0x61, 0xFF}), Bound::unbounded(), Bound::unbounded(),
       range_of(Bound::included(hex({0x61, 0xFF})), Bound::excluded(hex({0x62})))},
      {hex({0xFF, 0xFF}), Bound::unbounded(), Bound::unbounded(),
       range_of(Bound::included(hex({0xFF, 0xFF})), Bound::unbounded())},
      {{}, Bound::unbounded(), Bound::unbounded(), BytesRange::unbounded()},
      {hex({0x61}), Bound::included(hex({0x30})), Bound::excluded(hex({0x35})),
       range_of(Bound::included(hex({0x61, 0x30})), Bound::excluded(hex({0x61, 0x35})))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.debug_string());
    EXPECT_EQ(check_prefix_scan_request(c.prefix, c.start, c.end, {}).value(), c.want);
  }
}

TEST(ReadOps, BadRequestsAreInvalid) {
  ScanOptions no_bytes;
  no_bytes.bytes_to_fetch = 0;
  ScanOptions no_tasks;
  no_tasks.max_fetch_tasks = 0;
  struct Case {
    std::expected<BytesRange, Error> result;
    const char* message;
  };
  const Case cases[] = {
      {check_scan_request(Bound::included(vec("b")), Bound::excluded(vec("a")), {}), "Range must be non-empty"},
      {check_scan_request(Bound::included(vec("a")), Bound::excluded(vec("a")), {}), "Range must be non-empty"},
      {check_scan_request(Bound::unbounded(), Bound::unbounded(), no_bytes), "bytes_to_fetch must be at least 1"},
      {check_scan_request(Bound::unbounded(), Bound::unbounded(), no_tasks), "max_fetch_tasks must be at least 1"},
      {check_prefix_scan_request(quarn::base::as_bytes("p"), Bound::included(vec("9")), Bound::included(vec("1")), {}),
       "Range must be non-empty"},
      {check_prefix_scan_request(quarn::base::as_bytes("p"), Bound::unbounded(), Bound::unbounded(), no_tasks),
       "max_fetch_tasks must be at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().msg(), c.message);
    EXPECT_EQ(c.result.error().kind(), ErrorKind::invalid());
  }
}

TEST(ReadOps, ProvidedOperationsUseTheDefaults) {
  const ReadOptions read;
  EXPECT_FALSE(read.filter_context.has_value());
  EXPECT_EQ(read.visibility, ReadVisibility::Committed);
  EXPECT_FALSE(read.include_uncommitted);
  EXPECT_TRUE(read.cache_blocks);
  const ScanOptions scan;
  EXPECT_EQ(scan.bytes_to_fetch, 1u);
  EXPECT_EQ(scan.max_fetch_tasks, 1u);
  EXPECT_FALSE(scan.cache_blocks);
  EXPECT_EQ(scan.order, IterationOrder::Ascending);

  ReaderFixture f;
  f.oracle->committed = 10;
  TestState state;
  state.mem->put(value_row("pa", 4, "1"));
  state.mem->put(value_row("pb", 5, "2"));
  state.mem->put(value_row("q", 6, "3"));
  state.mem->put(value_row("pc", 11, "uncommitted"));
  state.manifest.tree_mut().l0.push_front(f.write_table({value_row("pd", 2, "4")}));
  const Reader reader = f.make_reader();
  const TestHandle handle(reader, state);

  EXPECT_EQ(handle.get(quarn::base::as_bytes("pa")).value(), handle.get_with_options(quarn::base::as_bytes("pa"), {}).value());
  EXPECT_EQ(handle.get(quarn::base::as_bytes("pc")).value(), std::nullopt);
  const std::vector<Bytes> keys = {Bytes::from_string("pb"), Bytes::from_string("pc"), Bytes::from_string("pd")};
  EXPECT_EQ(handle.multi_get(keys).value(), handle.multi_get_with_options(keys, {}).value());

  using P = std::vector<std::pair<std::string, std::string>>;
  auto all = handle.scan(BytesRange::unbounded()).value();
  EXPECT_EQ(drain_pairs(all), (P{{"pa", "1"}, {"pb", "2"}, {"pd", "4"}, {"q", "3"}}));
  auto prefixed = handle.scan_prefix(quarn::base::as_bytes("p")).value();
  EXPECT_EQ(drain_pairs(prefixed), (P{{"pa", "1"}, {"pb", "2"}, {"pd", "4"}}));
  auto everything = handle.scan_prefix({}).value();
  EXPECT_EQ(drain_pairs(everything).size(), 4u);
  // Errors come back unchanged.
  EXPECT_EQ(error_of(handle.scan(range_of(Bound::included(vec("b")), Bound::excluded(vec("a"))))).msg(),
            "Range must be non-empty");
}

}  // namespace
}  // namespace voreldb
