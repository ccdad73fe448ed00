// Manifest versions in both stored forms: round trips, the decoder's errors
// on malformed objects, and flatc as an independent reader of our buffers.
#include "voreldb/manifest/manifest_codec.h"

#include <gtest/gtest.h>

#include "base/endian.h"
#include "voreldb/format/fbs/manifest_generated.h"
#include "voreldb/format/sst_info.h"
#include "voreldb/manifest/flatbuffer_types.h"
#include "manifest_test_util.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::SystemTime;

const FlatBufferManifestCodec kCodec;

Bytes with_version(std::uint16_t version, const flatbuffers::FlatBufferBuilder& fbb) {
  std::vector<std::uint8_t> out(2 + fbb.GetSize());
  quarn::base::store_be(out.data(), version);
  std::copy_n(fbb.GetBufferPointer(), fbb.GetSize(), out.data() + 2);
  return Bytes::copy_from(out);
}

std::string decode_error(ByteView bytes) {
  const auto decoded = kCodec.decode(bytes);
  if (decoded) return "<decoded>";
  return decoded.error()->to_string();
}

// What the version 1 form keeps of a manifest: views are named after their
// tables and both markers of the root tree are the table marker.
Manifest as_v1(Manifest m) {
  LsmTreeState& tree = m.core.tree_mut();
  for (auto& v : tree.l0) v.id = v.sst.id.ulid();
  for (auto& run : tree.compacted) {
    for (auto& v : run.sst_views) v.id = v.sst.id.ulid();
  }
  tree.last_compacted_l0_sst_view_id = tree.last_compacted_l0_sst_id;
  return m;
}

// What the version 2 form keeps: no table markers and no WAL store URI.
Manifest as_v2(Manifest m) {
  m.core.tree_mut().last_compacted_l0_sst_id.reset();
  for (auto& s : m.core.segments) {
    s.tree = std::make_shared<LsmTreeState>(*s.tree);
    s.tree->last_compacted_l0_sst_id.reset();
  }
  m.core.wal_object_store_uri.reset();
  return m;
}

TEST(ManifestCodec, VersionOneRoundTrip) {
  const Manifest m = sample_manifest(false);
  const Bytes bytes = kCodec.encode(m);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 1);
  const auto decoded = kCodec.decode(bytes.view());
  ASSERT_TRUE(decoded.has_value()) << decoded.error()->to_string();
  EXPECT_EQ(*decoded, as_v1(m));
}

TEST(ManifestCodec, VersionTwoRoundTripSharesTables) {
  const Manifest m = sample_manifest(true);
  const Bytes bytes = kCodec.encode(m);
  EXPECT_EQ(bytes[1], 2);
  const auto decoded = kCodec.decode(bytes.view());
  ASSERT_TRUE(decoded.has_value()) << decoded.error()->to_string();
  EXPECT_EQ(*decoded, as_v2(m));
  // Table 1 is seen from the root tree and from segment "x": stored once.
  const Bytes body = Bytes::copy_from(bytes.view().subspan(2));
  const auto* root = flatbuffers::GetRoot<fbs::ManifestV2>(body.data());
  EXPECT_EQ(root->ssts()->size(), 6u);
  EXPECT_EQ(decoded->core.segments[0].tree->l0[1].sst, decoded->core.tree().l0[0].sst);
}

TEST(ManifestCodec, FormChoiceAndStoredScalars) {
  Manifest m;
  m.core.segment_extractor_name = "first-byte";
  m.core.next_wal_sst_id = 5;
  const Bytes bytes = kCodec.encode(m);
  EXPECT_EQ(bytes[1], 2);  // an extractor name alone picks version 2
  const Bytes body = Bytes::copy_from(bytes.view().subspan(2));
  const auto* root = flatbuffers::GetRoot<fbs::ManifestV2>(body.data());
  EXPECT_EQ(root->wal_id_last_seen(), 4u);
  ASSERT_NE(root->segments(), nullptr);
  EXPECT_EQ(root->segments()->size(), 0u);
  EXPECT_EQ(root->external_dbs(), nullptr);
  EXPECT_EQ(*kCodec.decode(bytes.view()), m);
}

