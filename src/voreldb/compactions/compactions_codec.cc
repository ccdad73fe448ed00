#include "voreldb/compactions/compactions_codec.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/endian.h"
#include "base/logging.h"
#include "voreldb/format/fbs/compactions_generated.h"
#include "voreldb/format/flatbuffer_verify.h"
#include "voreldb/format/format_errors.h"
#include "voreldb/manifest/flatbuffer_types.h"
#include "voreldb/utils.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::Ulid;

namespace {

constexpr FlatbufferLimits kCompactionsLimits{64, 1'000'000'000};
constexpr std::uint16_t kWrittenVersion = 2;

VorelDBError invalid_compaction() { return VorelDBError(VorelDBError::Code::InvalidCompaction); }

fbs::CompactionStatus stored_status(CompactionStatus status) {
  switch (status) {
    case CompactionStatus::Submitted: return fbs::CompactionStatus_Submitted;
    case CompactionStatus::Scheduled: return fbs::CompactionStatus_Scheduled;
    case CompactionStatus::Running: return fbs::CompactionStatus_Running;
    case CompactionStatus::Compacted: return fbs::CompactionStatus_Compacted;
    case CompactionStatus::Completed: return fbs::CompactionStatus_Completed;
    case CompactionStatus::Failed: return fbs::CompactionStatus_Failed;
  }
  return fbs::CompactionStatus_Submitted;
}

CompactionStatus model_status(fbs::CompactionStatus stored) {
  switch (stored) {
    case fbs::CompactionStatus_Running: return CompactionStatus::Running;
    case fbs::CompactionStatus_Completed: return CompactionStatus::Completed;
    case fbs::CompactionStatus_Failed: return CompactionStatus::Failed;
    case fbs::CompactionStatus_Compacted: return CompactionStatus::Compacted;
    case fbs::CompactionStatus_Scheduled: return CompactionStatus::Scheduled;
    default: return CompactionStatus::Submitted;
  }
}

std::string context_type_debug(std::uint8_t type) {
  switch (type) {
    case 0: return "NONE";
    case 1: return "TieredCompactionContext";
    default: return fmt::format("<UNKNOWN {}>", type);
  }
}

std::expected<SsTableHandle, VorelDBError> handle_of(const fbs::CompactedSsTable& table) {
  auto handle = fb_read::compacted_sst(table);
  if (!handle) return std::unexpected(format_errors::invalid_flatbuffer(handle.error()));
  return std::move(*handle);
}

std::expected<std::vector<SsTableHandle>, VorelDBError> handles_of(
    const flatbuffers::Vector<flatbuffers::Offset<fbs::CompactedSsTable>>* tables) {
  std::vector<SsTableHandle> out;
  if (!tables) return out;
  out.reserve(tables->size());
  for (const auto* table : *tables) {
    auto handle = QUARN_TRY(handle_of(*table));
    out.push_back(std::move(handle));
  }
  return out;
}

void append_views(std::vector<SourceId>& sources, const flatbuffers::Vector<flatbuffers::Offset<fbs::Ulid>>* ids) {
  if (!ids) return;
  for (const auto* id : *ids) sources.push_back(SourceId::sst_view(fb_read::ulid(*id)));
}

void append_runs(std::vector<SourceId>& sources, const flatbuffers::Vector<std::uint32_t>* runs) {
  if (!runs) return;
  for (const std::uint32_t run : *runs) sources.push_back(SourceId::sorted_run(run));
}

Bytes bytes_of(const flatbuffers::Vector<std::uint8_t>* bytes) {
  if (!bytes) return Bytes();
  return Bytes::copy_from(ByteView(bytes->data(), bytes->size()));
}

}  // namespace

flatbuffers::Offset<fbs::Subcompaction> FlatBufferCompactionsCodec::add_subcompaction(
    flatbuffers::FlatBufferBuilder& builder, const Subcompaction& subcompaction) {
  DbFlatBufferBuilder db(builder);
  const auto range = db.add_bytes_range(subcompaction.range);
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::CompactedSsTable>>> outputs;
  if (!subcompaction.output_ssts.empty()) outputs = db.add_compacted_ssts(subcompaction.output_ssts);
  return fbs::CreateSubcompaction(builder, range, outputs);
}

flatbuffers::Offset<fbs::Compaction> FlatBufferCompactionsCodec::add_compaction(flatbuffers::FlatBufferBuilder& builder,
                                                                                const Compaction& compaction) {
  DbFlatBufferBuilder db(builder);
  const auto id = db.add_ulid(compaction.id);

  std::vector<flatbuffers::Offset<fbs::Ulid>> view_ids;
  std::vector<std::uint32_t> run_ids;
  for (const auto& source : compaction.spec.sources()) {
    if (source.kind() == SourceId::Kind::SstView) {
      view_ids.push_back(db.add_ulid(source.view_id()));
    } else {
      run_ids.push_back(source.run_id());
    }
  }
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::Ulid>>> views;
  if (!view_ids.empty()) views = builder.CreateVector(view_ids);
  flatbuffers::Offset<flatbuffers::Vector<std::uint32_t>> runs;
  if (!run_ids.empty()) runs = builder.CreateVector(run_ids);
  const Bytes& segment_bytes = compaction.spec.segment();
  const auto segment = builder.CreateVector(segment_bytes.data(), segment_bytes.size());
  flatbuffers::Offset<void> spec;
  fbs::CompactionSpec spec_type;
  if (const auto* tiered = compaction.spec.tiered()) {
    spec = fbs::CreateTieredCompactionSpec(builder, 0, runs, views, segment, tiered->destination).Union();
    spec_type = fbs::CompactionSpec_TieredCompactionSpec;
  } else {
    spec = fbs::CreateDrainSegmentSpec(builder, segment, views, runs).Union();
    spec_type = fbs::CompactionSpec_DrainSegmentSpec;
  }

  flatbuffers::Offset<fbs::WorkerSpec> worker;
  if (compaction.worker) {
    const auto worker_id = builder.CreateString(compaction.worker->worker_id);
    worker = fbs::CreateWorkerSpec(builder, worker_id, compaction.worker->last_heartbeat_ms);
  }

  flatbuffers::Offset<void> ctx;
  fbs::CompactionContext ctx_type = fbs::CompactionContext_NONE;
  if (compaction.ctx) {
    std::vector<flatbuffers::Offset<fbs::Subcompaction>> subs;
    for (const auto& sub : compaction.ctx->subcompactions) subs.push_back(add_subcompaction(builder, sub));
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::Subcompaction>>> sub_vector;
    if (!subs.empty()) sub_vector = builder.CreateVector(subs);
    ctx = fbs::CreateTieredCompactionContext(builder, sub_vector, compaction.ctx->retention_min_seq.value_or(0))
              .Union();
    ctx_type = fbs::CompactionContext_TieredCompactionContext;
  }

  const auto outputs = db.add_compacted_ssts(compaction.output_ssts);
  return fbs::CreateCompaction(builder, id, spec_type, spec, stored_status(compaction.status), outputs, worker,
                               ctx_type, ctx);
}

Bytes FlatBufferCompactionsCodec::encode(const Compactions& compactions) const {
  flatbuffers::FlatBufferBuilder builder(1024);
  std::vector<flatbuffers::Offset<fbs::Compaction>> records;
  records.reserve(compactions.recent_compactions.size());
  for (const auto& [id, compaction] : compactions.recent_compactions) {
    records.push_back(add_compaction(builder, compaction));
  }
  const auto vector = builder.CreateVector(records);
  builder.Finish(fbs::CreateCompactions(builder, compactions.compactor_epoch, vector));
  std::vector<std::uint8_t> out(2 + builder.GetSize());
  quarn::base::store_be(out.data(), kWrittenVersion);
  std::copy_n(builder.GetBufferPointer(), builder.GetSize(), out.data() + 2);
  return Bytes::copy_from(out);
}

std::expected<Subcompaction, VorelDBError> FlatBufferCompactionsCodec::subcompaction(const fbs::Subcompaction& table) {
  auto range = fb_read::decode_bytes_range(*table.range());
  if (!range) return std::unexpected(format_errors::invalid_flatbuffer(range.error()));
  auto outputs = QUARN_TRY(handles_of(table.output_ssts()));
  return Subcompaction{std::move(*range), std::move(outputs)};
}

std::expected<Compaction, VorelDBError> FlatBufferCompactionsCodec::compaction(const fbs::Compaction& table,
                                                                                std::uint16_t version) {
  std::optional<CompactionSpec> spec;
  switch (table.spec_type()) {
    case fbs::CompactionSpec_DrainSegmentSpec: {
      const auto* drain = table.spec_as_DrainSegmentSpec();
      if (!drain) return std::unexpected(invalid_compaction());
      DrainSegmentSpec model{bytes_of(drain->segment()), {}};
      append_views(model.sources, drain->l0_view_ids());
      append_runs(model.sources, drain->sorted_runs());
      spec.emplace(std::move(model));
      break;
    }
    case fbs::CompactionSpec_TieredCompactionSpec: {
      const auto* tiered = table.spec_as_TieredCompactionSpec();
      if (!tiered) return std::unexpected(invalid_compaction());
      TieredCompactionSpec model{bytes_of(tiered->segment()), {}, 0};
      append_views(model.sources, tiered->l0_view_ids() ? tiered->l0_view_ids() : tiered->ssts());
      append_runs(model.sources, tiered->sorted_runs());
      if (version >= 2) {
        model.destination = tiered->destination();
      } else if (const auto* runs = tiered->sorted_runs(); runs && runs->size() > 0) {
        model.destination = *std::min_element(runs->begin(), runs->end());
      }
      spec.emplace(std::move(model));
      break;
    }
    default:
      return std::unexpected(invalid_compaction());
  }

  Compaction compaction = Compaction::new_compaction(fb_read::ulid(*table.id()), std::move(*spec));
  compaction.status = model_status(table.status());

  if (const auto* worker = table.worker(); worker && worker->worker_id()) {
    const std::string id(worker->worker_id()->string_view());
    if (!is_valid_utf8(id)) return std::unexpected(format_errors::invalid_flatbuffer("worker_id is not valid UTF-8"));
    compaction.worker = WorkerSpec{id, worker->last_heartbeat_ms()};
  }

  auto outputs = QUARN_TRY(handles_of(table.output_ssts()));
  if (compaction.status == CompactionStatus::Completed || compaction.status == CompactionStatus::Failed ||
      compaction.status == CompactionStatus::Compacted) {
    compaction.output_ssts = std::move(outputs);
  }

  std::optional<CompactionContext> ctx;
  const auto ctx_type = static_cast<std::uint8_t>(table.ctx_type());
  if (ctx_type == fbs::CompactionContext_TieredCompactionContext) {
    if (const auto* tiered = table.ctx_as_TieredCompactionContext()) {
      CompactionContext context;
      context.retention_min_seq = tiered->retention_min_seq();
      if (const auto* subs = tiered->subcompactions()) {
        for (const auto* sub : *subs) {
          auto decoded = QUARN_TRY(subcompaction(*sub));
          context.subcompactions.push_back(std::move(decoded));
        }
      }
      ctx = std::move(context);
    }
  } else if (ctx_type != fbs::CompactionContext_NONE) {
    quarn::base::logger("voreldb::flatbuffer_types")
        .warn("unknown compaction context type: {}", context_type_debug(ctx_type));
    return std::unexpected(invalid_compaction());
  }
  return std::move(compaction).with_ctx(std::move(ctx));
}

std::expected<Compactions, VorelDBError> FlatBufferCompactionsCodec::decode_compactions(ByteView bytes) {
  if (bytes.size() < 2) return std::unexpected(invalid_compaction());
  const auto version = quarn::base::load_be<std::uint16_t>(bytes.data());
  if (version != 1 && version != 2) {
    return std::unexpected(VorelDBError(error_data::InvalidVersion{"compactions", {1, 2}, version}));
  }
  const Bytes body = Bytes::copy_from(bytes.subspan(2));
  const auto* root = QUARN_TRY(verify_flatbuffer_root<fbs::Compactions>(body, "compactions", kCompactionsLimits));
  std::vector<Compaction> records;
  records.reserve(root->recent_compactions()->size());
  for (const auto* table : *root->recent_compactions()) {
    auto record = QUARN_TRY(compaction(*table, version));
    records.push_back(std::move(record));
  }
  Compactions out;
  out.compactor_epoch = root->compactor_epoch();
  return std::move(out).with_compactions(std::move(records));
}

std::expected<Compactions, SharedErrorSource> FlatBufferCompactionsCodec::decode(ByteView bytes) const {
  auto decoded = decode_compactions(bytes);
  if (!decoded) return std::unexpected(std::make_shared<VorelDBErrorSource>(std::move(decoded.error())));
  return std::move(*decoded);
}

}  // namespace voreldb
