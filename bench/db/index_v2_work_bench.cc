// Operation records and work values on the index worker's paths: encode and
// decode of a text build record waiting for a compaction upload of 1,024
// input artifacts (the largest operation record) and of a full manifest page
// of 65,535 split references (the largest work value).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/work.h"

namespace quarn::db::encoding::v1::values::index_v2 {
namespace {

namespace m = index_model;
namespace op = index_op;
namespace wk = index_work;

template <class T, class E>
T must(std::expected<T, E> result) {
  if (!result) std::abort();
  return std::move(*result);
}

base::Uuid uuid(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  return base::Uuid(bytes);
}

op::IndexCursor cursor(const std::string& text) {
  return must(op::IndexCursor::try_new(base::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

op::IndexOperationRecord compaction_record() {
  std::vector<op::IndexCursor> inputs;
  for (int i = 0; i < 1024; ++i) inputs.push_back(cursor(fmt::format("text/artifacts/generation-3/{:08}", i)));
  const auto upload = must(op::TextCompactionUploadProgress::try_new(
      op::PrefixScanProgress{cursor("text/artifacts/generation-3/"), {10, 20, 30, 40}}, std::move(inputs),
      {10, 21, 31, 41}, cursor("text/artifacts/generation-3/99999999"), m::TextUploadIntentId(uuid(0x1D))));
  const op::TextBuildProgress progress{op::TextBuildStage(
      op::Phase<op::TextBuildPhase::AwaitCompactionUpload, op::TextCompactionUploadProgress>{upload})};
  const m::IndexIdentity identity{m::IndexIdentityFamily::Text, m::IndexElementKind::Node,
                                  must(m::IndexComponent::try_new("label", "Document")),
                                  must(m::IndexComponent::try_new("property", "body"))};
  return must(op::IndexOperationRecord::try_new(
      m::IndexOperationId(uuid(0x11)), m::IndexId(7), identity, m::IndexGenerationId(3), 4, 12,
      op::IndexOperationKind::Build, op::IndexOperationFamily::Text, progress, 3,
      op::IndexOperationExecutionState{op::IndexOperationExecutionState::Claimed{uuid(0xE1), 9}}));
}

IndexV2WorkValue full_page() {
  std::vector<wk::SplitRef> splits;
  splits.reserve(wk::kMaxSplitsPerPage);
  for (std::uint32_t i = 0; i < wk::kMaxSplitsPerPage; ++i) {
    wk::BlobRef blob;
    blob.sha256.fill(static_cast<std::uint8_t>(i));
    blob.size_bytes = 4096 + i;
    splits.push_back(must(wk::SplitRef::try_new(blob, 4000 + i, 96, 512, 4096 + i)));
  }
  return must(wk::TextManifestPageValue::try_new(m::IndexId(7), m::IndexGenerationId(3),
                                                 wk::TextPartition::unpartitioned(), 0, std::move(splits)));
}

void BM_CompactionRecordEncode(benchmark::State& state) {
  const op::IndexOperationRecord record = compaction_record();
  if (decode_operation_record(encode_operation_record(record)) != record) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(encode_operation_record(record));
}
BENCHMARK(BM_CompactionRecordEncode);

void BM_CompactionRecordDecode(benchmark::State& state) {
  const base::Bytes bytes = encode_operation_record(compaction_record());
  if (!decode_operation_record(bytes)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(decode_operation_record(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CompactionRecordDecode);

void BM_ManifestPageEncode(benchmark::State& state) {
  const IndexV2WorkValue page = full_page();
  if (decode_work_value(encode_work_value(page)) != page) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(encode_work_value(page));
}
BENCHMARK(BM_ManifestPageEncode);

void BM_ManifestPageDecode(benchmark::State& state) {
  const base::Bytes bytes = encode_work_value(full_page());
  if (!decode_work_value(bytes)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(decode_work_value(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ManifestPageDecode);

}  // namespace
}  // namespace quarn::db::encoding::v1::values::index_v2