TEST(ManifestCodec, FlatcReadsOurBuffers) {
  const Bytes v1 = kCodec.encode(sample_manifest(false));
  const std::string json1 = squeeze(flatc_json(v1.view().subspan(2), "manifest.fbs", "ManifestV1"));
  ASSERT_FALSE(json1.empty());
  for (const char* fragment : {"\"writer_epoch\":7", "\"compactor_epoch\":3", "\"wal_id_last_seen\":41",
                               "\"replay_after_wal_id\":40", "\"last_l0_clock_tick\":-5", "\"last_l0_seq\":900",
                               "\"recent_snapshot_min_seq\":800", "\"wal_object_store_uri\":\"s3://wal-bucket/db\"",
                               "\"name\":\"nightly\"", "\"path\":\"other/db\"", "\"bound_type\":\"Included\"",
                               "\"checkpoint_create_time_s\":1700000000", "\"manifest_id\":0"}) {
    EXPECT_NE(json1.find(fragment), std::string::npos) << fragment << " in " << json1;
  }
  const Bytes v2 = kCodec.encode(sample_manifest(true));
  const std::string json2 = squeeze(flatc_json(v2.view().subspan(2), "manifest.fbs", "ManifestV2"));
  ASSERT_FALSE(json2.empty());
  for (const char* fragment : {"\"segment_extractor_name\":\"first-byte\"", "\"prefix\":[120]", "\"id\":9",
                               "\"format_version\":2"}) {
    EXPECT_NE(json2.find(fragment), std::string::npos) << fragment << " in " << json2;
  }
}

TEST(ManifestCodec, RefusesMalformedObjects) {
  EXPECT_EQ(decode_error({}), "empty manifest");
  const std::uint8_t one[] = {0};
  EXPECT_EQ(decode_error(one), "empty manifest");
  const std::uint8_t bare_v1[] = {0, 1};
  EXPECT_NE(decode_error(bare_v1), "<decoded>");
  const auto short_error = kCodec.decode(bare_v1);
  EXPECT_EQ(dynamic_cast<const VorelDBErrorSource*>(error_of(short_error).get()), nullptr);  // the verifier's error
  Bytes valid = kCodec.encode(Manifest{});
  std::vector<std::uint8_t> v3(valid.view().begin(), valid.view().end());
  v3[1] = 3;
  EXPECT_EQ(decode_error(v3),
            "unsupported manifest format version. supported_versions=`[1, 2]`, actual_version=`3`");
  // Every truncation of a real manifest is refused, never read past its end.
  const Bytes full = kCodec.encode(sample_manifest(true));
  for (std::size_t n = 2; n < full.size(); n += 7) {
    EXPECT_NE(decode_error(full.view().subspan(0, n)), "<decoded>") << n;
  }
}

// Pieces of hand-built buffers.
struct Parts {
  flatbuffers::FlatBufferBuilder fbb;
  DbFlatBufferBuilder db{fbb};

