// Index record values on the paths of catalog loads and index statements:
// encode and decode of a unique node equality record and of a tenant vector
// record (the longest body, with three floats and an optional string).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "db/encoding/v1/values/index_v2/record.h"

namespace quarn::db::encoding::v1::values::index_v2 {
namespace {

namespace m = index_model;

template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) std::abort();
  return std::move(*result);
}

m::IndexOperationId operation_id() {
  base::Uuid::ByteArray bytes;
  bytes.fill(0x5a);
  return m::IndexOperationId(base::Uuid(bytes));
}

m::IndexRecordV2 secondary_record() {
  const auto definition = m::ValidatedSecondaryIndexDefinition::node_equality(
      must(m::IndexComponent::try_new("label", "Person")), must(m::IndexComponent::try_new("property", "email")),
      true);
  return must(m::IndexRecordV2::building(m::IndexId(7), definition, 3,
                                         m::PhysicalGeneration::Secondary{m::IndexGenerationId(2)}, operation_id()));
}

m::IndexRecordV2 tenant_vector_record() {
  const m::VectorIndexSettings settings{.dimension = 768,
                                        .metric = ast::VectorDistanceMetric::Cosine,
                                        .m = 16,
                                        .m0 = 32,
                                        .ef_construction = 200,
                                        .ml = 0.36067376f,
                                        .simhash_threshold = 43,
                                        .sampling_ratio = 0.8f,
                                        .adaptive_enabled = true,
                                        .adaptive_failure_probability = 0.1f};
  const auto definition = must(m::ValidatedVectorIndexDefinition::try_new(m::IndexElementKind::Node, "Document",
                                                                          "embedding", "tenant", settings));
  const m::PhysicalGeneration physical = m::PhysicalGeneration::Vector{
      m::IndexGenerationId(2), std::nullopt, m::VectorPhysicalDescriptor::for_definition(definition)};
  return must(m::IndexRecordV2::building(m::IndexId(8), definition, 3, physical, operation_id()));
}

void BM_SecondaryRecordEncode(benchmark::State& state) {
  const m::IndexRecordV2 record = secondary_record();
  for (auto _ : state) benchmark::DoNotOptimize(encode_index_record(record));
}
BENCHMARK(BM_SecondaryRecordEncode);

void BM_SecondaryRecordDecode(benchmark::State& state) {
  const base::Bytes bytes = encode_index_record(secondary_record());
  for (auto _ : state) benchmark::DoNotOptimize(decode_index_record(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SecondaryRecordDecode);

void BM_TenantVectorRecordEncode(benchmark::State& state) {
  const m::IndexRecordV2 record = tenant_vector_record();
  for (auto _ : state) benchmark::DoNotOptimize(encode_index_record(record));
}
BENCHMARK(BM_TenantVectorRecordEncode);

void BM_TenantVectorRecordDecode(benchmark::State& state) {
  const base::Bytes bytes = encode_index_record(tenant_vector_record());
  for (auto _ : state) benchmark::DoNotOptimize(decode_index_record(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TenantVectorRecordDecode);

}  // namespace
}  // namespace quarn::db::encoding::v1::values::index_v2
