// Stored index operation records: the composite fields they share with work
// values, the progress bodies and the record value itself.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/encoding/v1/values/index_v2/codec.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "encoding/test_util.h"
#include "index_v2/operation_fixtures.h"

namespace quarn::db::encoding::v1::values::index_v2 {
namespace {

namespace m = index_model;
namespace op = index_op;
namespace wk = index_work;
using op::testing::cursor;
using op::testing::intent;
using op::testing::uuid;
using testing::be64;
using testing::ByteVec;
using testing::bytes_of;
using testing::concat;
using testing::repeat;
using testing::text;
using Blocker = op::IndexOperationBlocker;
using State = op::IndexOperationExecutionState;
using K = op::IndexOperationKind;
using F = op::IndexOperationFamily;

using testing::be16;
using testing::be32;
ByteVec key(std::string_view s) { return testing::length_prefixed(s); }
ByteVec counters(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return concat({be64(a), be64(b), be64(c), be64(d)});
}

// "ok" when the reader took every byte, "short {expected}/{actual}" for a
// cut field, else the error's text.
template <class T>
std::string outcome(const Decoded<T>& result, const ValueDecoder& decoder) {
  if (result) return decoder.remaining() == 0 ? "ok" : fmt::format("ok, {} left", decoder.remaining());
  const EncodingError& e = result.error();
  if (e.kind() == EncodingError::Kind::BufferTooShort) return fmt::format("short {}/{}", e.expected(), e.actual());
  return e.to_string();
}

using Reader = std::function<std::string(ValueDecoder&)>;
template <class F>
Reader reader(F take) {
  return [take](ValueDecoder& d) {
    auto result = take(d);
    return outcome(result, d);
  };
}

struct Case {
  std::string name;
  Reader read;
  ByteVec bytes;
  std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ValueDecoder decoder(c.bytes);
    EXPECT_EQ(c.read(decoder), c.expected) << c.name;
  }
}

const ByteVec kEpoch = repeat(0xE1, 16);
const ByteVec kIntent = repeat(0x1D, 16);
const ByteVec kHash = repeat(0xAB, 32);

ByteVec split(std::uint64_t blob_size, std::uint64_t offset, std::uint32_t footer, std::uint32_t hotcache,
              std::uint64_t total) {
  return concat({kHash, be64(blob_size), be64(offset), be32(footer), be32(hotcache), be64(total)});
}

TEST(IndexV2SharedFields, ReadRules) {
  const Reader claim = reader(take_claim);
  const Reader counts = reader(take_counters);
  const Reader cur = reader(take_cursor);
  const Reader owner = reader(take_blob_reference_owner);
  const Reader partition = reader(take_partition);
  const Reader split_ref = reader(take_split_ref);
  const Reader blocker = reader(take_blocker);
  run_cases({
      {"claim", claim, concat({kEpoch, be64(1)}), "ok"},
      // A nil epoch fails before the sequence is read: no sequence follows.
      {"claim nil epoch", claim, repeat(0, 16), "writer epoch must be a non-nil UUID"},
      {"claim sequence 0", claim, concat({kEpoch, be64(0)}), "operation claim sequence must be non-zero"},
      {"claim cut", claim, concat({kEpoch, repeat(0, 7)}), "short 8/7"},
      {"counters", counts, counters(0, ~0ull, 5, 0), "ok"},
      {"counters cut", counts, repeat(0, 31), "short 32/31"},
      {"cursor absent", cur, {0}, "ok"},
      {"cursor empty", cur, concat({{1}, be32(0)}), "ok"},
      {"cursor at maximum", cur, concat({{1}, be32(1048576), repeat(7, 1048576)}), "ok"},
      // No cursor byte follows: the length is refused before the bytes.
      {"cursor above maximum", cur, concat({{1}, be32(1048577)}), "V2 field length 1048577 exceeds maximum 1048576"},
      {"cursor option tag", cur, {2}, "noncanonical V2 option tag 0x02"},
      {"cursor cut", cur, concat({{1}, be32(3), {1, 2}}), "short 3/2"},
      {"owner 1", owner, {1}, "ok"},
      {"owner 3", owner, {3}, "ok"},
      {"owner 0", owner, {0}, "unknown V2 blob reference owner discriminant 0x00"},
      {"owner 4", owner, {4}, "unknown V2 blob reference owner discriminant 0x04"},
      {"partition unpartitioned reads one byte", partition, {1}, "ok"},
      {"partition tenant", partition, concat({{2}, key("acme")}), "ok"},
      {"partition empty tenant", partition, concat({{2}, be32(0)}), "tenant partition value must not be empty"},
      {"partition tenant too long", partition, concat({{2}, be32(16777217)}),
       "V2 field length 16777217 exceeds maximum 16777216"},
      {"partition tag 3", partition, {3}, "unknown V2 partition discriminant 0x03"},
      {"partition missing", partition, {}, "short 1/0"},
      {"split fits exactly", split_ref, split(100, 90, 10, 100, 100), "ok"},
      {"split footer past end", split_ref, split(100, 90, 11, 100, 100), "invalid split reference size/offset relationship"},
      {"split hotcache past end", split_ref, split(100, 90, 10, 101, 100), "invalid split reference size/offset relationship"},
      {"split blob size differs", split_ref, split(99, 90, 10, 100, 100), "invalid split reference size/offset relationship"},
      {"split total 0", split_ref, split(0, 0, 0, 0, 0), "invalid split reference size/offset relationship"},
      {"split footer end overflows", split_ref, split(100, ~0ull, 1, 0, 100),
       "invalid split reference size/offset relationship"},
      {"split cut in total", split_ref, concat({kHash, be64(1), be64(0), be32(0), be32(0), repeat(0, 3)}), "short 8/3"},
      {"blocker invalid source", blocker, concat({{1, 2}, be64(9)}), "ok"},
      {"blocker element kind 3", blocker, concat({{1, 3}, be64(9)}), "unknown V2 element kind discriminant 0x03"},
      {"blocker uniqueness", blocker, concat({{2}, be64(1), be64(2)}), "ok"},
      {"blocker oversized equal", blocker, concat({{3, 1}, be64(4), be64(10), be64(10)}),
       "invalid blocker payload: observed size must exceed limit"},
      {"blocker oversized above", blocker, concat({{3, 1}, be64(4), be64(11), be64(10)}), "ok"},
      {"blocker manifest limit equal", blocker, concat({{4, 1}, be64(5), be64(5)}),
       "invalid blocker payload: observed size must exceed limit"},
      {"blocker manifest limit tenant", blocker, concat({{4, 2}, key("t"), be64(6), be64(5)}), "ok"},
      {"blocker 5", blocker, {5}, "ok"},
      {"blocker 8", blocker, {8}, "ok"},
      {"blocker mismatch", blocker, concat({{9}, kIntent}), "ok"},
      {"blocker mismatch nil", blocker, concat({{9}, repeat(0, 16)}), "text upload intent ID must be a non-nil UUID"},
      {"blocker 0", blocker, {0}, "unknown V2 operation blocker discriminant 0x00"},
      {"blocker 10", blocker, {10}, "unknown V2 operation blocker discriminant 0x0a"},
      {"blocker missing", blocker, {}, "short 1/0"},
  });
}

std::vector<Blocker> every_blocker() {
  auto tenant = wk::TextPartition::try_tenant_value(base::Bytes(text("acme")));
  if (!tenant) std::abort();
  return {
      {Blocker::InvalidSourceData{m::IndexElementKind::Node, 1}},
      {Blocker::UniquenessViolation{1, ~0ull}},
      {Blocker::OversizedEntity{m::IndexElementKind::Edge, 3, 11, 10}},
      {Blocker::ManifestLimit{wk::TextPartition::unpartitioned(), 70000, 65535}},
      {Blocker::ManifestLimit{*tenant, 2, 1}},
      {Blocker::ReaderCoordinationUnavailable{}},
      {Blocker::ObjectStoreConfigurationUnavailable{}},
      {Blocker::ReaderCoordinationFailure{}},
      {Blocker::BlobPublicationCoordinationUnavailable{}},
      {Blocker::BlobMismatch{intent(8)}},
  };
}

ByteVec encoded(const std::function<void(ValueEncoder&)>& put) {
  ValueEncoder encoder(0);
  put(encoder);
  ByteVec out = bytes_of(std::move(encoder).finish());
  return ByteVec(out.begin() + 2, out.end());  // without the header
}

TEST(IndexV2SharedFields, FieldsRoundTrip) {
  for (const Blocker& b : every_blocker()) {
    const ByteVec bytes = encoded([&](ValueEncoder& e) { put_blocker(e, b); });
    EXPECT_EQ(bytes[0], b.kind.index() + 1);
    ValueDecoder decoder(bytes);
    const auto back = take_blocker(decoder);
    ASSERT_TRUE(back.has_value()) << back.error().debug();
    EXPECT_EQ(*back, b);
    EXPECT_EQ(decoder.remaining(), 0u);
  }
  auto made = wk::SplitRef::try_new(wk::BlobRef{{1, 2, 3}, 100}, 90, 10, 100, 100);
  ASSERT_TRUE(made.has_value());
  const ByteVec split_bytes = encoded([&](ValueEncoder& e) { put_split_ref(e, *made); });
  EXPECT_EQ(split_bytes.size(), 64u);
  ValueDecoder decoder(split_bytes);
  EXPECT_EQ(take_split_ref(decoder), *made);
  // The partition field holds the partition's canonical bytes.
  auto tenant = wk::TextPartition::try_tenant_value(base::Bytes(text("acme")));
  ASSERT_TRUE(tenant.has_value());
  EXPECT_EQ(encoded([&](ValueEncoder& e) { put_partition(e, *tenant); }), tenant->canonical_bytes());
  EXPECT_EQ(encoded([&](ValueEncoder& e) { put_partition(e, wk::TextPartition::unpartitioned()); }), ByteVec{1});
}

// ---- Progress bodies

const ByteVec kCounters = counters(1, 2, 3, 4);

op::ProgressCounters c4(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) { return {a, b, c, d}; }

op::TextBuildUploadProgress build_upload() {
  auto v = op::TextBuildUploadProgress::try_new(op::SourceScanProgress{cursor("z"), cursor("m"), c4(1, 1, 1, 1)},
                                                cursor("n"), c4(2, 2, 2, 2), cursor("art"), intent(3));
  if (!v) std::abort();
  return std::move(*v);
}
op::TextCatchUpUploadProgress catch_up_upload() {
  auto v = op::TextCatchUpUploadProgress::try_new(op::PrefixScanProgress{std::nullopt, c4(1, 1, 1, 1)}, cursor("n"),
                                                  c4(2, 2, 2, 2), cursor("art"), intent(3));
  if (!v) std::abort();
  return std::move(*v);
}
op::TextCompactionUploadProgress compaction_upload(std::size_t inputs = 2) {
  std::vector<op::IndexCursor> keys;
  for (std::size_t i = 0; i < inputs; ++i) keys.push_back(cursor(fmt::format("a{:05}", i)));
  auto v = op::TextCompactionUploadProgress::try_new(op::PrefixScanProgress{cursor("p"), c4(1, 1, 1, 1)},
                                                     std::move(keys), c4(1, 2, 2, 2), cursor("r"), intent(3));
  if (!v) std::abort();
  return std::move(*v);
}
op::TextManifestPartitionValidation partition_validation() {
  base::Sha256Digest fingerprint;
  fingerprint.fill(0x5A);
  auto v = op::TextManifestPartitionValidation::try_new(fingerprint, m::TextManifestRevision(3), 2, 5, 1, 2);
  if (!v) std::abort();
  return std::move(*v);
}

// Compaction body with `count` announced and `keys` following.
ByteVec compaction_bytes(std::uint16_t count, const std::vector<std::string>& keys) {
  ByteVec out = concat({{0}, counters(1, 1, 1, 1), be16(count)});
  for (const auto& k : keys) out = concat({out, key(k)});
  return concat({out, counters(1, 2, 2, 2), key("r"), kIntent});
}

TEST(IndexV2ProgressBodies, SizesAndReadRules) {
  EXPECT_EQ(encoded([](ValueEncoder& e) { put_no_cursor(e, c4(1, 2, 3, 4)); }), kCounters);
  EXPECT_EQ(encoded([](ValueEncoder& e) { put_prefix_scan(e, {std::nullopt, {}}); }).size(), 33u);
  EXPECT_EQ(encoded([](ValueEncoder& e) { put_drain(e, {std::nullopt, {}}); }).size(), 33u);
  EXPECT_EQ(encoded([](ValueEncoder& e) { put_drain(e, {7, {}}); }), concat({{1}, be64(7), counters(0, 0, 0, 0)}));

  std::vector<std::string> keys_1024;
  for (int i = 0; i < 1024; ++i) keys_1024.push_back(fmt::format("a{:05}", i));
  const ByteVec pages_partition = concat({repeat(0x5A, 32), be64(3), be32(2), be64(5), be32(1), be64(2)});

  const Reader gc = reader(take_gc);
  const Reader compaction = reader(take_text_compaction_upload);
  const Reader build = reader(take_text_build_upload);
  const Reader manifest = reader(take_text_manifest_validation);
  const Reader secondary = reader(take_secondary_cleanup);
  const Reader vector = reader(take_vector_cleanup);
  const Reader text_cleanup = reader(take_text_cleanup);
  run_cases({
      {"gc run id absent", gc, concat({{0, 0, 0}, kCounters}), "ok"},
      {"gc run id nil", gc, concat({{1}, repeat(0, 16)}), "blob GC run ID must be a non-nil UUID"},
      // No cursor follows: the option tag fails first.
      {"gc run id tag 2", gc, {2}, "noncanonical V2 option tag 0x02"},
      {"compaction 1025 inputs", compaction, concat({{0}, counters(1, 1, 1, 1), be16(1025)}),
       "text compaction input count 1025 exceeds maximum 1024"},
      {"compaction 65535 inputs", compaction, concat({{0}, counters(1, 1, 1, 1), be16(65535)}),
       "text compaction input count 65535 exceeds maximum 1024"},
      {"compaction 1024 inputs", compaction, compaction_bytes(1024, keys_1024), "ok"},
      {"compaction 1 input", compaction, compaction_bytes(1, {"a"}),
       "invalid text build upload progress: text compaction must retain a bounded useful input set"},
      {"compaction announces more than it holds", compaction, concat({{0}, counters(1, 1, 1, 1), be16(1000)}),
       "short 4/0"},
      {"build upload cursor not advancing", build,
       concat({key("z"), {1}, key("m"), counters(1, 1, 1, 1), key("m"), counters(2, 2, 2, 2), key("art"), kIntent}),
       "invalid text build upload progress: completed cursor must advance strictly beyond the source cursor"},
      {"build upload nil intent", build,
       concat({key("z"), {0}, counters(1, 1, 1, 1), key("m"), counters(2, 2, 2, 2), key("art"), repeat(0, 16)}),
       "text upload intent ID must be a non-nil UUID"},
      {"pages lane partition without cursor", manifest, concat({{1, 0, 1}, pages_partition, kCounters}),
       "invalid text manifest validation progress: an incomplete partition requires its last complete page cursor"},
      {"pages lane partition and cursor", manifest, concat({{1, 1}, key("pg"), {1}, pages_partition, kCounters}), "ok"},
      {"pages lane nothing", manifest, concat({{1, 0, 0}, kCounters}), "ok"},
      {"pages lane revision 0", manifest,
       concat({{1, 1}, key("pg"), {1}, repeat(0x5A, 32), be64(0), be32(2), be64(5), be32(1), be64(2), kCounters}),
       "text manifest revision must be non-zero"},
      {"pages lane counts disagree", manifest,
       concat({{1, 1}, key("pg"), {1}, repeat(0x5A, 32), be64(4), be32(2), be64(5), be32(1), be64(2), kCounters}),
       "invalid text manifest validation progress: partition counts, next page, split total, and root revision "
       "disagree"},
      {"roots lane", manifest, concat({{2, 0}, kCounters}), "ok"},
      {"uploads lane", manifest, concat({{3, 1}, key("u"), kCounters}), "ok"},
      {"lane 4", manifest, concat({{4, 0}, kCounters}), "unknown V2 text manifest validation lane discriminant 0x04"},
      {"secondary finalize", secondary, concat({{5}, kCounters}), "ok"},
      {"secondary stage 6", secondary, concat({{6}, kCounters}), "unknown V2 secondary cleanup stage discriminant 0x06"},
      {"secondary stage 0", secondary, {0}, "unknown V2 secondary cleanup stage discriminant 0x00"},
      {"secondary empty", secondary, {}, "short 1/0"},
      {"vector retire cache", vector, concat({{2}, kCounters}), "ok"},
      {"vector stage 7", vector, {7}, "unknown V2 vector cleanup stage discriminant 0x07"},
      {"text finalize is 32 bytes", text_cleanup, concat({{11}, kCounters}), "ok"},
      {"text finalize cut", text_cleanup, concat({{11}, repeat(0, 31)}), "short 32/31"},
      {"text delete blobs", text_cleanup, concat({{8, 0, 0, 0}, kCounters}), "ok"},
      {"text stage 12", text_cleanup, {12}, "unknown V2 text cleanup stage discriminant 0x0c"},
  });
}

// Every body written and read back is equal, and every cut of it fails as
// short input: a constructor only runs once all fields are read.
TEST(IndexV2ProgressBodies, RoundTripAndEveryCut) {
  using P = op::TextManifestPageValidationProgress;
  auto check = [](auto value, auto put, auto take, std::string_view name) {
    const ByteVec bytes = encoded([&](ValueEncoder& e) { put(e, value); });
    ValueDecoder whole(bytes);
    const auto back = take(whole);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().debug();
    EXPECT_TRUE(*back == value) << name;
    EXPECT_EQ(whole.remaining(), 0u) << name;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      ValueDecoder cut(base::ByteView(bytes.data(), n));
      const auto result = take(cut);
      ASSERT_FALSE(result.has_value()) << name << " cut at " << n;
      EXPECT_EQ(result.error().kind(), EncodingError::Kind::BufferTooShort) << name << " cut at " << n;
    }
  };
  check(op::SourceScanProgress{cursor("z"), cursor("m"), c4(1, 2, 3, 4)}, put_source_scan, take_source_scan, "scan");
  check(op::PrefixScanProgress{cursor("p"), c4(1, 2, 3, 4)}, put_prefix_scan, take_prefix_scan, "prefix");
  check(op::DrainProgress{~0ull, c4(1, 2, 3, 4)}, put_drain, take_drain, "drain");
  check(op::GcProgress{m::BlobGcRunId(uuid(4)), std::nullopt, cursor("b"), c4(1, 2, 3, 4)}, put_gc, take_gc, "gc");
  check(build_upload(), put_text_build_upload, take_text_build_upload, "build upload");
  check(catch_up_upload(), put_text_catch_up_upload, take_text_catch_up_upload, "catch-up upload");
  check(compaction_upload(3), put_text_compaction_upload, take_text_compaction_upload, "compaction upload");
  check(P{P::Pages{cursor("pg"), partition_validation(), c4(1, 2, 3, 4)}}, put_text_manifest_validation,
        take_text_manifest_validation, "pages");
  check(P{P::Uploads{cursor("u"), c4(1, 2, 3, 4)}}, put_text_manifest_validation, take_text_manifest_validation,
        "uploads");
}

