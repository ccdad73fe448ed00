// Helpers shared by the manifest, compactions and versioned-object tests:
// table handles and views over short text keys, sample manifests, and
// `flatc` as an independent decoder of stored buffers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "base/ulid.h"
#include "voreldb/bytes_range.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/tablestore/sst_view.h"

namespace voreldb::testing_util {

using Bound = BytesRange::Bound;

inline std::vector<std::uint8_t> key(std::string_view text) { return {text.begin(), text.end()}; }
inline Bound inc(std::string_view k) { return Bound::included(key(k)); }
inline Bound exc(std::string_view k) { return Bound::excluded(key(k)); }
inline Bound unb() { return Bound::unbounded(); }
inline BytesRange range(Bound start, Bound end) { return BytesRange{std::move(start), std::move(end)}; }

inline quarn::base::Ulid ulid(std::uint64_t n) { return quarn::base::Ulid(n >> 8, n * 0x1000193 + 1); }

// A compacted table with keys [first, last] (no last key when empty text is
// passed as nullopt).
inline SsTableHandle table(std::uint64_t n, std::optional<std::string> first, std::optional<std::string> last) {
  SsTableInfo info;
  if (first) info.first_entry = quarn::base::Bytes::from_string(*first);
  if (last) info.last_entry = quarn::base::Bytes::from_string(*last);
  info.index_offset = 1000 * n;
  info.index_len = 10 * n + 1;
  info.filter_offset = 7;
  info.filter_len = n;
  info.stats_offset = 3;
  info.stats_len = 5;
  return SsTableHandle{SsTableId::compacted(ulid(n)), std::move(info), 2};
}

inline SsTableView view(std::uint64_t n, std::string first, std::string last,
                        std::optional<BytesRange> visible = std::nullopt) {
  return SsTableView::new_projected(ulid(1000 + n), table(n, first, last), std::move(visible));
}

// A manifest touching every field that both forms carry.
inline Manifest sample_manifest(bool with_segments) {
  Manifest m;
  m.writer_epoch = 7;
  m.compactor_epoch = 3;
  ManifestCore& core = m.core;
  core.next_wal_sst_id = 42;
  core.replay_after_wal_id = 40;
  core.last_l0_clock_tick = -5;
  core.last_l0_seq = 900;
  core.recent_snapshot_min_seq = 800;
  core.sequence_tracker.insert(10, quarn::base::SystemTime(std::chrono::seconds(1000)));
  core.sequence_tracker.insert(20, quarn::base::SystemTime(std::chrono::seconds(1060)));
  Checkpoint cp;
  cp.id = quarn::base::Uuid::from_u64_pair(0x0102030405060708, 0x090a0b0c0d0e0f10);
  cp.manifest_id = 5;
  cp.create_time = quarn::base::SystemTime(std::chrono::seconds(1'700'000'000));
  cp.expire_time = quarn::base::SystemTime(std::chrono::seconds(1'700'003'600));
  cp.name = "nightly";
  core.checkpoints.push_back(cp);
  Checkpoint plain;
  plain.id = quarn::base::Uuid::from_u64_pair(0, 1);
  plain.manifest_id = 6;
  core.checkpoints.push_back(plain);
  LsmTreeState tree;
  tree.l0.push_back(view(1, "k", "p", range(inc("a"), exc("n"))));
  tree.l0.push_back(view(2, "c", "d"));
  tree.last_compacted_l0_sst_id = ulid(1);
  tree.last_compacted_l0_sst_view_id = ulid(1);
  tree.compacted.push_back(SortedRun{9, {view(3, "a", "f"), view(4, "g", "m", range(unb(), inc("h")))}});
  core.set_tree(std::move(tree));
  ExternalDb db;
  db.path = "other/db";
  db.source_checkpoint_id = quarn::base::Uuid::from_u64_pair(11, 12);
  db.final_checkpoint_id = quarn::base::Uuid::from_u64_pair(13, 14);
  db.sst_ids = {SsTableId::compacted(ulid(3))};
  m.external_dbs.push_back(db);
  if (with_segments) {
    core.segment_extractor_name = "first-byte";
    LsmTreeState seg;
    seg.l0.push_back(view(5, "x1", "x9"));
    // The same table as the root's first level-0 view, seen by another view.
    seg.l0.push_back(SsTableView::new_projected(ulid(77), table(1, "k", "p"), std::nullopt));
    seg.last_compacted_l0_sst_view_id = ulid(55);
    seg.compacted.push_back(SortedRun{2, {view(6, "x", "xz")}});
    core.segments.push_back(Segment{quarn::base::Bytes::from_string("x"), std::make_shared<LsmTreeState>(seg)});
  } else {
    core.wal_object_store_uri = "s3://wal-bucket/db";
  }
  return m;
}

// ---- flatc as an oracle ------------------------------------------------------

inline std::filesystem::path schema_dir() {
  return std::filesystem::path(__FILE__).parent_path() / "../../../src/voreldb/format/fbs";
}

// Decodes `bytes` with flatc against `schema` and returns its JSON text, or
// "" when flatc fails.
inline std::string flatc_json(quarn::base::ByteView bytes, const std::string& schema, const std::string& root_type) {
  static int counter = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("manifest_flatc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  const auto bin = dir / "piece.bin";
  {
    std::ofstream out(bin, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "flatc --json --strict-json --defaults-json --raw-binary -I " + schema_dir().string() +
                              " --root-type voreldb.fbs." + root_type + " -o " + dir.string() + " " +
                              (schema_dir() / schema).string() + " -- " + bin.string() + " > /dev/null 2>&1";
  std::string json;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "piece.json");
    std::stringstream text;
    text << in.rdbuf();
    json = text.str();
  }
  std::filesystem::remove_all(dir);
  return json;
}

inline std::string squeeze(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

}  // namespace voreldb::testing_util
