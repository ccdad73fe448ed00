#include "voreldb/manifest/flatbuffer_types.h"

#include <chrono>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "voreldb/format/fbs/sst_generated.h"
#include "voreldb/format/sst_info.h"
#include "voreldb/utils.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::Ulid;
using quarn::base::Uuid;
using Bound = BytesRange::Bound;

namespace {

const Ulid& compacted_id(const SsTableId& id, std::string_view message) {
  if (id.is_wal()) quarn::base::program_fault(message);
  return id.ulid();
}

}  // namespace

std::uint32_t stored_seconds(quarn::base::SystemTime time) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs));
}

quarn::base::SystemTime time_of_stored_seconds(std::uint32_t seconds) {
  return quarn::base::SystemTime(std::chrono::seconds(seconds));
}

// ---- writer -----------------------------------------------------------------

DbFlatBufferBuilder::Offset<fbs::Ulid> DbFlatBufferBuilder::add_ulid(const Ulid& ulid) {
  return fbs::CreateUlid(builder_, ulid.high(), ulid.low());
}

DbFlatBufferBuilder::Offset<fbs::Uuid> DbFlatBufferBuilder::add_uuid(const Uuid& uuid) {
  return fbs::CreateUuid(builder_, uuid.high(), uuid.low());
}

DbFlatBufferBuilder::Offset<fbs::BytesBound> DbFlatBufferBuilder::add_bytes_bound(const Bound& bound) {
  switch (bound.kind) {
    case Bound::Kind::Included:
    case Bound::Kind::Excluded: {
      const auto key = builder_.CreateVector(bound.key.data(), bound.key.size());
      return fbs::CreateBytesBound(builder_, key,
                                   bound.kind == Bound::Kind::Included ? fbs::BoundType_Included
                                                                       : fbs::BoundType_Excluded);
    }
    case Bound::Kind::Unbounded:
      break;
  }
  return fbs::CreateBytesBound(builder_, 0, fbs::BoundType_Unbounded);
}

DbFlatBufferBuilder::Offset<fbs::BytesRange> DbFlatBufferBuilder::add_bytes_range(const BytesRange& range) {
  const auto start = add_bytes_bound(range.start);
  const auto end = add_bytes_bound(range.end);
  return fbs::CreateBytesRange(builder_, start, end);
}

DbFlatBufferBuilder::Offset<fbs::CompactedSsTable> DbFlatBufferBuilder::add_compacted_sst(
    const SsTableHandle& handle) {
  const auto id = add_ulid(compacted_id(handle.id, "cannot pass WAL SST handle to create compacted sst"));
  const auto info = flatbuffers::Offset<fbs::SsTableInfo>(add_sst_info(builder_, handle.info));
  return fbs::CreateCompactedSsTable(builder_, id, info, 0, handle.format_version);
}

DbFlatBufferBuilder::VectorOffset<fbs::CompactedSsTable> DbFlatBufferBuilder::add_compacted_ssts(
    std::span<const SsTableHandle> handles) {
  std::vector<Offset<fbs::CompactedSsTable>> offsets;
  offsets.reserve(handles.size());
  for (const auto& handle : handles) offsets.push_back(add_compacted_sst(handle));
  return builder_.CreateVector(offsets);
}

DbFlatBufferBuilder::Offset<fbs::CompactedSsTable> DbFlatBufferBuilder::add_compacted_sst_from_view(
    const SsTableView& view) {
  const auto id = add_ulid(compacted_id(view.sst.id, "cannot pass WAL SST handle to create compacted sst from view"));
  const auto info = flatbuffers::Offset<fbs::SsTableInfo>(add_sst_info(builder_, view.sst.info));
  Offset<fbs::BytesRange> range;
  if (view.visible_range) range = add_bytes_range(*view.visible_range);
  return fbs::CreateCompactedSsTable(builder_, id, info, range, view.sst.format_version);
}

DbFlatBufferBuilder::Offset<fbs::CompactedSsTableV2> DbFlatBufferBuilder::add_compacted_sst_v2(
    const SsTableHandle& handle) {
  const auto id = add_ulid(compacted_id(handle.id, "cannot pass WAL SST handle to create compacted sst v2"));
  const auto info = flatbuffers::Offset<fbs::SsTableInfo>(add_sst_info(builder_, handle.info));
  return fbs::CreateCompactedSsTableV2(builder_, id, info, handle.format_version);
}