// ---- Operation records

const ByteVec kOpId = repeat(0x11, 16);

// Identity of fixtures' identity(): node, label "Doc", property "body".
ByteVec identity_bytes(std::uint8_t family) { return concat({{family, 1}, key("Doc"), key("body")}); }

// The header and fields 3 to 8 of a record of index 7, generation 3,
// revision 1 and operation revision 1.
ByteVec record_head(std::uint8_t identity_family) {
  return concat({{1, 2}, kOpId, be64(7), identity_bytes(identity_family), be64(3), be64(1), be64(1)});
}

std::string decode_outcome(const ByteVec& bytes) {
  const auto result = decode_operation_record(bytes);
  if (result) return "ok";
  const EncodingError& e = result.error();
  if (e.kind() == EncodingError::Kind::BufferTooShort) return fmt::format("short {}/{}", e.expected(), e.actual());
  return e.to_string();
}

op::IndexOperationRecord make_record(K kind, F family, op::IndexOperationProgress progress, State state,
                                     std::uint32_t attempt = 0) {
  auto record = op::IndexOperationRecord::try_new(
      m::IndexOperationId(uuid(0x11)), m::IndexId(7), op::testing::identity(op::testing::identity_family_of(family)),
      m::IndexGenerationId(3), 1, 1, kind, family, std::move(progress), attempt, std::move(state));
  if (!record) std::abort();
  return std::move(*record);
}

