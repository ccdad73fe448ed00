#include "db/execution/element_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "db/execution/execution_context.h"
#include "printers.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using planner::ElementKeyspace;
using planner::KvKeyBound;
using planner::KvKeyBytes;

constexpr auto kNode = ElementKeyspace::NodeProperty;
constexpr auto kEdge = ElementKeyspace::EdgeEndpoints;

KvKeyBytes id_bytes(std::uint64_t id) { return planner::KvKey::from_id(kNode, id).bytes(); }

std::string hex(const base::Bytes& bytes) { return base::to_hex(bytes.view()); }

TEST(ElementKeys, RangeBoundsAddAndDropTheTrailingFf) {
  struct Case {
    const char* name;
    ElementKeyspace kind;
    KvKeyBound lower;
    KvKeyBound upper;
    const char* start;
    const char* end;
  };
  const std::vector<Case> cases{
      {"included 7 to included 9", kNode, KvKeyBound::Included{id_bytes(7)}, KvKeyBound::Included{id_bytes(9)},
       "020000000000000007", "020000000000000009ff"},
      {"excluded 7 to excluded 9", kNode, KvKeyBound::Excluded{id_bytes(7)}, KvKeyBound::Excluded{id_bytes(9)},
       "020000000000000007ff", "020000000000000009"},
      {"edges unbounded", kEdge, KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, "04", "05"},
      {"nodes unbounded", kNode, KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, "02", "03"},
      {"included k to excluded k is empty", kNode, KvKeyBound::Included{id_bytes(4)}, KvKeyBound::Excluded{id_bytes(4)},
       "020000000000000004", "020000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [start, end] = element_range_bounds(c.kind, c.lower, c.upper);
    EXPECT_EQ(hex(start), c.start);
    EXPECT_EQ(hex(end), c.end);
  }
  EXPECT_EQ(hex(element_bound_key(kEdge, id_bytes(258))), "040000000000000102");
}

TEST(ElementKeys, ParseElementIdKeepsOnlyNineByteKeysOfTheAskedKind) {
  struct Case {
    const char* name;
    ElementKeyspace kind;
    std::vector<std::uint8_t> key;
    std::optional<std::uint64_t> id;
  };
  const std::vector<std::uint8_t> node5{0x02, 0, 0, 0, 0, 0, 0, 0, 5};
  const std::vector<std::uint8_t> edge5{0x04, 0, 0, 0, 0, 0, 0, 0, 5};
  std::vector<std::uint8_t> node_long = node5;
  node_long.push_back(0);
  const std::vector<Case> cases{
      {"node key as node", kNode, node5, 5},
      {"edge key as edge", kEdge, edge5, 5},
      {"edge key as node", kNode, edge5, std::nullopt},
      {"node key as edge", kEdge, node5, std::nullopt},
      {"10-byte node key", kNode, node_long, std::nullopt},
      {"adjacency key", kNode, {0x01, 0, 0, 0, 0, 0, 0, 0, 5}, std::nullopt},
      {"empty key", kNode, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_element_id(c.kind, c.key), c.id);
  }
}

TEST(ElementKeys, PhysicalKeyCarriesTheTenantPrefix) {
  const auto tenant = encoding::v1::DataScope::tenant({0, 255});
  const auto key = physical_element_key(tenant, planner::KvKey::from_id(kEdge, 9));
  EXPECT_EQ(key.id, 9u);
  EXPECT_EQ(key.keyspace, kEdge);
  EXPECT_EQ(hex(key.key), "000000000000000000000000000000ff" "040000000000000009");
  EXPECT_EQ(hex(physical_element_key(encoding::v1::DataScope::legacy_unscoped(), planner::KvKey::from_id(kNode, 1)).key),
            "020000000000000001");
}

TEST(ElementRows, OnePointReadPerIdInTheGivenOrder) {
  testing::TestHost host;
  host.put_node(5);
  host.put_node(7);
  host.put_edge(6);
  ExecutionContext context(host.host(), encoding::v1::DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  struct Case {
    const char* name;
    ElementKeyspace kind;
    std::vector<std::uint64_t> ids;
    std::vector<ExecutionRow> rows;
  };
  const auto node = [](std::uint64_t id) { return ExecutionRow::current(ElementRef::node(id)); };
  const std::vector<Case> cases{
      {"no ids", kNode, {}, {}},
      {"missing ids are left out", kNode, {7, 6, 5}, {node(7), node(5)}},
      {"a repeated id gives a row each time", kNode, {5, 5}, {node(5), node(5)}},
      {"edge ids", kEdge, {5, 6}, {ExecutionRow::current(ElementRef::edge(6))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = context.element_rows(c.kind, c.ids);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, ExecutionValue::stream(c.rows));
  }
  auto ids = context.scan_element_ids(kNode, 0);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::uint64_t>{5, 7}));
  EXPECT_EQ(*context.scan_element_ids(kNode, 1), std::vector<std::uint64_t>{5});
  EXPECT_EQ(*context.scan_element_ids(kEdge, 0), std::vector<std::uint64_t>{6});
}

// The distance is widened from 32 bits: 0.1f is 0.10000000149011612 as a
// double (Python: struct.unpack('f', struct.pack('f', 0.1))).
TEST(ElementRows, SearchRowCarriesTheWidenedDistance) {
  const ExecutionRow row = search_row(ElementRef::edge(3), 0.1f);
  EXPECT_EQ(row.current_element, ElementRef::edge(3));
  ASSERT_EQ(row.virtual_properties.values.size(), 1u);
  EXPECT_EQ(row.virtual_properties.values.at(planner::NonEmptyString::from_static("$distance")),
            encoding::v1::PropertyValue::f64(0.10000000149011612));
  EXPECT_EQ(row.path.elements, std::vector<ElementRef>{ElementRef::edge(3)});
}

}  // namespace
}  // namespace quarn::db::execution
