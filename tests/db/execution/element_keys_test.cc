#include "db/execution/element_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::db::execution {
namespace {

using planner::ElementKeyspace;
using planner::KvKeyBound;
using planner::KvKeyBytes;

constexpr auto kNode = ElementKeyspace::NodeProperty;
constexpr auto kEdge = ElementKeyspace::EdgeEndpoints;

KvKeyBytes id_bytes(std::uint64_t id) { return planner::KvKey::from_id(kNode, id).bytes(); }

std::string hex(const base::Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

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

}  // namespace
}  // namespace quarn::db::execution