DbFlatBufferBuilder::Offset<fbs::CompactedSsTableView> DbFlatBufferBuilder::add_compacted_sst_view(
    const SsTableView& view) {
  const auto sst_id = add_ulid(compacted_id(view.sst.id, "cannot pass WAL SST handle to create compacted sst view"));
  const auto id = add_ulid(view.id);
  Offset<fbs::BytesRange> range;
  if (view.visible_range) range = add_bytes_range(*view.visible_range);
  return fbs::CreateCompactedSsTableView(builder_, id, sst_id, range);
}

DbFlatBufferBuilder::Offset<fbs::SortedRun> DbFlatBufferBuilder::add_sorted_run_v1(const SortedRun& run) {
  std::vector<Offset<fbs::CompactedSsTable>> views;
  views.reserve(run.sst_views.size());
  for (const auto& view : run.sst_views) views.push_back(add_compacted_sst_from_view(view));
  const auto ssts = builder_.CreateVector(views);
  return fbs::CreateSortedRun(builder_, run.id, ssts);
}

DbFlatBufferBuilder::Offset<fbs::SortedRunV2> DbFlatBufferBuilder::add_sorted_run_v2(const SortedRun& run) {
  std::vector<Offset<fbs::CompactedSsTableView>> views;
  views.reserve(run.sst_views.size());
  for (const auto& view : run.sst_views) views.push_back(add_compacted_sst_view(view));
  const auto ssts = builder_.CreateVector(views);
  return fbs::CreateSortedRunV2(builder_, run.id, ssts);
}

DbFlatBufferBuilder::LsmTreeOffsets DbFlatBufferBuilder::add_lsm_tree_v2(const LsmTreeState& tree) {
  LsmTreeOffsets out;
  std::vector<Offset<fbs::CompactedSsTableView>> l0;
  l0.reserve(tree.l0.size());
  for (const auto& view : tree.l0) l0.push_back(add_compacted_sst_view(view));
  out.l0 = builder_.CreateVector(l0);
  if (tree.last_compacted_l0_sst_view_id) out.last_compacted_l0_sst_view_id = add_ulid(*tree.last_compacted_l0_sst_view_id);
  std::vector<Offset<fbs::SortedRunV2>> runs;
  runs.reserve(tree.compacted.size());
  for (const auto& run : tree.compacted) runs.push_back(add_sorted_run_v2(run));
  out.compacted = builder_.CreateVector(runs);
  return out;
}

DbFlatBufferBuilder::Offset<fbs::Segment> DbFlatBufferBuilder::add_segment(const Segment& segment) {
  const auto prefix = builder_.CreateVector(segment.prefix.data(), segment.prefix.size());
  const auto tree = add_lsm_tree_v2(*segment.tree);
  return fbs::CreateSegment(builder_, prefix, tree.last_compacted_l0_sst_view_id, tree.l0, tree.compacted);
}

DbFlatBufferBuilder::Offset<fbs::Checkpoint> DbFlatBufferBuilder::add_checkpoint(const Checkpoint& checkpoint) {
  const auto id = add_uuid(checkpoint.id);
  flatbuffers::Offset<flatbuffers::String> name;
  if (checkpoint.name) name = builder_.CreateString(*checkpoint.name);
  const std::uint32_t expire = checkpoint.expire_time ? stored_seconds(*checkpoint.expire_time) : 0;
  return fbs::CreateCheckpoint(builder_, id, checkpoint.manifest_id, expire, stored_seconds(checkpoint.create_time),
                               fbs::CheckpointMetadata_NONE, 0, name);
}

DbFlatBufferBuilder::VectorOffset<fbs::Checkpoint> DbFlatBufferBuilder::add_checkpoints(
    std::span<const Checkpoint> checkpoints) {
  std::vector<Offset<fbs::Checkpoint>> offsets;
  offsets.reserve(checkpoints.size());
  for (const auto& checkpoint : checkpoints) offsets.push_back(add_checkpoint(checkpoint));
  return builder_.CreateVector(offsets);
}

