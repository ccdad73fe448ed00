#include "db/search/vector/row_keyspace.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/error_of.h"

namespace quarn::db::search::vector {
namespace {

namespace v1 = encoding::v1;
using testing_support::error_of;

std::vector<std::uint8_t> hex_bytes(std::initializer_list<std::uint8_t> list) { return list; }

const v1::TenantId kTenant{0x0102030405060708, 0x090A0B0C0D0E0F10};

TEST(VectorRowKeyspace, KeysCarryTheTenantPrefixThenTheBody) {
  const VectorRowKeyspace unscoped(v1::DataScope::legacy_unscoped(), "vidx", 7);
  const VectorRowKeyspace scoped(v1::DataScope::tenant(kTenant), "vidx", 7);
  const auto body = hex_bytes({0xF0, 0, 0, 0, 0, 0, 0, 0, 7, 0x11, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x2A});

  EXPECT_EQ(unscoped.key(v1::VectorUpperNeighborsKey{7, 3, 42}).to_vector(), body);
  auto tenant_key = hex_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  tenant_key.insert(tenant_key.end(), body.begin(), body.end());
  EXPECT_EQ(scoped.key(v1::VectorUpperNeighborsKey{7, 3, 42}).to_vector(), tenant_key);
  EXPECT_EQ(tenant_key.size(), 36u);

  EXPECT_EQ(unscoped.key(v1::VectorEntryCandidateKey{7, 3, 42}).to_vector(),
            hex_bytes({0xF1, 0, 0, 0, 0, 0, 0, 0, 7, 0x04, 0xFF, 0xFC, 0, 0, 0, 0, 0, 0, 0, 0x2A}));
  EXPECT_EQ(unscoped.key(v1::VectorIndexMetadataKey{7}).to_vector(),
            hex_bytes({3, 3, 0, 0, 0, 0, 0, 0, 0, 7, 1}));
}

TEST(VectorRowKeyspace, LanesOfEveryForm) {
  const std::vector<std::pair<v1::VectorKey, VectorStorageLane>> cases = {
      {v1::VectorIndexMetadataKey{7}, VectorStorageLane::Default},
      {v1::VectorIndexPrefixKey{7}, VectorStorageLane::Default},
      {v1::VectorTxnGuardKey{7}, VectorStorageLane::Default},
      {v1::VectorLayer0NeighborsKey{7, 1}, VectorStorageLane::Hot},
      {v1::VectorItemKey{7, 1, 1}, VectorStorageLane::Layer0},
      {v1::VectorEntryCandidatePrefixKey{7}, VectorStorageLane::Layer0},
      {v1::VectorEntryCandidateKey{7, 1, 1}, VectorStorageLane::Layer0},
      {v1::VectorEntryCandidateNodeKey{7, 1}, VectorStorageLane::Layer0},
      {v1::VectorHotLanePrefixKey{7}, VectorStorageLane::Hot},
      {v1::VectorL0LanePrefixKey{7}, VectorStorageLane::Layer0},
      {v1::VectorUpperNeighborsKey{7, 1, 1}, VectorStorageLane::Hot},
      {v1::VectorSimHashKey{7, 1}, VectorStorageLane::Hot},
      {v1::VectorUpperVectorKey{7, 1}, VectorStorageLane::Hot},
      {v1::VectorReverseEdgePrefixKey{7, 1}, VectorStorageLane::Layer0},
      {v1::VectorReverseEdgeKey{7, 1, 0, 2}, VectorStorageLane::Layer0},
  };
  for (const auto& [form, lane] : cases) {
    EXPECT_EQ(lane_of(form), lane) << form.get().index();
    EXPECT_EQ(index_id_of(form), 7u);
  }
  EXPECT_EQ(to_string(VectorStorageLane::Default), "vector default");
  EXPECT_EQ(to_string(VectorStorageLane::Hot), "vector-hot");
  EXPECT_EQ(to_string(VectorStorageLane::Layer0), "vector-l0");
}

TEST(VectorRowKeyspace, StripPhysicalKey) {
  const VectorRowKeyspace unscoped(v1::DataScope::legacy_unscoped(), "vidx", 7);
  const VectorRowKeyspace scoped(v1::DataScope::tenant(kTenant), "vidx", 7);
  const auto prefix = kTenant.prefix();
  std::vector<std::uint8_t> exact(prefix.begin(), prefix.end());
  std::vector<std::uint8_t> longer = exact;
  longer.push_back(0xF1);
  std::vector<std::uint8_t> other = longer;
  other[15] ^= 1;
  const std::vector<std::uint8_t> short_key(exact.begin(), exact.begin() + 15);

  auto rest = scoped.strip_physical_key(exact);
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->empty());
  rest = scoped.strip_physical_key(longer);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(rest->begin(), rest->end()), std::vector<std::uint8_t>{0xF1});
  for (const auto& refused : {short_key, other}) {
    EXPECT_EQ(error_of(scoped.strip_physical_key(refused)).to_string(),
              "Storage invariant violated: tenant-scoped vector scan returned key outside tenant prefix");
  }
  for (const auto& any : {short_key, other, exact}) {
    rest = unscoped.strip_physical_key(any);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->size(), any.size());
  }
}

TEST(VectorRowKeyspace, CanonicalTokensAreBoundToScopeAndIndex) {
  const VectorRowKeyspace a(v1::DataScope::tenant(kTenant), "vidx", 7);
  const VectorRowKeyspace b(v1::DataScope::tenant({0, 1}), "vidx", 7);
  const VectorRowKeyspace renamed(v1::DataScope::tenant(kTenant), "other", 7);
  const VectorRowKeyspace other_id(v1::DataScope::tenant(kTenant), "vidx", 8);
  const auto token_a = a.canonical_vector_row_key(42, 99);
  const auto token_b = b.canonical_vector_row_key(42, 99);

  EXPECT_NE(token_a.key(), token_b.key());
  EXPECT_EQ(token_a.key(), a.key(v1::VectorItemKey{7, 99, 42}));
  EXPECT_TRUE(a.owns(token_a));
  EXPECT_FALSE(a.owns(token_b));
  EXPECT_FALSE(b.owns(token_a));
  EXPECT_TRUE(renamed.owns(token_a));
  EXPECT_FALSE(other_id.owns(token_a));
  EXPECT_NE(a, renamed);
}

}  // namespace
}  // namespace quarn::db::search::vector