  flatbuffers::Offset<fbs::CompactedSsTableV2> table_v2(std::uint64_t n, std::optional<std::string> first,
                                                        std::optional<std::uint16_t> version = 2) {
    SsTableInfo info;
    if (first) info.first_entry = Bytes::from_string(*first);
    info.last_entry = Bytes::from_string("z");
    const auto id = db.add_ulid(ulid(n));
    const auto i = flatbuffers::Offset<fbs::SsTableInfo>(add_sst_info(fbb, info));
    return fbs::CreateCompactedSsTableV2(fbb, id, i, version ? flatbuffers::Optional<std::uint16_t>(*version)
                                                             : flatbuffers::nullopt);
  }
  flatbuffers::Offset<fbs::CompactedSsTableView> view_of(std::uint64_t view_n, std::uint64_t table_n,
                                                         flatbuffers::Offset<fbs::BytesRange> range = 0) {
    const auto table = db.add_ulid(ulid(table_n));
    const auto id = db.add_ulid(ulid(view_n));
    return fbs::CreateCompactedSsTableView(fbb, id, table, range);
  }
  flatbuffers::Offset<fbs::BytesRange> raw_range(fbs::BoundType start, std::optional<std::string> start_key) {
    flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> key;
    if (start_key) key = fbb.CreateVector(reinterpret_cast<const std::uint8_t*>(start_key->data()), start_key->size());
    const auto s = fbs::CreateBytesBound(fbb, key, start);
    const auto e = fbs::CreateBytesBound(fbb, 0, fbs::BoundType_Unbounded);
    return fbs::CreateBytesRange(fbb, s, e);
  }
  // A version 2 manifest with these shared tables, root level-0 views and segments.
  Bytes v2(std::vector<flatbuffers::Offset<fbs::CompactedSsTableV2>> ssts,
           std::vector<flatbuffers::Offset<fbs::CompactedSsTableView>> l0,
           std::vector<flatbuffers::Offset<fbs::Segment>> segments = {},
           flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> tracker = 0, std::uint64_t manifest_id = 0,
           std::vector<flatbuffers::Offset<fbs::Checkpoint>> checkpoints = {}) {
    const auto s = fbb.CreateVector(ssts);
    const auto l = fbb.CreateVector(l0);
    const auto runs = fbb.CreateVector(std::vector<flatbuffers::Offset<fbs::SortedRunV2>>{});
    const auto cps = fbb.CreateVector(checkpoints);
    const auto segs = fbb.CreateVector(segments);
    fbb.Finish(fbs::CreateManifestV2(fbb, manifest_id, 0, true, 0, 0, 0, 0, 0, s, l, runs, 0, cps, 0, 0, tracker,
                                     segs, 0));
    return with_version(2, fbb);
  }
};