DbFlatBufferBuilder::Offset<fbs::ExternalDb> DbFlatBufferBuilder::add_external_db(const ExternalDb& db) {
  const auto path = builder_.CreateString(db.path);
  const auto source = add_uuid(db.source_checkpoint_id);
  Offset<fbs::Uuid> final_id;
  if (db.final_checkpoint_id) final_id = add_uuid(*db.final_checkpoint_id);
  std::vector<Offset<fbs::Ulid>> ids;
  ids.reserve(db.sst_ids.size());
  for (const auto& id : db.sst_ids) ids.push_back(add_ulid(compacted_id(id, "found WAL id when unwrapping compacted ID")));
  const auto sst_ids = builder_.CreateVector(ids);
  return fbs::CreateExternalDb(builder_, path, source, final_id, sst_ids);
}

namespace {

template <class B>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::ExternalDb>>> external_dbs_of(
    B& b, flatbuffers::FlatBufferBuilder& fbb, const Manifest& manifest) {
  if (manifest.external_dbs.empty()) return 0;
  std::vector<flatbuffers::Offset<fbs::ExternalDb>> dbs;
  for (const auto& db : manifest.external_dbs) dbs.push_back(b.add_external_db(db));
  return fbb.CreateVector(dbs);
}

flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> tracker_of(flatbuffers::FlatBufferBuilder& fbb,
                                                                   const ManifestCore& core) {
  const Bytes bytes = encode_sequence_tracker(core.sequence_tracker);
  return fbb.CreateVector(bytes.data(), bytes.size());
}

}  // namespace

DbFlatBufferBuilder::Offset<fbs::ManifestV1> DbFlatBufferBuilder::create_manifest_v1(const Manifest& manifest) {
  const ManifestCore& core = manifest.core;
  const LsmTreeState& tree = core.tree();
  std::vector<Offset<fbs::CompactedSsTable>> l0_views;
  l0_views.reserve(tree.l0.size());
  for (const auto& view : tree.l0) l0_views.push_back(add_compacted_sst_from_view(view));
  const auto l0 = builder_.CreateVector(l0_views);
  Offset<fbs::Ulid> last_compacted;
  if (tree.last_compacted_l0_sst_id) last_compacted = add_ulid(*tree.last_compacted_l0_sst_id);
  std::vector<Offset<fbs::SortedRun>> runs;
  runs.reserve(tree.compacted.size());
  for (const auto& run : tree.compacted) runs.push_back(add_sorted_run_v1(run));
  const auto compacted = builder_.CreateVector(runs);
  const auto checkpoints = add_checkpoints(core.checkpoints);
  const auto external_dbs = external_dbs_of(*this, builder_, manifest);
  flatbuffers::Offset<flatbuffers::String> wal_uri;
  if (core.wal_object_store_uri) wal_uri = builder_.CreateString(*core.wal_object_store_uri);
  const auto tracker = tracker_of(builder_, core);
  return fbs::CreateManifestV1(builder_, 0, external_dbs, core.initialized, manifest.writer_epoch,
                               manifest.compactor_epoch, core.replay_after_wal_id, core.next_wal_sst_id - 1,
                               last_compacted, l0, compacted, core.last_l0_clock_tick, checkpoints, core.last_l0_seq,
                               wal_uri, core.recent_snapshot_min_seq, tracker);
}

DbFlatBufferBuilder::Offset<fbs::ManifestV2> DbFlatBufferBuilder::create_manifest(const Manifest& manifest) {
  const ManifestCore& core = manifest.core;
  // Every table once, in ULID order; the first handle met for a ULID stays.
  std::map<Ulid, const SsTableHandle*> tables;
  for (const SsTableView* view : core.all_sst_views()) {
    if (!view->sst.id.is_wal()) tables.emplace(view->sst.id.ulid(), &view->sst);
  }
  std::vector<Offset<fbs::CompactedSsTableV2>> sst_offsets;
  sst_offsets.reserve(tables.size());
  for (const auto& [ulid, handle] : tables) sst_offsets.push_back(add_compacted_sst_v2(*handle));
  const auto ssts = builder_.CreateVector(sst_offsets);
  const auto root = add_lsm_tree_v2(core.tree());
  std::vector<Offset<fbs::Segment>> segment_offsets;
  segment_offsets.reserve(core.segments.size());
  for (const auto& segment : core.segments) segment_offsets.push_back(add_segment(segment));
  const auto segments = builder_.CreateVector(segment_offsets);
  flatbuffers::Offset<flatbuffers::String> extractor;
  if (core.segment_extractor_name) extractor = builder_.CreateString(*core.segment_extractor_name);
  const auto checkpoints = add_checkpoints(core.checkpoints);
  const auto external_dbs = external_dbs_of(*this, builder_, manifest);
  const auto tracker = tracker_of(builder_, core);
  return fbs::CreateManifestV2(builder_, 0, external_dbs, core.initialized, manifest.writer_epoch,
                               manifest.compactor_epoch, core.replay_after_wal_id, core.next_wal_sst_id - 1,
                               root.last_compacted_l0_sst_view_id, ssts, root.l0, root.compacted,
                               core.last_l0_clock_tick, checkpoints, core.last_l0_seq, core.recent_snapshot_min_seq,
                               tracker, segments, extractor);
}

