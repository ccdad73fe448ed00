// Index record keys on the paths of catalog loads, secondary lookups and
// blob collection: encode and parse of an identity key, a range secondary
// entry and a blob reachability reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"

namespace quarn::db::encoding::v1 {
namespace {

namespace m = index_v2::model;

const DataScope kTenant = DataScope::tenant(TenantId{0x0102030405060708, 0x090A0B0C0D0E0F10});

template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) std::abort();
  return std::move(*result);
}

IndexV2Key identity_key() {
  return IndexV2Key::IndexRecord{{m::IndexIdentityFamily::SecondaryRange, m::IndexElementKind::Node,
                                  must(m::IndexComponent::try_new("label", "Person")),
                                  must(m::IndexComponent::try_new("property", "name"))}};
}

IndexV2Key range_entry_key() {
  const std::string value("a value\0with text", 17);
  return IndexV2Key::SecondaryEntry{must(SecondaryEntryKey::try_new(
      m::IndexId(7), m::IndexGenerationId(3), SecondaryLane::NodeRangeDescending,
      CanonicalSecondaryValue::range(RangeIndexDirection::Desc, base::as_bytes(value)), 123456))};
}

GlobalIndexV2Key reference_key() {
  base::Uuid::ByteArray intent;
  intent.fill(0x11);
  const IndexV2Key owner = IndexV2Key::TextUploadIntent{m::IndexId(7), m::IndexGenerationId(3),
                                                        m::TextUploadIntentId(base::Uuid(intent))};
  BlobHash hash;
  hash.fill(0x66);
  return GlobalIndexV2Key::BlobReachabilityReference{must(BlobReferenceGlobalKey::try_new(
      hash, BlobReferenceOwnerKind::UploadIntent, kTenant, owner.to_bytes(), 4))};
}

void BM_IndexV2IdentityKeyEncode(benchmark::State& state) {
  const Key key = Key::data(kTenant, identity_key());
  for (auto _ : state) benchmark::DoNotOptimize(key.to_bytes());
}
BENCHMARK(BM_IndexV2IdentityKeyEncode);

void BM_IndexV2IdentityKeyParse(benchmark::State& state) {
  const base::Bytes bytes = Key::data(kTenant, identity_key()).to_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(Key::parse_from_slice(kTenant, bytes));
}
BENCHMARK(BM_IndexV2IdentityKeyParse);

void BM_IndexV2RangeEntryKeyEncode(benchmark::State& state) {
  const Key key = Key::data(kTenant, range_entry_key());
  for (auto _ : state) benchmark::DoNotOptimize(key.to_bytes());
}
BENCHMARK(BM_IndexV2RangeEntryKeyEncode);

void BM_IndexV2RangeEntryKeyParse(benchmark::State& state) {
  const base::Bytes bytes = Key::data(kTenant, range_entry_key()).to_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(Key::parse_from_slice(kTenant, bytes));
}
BENCHMARK(BM_IndexV2RangeEntryKeyParse);

void BM_BlobReferenceKeyEncode(benchmark::State& state) {
  const GlobalIndexV2Key key = reference_key();
  for (auto _ : state) benchmark::DoNotOptimize(key.to_bytes());
}
BENCHMARK(BM_BlobReferenceKeyEncode);

void BM_BlobReferenceKeyParse(benchmark::State& state) {
  const base::Bytes bytes = reference_key().to_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(GlobalIndexV2Key::parse_from_slice(bytes));
}
BENCHMARK(BM_BlobReferenceKeyParse);

}  // namespace
}  // namespace quarn::db::encoding::v1
