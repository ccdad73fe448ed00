#include "db/encoding/v1/values/index_v2/operation_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "base/program_fault.h"

namespace quarn::db::encoding::v1::values::index_v2 {

namespace {

namespace op = index_op;
using op::IndexOperationExecutionState;
using op::IndexOperationFamily;
using op::IndexOperationKind;
using op::IndexOperationModelError;
using op::IndexOperationOutcome;
using op::IndexOperationProgress;

constexpr std::uint8_t kOperationKind = static_cast<std::uint8_t>(IndexV2RecordKind::Operation);

// ---- Bodies by payload type, so that stage tables can be read generically.

void put_body(ValueEncoder& e, const op::ProgressCounters& v) { put_no_cursor(e, v); }
void put_body(ValueEncoder& e, const op::SourceScanProgress& v) { put_source_scan(e, v); }
void put_body(ValueEncoder& e, const op::PrefixScanProgress& v) { put_prefix_scan(e, v); }
void put_body(ValueEncoder& e, const op::DrainProgress& v) { put_drain(e, v); }
void put_body(ValueEncoder& e, const op::GcProgress& v) { put_gc(e, v); }
void put_body(ValueEncoder& e, const op::TextBuildUploadProgress& v) { put_text_build_upload(e, v); }
void put_body(ValueEncoder& e, const op::TextCatchUpUploadProgress& v) { put_text_catch_up_upload(e, v); }
void put_body(ValueEncoder& e, const op::TextCompactionUploadProgress& v) { put_text_compaction_upload(e, v); }
void put_body(ValueEncoder& e, const op::TextManifestPageValidationProgress& v) {
  put_text_manifest_validation(e, v);
}

template <class T>
Decoded<T> take_body(ValueDecoder& d) {
  if constexpr (std::is_same_v<T, op::ProgressCounters>) return take_counters(d);
  if constexpr (std::is_same_v<T, op::SourceScanProgress>) return take_source_scan(d);
  if constexpr (std::is_same_v<T, op::PrefixScanProgress>) return take_prefix_scan(d);
  if constexpr (std::is_same_v<T, op::DrainProgress>) return take_drain(d);
  if constexpr (std::is_same_v<T, op::GcProgress>) return take_gc(d);
  if constexpr (std::is_same_v<T, op::TextBuildUploadProgress>) return take_text_build_upload(d);
  if constexpr (std::is_same_v<T, op::TextCatchUpUploadProgress>) return take_text_catch_up_upload(d);
  if constexpr (std::is_same_v<T, op::TextCompactionUploadProgress>) return take_text_compaction_upload(d);
  if constexpr (std::is_same_v<T, op::TextManifestPageValidationProgress>) {
    return take_text_manifest_validation(d);
  }
}

// The body of the phase at `index` of the variant of phases `V`.
template <class V, std::size_t I>
Decoded<V> take_phase_at(ValueDecoder& d) {
  using Alternative = std::variant_alternative_t<I, V>;
  auto payload = QUARN_TRY(take_body<typename Alternative::PayloadType>(d));
  return V(std::in_place_index<I>, Alternative{std::move(payload)});
}

template <class V, std::size_t... I>
Decoded<V> take_phase(ValueDecoder& d, std::size_t index, std::index_sequence<I...>) {
  std::optional<Decoded<V>> out;
  static_cast<void>(((index == I ? (out.emplace(take_phase_at<V, I>(d)), true) : false) || ...));
  return std::move(*out);
}

template <class V>
Decoded<V> take_phase(ValueDecoder& d, std::size_t index) {
  return take_phase<V>(d, index, std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
void put_phase_body(ValueEncoder& e, const V& phases) {
  std::visit([&](const auto& phase) { put_body(e, phase.value); }, phases);
}

// A cleanup progress: its position plus one, then the body.
template <class C>
void put_cleanup(ValueEncoder& e, const C& cleanup) {
  e.put_u8(static_cast<std::uint8_t>(cleanup.index() + 1));
  put_phase_body(e, cleanup);
}

template <class C>
Decoded<C> take_cleanup(ValueDecoder& d, std::string_view name) {
  const std::uint8_t stage = QUARN_TRY(d.take_u8());
  if (stage < 1 || stage > std::variant_size_v<C>) return std::unexpected(unknown_discriminant(name, stage));
  return take_phase<C>(d, stage - 1);
}

std::uint8_t stage_byte(const op::TextBuildStage& stage) { return kTextBuildStageBytes[stage.index()]; }
template <class S>
std::uint8_t stage_byte(const S& stage) {
  return static_cast<std::uint8_t>(stage.index() + 1);
}

// The phase position of a stored constructing stage, if the byte is listed.
template <class S>
std::optional<std::size_t> stage_position(std::uint8_t byte) {
  if constexpr (std::is_same_v<S, op::TextBuildStage>) {
    const auto* at = std::find(kTextBuildStageBytes.begin(), kTextBuildStageBytes.end(), byte);
    if (at == kTextBuildStageBytes.end()) return std::nullopt;
    return static_cast<std::size_t>(at - kTextBuildStageBytes.begin());
  } else {
    if (byte < 1 || byte > std::variant_size_v<S>) return std::nullopt;
    return static_cast<std::size_t>(byte - 1);
  }
}

template <class B>
Decoded<IndexOperationProgress> take_build(ValueDecoder& d, std::string_view stage_name,
                                           std::string_view cleanup_name) {
  using Stage = std::variant_alternative_t<0, decltype(B::mode)>;
  using Cleanup = std::variant_alternative_t<1, decltype(B::mode)>;
  const std::uint8_t mode = QUARN_TRY(d.take_u8());
  if (mode == 2) {
    Cleanup cleanup = QUARN_TRY(take_cleanup<Cleanup>(d, cleanup_name));
    return IndexOperationProgress(B{decltype(B::mode)(std::in_place_index<1>, std::move(cleanup))});
  }
  if (mode != 1) return std::unexpected(unknown_discriminant("build progress mode", mode));
  const std::uint8_t byte = QUARN_TRY(d.take_u8());
  const std::optional<std::size_t> position = stage_position<Stage>(byte);
  if (!position) return std::unexpected(unknown_discriminant(stage_name, byte));
  Stage stage = QUARN_TRY(take_phase<Stage>(d, *position));
  return IndexOperationProgress(B{decltype(B::mode)(std::in_place_index<0>, std::move(stage))});
}

template <class D>
Decoded<IndexOperationProgress> take_drop(ValueDecoder& d, std::string_view cleanup_name) {
  auto cleanup = QUARN_TRY(take_cleanup<decltype(D::phase)>(d, cleanup_name));
  return IndexOperationProgress(D{std::move(cleanup)});
}

constexpr std::string_view kSecondaryCleanup = "secondary cleanup stage";
constexpr std::string_view kVectorCleanup = "vector cleanup stage";
constexpr std::string_view kTextCleanup = "text cleanup stage";

}  // namespace

// ---- Bodies

void put_no_cursor(ValueEncoder& encoder, const op::ProgressCounters& counters) { put_counters(encoder, counters); }

void put_source_scan(ValueEncoder& encoder, const op::SourceScanProgress& scan) {
  put_key(encoder, scan.upper_bound);
  put_cursor(encoder, scan.cursor);
  put_counters(encoder, scan.counters);
}

Decoded<op::SourceScanProgress> take_source_scan(ValueDecoder& decoder) {
  op::IndexCursor upper_bound = QUARN_TRY(take_key(decoder));
  std::optional<op::IndexCursor> cursor = QUARN_TRY(take_cursor(decoder));
  const op::ProgressCounters counters = QUARN_TRY(take_counters(decoder));
  return op::SourceScanProgress{std::move(upper_bound), std::move(cursor), counters};
}

void put_prefix_scan(ValueEncoder& encoder, const op::PrefixScanProgress& scan) {
  put_cursor(encoder, scan.cursor);
  put_counters(encoder, scan.counters);
}

Decoded<op::PrefixScanProgress> take_prefix_scan(ValueDecoder& decoder) {
  std::optional<op::IndexCursor> cursor = QUARN_TRY(take_cursor(decoder));
  const op::ProgressCounters counters = QUARN_TRY(take_counters(decoder));
  return op::PrefixScanProgress{std::move(cursor), counters};
}

void put_drain(ValueEncoder& encoder, const op::DrainProgress& drain) {
  put_optional_u64(encoder, drain.drain_value);
  put_counters(encoder, drain.counters);
}

Decoded<op::DrainProgress> take_drain(ValueDecoder& decoder) {
  const std::optional<std::uint64_t> value = QUARN_TRY(take_optional_u64(decoder));
  const op::ProgressCounters counters = QUARN_TRY(take_counters(decoder));
  return op::DrainProgress{value, counters};
}

void put_gc(ValueEncoder& encoder, const op::GcProgress& gc) {
  put_option(encoder, gc.run_id,
             [](ValueEncoder& e, const index_model::BlobGcRunId& id) { e.put_raw(id.value().bytes()); });
  put_cursor(encoder, gc.first_cursor);
  put_cursor(encoder, gc.second_cursor);
  put_counters(encoder, gc.counters);
}

Decoded<op::GcProgress> take_gc(ValueDecoder& decoder) {
  const std::optional<index_model::BlobGcRunId> run_id = QUARN_TRY(decoder.take_option(take_run_id));
  std::optional<op::IndexCursor> first = QUARN_TRY(take_cursor(decoder));
  std::optional<op::IndexCursor> second = QUARN_TRY(take_cursor(decoder));
  const op::ProgressCounters counters = QUARN_TRY(take_counters(decoder));
  return op::GcProgress{run_id, std::move(first), std::move(second), counters};
}

void put_text_build_upload(ValueEncoder& encoder, const op::TextBuildUploadProgress& upload) {
  put_source_scan(encoder, upload.source());
  put_key(encoder, upload.completed_cursor());
  put_counters(encoder, upload.completed());
  put_key(encoder, upload.artifact_key());
  encoder.put_raw(upload.intent_id().value().bytes());
}

Decoded<op::TextBuildUploadProgress> take_text_build_upload(ValueDecoder& decoder) {
  op::SourceScanProgress source = QUARN_TRY(take_source_scan(decoder));
  op::IndexCursor completed_cursor = QUARN_TRY(take_key(decoder));
  const op::ProgressCounters completed = QUARN_TRY(take_counters(decoder));
  op::IndexCursor artifact_key = QUARN_TRY(take_key(decoder));
  const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(decoder));
  return from_operation_model(op::TextBuildUploadProgress::try_new(std::move(source), std::move(completed_cursor), completed,
                                                         std::move(artifact_key), intent_id));
}

void put_text_catch_up_upload(ValueEncoder& encoder, const op::TextCatchUpUploadProgress& upload) {
  put_prefix_scan(encoder, upload.prefix());
  put_key(encoder, upload.next_cursor());
  put_counters(encoder, upload.completed());
  put_key(encoder, upload.artifact_key());
  encoder.put_raw(upload.intent_id().value().bytes());
}

Decoded<op::TextCatchUpUploadProgress> take_text_catch_up_upload(ValueDecoder& decoder) {
  op::PrefixScanProgress prefix = QUARN_TRY(take_prefix_scan(decoder));
  op::IndexCursor next_cursor = QUARN_TRY(take_key(decoder));
  const op::ProgressCounters completed = QUARN_TRY(take_counters(decoder));
  op::IndexCursor artifact_key = QUARN_TRY(take_key(decoder));
  const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(decoder));
  return from_operation_model(op::TextCatchUpUploadProgress::try_new(std::move(prefix), std::move(next_cursor), completed,
                                                           std::move(artifact_key), intent_id));
}

void put_text_compaction_upload(ValueEncoder& encoder, const op::TextCompactionUploadProgress& upload) {
  put_prefix_scan(encoder, upload.prefix());
  const auto& inputs = upload.input_keys();
  if (inputs.size() > std::numeric_limits<std::uint16_t>::max()) {
    base::program_fault("bounded compaction input count fits u16");
  }
  encoder.put_u16(static_cast<std::uint16_t>(inputs.size()));
  for (const op::IndexCursor& key : inputs) put_key(encoder, key);
  put_counters(encoder, upload.completed());
  put_key(encoder, upload.replacement_key());
  encoder.put_raw(upload.intent_id().value().bytes());
}

Decoded<op::TextCompactionUploadProgress> take_text_compaction_upload(ValueDecoder& decoder) {
  op::PrefixScanProgress prefix = QUARN_TRY(take_prefix_scan(decoder));
  const std::uint16_t count = QUARN_TRY(decoder.take_u16());
  if (count > kMaxCompactionInputs) {
    return std::unexpected(EncodingError::custom(
        fmt::format("text compaction input count {} exceeds maximum {}", count, kMaxCompactionInputs)));
  }
  std::vector<op::IndexCursor> inputs;
  // Every key takes at least its 4 length bytes: reserve no more than the
  // input can hold.
  inputs.reserve(std::min<std::size_t>(count, decoder.remaining() / 4));
  for (std::uint16_t i = 0; i < count; ++i) {
    op::IndexCursor key = QUARN_TRY(take_key(decoder));
    inputs.push_back(std::move(key));
  }
  const op::ProgressCounters completed = QUARN_TRY(take_counters(decoder));
  op::IndexCursor replacement = QUARN_TRY(take_key(decoder));
  const index_model::TextUploadIntentId intent_id = QUARN_TRY(take_intent_id(decoder));
  return from_operation_model(op::TextCompactionUploadProgress::try_new(std::move(prefix), std::move(inputs), completed,
                                                              std::move(replacement), intent_id));
}

void put_text_manifest_validation(ValueEncoder& encoder, const op::TextManifestPageValidationProgress& validation) {
  using P = op::TextManifestPageValidationProgress;
  encoder.put_u8(static_cast<std::uint8_t>(validation.lane.index() + 1));
  put_cursor(encoder, validation.cursor());
  if (const auto* pages = std::get_if<P::Pages>(&validation.lane)) {
    put_option(encoder, pages->partition, [](ValueEncoder& e, const op::TextManifestPartitionValidation& p) {
      e.put_raw(p.fingerprint());
      e.put_u64(p.root_revision().value());
      e.put_u32(p.page_count());
      e.put_u64(p.split_count());
      e.put_u32(p.next_page());
      e.put_u64(p.split_total());
    });
  }
  put_counters(encoder, validation.counters());
}

namespace {
Decoded<op::TextManifestPartitionValidation> take_partition_validation(ValueDecoder& decoder) {
  const base::Sha256Digest fingerprint = QUARN_TRY(decoder.take_32());
  const index_model::TextManifestRevision revision = QUARN_TRY(take_manifest_revision(decoder));
  const std::uint32_t page_count = QUARN_TRY(decoder.take_u32());
  const std::uint64_t split_count = QUARN_TRY(decoder.take_u64());
  const std::uint32_t next_page = QUARN_TRY(decoder.take_u32());
  const std::uint64_t split_total = QUARN_TRY(decoder.take_u64());
  return from_operation_model(op::TextManifestPartitionValidation::try_new(fingerprint, revision, page_count, split_count,
                                                                 next_page, split_total));
}
}  // namespace

Decoded<op::TextManifestPageValidationProgress> take_text_manifest_validation(ValueDecoder& decoder) {
  using P = op::TextManifestPageValidationProgress;
  const std::uint8_t lane = QUARN_TRY(decoder.take_u8());
  if (lane < 1 || lane > 3) return std::unexpected(unknown_discriminant("text manifest validation lane", lane));
  std::optional<op::IndexCursor> cursor = QUARN_TRY(take_cursor(decoder));
  if (lane == 1) {
    std::optional<op::TextManifestPartitionValidation> partition =
        QUARN_TRY(decoder.take_option(take_partition_validation));
    const op::ProgressCounters counters = QUARN_TRY(take_counters(decoder));
    if (partition && !cursor) {
      return std::unexpected(operation_model_error(IndexOperationModelError::invalid_text_manifest_validation_progress(
          "an incomplete partition requires its last complete page cursor")));
    }
    return P{P::Pages{std::move(cursor), std::move(partition), counters}};
  }
  const op::ProgressCounters counters = QUARN_TRY(take_counters(decoder));
  if (lane == 2) return P{P::Roots{std::move(cursor), counters}};
  return P{P::Uploads{std::move(cursor), counters}};
}

Decoded<op::SecondaryCleanupProgress> take_secondary_cleanup(ValueDecoder& decoder) {
  return take_cleanup<op::SecondaryCleanupProgress>(decoder, kSecondaryCleanup);
}

Decoded<op::VectorCleanupProgress> take_vector_cleanup(ValueDecoder& decoder) {
  return take_cleanup<op::VectorCleanupProgress>(decoder, kVectorCleanup);
}

Decoded<op::TextCleanupProgress> take_text_cleanup(ValueDecoder& decoder) {
  return take_cleanup<op::TextCleanupProgress>(decoder, kTextCleanup);
}

// ---- Progress and execution state

void put_operation_progress(ValueEncoder& encoder, const IndexOperationProgress& progress) {
  std::visit(
      [&](const auto& p) {
        if constexpr (requires { p.mode; }) {
          if (const auto* aborting = std::get_if<1>(&p.mode)) {
            encoder.put_u8(2);
            put_cleanup(encoder, *aborting);
          } else {
            const auto& stage = std::get<0>(p.mode);
            encoder.put_u8(1);
            encoder.put_u8(stage_byte(stage));
            put_phase_body(encoder, stage);
          }
        } else {
          put_cleanup(encoder, p.phase);
        }
      },
      progress.variant());
}

Decoded<IndexOperationProgress> take_operation_progress(ValueDecoder& decoder, IndexOperationKind kind,
                                                        IndexOperationFamily family) {
  const bool build = kind == IndexOperationKind::Build;
  switch (family) {
    case IndexOperationFamily::Secondary:
      if (build) return take_build<op::SecondaryBuildProgress>(decoder, "secondary build stage", kSecondaryCleanup);
      return take_drop<op::SecondaryDropProgress>(decoder, kSecondaryCleanup);
    case IndexOperationFamily::Vector:
      if (build) return take_build<op::VectorBuildProgress>(decoder, "vector build stage", kVectorCleanup);
      return take_drop<op::VectorDropProgress>(decoder, kVectorCleanup);
    case IndexOperationFamily::Text:
      break;
  }
  if (build) return take_build<op::TextBuildProgress>(decoder, "text build stage", kTextCleanup);
  return take_drop<op::TextDropProgress>(decoder, kTextCleanup);
}

void put_execution_state(ValueEncoder& encoder, const IndexOperationExecutionState& state, IndexOperationKind kind) {
  encoder.put_u8(static_cast<std::uint8_t>(state.state.index() + 1));
  std::visit(base::Overloaded{
                 [&](const IndexOperationExecutionState::Queued& s) {
                   put_optional_u64(encoder, s.retry_at);
                 },
                 [&](const IndexOperationExecutionState::Claimed& s) { put_claim(encoder, s); },
                 [&](const IndexOperationExecutionState::Blocked& s) { put_blocker(encoder, s.blocker); },
                 [&](const IndexOperationExecutionState::Completed& s) {
                   std::uint8_t byte = 0;
                   if (kind == IndexOperationKind::Drop) {
                     if (s.outcome == IndexOperationOutcome::Dropped) byte = 1;
                   } else if (s.outcome == IndexOperationOutcome::Activated) {
                     byte = 1;
                   } else if (s.outcome == IndexOperationOutcome::Aborted) {
                     byte = 2;
                   }
                   if (byte == 0) {
                     base::program_fault(
                         "internal error: entered unreachable code: validated operation outcome matches kind");
                   }
                   encoder.put_u8(byte);
                 },
             },
             state.state);
}

Decoded<IndexOperationExecutionState> take_execution_state(ValueDecoder& decoder, IndexOperationKind kind) {
  using S = IndexOperationExecutionState;
  const std::uint8_t tag = QUARN_TRY(decoder.take_u8());
  switch (tag) {
    case 1: {
      const std::optional<std::uint64_t> retry_at =
          QUARN_TRY(take_optional_u64(decoder));
      return S{S::Queued{retry_at}};
    }
    case 2: {
      const S::Claimed claim = QUARN_TRY(take_claim(decoder));
      return S{claim};
    }
    case 3: {
      op::IndexOperationBlocker blocker = QUARN_TRY(take_blocker(decoder));
      return S{S::Blocked{std::move(blocker)}};
    }
    case 4: {
      const std::uint8_t byte = QUARN_TRY(decoder.take_u8());
      if (kind == IndexOperationKind::Drop && byte == 1) return S{S::Completed{IndexOperationOutcome::Dropped}};
      if (kind == IndexOperationKind::Build && byte == 1) return S{S::Completed{IndexOperationOutcome::Activated}};
      if (kind == IndexOperationKind::Build && byte == 2) return S{S::Completed{IndexOperationOutcome::Aborted}};
      return std::unexpected(unknown_discriminant("operation outcome", byte));
    }
    default:
      return std::unexpected(unknown_discriminant("operation execution state", tag));
  }
}

// ---- The record

base::Bytes encode_operation_record(const op::IndexOperationRecord& record) {
  ValueEncoder encoder(kOperationKind);
  put_operation_id(encoder, record.operation_id());
  encoder.put_u64(record.index_id().value());
  put_identity(encoder, record.identity());
  encoder.put_u64(record.generation().value());
  encoder.put_u64(record.revision());
  encoder.put_u64(record.operation_revision());
  encoder.put_u8(static_cast<std::uint8_t>(record.kind()));
  encoder.put_u8(static_cast<std::uint8_t>(record.family()));
  put_operation_progress(encoder, record.progress());
  encoder.put_u32(record.attempt());
  put_execution_state(encoder, record.execution_state(), record.kind());
  return std::move(encoder).finish();
}

Decoded<op::IndexOperationRecord> decode_operation_record(base::ByteView bytes) {
  ValueDecoder decoder(bytes);
  const std::uint8_t value_kind = QUARN_TRY(decoder.take_header());
  if (value_kind != kOperationKind) return std::unexpected(unknown_discriminant("operation record kind", value_kind));
  const index_model::IndexOperationId operation_id = QUARN_TRY(take_operation_id(decoder));
  const index_model::IndexId index_id = QUARN_TRY(take_index_id(decoder));
  index_model::IndexIdentity identity = QUARN_TRY(take_identity(decoder));
  const index_model::IndexGenerationId generation = QUARN_TRY(take_generation(decoder));
  const std::uint64_t revision = QUARN_TRY(take_revision(decoder));
  const std::uint64_t operation_revision = QUARN_TRY(take_operation_revision(decoder));
  const std::uint8_t kind_byte = QUARN_TRY(decoder.take_u8());
  if (kind_byte < 1 || kind_byte > 2) return std::unexpected(unknown_discriminant("operation kind", kind_byte));
  const std::uint8_t family_byte = QUARN_TRY(decoder.take_u8());
  if (family_byte < 1 || family_byte > 3) {
    return std::unexpected(unknown_discriminant("operation family", family_byte));
  }
  const auto kind = static_cast<IndexOperationKind>(kind_byte);
  const auto family = static_cast<IndexOperationFamily>(family_byte);
  IndexOperationProgress progress = QUARN_TRY(take_operation_progress(decoder, kind, family));
  const std::uint32_t attempt = QUARN_TRY(decoder.take_u32());
  IndexOperationExecutionState state = QUARN_TRY(take_execution_state(decoder, kind));
  QUARN_TRY(decoder.finish());
  return from_operation_model(op::IndexOperationRecord::try_new(operation_id, index_id, std::move(identity), generation,
                                                      revision, operation_revision, kind, family, std::move(progress),
                                                      attempt, std::move(state)));
}

}  // namespace quarn::db::encoding::v1::values::index_v2