TEST(IndexV2OperationRecord, QueuedDropBytes) {
  const auto record = op::testing::fresh_record(K::Drop, F::Secondary);
  const ByteVec bytes = bytes_of(encode_operation_record(record));
  // Kind 2, family 1, no mode byte: stage 1 (BeginDrain) with an empty drain,
  // attempt 0, queued without a retry time.
  const ByteVec expected =
      concat({record_head(1), {2, 1}, {1, 0}, counters(0, 0, 0, 0), be32(0), {1, 0}});
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode_operation_record(bytes), record);
}

TEST(IndexV2OperationRecord, TextBuildStageBytes) {
  using TP = op::TextBuildPhase;
  const State queued{State::Queued{}};
  const auto scan = op::SourceScanProgress{cursor("z"), std::nullopt, {}};
  const ByteVec scan_bytes = concat({key("z"), {0}, counters(0, 0, 0, 0)});
  struct StageCase {
    op::TextBuildStage stage;
    std::uint8_t byte;
  };
  const std::vector<StageCase> cases = {
      {op::Phase<TP::Scan, op::SourceScanProgress>{scan}, 7},
      {op::Phase<TP::ScanPartitions, op::SourceScanProgress>{scan}, 1},
      {op::Phase<TP::CatchUp, op::PrefixScanProgress>{}, 2},
      {op::Phase<TP::Compact, op::PrefixScanProgress>{}, 3},
      {op::Phase<TP::PrepareManifests, op::PrefixScanProgress>{}, 4},
      {op::Phase<TP::Activate, op::ProgressCounters>{}, 5},
      {op::Phase<TP::AwaitBuildUpload, op::TextBuildUploadProgress>{build_upload()}, 6},
      {op::Phase<TP::AwaitCatchUpUpload, op::TextCatchUpUploadProgress>{catch_up_upload()}, 8},
      {op::Phase<TP::AwaitCompactionUpload, op::TextCompactionUploadProgress>{compaction_upload()}, 9},
      {op::Phase<TP::ValidateManifests, op::TextManifestPageValidationProgress>{
           {op::TextManifestPageValidationProgress::Roots{}}},
       10},
  };
  const std::size_t at = record_head(4).size() + 2;
  for (const auto& c : cases) {
    const auto record = make_record(K::Build, F::Text, op::TextBuildProgress{c.stage}, queued);
    const ByteVec bytes = bytes_of(encode_operation_record(record));
    EXPECT_EQ(bytes[at], 1) << "mode";
    EXPECT_EQ(bytes[at + 1], c.byte) << "stage of phase " << c.stage.index();
    EXPECT_EQ(decode_operation_record(bytes), record) << c.stage.index();
  }
  // Scan is stored as mode 1, stage 7 and the source scan body.
  const auto record = make_record(K::Build, F::Text, op::TextBuildProgress{cases[0].stage}, queued);
  EXPECT_EQ(bytes_of(encode_operation_record(record)),
            concat({record_head(4), {1, 3}, {1, 7}, scan_bytes, be32(0), {1, 0}}));
}

