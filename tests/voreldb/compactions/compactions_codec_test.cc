// Compaction records and the compactions file: round trips modulo the stated
// losses, old-form readings, errors, and flatc as an independent reader.
#include "voreldb/compactions/compactions_codec.h"

#include <gtest/gtest.h>

#include "base/endian.h"
#include "base/program_fault.h"
#include "voreldb/format/fbs/compactions_generated.h"
#include "voreldb/manifest/flatbuffer_types.h"
#include "../manifest/manifest_test_util.h"

namespace voreldb {
namespace {

using namespace testing_util;
using quarn::base::Bytes;
using quarn::base::ByteView;

const FlatBufferCompactionsCodec kCodec;

Compaction tiered(std::uint64_t id, CompactionStatus status) {
  TieredCompactionSpec spec{Bytes::from_string("seg"),
                            {SourceId::sorted_run(4), SourceId::sst_view(ulid(50)), SourceId::sst_view(ulid(51))},
                            4};
  Compaction c = Compaction::new_compaction(ulid(id), spec);
  c.status = status;
  c.bytes_processed = 12345;
  c.output_ssts = {table(1, "a", "c"), table(2, "d", "f")};
  c.worker = WorkerSpec{"worker-7", 1700000000123};
  c.ctx = CompactionContext{std::nullopt,
                            {Subcompaction{range(unb(), exc("d")), {table(1, "a", "c")}},
                             Subcompaction::new_subcompaction(range(inc("d"), unb()))}};
  return c;
}

Compaction drain(std::uint64_t id) {
  return Compaction::new_compaction(ulid(id), DrainSegmentSpec{Bytes::from_string("x"),
                                                               {SourceId::sst_view(ulid(60)), SourceId::sorted_run(2)}});
}

// What survives a round trip.
Compaction stored(Compaction c) {
  c.bytes_processed = 0;
  std::vector<SourceId> views, runs;
  for (const auto& s : c.spec.sources()) (s.kind() == SourceId::Kind::SstView ? views : runs).push_back(s);
  views.insert(views.end(), runs.begin(), runs.end());
  if (const auto* t = c.spec.tiered()) {
    c.spec = TieredCompactionSpec{t->segment, views, t->destination};
  } else {
    c.spec = DrainSegmentSpec{c.spec.segment(), views};
  }
  if (c.ctx && !c.ctx->retention_min_seq) c.ctx->retention_min_seq = 0;
  if (!is_finished(c.status) && c.status != CompactionStatus::Compacted) c.output_ssts.clear();
  return c;
}

TEST(CompactionsCodec, RoundTripModuloStatedLosses) {
  Compactions file;
  file.compactor_epoch = 9;
  std::uint64_t id = 1;
  std::vector<Compaction> records;
  for (CompactionStatus status : {CompactionStatus::Submitted, CompactionStatus::Scheduled, CompactionStatus::Running,
                                  CompactionStatus::Compacted, CompactionStatus::Completed, CompactionStatus::Failed}) {
    records.push_back(tiered(id++, status));
  }
  records.push_back(drain(id++));
  Compaction with_retention = tiered(id++, CompactionStatus::Completed);
  with_retention.ctx->retention_min_seq = 77;
  with_retention.worker.reset();
  records.push_back(with_retention);
  file = std::move(file).with_compactions(records);

  const Bytes bytes = kCodec.encode(file);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 2);
  const auto decoded = FlatBufferCompactionsCodec::decode_compactions(bytes.view());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->compactor_epoch, 9u);
  ASSERT_EQ(decoded->recent_compactions.size(), records.size());
  for (const auto& record : records) {
    SCOPED_TRACE(record.display());
    EXPECT_EQ(decoded->recent_compactions.at(record.id), stored(record));
  }
}

TEST(CompactionsCodec, EmptyFile) {
  const Bytes bytes = kCodec.encode(Compactions{});
  const auto decoded = FlatBufferCompactionsCodec::decode_compactions(bytes.view());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, Compactions{});
  EXPECT_EQ(squeeze(flatc_json(bytes.view().subspan(2), "compactions.fbs", "Compactions")),
            "{\"compactor_epoch\":0,\"recent_compactions\":[]}");
}

