// The public status of an index operation as index statements answer it
// (from_record, then the compact JSON text), and the fingerprint of a 1 KiB
// tenant partition value, which every text and vector partition key needs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "db/index_v2/operation/record.h"
#include "db/index_v2/public/answers.h"
#include "db/index_v2/work/partition.h"

namespace quarn::db::index_v2 {
namespace {

namespace op = operation;

model::IndexComponent component(std::string_view text) {
  auto value = model::IndexComponent::try_new("label", text);
  if (!value) std::abort();
  return std::move(*value);
}

op::IndexOperationRecord blocked_text_build() {
  auto upper = op::IndexCursor::try_new(std::vector<std::uint8_t>(64, 0x7F));
  auto record = op::IndexOperationRecord::try_new(
      model::IndexOperationId(base::Uuid::from_u64_pair(0x67e5504410b1426f, 0x9247bb680e5fe0c8)),
      model::IndexId(42), {model::IndexIdentityFamily::Text, model::IndexElementKind::Node, component("Doc"),
                           component("body")},
      model::IndexGenerationId(3), 9, 17, op::IndexOperationKind::Build, op::IndexOperationFamily::Text,
      op::TextBuildProgress{op::TextBuildStage(op::Phase<op::TextBuildPhase::CatchUp, op::PrefixScanProgress>{
          {*upper, {123456, 987654321, 12, 55555555}}})},
      4,
      {op::IndexOperationExecutionState::Blocked{
          {op::IndexOperationBlocker::ReaderCoordinationUnavailable{}}}});
  if (!record) std::abort();
  return std::move(*record);
}

void BM_StatusJson(benchmark::State& state) {
  const op::IndexOperationRecord record = blocked_text_build();
  const std::string once =
      json::to_compact_string(public_api::IndexOperationStatus::from_record(record).to_json());
  if (once.find(R"("stage":"catch_up","status":"blocked")") == std::string::npos) {
    state.SkipWithError("unexpected status text");
    return;
  }
  for (auto _ : state) {
    const public_api::IndexOperationStatus status = public_api::IndexOperationStatus::from_record(record);
    std::string text = json::to_compact_string(status.to_json());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StatusJson);

void BM_TenantFingerprint1KiB(benchmark::State& state) {
  auto partition = work::TextPartition::try_tenant_value(base::Bytes(std::vector<std::uint8_t>(1024, 0x5A)));
  if (!partition) std::abort();
  // The same digest as one pass over the canonical bytes.
  if (partition->fingerprint() != base::sha256(partition->canonical_bytes())) {
    state.SkipWithError("fingerprint differs from the digest of the canonical bytes");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(partition->fingerprint());
  }
  state.SetBytesProcessed(state.iterations() * 1029);
}
BENCHMARK(BM_TenantFingerprint1KiB);

}  // namespace
}  // namespace quarn::db::index_v2