TEST(IndexV2OperationRecord, OutcomeBytesByKind) {
  using O = op::IndexOperationOutcome;
  const auto activated = make_record(K::Build, F::Secondary,
                                     op::SecondaryBuildProgress{op::SecondaryBuildStage(
                                         op::Phase<op::SecondaryBuildPhase::Activate, op::ProgressCounters>{})},
                                     State{State::Completed{O::Activated}});
  const auto aborted = make_record(K::Build, F::Secondary,
                                   *op::testing::build_start(F::Secondary).aborting_form(),
                                   State{State::Completed{O::Aborted}});
  const auto dropped = make_record(K::Drop, F::Vector, op::IndexOperationProgress::drop_start(F::Vector),
                                   State{State::Completed{O::Dropped}});
  for (const auto& [record, byte] : {std::pair{activated, 1}, {aborted, 2}, {dropped, 1}}) {
    const ByteVec bytes = bytes_of(encode_operation_record(record));
    EXPECT_EQ(bytes[bytes.size() - 2], 4);
    EXPECT_EQ(bytes.back(), byte);
    EXPECT_EQ(decode_operation_record(bytes), record);
  }
  ByteVec dropped_bytes = bytes_of(encode_operation_record(dropped));
  dropped_bytes.back() = 2;
  EXPECT_EQ(decode_outcome(dropped_bytes), "unknown V2 operation outcome discriminant 0x02");
  ByteVec activated_bytes = bytes_of(encode_operation_record(activated));
  activated_bytes.back() = 3;
  EXPECT_EQ(decode_outcome(activated_bytes), "unknown V2 operation outcome discriminant 0x03");
}

