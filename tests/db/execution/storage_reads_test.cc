// Raw reads of the execution context: the choice of source, the scope's
// prefix on the way in and out, limits and half-open ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "db/execution/execution_context.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using base::Bytes;
using encoding::v1::DataScope;
using encoding::v1::TenantId;
using testing::TestHost;
using testing_support::error_of;

const DataScope kTenantA = DataScope::tenant(TenantId{0, 1});
const DataScope kTenantB = DataScope::tenant(TenantId{0, 2});
const DataScope kUnscoped = DataScope::legacy_unscoped();

Bytes bytes(std::initializer_list<std::uint8_t> list) { return Bytes(std::vector<std::uint8_t>(list)); }
Bytes node_logical(std::uint64_t id) { return TestHost::node_key(kUnscoped, id); }

std::vector<std::string> hex_keys(const std::vector<RawRow>& rows) {
  std::vector<std::string> keys;
  for (const RawRow& row : rows) keys.push_back(base::to_hex(row.key.view()));
  return keys;
}

std::vector<std::string> values(const std::vector<RawRow>& rows) {
  std::vector<std::string> out;
  for (const RawRow& row : rows) out.emplace_back(row.value.as_string_view());
  return out;
}

ExecutionContext read_context(const TestHost& host, const DataScope& scope) {
  ExecutionContext context(host.host(), scope, {});
  EXPECT_TRUE(context.acquire_request_read_view().has_value());
  return context;
}

TEST(RawStorageReads, WithoutTransactionOrViewEveryReadFailsNamingIt) {
  TestHost host;
  host.put_node(1);
  const ExecutionContext context(host.host(), kUnscoped, {});
  EXPECT_EQ(error_of(context.get_raw(node_logical(1).view())).to_string(),
            "Storage invariant violated: storage read escaped its request read view");
  EXPECT_EQ(error_of(context.scan_raw_range_limited(bytes({0x02}), bytes({0x03}), std::nullopt)).to_string(),
            "Storage invariant violated: storage range scan escaped its request read view");
  EXPECT_EQ(error_of(context.scan_raw_prefix_limited(bytes({0x02}), std::nullopt)).to_string(),
            "Storage invariant violated: storage prefix scan escaped its request read view");
}