TEST(ManifestCodec, DecodeErrorsOfStoredData) {
  struct Case {
    const char* name;
    std::function<Bytes(Parts&)> build;
    std::string error;
  };
  const Case cases[] = {
      {"unknown shared table",
       [](Parts& p) { return p.v2({p.table_v2(1, "a")}, {p.view_of(10, 2)}); },
       "CompactedSsTableView references unknown SST id: " + ulid(2).to_string()},
      {"bound type Unknown",
       [](Parts& p) {
         return p.v2({p.table_v2(1, "a")}, {p.view_of(10, 1, p.raw_range(fbs::BoundType_Unknown, "a"))});
       },
       "Unsupported bound type: Unknown, key: Some([97])"},
      {"included bound without a key",
       [](Parts& p) {
         return p.v2({p.table_v2(1, "a")}, {p.view_of(10, 1, p.raw_range(fbs::BoundType_Included, std::nullopt))});
       },
       "Unsupported bound type: Included, key: None"},
      {"visible range starting excluded",
       [](Parts& p) {
         return p.v2({p.table_v2(1, "a")}, {p.view_of(10, 1, p.raw_range(fbs::BoundType_Excluded, "b"))});
       },
       "Start bound of the visible range must be either Included or Unbounded."},
      {"visible range missing the table",
       [](Parts& p) {
         const auto s = fbs::CreateBytesBound(p.fbb, 0, fbs::BoundType_Unbounded);
         const auto k = p.fbb.CreateVector(std::vector<std::uint8_t>{'0'});
         const auto e = fbs::CreateBytesBound(p.fbb, k, fbs::BoundType_Excluded);
         return p.v2({p.table_v2(1, "a")}, {p.view_of(10, 1, fbs::CreateBytesRange(p.fbb, s, e))});
       },
       "An intersection of visible and physical range must be non-empty."},
      {"table without a first entry",
       [](Parts& p) { return p.v2({p.table_v2(1, std::nullopt)}, {p.view_of(10, 1)}); },
       "SST always has a first entry."},
      {"undecodable tracker",
       [](Parts& p) { return p.v2({}, {}, {}, p.fbb.CreateVector(std::vector<std::uint8_t>{9, 9, 9})); },
       "Invalid encoding of sequence tracker in manifest."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts parts;
    const Bytes bytes = c.build(parts);
    EXPECT_EQ(decode_error(bytes.view()), c.error);
  }
}

TEST(ManifestCodec, ReadsDefaultsAndOldFields) {
  Parts p;
  const auto prefix_b = p.fbb.CreateVector(std::vector<std::uint8_t>{'b'});
  const auto l0_b = p.fbb.CreateVector(std::vector<flatbuffers::Offset<fbs::CompactedSsTableView>>{});
  const auto runs_b = p.fbb.CreateVector(std::vector<flatbuffers::Offset<fbs::SortedRunV2>>{});
  const auto seg_b = fbs::CreateSegment(p.fbb, prefix_b, 0, l0_b, runs_b);
  const auto prefix_a = p.fbb.CreateVector(std::vector<std::uint8_t>{'a'});
  const auto l0_a = p.fbb.CreateVector(std::vector<flatbuffers::Offset<fbs::CompactedSsTableView>>{});
  const auto runs_a = p.fbb.CreateVector(std::vector<flatbuffers::Offset<fbs::SortedRunV2>>{});
  const auto seg_a = fbs::CreateSegment(p.fbb, prefix_a, 0, l0_a, runs_a);
  // A checkpoint with a writer-checkpoint metadata union, empty id table and
  // no expire time.
  const auto meta = fbs::CreateWriterCheckpoint(p.fbb, 3);
  const auto empty_uuid = fbs::CreateUuid(p.fbb, 0, 0);
  const auto cp = fbs::CreateCheckpoint(p.fbb, empty_uuid, 4, 0, 0, fbs::CheckpointMetadata_WriterCheckpoint,
                                        meta.Union(), 0);
  const auto table = p.table_v2(1, "a", std::nullopt);  // no format_version
  const auto v = p.view_of(10, 1);
  const Bytes bytes = p.v2({table}, {v}, {seg_b, seg_a}, 0, 77, {cp});
  const auto decoded = kCodec.decode(bytes.view());
  ASSERT_TRUE(decoded.has_value()) << decoded.error()->to_string();
  const ManifestCore& core = decoded->core;
  EXPECT_EQ(core.next_wal_sst_id, 1u);  // no wal_id_last_seen
  EXPECT_EQ(core.sequence_tracker, SequenceTracker::with_config());
  ASSERT_EQ(core.segments.size(), 2u);
  EXPECT_EQ(core.segments[0].prefix.as_string_view(), "a");  // sorted on read
  ASSERT_EQ(core.checkpoints.size(), 1u);
  EXPECT_EQ(core.checkpoints[0].id, quarn::base::Uuid());
  EXPECT_EQ(core.checkpoints[0].create_time, SystemTime{});
  EXPECT_EQ(core.checkpoints[0].expire_time, std::nullopt);
  EXPECT_EQ(core.tree().l0[0].sst.format_version, 1);
  EXPECT_EQ(core.tree().l0[0].id, ulid(10));
  EXPECT_TRUE(decoded->external_dbs.empty());
}

TEST(ManifestCodec, CheckpointTimesKeepWholeSeconds) {
  Manifest m;
  Checkpoint cp;
  cp.create_time = SystemTime(std::chrono::milliseconds(1'700'000'000'750));
  m.core.checkpoints.push_back(cp);
  const auto decoded = kCodec.decode(kCodec.encode(m).view());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->core.checkpoints[0].create_time, SystemTime(std::chrono::seconds(1'700'000'000)));
}

TEST(ManifestCodecInvariants, WalTablesCannotBeWritten) {
  Manifest m;
  SsTableHandle wal = table(1, "a", "b");
  wal.id = SsTableId::wal(3);
  m.core.tree_mut().l0.push_back(SsTableView::new_view(ulid(1), wal));
  EXPECT_THROW(kCodec.encode(m), quarn::base::ProgramFault);
}

}  // namespace
}  // namespace voreldb