TEST(IndexV2OperationRecord, DecodeErrors) {
  const ByteVec drain = concat({{1, 0}, counters(0, 0, 0, 0)});
  const ByteVec sec_head = record_head(1);
  // A queued secondary drop, split around its fields.
  auto drop = [&](ByteVec progress, ByteVec tail) { return concat({sec_head, {2, 1}, progress, be32(0), tail}); };
  struct ErrorCase {
    std::string name;
    ByteVec bytes;
    std::string expected;
  };
  const std::vector<ErrorCase> cases = {
      {"base", drop(drain, {1, 0}), "ok"},
      {"empty", {}, "short 2/0"},
      {"one byte", {1}, "short 2/1"},
      {"version 2", {2, 2}, "unsupported V2 value version 0x02"},
      {"index record kind", concat({{1, 1}, ByteVec(sec_head.begin() + 2, sec_head.end())}),
       "unknown V2 operation record kind discriminant 0x01"},
      {"nil operation id", concat({{1, 2}, repeat(0, 16)}), "index operation ID must be a non-nil UUID"},
      {"no kind byte", sec_head, "short 1/0"},
      {"kind 3", concat({sec_head, {3, 1}}), "unknown V2 operation kind discriminant 0x03"},
      {"no family byte", concat({sec_head, {2}}), "short 1/0"},
      {"family 0", concat({sec_head, {2, 0}}), "unknown V2 operation family discriminant 0x00"},
      {"family 4", concat({sec_head, {2, 4}}), "unknown V2 operation family discriminant 0x04"},
      {"no build mode", concat({sec_head, {1, 1}}), "short 1/0"},
      {"build mode 3", concat({sec_head, {1, 1, 3}}), "unknown V2 build progress mode discriminant 0x03"},
      {"no stage byte", concat({sec_head, {1, 1, 1}}), "short 1/0"},
      {"secondary stage 5", concat({sec_head, {1, 1, 1, 5}}), "unknown V2 secondary build stage discriminant 0x05"},
      {"vector stage 0", concat({record_head(3), {1, 2, 1, 0}}), "unknown V2 vector build stage discriminant 0x00"},
      {"text stage 11", concat({record_head(4), {1, 3, 1, 11}}), "unknown V2 text build stage discriminant 0x0b"},
      {"aborting stage 6", concat({sec_head, {1, 1, 2, 6}}), "unknown V2 secondary cleanup stage discriminant 0x06"},
      {"attempt cut", concat({sec_head, {2, 1}, drain, {0, 0, 0}}), "short 4/3"},
      {"no execution state", concat({sec_head, {2, 1}, drain, be32(0)}), "short 1/0"},
      {"state 5", drop(drain, {5}), "unknown V2 operation execution state discriminant 0x05"},
      {"state 0", drop(drain, {0}), "unknown V2 operation execution state discriminant 0x00"},
      {"queued no option", drop(drain, {1}), "short 1/0"},
      {"queued option 2", drop(drain, {1, 2}), "noncanonical V2 option tag 0x02"},
      {"queued retry cut", drop(drain, {1, 1, 0, 0}), "short 8/2"},
      {"queued retry", drop(drain, concat({{1, 1}, be64(5)})), "ok"},
      {"claimed", drop(drain, concat({{2}, kEpoch, be64(1)})), "ok"},
      {"claim sequence 0", drop(drain, concat({{2}, kEpoch, be64(0)})), "operation claim sequence must be non-zero"},
      {"blocked", drop(drain, {3, 5}), "ok"},
      {"blocked tag 10", drop(drain, {3, 10}), "unknown V2 operation blocker discriminant 0x0a"},
      {"completed no outcome", drop(drain, {4}), "short 1/0"},
      {"trailing byte", drop(drain, {1, 0, 0}), "V2 value has 1 trailing bytes"},
      // Every field decodes; the model refuses the combination.
      {"vector identity under family 1", concat({record_head(3), {2, 1}, drain, be32(0), {1, 0}}),
       "operation identity does not match operation family"},
      {"completed drop still draining", drop(drain, {4, 1}), "ok"},
      {"activated build while aborting", concat({sec_head, {1, 1, 2}, drain, be32(0), {4, 1}}),
       "operation completion outcome does not match build progress mode"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_outcome(c.bytes), c.expected) << c.name;
}

// ---- Canonical form over random records.

// Every phase of a variant of phases, with a sample payload each.
op::ProgressCounters sample(std::type_identity<op::ProgressCounters>) { return c4(1, 2, 3, 4); }
op::SourceScanProgress sample(std::type_identity<op::SourceScanProgress>) {
  return {cursor("z"), cursor("m"), c4(1, 2, 3, 4)};
}
op::PrefixScanProgress sample(std::type_identity<op::PrefixScanProgress>) { return {cursor("p"), c4(5, 6, 7, 8)}; }
op::DrainProgress sample(std::type_identity<op::DrainProgress>) { return {42, c4(0, 0, 0, 1)}; }
op::GcProgress sample(std::type_identity<op::GcProgress>) {
  return {m::BlobGcRunId(uuid(0x66)), cursor("f"), std::nullopt, c4(1, 1, 1, 1)};
}
op::TextBuildUploadProgress sample(std::type_identity<op::TextBuildUploadProgress>) { return build_upload(); }
op::TextCatchUpUploadProgress sample(std::type_identity<op::TextCatchUpUploadProgress>) { return catch_up_upload(); }
op::TextCompactionUploadProgress sample(std::type_identity<op::TextCompactionUploadProgress>) {
  return compaction_upload(4);
}
op::TextManifestPageValidationProgress sample(std::type_identity<op::TextManifestPageValidationProgress>) {
  using P = op::TextManifestPageValidationProgress;
  return P{P::Pages{cursor("pg"), partition_validation(), c4(1, 2, 3, 4)}};
}

template <class V, std::size_t... I>
std::vector<V> every_phase(std::index_sequence<I...>) {
  return {V(std::in_place_index<I>,
            std::variant_alternative_t<I, V>{sample(std::type_identity<typename std::variant_alternative_t<I, V>::PayloadType>{})})...};
}
template <class V>
std::vector<V> every_phase() {
  return every_phase<V>(std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class B>
void add_build(std::vector<op::IndexOperationProgress>& out) {
  using Mode = decltype(B::mode);
  for (auto& s : every_phase<std::variant_alternative_t<0, Mode>>()) out.push_back(B{Mode(std::in_place_index<0>, s)});
  for (auto& c : every_phase<std::variant_alternative_t<1, Mode>>()) out.push_back(B{Mode(std::in_place_index<1>, c)});
}
template <class D>
void add_drop(std::vector<op::IndexOperationProgress>& out) {
  for (auto& c : every_phase<decltype(D::phase)>()) out.push_back(D{c});
}

std::vector<op::IndexOperationProgress> every_progress() {
  std::vector<op::IndexOperationProgress> out;
  add_build<op::SecondaryBuildProgress>(out);
  add_build<op::VectorBuildProgress>(out);
  add_build<op::TextBuildProgress>(out);
  add_drop<op::SecondaryDropProgress>(out);
  add_drop<op::VectorDropProgress>(out);
  add_drop<op::TextDropProgress>(out);
  return out;
}

std::vector<State> every_state() {
  using O = op::IndexOperationOutcome;
  std::vector<State> out = {State{State::Queued{}}, State{State::Queued{~0ull}},
                            State{State::Claimed{uuid(0xEE), 1}}, State{State::Claimed{uuid(0xEE), ~0ull}},
                            State{State::Completed{O::Activated}}, State{State::Completed{O::Aborted}},
                            State{State::Completed{O::Dropped}}};
  for (auto& b : every_blocker()) out.push_back(State{State::Blocked{b}});
  return out;
}

TEST(IndexV2OperationRecord, CanonicalForm) {
  const auto progresses = every_progress();
  const auto states = every_state();
  std::mt19937_64 rng(20261217);
  std::size_t accepted = 0;
  std::vector<ByteVec> encodings;
  for (const auto& progress : progresses) {
    for (const auto& state : states) {
      const K kind = progress.kind();
      const F family = progress.family();
      auto record = op::IndexOperationRecord::try_new(
          m::IndexOperationId(uuid(0x11)), m::IndexId(rng() | 1),
          op::testing::identity(op::testing::identity_family_of(family)), m::IndexGenerationId(rng() | 1),
          rng() | 1, rng() | 1, kind, family, progress, static_cast<std::uint32_t>(rng()), state);
      if (!record) continue;  // outcomes that do not fit the kind or mode
      ++accepted;
      const ByteVec bytes = bytes_of(encode_operation_record(*record));
      const auto back = decode_operation_record(bytes);
      ASSERT_TRUE(back.has_value()) << back.error().debug();
      EXPECT_EQ(*back, *record);
      encodings.push_back(bytes);
    }
  }
  // Every progress with every non-completed state, and at least one outcome.
  EXPECT_GT(accepted, progresses.size() * (states.size() - 3));
  // Mutations that still decode re-encode to the same bytes.
  std::size_t reencoded = 0;
  for (int round = 0; round < 20000; ++round) {
    ByteVec bytes = encodings[rng() % encodings.size()];
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    const auto decoded = decode_operation_record(bytes);
    if (!decoded) continue;
    ++reencoded;
    EXPECT_EQ(bytes_of(encode_operation_record(*decoded)), bytes);
  }
  EXPECT_GT(reencoded, 0u);
}

}  // namespace
}  // namespace quarn::db::encoding::v1::values::index_v2