// Two tenants and the unscoped space hold rows under the same logical keys.
TEST(RawStorageReads, ScopesShareLogicalKeysWithoutLeaking) {
  TestHost host;
  host.write({{TestHost::node_key(kTenantA, 1), Bytes::from_string("a1")},
              {TestHost::node_key(kTenantA, 2), Bytes::from_string("a2")},
              {TestHost::node_key(kTenantB, 1), Bytes::from_string("b1")},
              {TestHost::node_key(kUnscoped, 1), Bytes::from_string("u1")},
              {TestHost::edge_key(kTenantA, 1), Bytes::from_string("edge")}});

  struct Case {
    const char* name;
    DataScope scope;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases{
      {"tenant a", kTenantA, {"a1", "a2"}},
      {"tenant b", kTenantB, {"b1"}},
      {"unscoped", kUnscoped, {"u1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExecutionContext context = read_context(host, c.scope);
    auto range = context.scan_raw_range_limited(bytes({0x02}), bytes({0x03}), std::nullopt);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(values(*range), c.values);
    // Returned keys are logical: the family byte comes first.
    for (const RawRow& row : *range) {
      EXPECT_EQ(row.key.size(), 9u);
      EXPECT_EQ(row.key[0], 0x02);
    }
    auto prefixed = context.scan_raw_prefix_limited(bytes({0x02}), std::nullopt);
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_EQ(values(*prefixed), c.values);
    auto point = context.get_raw(context.storage_key(encoding::v1::NodePropertyKey{1}).view());
    ASSERT_TRUE(point.has_value() && point->has_value());
    EXPECT_EQ((*point)->as_string_view(), c.values.front());
  }
}

TEST(RawStorageReads, LimitsAndHalfOpenRanges) {
  TestHost host;
  for (std::uint64_t id : {5, 6, 7, 8, 9}) host.put_node(id);
  const ExecutionContext context = read_context(host, kUnscoped);

  struct Case {
    const char* name;
    Bytes start;
    Bytes end;
    std::optional<std::uint64_t> limit;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases{
      {"start included, end excluded", node_logical(6), node_logical(8), std::nullopt,
       {"020000000000000006", "020000000000000007"}},
      {"limit 1", bytes({0x02}), bytes({0x03}), 1, {"020000000000000005"}},
      {"limit above the row count", node_logical(8), bytes({0x03}), 10, {"020000000000000008", "020000000000000009"}},
      {"limit 0 reads nothing", bytes({0x02}), bytes({0x03}), 0, {}},
      {"empty range", node_logical(10), bytes({0x03}), std::nullopt, {}},
      // The storage engine refuses a range whose start does not sort below
      // its end; such a range answers nothing without reaching the scan.
      {"start equals end", node_logical(7), node_logical(7), std::nullopt, {}},
      {"start above end", node_logical(9), node_logical(5), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = context.scan_raw_range_limited(c.start, c.end, c.limit);
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    EXPECT_EQ(hex_keys(*rows), c.keys);
  }
  EXPECT_FALSE(context.get_raw(node_logical(4).view())->has_value());
}

TEST(RawStorageReads, WriteScopeReadsItsOwnUncommittedWrites) {
  TestHost host;
  host.put_node(1, kTenantA);
  host.put_node(2, kTenantA);
  ExecutionContext context(host.host(), kTenantA, {});
  ASSERT_TRUE(context.enable_request_write_scope().has_value());
  const auto& tx = *context.request_write_scope->tx;
  ASSERT_TRUE(tx.put(TestHost::node_key(kTenantA, 3).view(), base::as_bytes("new")).has_value());
  ASSERT_TRUE(tx.del(TestHost::node_key(kTenantA, 1).view()).has_value());

  EXPECT_EQ((*context.get_raw(TestHost::node_key(kTenantA, 3).view()))->as_string_view(), "new");
  EXPECT_FALSE(context.get_raw(TestHost::node_key(kTenantA, 1).view())->has_value());
  auto rows = context.scan_raw_range_limited(bytes({0x02}), bytes({0x03}), std::nullopt);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(hex_keys(*rows), (std::vector<std::string>{"020000000000000002", "020000000000000003"}));

  // Nothing is committed until the scope is; dropping it discards the writes.
  context.abort_request_write_scope();
  const ExecutionContext reader = read_context(host, kTenantA);
  EXPECT_FALSE(reader.get_raw(TestHost::node_key(kTenantA, 3).view())->has_value());
  EXPECT_TRUE(reader.get_raw(TestHost::node_key(kTenantA, 1).view())->has_value());
}

// A store that answers outside the tenant's prefix fails the whole scan,
// even after rows that were fine: the foreign key is never skipped.
TEST(RawStorageReads, KeyOutsideTheTenantPrefixFailsTheScan) {
  TestHost host;
  std::vector<std::uint8_t> short_key(15, 0x00);
  std::vector<std::uint8_t> other_tenant = TestHost::node_key(kTenantB, 1).to_vector();
  host.write({{TestHost::node_key(kTenantA, 1), Bytes::from_string("fine")},
              {Bytes(other_tenant), Bytes::from_string("foreign")}});
  host.write({{Bytes(short_key), Bytes::from_string("short")}});

  struct Case {
    const char* name;
    voreldb::BytesRange range;
  };
  using Bound = voreldb::BytesRange::Bound;
  const std::vector<Case> cases{
      {"other tenant after a good row", voreldb::BytesRange{Bound::included(TestHost::node_key(kTenantA, 1).to_vector()),
                                                            Bound::unbounded()}},
      {"15-byte key", voreldb::BytesRange{Bound::included(short_key), Bound::excluded(std::vector<std::uint8_t>(16, 0))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto iterator = host.db().scan(c.range);
    ASSERT_TRUE(iterator.has_value());
    EXPECT_EQ(error_of(collect_limited(*iterator, std::nullopt, kTenantA)).to_string(),
              "Storage invariant violated: tenant-scoped scan returned key outside tenant prefix");
  }
  // The unscoped space takes every key as it is.
  auto iterator = host.db().scan(voreldb::BytesRange::unbounded());
  ASSERT_TRUE(iterator.has_value());
  EXPECT_EQ(collect_limited(*iterator, std::nullopt, kUnscoped)->size(), 3u);
}

}  // namespace
}  // namespace quarn::db::execution
