#include "db/index_v2/reconciliation/blob_gc.h"

#include <string>
#include <string_view>
#include <variant>

#include "base/try.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/index_v2/repository/bootstrap.h"

namespace quarn::db::index_v2::reconciliation {

namespace {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;
using Key = v1::GlobalIndexV2Key;
using repository::corruption;

constexpr std::size_t kTypedPrefix = Key::kSentinelLength + 1;

// The blob-collection entry a decoded work value holds, or null.
const work::BlobGcEntryValue* entry_of(const values::IndexV2WorkValue& decoded) {
  return std::get_if<work::BlobGcEntryValue>(&decoded.variant());
}

// The variant V of the blob-collection entry a work value holds, or null.
template <class V>
const V* entry_as(const values::IndexV2WorkValue& decoded) {
  const auto* entry = entry_of(decoded);
  return entry == nullptr ? nullptr : std::get_if<V>(&entry->entry);
}

// One lane's rows handed to `check` row by row, page by page.
template <class Check>
std::expected<void, QuarnDbError> walk_lane(const voreldb::Db& db, Key::Kind kind, std::string_view lane,
                                            const Check& check) {
  std::optional<base::Bytes> cursor;
  for (;;) {
    const LanePage page = QUARN_TRY(next_lane_page(db, static_cast<std::uint8_t>(kind), cursor));
    for (const auto& [key, value] : page.rows) {
      const Key parsed = QUARN_TRY(Key::parse_from_slice(key.view()));
      QUARN_TRY(check(parsed, value.view()));
    }
    if (page.exhausted) return {};
    if (!page.cursor) {
      return std::unexpected(
          corruption("non-exhausted " + std::string(lane) + " reconciliation page has no cursor"));
    }
    cursor = page.cursor;
  }
}

std::expected<void, QuarnDbError> check_root_row(const Key& key, base::ByteView value) {
  const auto* root_key = std::get_if<Key::BlobGcRunRoot>(&key.get());
  if (root_key == nullptr) return std::unexpected(corruption("GC-root lane yielded a different global key"));
  const auto root = QUARN_TRY(decode_root(value));
  if (root.run_id() != root_key->run_id) return std::unexpected(corruption("GC root key and value disagree"));
  return {};
}

}  // namespace

std::expected<LanePage, QuarnDbError> next_lane_page(const voreldb::Db& db, std::uint8_t kind,
                                                     const std::optional<base::Bytes>& cursor) {
  const base::Bytes prefix = Key::logical_prefix(static_cast<Key::Kind>(kind));
  const auto start = cursor ? voreldb::BytesRange::Bound::excluded(cursor->to_vector())
                            : voreldb::BytesRange::Bound::unbounded();
  auto rows = QUARN_TRY(db.scan_prefix(prefix.view(), start));
  LanePage page;
  while (page.rows.size() < kLanePageRows) {
    auto row = QUARN_TRY(rows.next());
    if (!row) break;
    if (row->key.size() < kTypedPrefix) {
      return std::unexpected(corruption("global V2 reconciliation key is shorter than its typed prefix"));
    }
    page.cursor = row->key.slice_from(kTypedPrefix);
    page.rows.emplace_back(std::move(row->key), std::move(row->value));
  }
  page.exhausted = page.rows.size() < kLanePageRows;
  return page;
}

std::expected<work::BlobGcRunRootValue, QuarnDbError> decode_root(base::ByteView value) {
  const auto decoded = QUARN_TRY(values::decode_work_value(value));
  const auto* root = entry_as<work::BlobGcRunRootValue>(decoded);
  if (root == nullptr) return std::unexpected(corruption("GC-root key contains a different value kind"));
  return *root;
}

std::expected<void, QuarnDbError> require_root(const voreldb::Db& db, const model::BlobGcRunId& run) {
  const base::Bytes key = Key(Key::BlobGcRunRoot{run}).to_bytes();
  const auto value = QUARN_TRY(db.get(key.view()));
  if (!value) return std::unexpected(corruption("orphan GC mark/member has no run root"));
  const auto root = QUARN_TRY(decode_root(value->view()));
  if (root.run_id() != run) return std::unexpected(corruption("GC root lookup returned a different run"));
  return {};
}

std::expected<void, QuarnDbError> reconcile_blob_gc(const voreldb::Db& db) {
  QUARN_TRY(walk_lane(db, Key::Kind::BlobGcRunRoot, "GC-root", check_root_row));
  QUARN_TRY(walk_lane(db, Key::Kind::BlobGcReachabilityMark, "GC-mark",
                      [&](const Key& key, base::ByteView value) -> std::expected<void, QuarnDbError> {
                        const auto* mark_key = std::get_if<Key::BlobGcReachabilityMark>(&key.get());
                        if (mark_key == nullptr) {
                          return std::unexpected(corruption("GC-mark lane yielded a different global key"));
                        }
                        QUARN_TRY(require_root(db, mark_key->run_id));
                        const auto decoded = QUARN_TRY(values::decode_work_value(value));
                        const auto* mark = entry_as<work::BlobGcReachabilityMarkValue>(decoded);
                        if (mark == nullptr) {
                          return std::unexpected(corruption("GC-mark key contains a different value kind"));
                        }
                        if (mark->run_id != mark_key->run_id || mark->pass != mark_key->pass ||
                            mark->attempt.value() != mark_key->scan_attempt ||
                            mark->blob_hash != mark_key->blob_hash) {
                          return std::unexpected(corruption("GC mark key and value disagree"));
                        }
                        return {};
                      }));
  QUARN_TRY(walk_lane(db, Key::Kind::BlobGcCandidateMember, "GC-member",
                      [&](const Key& key, base::ByteView value) -> std::expected<void, QuarnDbError> {
                        const auto* member_key = std::get_if<Key::BlobGcCandidateMember>(&key.get());
                        if (member_key == nullptr) {
                          return std::unexpected(corruption("GC-member lane yielded a different global key"));
                        }
                        QUARN_TRY(require_root(db, member_key->run_id));
                        const auto decoded = QUARN_TRY(values::decode_work_value(value));
                        const auto* member = entry_as<work::BlobGcCandidateMemberValue>(decoded);
                        if (member == nullptr) {
                          return std::unexpected(corruption("GC-member key contains a different value kind"));
                        }
                        if (member->run_id != member_key->run_id || member->blob.sha256 != member_key->blob_hash) {
                          return std::unexpected(corruption("GC member key and value disagree"));
                        }
                        return {};
                      }));
  return {};
}

}  // namespace quarn::db::index_v2::reconciliation