TEST(CompactionsCodec, FlatcReadsOurBuffers) {
  Compactions file;
  file.compactor_epoch = 3;
  file = std::move(file).with_compactions({tiered(1, CompactionStatus::Compacted)});
  const std::string json =
      squeeze(flatc_json(kCodec.encode(file).view().subspan(2), "compactions.fbs", "Compactions"));
  ASSERT_FALSE(json.empty());
  for (const char* fragment : {"\"compactor_epoch\":3", "\"spec_type\":\"TieredCompactionSpec\"",
                               "\"status\":\"Compacted\"", "\"destination\":4", "\"sorted_runs\":[4]",
                               "\"segment\":[115,101,103]", "\"worker_id\":\"worker-7\"",
                               "\"last_heartbeat_ms\":1700000000123", "\"ctx_type\":\"TieredCompactionContext\""}) {
    EXPECT_NE(json.find(fragment), std::string::npos) << fragment << " in " << json;
  }
}

Bytes with_version(std::uint16_t version, const flatbuffers::FlatBufferBuilder& fbb) {
  std::vector<std::uint8_t> out(2 + fbb.GetSize());
  quarn::base::store_be(out.data(), version);
  std::copy_n(fbb.GetBufferPointer(), fbb.GetSize(), out.data() + 2);
  return Bytes::copy_from(out);
}

// One hand-built compaction in a file of `version`.
struct OneRecord {
  std::vector<std::uint32_t> sorted_runs;
  std::uint32_t destination = 0;
  bool old_ssts = false;
  bool new_views = true;
  std::uint8_t status = 0;
  std::uint8_t spec_type = 1;
  std::uint8_t ctx_type = 0;
  bool ctx_table = false;
  // A subcompaction whose range decodes and whose output table does not.
  bool bad_output_table = false;

  Bytes build(std::uint16_t version) const {
    flatbuffers::FlatBufferBuilder fbb;
    DbFlatBufferBuilder db(fbb);
    const auto runs = sorted_runs.empty() ? 0 : fbb.CreateVector(sorted_runs);
    std::vector<flatbuffers::Offset<fbs::Ulid>> old_ids{db.add_ulid(ulid(1))};
    const auto ssts = old_ssts ? fbb.CreateVector(old_ids) : 0;
    std::vector<flatbuffers::Offset<fbs::Ulid>> new_ids{db.add_ulid(ulid(2))};
    const auto views = new_views ? fbb.CreateVector(new_ids) : 0;
    const auto segment = fbb.CreateVector(std::vector<std::uint8_t>{});
    const auto spec = fbs::CreateTieredCompactionSpec(fbb, ssts, runs, views, segment, destination);
    flatbuffers::Offset<void> ctx;
    if (bad_output_table) {
      const auto info = fbs::CreateSsTableInfo(fbb, 0, 0, 0, 0, 0, fbs::CompressionFormat_None,
                                               static_cast<fbs::SstType>(7));
      const auto table = fbs::CreateCompactedSsTable(fbb, db.add_ulid(ulid(3)), info);
      const auto sub = fbs::CreateSubcompaction(fbb, db.add_bytes_range(range(inc(std::string(100, 'k')), unb())),
                                                fbb.CreateVector(std::vector{table}));
      ctx = fbs::CreateTieredCompactionContext(fbb, fbb.CreateVector(std::vector{sub}), 5).Union();
    } else if (ctx_table) {
      ctx = fbs::CreateTieredCompactionContext(fbb, 0, 5).Union();
    }
    const auto id = db.add_ulid(ulid(9));
    const auto record = fbs::CreateCompaction(fbb, id, static_cast<fbs::CompactionSpec>(spec_type), spec.Union(),
                                              static_cast<fbs::CompactionStatus>(status), 0, 0,
                                              static_cast<fbs::CompactionContext>(ctx_type), ctx);
    const auto records = fbb.CreateVector(std::vector{record});
    fbb.Finish(fbs::CreateCompactions(fbb, 0, records));
    return with_version(version, fbb);
  }
};

Compaction decode_one(const OneRecord& record, std::uint16_t version) {
  const auto decoded = FlatBufferCompactionsCodec::decode_compactions(record.build(version).view());
  EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
  return decoded->recent_compactions.begin()->second;
}

