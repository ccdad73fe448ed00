#include "voreldb/manifest/manifest_codec.h"

#include <algorithm>

#include "base/endian.h"
#include "voreldb/format/flatbuffer_verify.h"
#include "voreldb/manifest/flatbuffer_types.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;

namespace {

constexpr FlatbufferLimits kManifestLimits{64, 1'000'000'000};

Bytes with_version(std::uint16_t version, const flatbuffers::FlatBufferBuilder& builder) {
  std::vector<std::uint8_t> out(2 + builder.GetSize());
  quarn::base::store_be(out.data(), version);
  std::copy_n(builder.GetBufferPointer(), builder.GetSize(), out.data() + 2);
  return Bytes::copy_from(out);
}

SharedErrorSource codec_error(std::string message) {
  return make_message_error("manifest codec", std::move(message));
}

SharedErrorSource engine_error(VorelDBError error) { return std::make_shared<VorelDBErrorSource>(std::move(error)); }

template <class Root>
std::expected<ManifestCore, SharedErrorSource> core_scalars(const Root& root) {
  ManifestCore core;
  core.initialized = root.initialized();
  core.next_wal_sst_id = root.wal_id_last_seen() + 1;
  core.replay_after_wal_id = root.replay_after_wal_id();
  core.last_l0_seq = root.last_l0_seq();
  core.last_l0_clock_tick = root.last_l0_clock_tick();
  core.recent_snapshot_min_seq = root.recent_snapshot_min_seq();
  for (const auto* checkpoint : *root.checkpoints()) {
    auto decoded = fb_read::decode_checkpoint(*checkpoint);
    if (!decoded) return std::unexpected(codec_error(decoded.error()));
    core.checkpoints.push_back(std::move(*decoded));
  }
  if (const auto* tracker = root.sequence_tracker()) {
    auto decoded = decode_sequence_tracker(ByteView(tracker->data(), tracker->size()));
    if (!decoded) return std::unexpected(codec_error("Invalid encoding of sequence tracker in manifest."));
    core.sequence_tracker = std::move(*decoded);
  }
  return core;
}

template <class Root>
std::expected<Manifest, SharedErrorSource> manifest_of(const Root& root, ManifestCore core) {
  Manifest manifest;
  if (const auto* dbs = root.external_dbs()) {
    for (const auto* db : *dbs) {
      auto decoded = fb_read::decode_external_db(*db);
      if (!decoded) return std::unexpected(codec_error(decoded.error()));
      manifest.external_dbs.push_back(std::move(*decoded));
    }
  }
  manifest.core = std::move(core);
  manifest.writer_epoch = root.writer_epoch();
  manifest.compactor_epoch = root.compactor_epoch();
  return manifest;
}

std::expected<Manifest, SharedErrorSource> manifest_v1(const fbs::ManifestV1& root) {
  auto core = QUARN_TRY(core_scalars(root));
  LsmTreeState tree;
  if (const auto* last = root.l0_last_compacted()) {
    tree.last_compacted_l0_sst_view_id = fb_read::ulid(*last);
    tree.last_compacted_l0_sst_id = fb_read::ulid(*last);
  }
  for (const auto* entry : *root.l0()) {
    auto view = fb_read::compacted_sst_as_view(*entry);
    if (!view) return std::unexpected(codec_error(view.error()));
    tree.l0.push_back(std::move(*view));
  }
  for (const auto* run : *root.compacted()) {
    SortedRun decoded{run->id(), {}};
    for (const auto* entry : *run->ssts()) {
      auto view = fb_read::compacted_sst_as_view(*entry);
      if (!view) return std::unexpected(codec_error(view.error()));
      decoded.sst_views.push_back(std::move(*view));
    }
    tree.compacted.push_back(std::move(decoded));
  }
  core.set_tree(std::move(tree));
  if (const auto* uri = root.wal_object_store_uri()) {
    auto text = fb_read::decode_string(*uri, "WAL object store URI");
    if (!text) return std::unexpected(codec_error(text.error()));
    core.wal_object_store_uri = std::move(*text);
  }
  return manifest_of(root, std::move(core));
}

std::expected<Manifest, SharedErrorSource> manifest_v2(const fbs::ManifestV2& root) {
  auto core = QUARN_TRY(core_scalars(root));
  SharedSstMap tables;
  tables.reserve(root.ssts()->size());
  for (const auto* entry : *root.ssts()) {
    auto handle = fb_read::compacted_sst_v2(*entry);
    if (!handle) return std::unexpected(codec_error(handle.error()));
    const auto ulid = handle->id.ulid();
    tables.insert_or_assign(ulid, std::move(*handle));
  }
  auto tree = fb_read::decode_lsm_tree_v2(root.last_compacted_l0_sst_view_id(), *root.l0(), *root.compacted(), tables);
  if (!tree) return std::unexpected(codec_error(tree.error()));
  core.set_tree(std::move(*tree));
  if (const auto* segments = root.segments()) {
    for (const auto* segment : *segments) {
      auto decoded = fb_read::decode_segment(*segment, tables);
      if (!decoded) return std::unexpected(codec_error(decoded.error()));
      core.segments.push_back(std::move(*decoded));
    }
    std::stable_sort(core.segments.begin(), core.segments.end(),
                     [](const Segment& a, const Segment& b) { return a.prefix < b.prefix; });
  }
  if (const auto* name = root.segment_extractor_name()) {
    auto text = fb_read::decode_string(*name, "segment extractor name");
    if (!text) return std::unexpected(codec_error(text.error()));
    core.segment_extractor_name = std::move(*text);
  }
  return manifest_of(root, std::move(core));
}

template <class Root>
std::expected<const Root*, SharedErrorSource> verified(const Bytes& body) {
  auto root = verify_flatbuffer_root<Root>(body, "manifest", kManifestLimits);
  if (root) return *root;
  // The verifier's own complaint, not an engine error.
  const auto source = root.error().source();
  return std::unexpected(source ? source : engine_error(root.error()));
}

}  // namespace

Bytes FlatBufferManifestCodec::encode_v1(const Manifest& manifest) {
  flatbuffers::FlatBufferBuilder builder(1024);
  DbFlatBufferBuilder db(builder);
  builder.Finish(db.create_manifest_v1(manifest));
  return with_version(1, builder);
}

Bytes FlatBufferManifestCodec::encode_v2(const Manifest& manifest) {
  flatbuffers::FlatBufferBuilder builder(1024);
  DbFlatBufferBuilder db(builder);
  builder.Finish(db.create_manifest(manifest));
  return with_version(2, builder);
}

Bytes FlatBufferManifestCodec::encode(const Manifest& manifest) const {
  if (manifest.core.segment_extractor_name || !manifest.core.segments.empty()) return encode_v2(manifest);
  return encode_v1(manifest);
}

std::expected<Manifest, SharedErrorSource> FlatBufferManifestCodec::decode(ByteView bytes) const {
  if (bytes.size() < 2) return std::unexpected(engine_error(VorelDBError(VorelDBError::Code::EmptyManifest)));
  const auto version = quarn::base::load_be<std::uint16_t>(bytes.data());
  if (version != 1 && version != 2) {
    return std::unexpected(engine_error(VorelDBError(error_data::InvalidVersion{"manifest", {1, 2}, version})));
  }
  // Offsets inside the buffer count from byte 2; read it from aligned memory.
  const Bytes body = Bytes::copy_from(bytes.subspan(2));
  if (version == 1) {
    const auto* root = QUARN_TRY(verified<fbs::ManifestV1>(body));
    return manifest_v1(*root);
  }
  const auto* root = QUARN_TRY(verified<fbs::ManifestV2>(body));
  return manifest_v2(*root);
}

}  // namespace voreldb
