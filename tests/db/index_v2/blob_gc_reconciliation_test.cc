// The open-time check of blob-collection rows: lane paging and the checks
// of run roots, reachability marks and candidate members.
#include "db/index_v2/reconciliation/blob_gc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "execution/test_host.h"
#include "index_v2/planted_rows.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::reconciliation {
namespace {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;
using execution::testing::TestHost;
using Key = v1::GlobalIndexV2Key;
using quarn::testing_support::error_of;

model::BlobGcRunId run(std::uint16_t n) {
  base::Uuid::ByteArray bytes{};
  bytes[0] = 0x40;
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  bytes[15] = static_cast<std::uint8_t>(n);
  return model::BlobGcRunId(base::Uuid(bytes));
}

v1::BlobHash hash(std::uint8_t fill) {
  v1::BlobHash h;
  h.fill(fill);
  return h;
}

work::GcScanAttempt attempt(std::uint64_t n) { return *work::GcScanAttempt::try_new(n); }

base::Bytes root_value(const model::BlobGcRunId& id) {
  auto root = work::BlobGcRunRootValue::try_new(
      id,
      work::BlobGcRunOwner{work::BlobGcRunOwner::Generation{v1::DataScope::legacy_unscoped(),
                                                            model::IndexOperationId(run(999).value()),
                                                            model::IndexId(7), model::IndexGenerationId(3)}},
      model::BlobGcRunRevision(1), 0, std::nullopt, work::BlobGcPhase{work::BlobGcPhase::FencesClosed{}}, 1);
  if (!root) std::abort();
  return values::encode_work_value(work::BlobGcEntryValue{*root});
}

base::Bytes mark_value(const model::BlobGcRunId& id, std::uint64_t scan_attempt, std::uint8_t blob) {
  return values::encode_work_value(work::BlobGcEntryValue{
      work::BlobGcReachabilityMarkValue{id, v1::BlobGcPass::First, attempt(scan_attempt), hash(blob), true}});
}

base::Bytes member_value(const model::BlobGcRunId& id, std::uint8_t blob) {
  return values::encode_work_value(work::BlobGcEntryValue{
      work::BlobGcCandidateMemberValue{id, work::BlobRef{hash(blob), 100}, work::BlobGcCandidateMemberValue::Pending{}}});
}

base::Bytes root_key(const model::BlobGcRunId& id) { return Key(Key::BlobGcRunRoot{id}).to_bytes(); }
base::Bytes mark_key(const model::BlobGcRunId& id, std::uint64_t scan_attempt, std::uint8_t blob) {
  return Key(Key::BlobGcReachabilityMark{id, v1::BlobGcPass::First, scan_attempt, hash(blob)}).to_bytes();
}
base::Bytes member_key(const model::BlobGcRunId& id, std::uint8_t blob) {
  return Key(Key::BlobGcCandidateMember{id, hash(blob)}).to_bytes();
}

TEST(BlobGcLanes, PagesHoldAtMost64RowsAndEndWithAShortPage) {
  struct Case {
    std::uint16_t rows;
    std::vector<std::size_t> pages;
  };
  const std::vector<Case> cases = {
      {0, {0}}, {63, {63}}, {64, {64, 0}}, {65, {64, 1}}, {129, {64, 64, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    TestHost host;
    for (std::uint16_t i = 0; i < c.rows; ++i) host.write({{root_key(run(i)), root_value(run(i))}});
    // Rows of the neighbouring lanes stay out of the page.
    if (c.rows > 0) host.write({{member_key(run(0), 1), member_value(run(0), 1)}});
    std::vector<std::size_t> sizes;
    std::optional<base::Bytes> cursor;
    std::uint16_t seen = 0;
    for (;;) {
      auto page = next_lane_page(host.db(), 6, cursor);
      ASSERT_TRUE(page.has_value()) << page.error().to_string();
      sizes.push_back(page->rows.size());
      for (const auto& [key, value] : page->rows) {
        EXPECT_EQ(key, root_key(run(seen)));
        ++seen;
      }
      EXPECT_EQ(page->exhausted, page->rows.size() < 64);
      if (page->rows.empty()) {
        EXPECT_FALSE(page->cursor.has_value());
      } else {
        EXPECT_EQ(page->cursor, page->rows.back().first.slice_from(18));
      }
      if (page->exhausted) break;
      cursor = page->cursor;
    }
    EXPECT_EQ(sizes, c.pages);
    EXPECT_EQ(seen, c.rows);
    EXPECT_TRUE(reconcile_blob_gc(host.db()).has_value());
  }
}

TEST(BlobGcReconciliation, WellFormedRunsPassAndBrokenRowsAreReported) {
  const std::string prefix = "V2 index catalog corruption: ";
  using Rows = std::vector<std::pair<base::Bytes, base::Bytes>>;
  const Rows healthy = {{root_key(run(1)), root_value(run(1))},
                        {mark_key(run(1), 2, 5), mark_value(run(1), 2, 5)},
                        {member_key(run(1), 5), member_value(run(1), 5)}};
  struct Case {
    std::string name;
    Rows rows;
    std::string error;  // empty: the store passes
  };
  const std::vector<Case> cases = {
      {"empty store", {}, ""},
      {"one run with a mark and a member", healthy, ""},
      {"root value naming another run", {{root_key(run(1)), root_value(run(2))}}, "GC root key and value disagree"},
      {"root row holding a mark", {{root_key(run(1)), mark_value(run(1), 1, 5)}},
       "GC-root key contains a different value kind"},
      {"orphan mark", {{mark_key(run(1), 1, 5), mark_value(run(1), 1, 5)}}, "orphan GC mark/member has no run root"},
      {"orphan member", {{member_key(run(3), 5), member_value(run(3), 5)}}, "orphan GC mark/member has no run root"},
      {"mark of another attempt",
       {{root_key(run(1)), root_value(run(1))}, {mark_key(run(1), 2, 5), mark_value(run(1), 3, 5)}},
       "GC mark key and value disagree"},
      {"member of another blob",
       {{root_key(run(1)), root_value(run(1))}, {member_key(run(1), 5), member_value(run(1), 6)}},
       "GC member key and value disagree"},
      {"member holding a mark",
       {{root_key(run(1)), root_value(run(1))}, {member_key(run(1), 5), mark_value(run(1), 1, 5)}},
       "GC-member key contains a different value kind"},
      {"mark holding a member",
       {{root_key(run(1)), root_value(run(1))}, {mark_key(run(1), 1, 5), member_value(run(1), 5)}},
       "GC-mark key contains a different value kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    for (const auto& [key, value] : c.rows) host.write({{key, value}});
    index_v2::testing::expect_outcome(reconcile_blob_gc(host.db()), c.error.empty() ? c.error : prefix + c.error);
  }
}

TEST(BlobGcReconciliation, UndecodableRowsAreEncodingErrors) {
  TestHost host;
  host.write({{root_key(run(1)), base::Bytes::from_string("\x01\x0b")}});
  EXPECT_EQ(error_of(reconcile_blob_gc(host.db())).kind(), QuarnDbError::Kind::Encoding);
  EXPECT_EQ(error_of(require_root(host.db(), run(1))).kind(), QuarnDbError::Kind::Encoding);
}

}  // namespace
}  // namespace quarn::db::index_v2::reconciliation