TEST(CompactionsCodec, OldFormReadings) {
  const OneRecord runs{{7, 3, 9}, 12};
  EXPECT_EQ(decode_one(runs, 1).spec.destination(), 3u);
  EXPECT_EQ(decode_one(runs, 2).spec.destination(), 12u);
  EXPECT_EQ(decode_one(OneRecord{{}, 12}, 1).spec.destination(), 0u);
  // Both view lists: only l0_view_ids counts; without it the older ssts.
  const auto both = decode_one(OneRecord{{}, 0, true, true}, 2);
  EXPECT_EQ(both.spec.sources(), std::vector<SourceId>({SourceId::sst_view(ulid(2))}));
  const auto old_only = decode_one(OneRecord{{}, 0, true, false}, 2);
  EXPECT_EQ(old_only.spec.sources(), std::vector<SourceId>({SourceId::sst_view(ulid(1))}));
  // Status bytes by name; unknown bytes read as Submitted.
  OneRecord compacted;
  compacted.status = 4;
  EXPECT_EQ(decode_one(compacted, 2).status, CompactionStatus::Compacted);
  OneRecord unknown;
  unknown.status = 9;
  EXPECT_EQ(decode_one(unknown, 2).status, CompactionStatus::Submitted);
  // A context type without its table: no context.
  OneRecord no_ctx_table;
  no_ctx_table.ctx_type = 1;
  EXPECT_EQ(decode_one(no_ctx_table, 2).ctx, std::nullopt);
  OneRecord ctx;
  ctx.ctx_type = 1;
  ctx.ctx_table = true;
  EXPECT_EQ(decode_one(ctx, 2).ctx, (CompactionContext{5, {}}));
}

TEST(CompactionsCodec, Errors) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  OneRecord bad_ctx;
  bad_ctx.ctx_type = 5;
  OneRecord bad_spec;
  bad_spec.spec_type = 3;
  OneRecord drain_as_tiered;
  drain_as_tiered.spec_type = 0;
  // The range already decoded must be freed on the early return (LeakSanitizer).
  OneRecord bad_output;
  bad_output.ctx_type = 1;
  bad_output.bad_output_table = true;
  const auto bytes_of = [](const Bytes& b) { return std::vector<std::uint8_t>(b.view().begin(), b.view().end()); };
  auto v3 = bytes_of(kCodec.encode(Compactions{}));
  v3[1] = 3;
  const Case cases[] = {
      {"no bytes", {}, "invalid compaction"},
      {"one byte", {0}, "invalid compaction"},
      {"version 3", v3, "unsupported compactions format version. supported_versions=`[1, 2]`, actual_version=`3`"},
      {"version only", {0, 2}, "invalid sst error"},
      {"unknown context type", bytes_of(bad_ctx.build(2)), "invalid compaction"},
      {"unknown spec type", bytes_of(bad_spec.build(2)), "invalid compaction"},
      {"no spec type", bytes_of(drain_as_tiered.build(2)), "invalid compaction"},
      {"bad subcompaction output", bytes_of(bad_output.build(2)), "invalid sst error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = FlatBufferCompactionsCodec::decode_compactions(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().to_string(), c.error);
  }
}

TEST(Compaction, ContextRulesAndDisplay) {
  Compaction c = tiered(1, CompactionStatus::Running);
  EXPECT_EQ(c.display(),
            "[seg=b\"seg\"] [\"4\", \"l0\", \"l0\"] -> SR(4) (12.35 KB processed) [1/2 subcompactions with output]");
  CompactionContext grown = *c.ctx;
  grown.subcompactions[1].output_ssts.push_back(table(3, "d", "e"));
  c.set_ctx(grown);
  EXPECT_EQ(c.ctx, grown);
  CompactionContext moved = grown;
  moved.subcompactions[0].range = range(unb(), exc("e"));
  EXPECT_THROW(c.set_ctx(moved), quarn::base::ProgramFault);
  CompactionContext retention = grown;
  retention.retention_min_seq = 1;
  EXPECT_THROW(c.set_ctx(retention), quarn::base::ProgramFault);
  CompactionContext shrunk = grown;
  shrunk.subcompactions[1].output_ssts.clear();
  EXPECT_THROW(c.set_ctx(shrunk), quarn::base::ProgramFault);
  c.set_status(CompactionStatus::Failed);
  EXPECT_EQ(c.ctx, std::nullopt);
  EXPECT_EQ(drain(2).display(), "[seg=b\"x\"] drain [\"l0\", \"2\"]");
  EXPECT_EQ(Compaction::new_compaction(ulid(3), TieredCompactionSpec{Bytes(), {SourceId::sorted_run(1)}, 1}).display(),
            "[\"1\"] -> SR(1)");
}

TEST(Compactions, RetainsActiveAndLastFinished) {
  Compactions file = Compactions{}.with_compactions({tiered(1, CompactionStatus::Completed),
                                                     tiered(2, CompactionStatus::Running),
                                                     tiered(3, CompactionStatus::Failed),
                                                     tiered(4, CompactionStatus::Submitted)});
  file.retain_active_and_last_finished();
  std::vector<quarn::base::Ulid> ids;
  for (const auto& [id, c] : file.recent_compactions) ids.push_back(id);
  EXPECT_EQ(ids, std::vector<quarn::base::Ulid>({ulid(2), ulid(3), ulid(4)}));
}

}  // namespace
}  // namespace voreldb