// ---- readers ----------------------------------------------------------------

namespace fb_read {

namespace {

std::string key_debug(const flatbuffers::Vector<std::uint8_t>* key) {
  if (!key) return "None";
  return "Some(" + debug_form::byte_list(ByteView(key->data(), key->size())) + ")";
}

std::string bound_type_text(fbs::BoundType type) {
  const auto value = static_cast<std::uint8_t>(type);
  if (value <= fbs::BoundType_MAX) return fbs::EnumNameBoundType(type);
  return fmt::format("<UNKNOWN {}>", value);
}

}  // namespace

Ulid ulid(const fbs::Ulid& table) { return Ulid(table.high(), table.low()); }

Uuid decode_uuid(const fbs::Uuid& table) { return Uuid::from_u64_pair(table.high(), table.low()); }

std::expected<Bound, std::string> decode_bytes_bound(const fbs::BytesBound& table) {
  const auto* key = table.key();
  const auto type = table.bound_type();
  if (type == fbs::BoundType_Unbounded && !key) return Bound::unbounded();
  if (key && (type == fbs::BoundType_Included || type == fbs::BoundType_Excluded)) {
    std::vector<std::uint8_t> bytes(key->begin(), key->end());
    return type == fbs::BoundType_Included ? Bound::included(std::move(bytes)) : Bound::excluded(std::move(bytes));
  }
  return std::unexpected("Unsupported bound type: " + bound_type_text(type) + ", key: " + key_debug(key));
}

std::expected<BytesRange, std::string> decode_bytes_range(const fbs::BytesRange& table) {
  auto start = QUARN_TRY(decode_bytes_bound(*table.start_bound()));
  auto end = QUARN_TRY(decode_bytes_bound(*table.end_bound()));
  return BytesRange::make(std::move(start), std::move(end));
}

namespace {

template <class Table>
std::expected<SsTableHandle, std::string> handle_of(const Table& table) {
  auto info = FlatBufferSsTableInfoCodec::sst_info(*table.info());
  if (!info) {
    const auto source = info.error().source();
    return std::unexpected("invalid table info: " + (source ? source->to_string() : info.error().to_string()));
  }
  const auto version = table.format_version();
  return SsTableHandle{SsTableId::compacted(ulid(*table.id())), std::move(*info),
                       version ? *version : std::uint16_t{1}};
}

std::expected<std::optional<BytesRange>, std::string> visible_range_of(const fbs::BytesRange* table) {
  if (!table) return std::nullopt;
  return decode_bytes_range(*table);
}

}  // namespace

std::expected<SsTableHandle, std::string> compacted_sst(const fbs::CompactedSsTable& table) {
  return handle_of(table);
}

std::expected<SsTableHandle, std::string> compacted_sst_v2(const fbs::CompactedSsTableV2& table) {
  return handle_of(table);
}

std::expected<SsTableView, std::string> compacted_sst_as_view(const fbs::CompactedSsTable& table) {
  auto handle = QUARN_TRY(compacted_sst(table));
  auto range = QUARN_TRY(visible_range_of(table.visible_range()));
  const Ulid id = handle.id.ulid();
  return SsTableView::try_new_projected(id, std::move(handle), std::move(range));
}

std::expected<SsTableView, std::string> decode_compacted_sst_view(const fbs::CompactedSsTableView& table,
                                                                  const SharedSstMap& tables) {
  const Ulid id = ulid(*table.id());
  const Ulid sst_id = ulid(*table.sst_id());
  const auto found = tables.find(sst_id);
  if (found == tables.end()) {
    return std::unexpected("CompactedSsTableView references unknown SST id: " + sst_id.to_string());
  }
  auto range = QUARN_TRY(visible_range_of(table.visible_range()));
  return SsTableView::try_new_projected(id, found->second, std::move(range));
}

std::expected<std::vector<SortedRun>, std::string> decode_sorted_runs_v2(
    const flatbuffers::Vector<flatbuffers::Offset<fbs::SortedRunV2>>& runs, const SharedSstMap& tables) {
  std::vector<SortedRun> out;
  out.reserve(runs.size());
  for (const auto* run : runs) {
    SortedRun decoded{run->id(), {}};
    decoded.sst_views.reserve(run->ssts()->size());
    for (const auto* view : *run->ssts()) {
      auto view_decoded = QUARN_TRY(decode_compacted_sst_view(*view, tables));
      decoded.sst_views.push_back(std::move(view_decoded));
    }
    out.push_back(std::move(decoded));
  }
  return out;
}

std::expected<LsmTreeState, std::string> decode_lsm_tree_v2(
    const fbs::Ulid* last, const flatbuffers::Vector<flatbuffers::Offset<fbs::CompactedSsTableView>>& l0,
    const flatbuffers::Vector<flatbuffers::Offset<fbs::SortedRunV2>>& compacted, const SharedSstMap& tables) {
  LsmTreeState tree;
  if (last) tree.last_compacted_l0_sst_view_id = ulid(*last);
  for (const auto* view : l0) {
    auto view_decoded = QUARN_TRY(decode_compacted_sst_view(*view, tables));
    tree.l0.push_back(std::move(view_decoded));
  }
  tree.compacted = QUARN_TRY(decode_sorted_runs_v2(compacted, tables));
  return tree;
}

std::expected<Segment, std::string> decode_segment(const fbs::Segment& table, const SharedSstMap& tables) {
  auto tree = QUARN_TRY(decode_lsm_tree_v2(table.last_compacted_l0_sst_view_id(), *table.l0(), *table.compacted(),
                                           tables));
  const auto* prefix = table.prefix();
  // Segments hold non-empty prefixes: an empty one would stand for the root tree.
  if (prefix->size() == 0) return std::unexpected(std::string("segment with an empty prefix"));
  return Segment{Bytes::copy_from(ByteView(prefix->data(), prefix->size())),
                 std::make_shared<LsmTreeState>(std::move(tree))};
}

std::expected<std::string, std::string> decode_string(const flatbuffers::String& text, std::string_view what) {
  std::string out(text.string_view());
  if (!is_valid_utf8(out)) return std::unexpected(fmt::format("{} is not valid UTF-8", what));
  return out;
}

std::expected<Checkpoint, std::string> decode_checkpoint(const fbs::Checkpoint& table) {
  Checkpoint checkpoint;
  checkpoint.id = decode_uuid(*table.id());
  checkpoint.manifest_id = table.manifest_id();
  checkpoint.create_time = time_of_stored_seconds(table.checkpoint_create_time_s());
  if (table.checkpoint_expire_time_s() != 0) {
    checkpoint.expire_time = time_of_stored_seconds(table.checkpoint_expire_time_s());
  }
  if (table.name()) checkpoint.name = QUARN_TRY(decode_string(*table.name(), "checkpoint name"));
  return checkpoint;
}

std::expected<ExternalDb, std::string> decode_external_db(const fbs::ExternalDb& table) {
  ExternalDb db;
  db.path = QUARN_TRY(decode_string(*table.path(), "external database path"));
  db.source_checkpoint_id = decode_uuid(*table.source_checkpoint_id());
  if (table.final_checkpoint_id()) db.final_checkpoint_id = decode_uuid(*table.final_checkpoint_id());
  db.sst_ids.reserve(table.sst_ids()->size());
  for (const auto* id : *table.sst_ids()) db.sst_ids.push_back(SsTableId::compacted(ulid(*id)));
  return db;
}

}  // namespace fb_read

}  // namespace voreldb
