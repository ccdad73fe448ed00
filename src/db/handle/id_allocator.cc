#include "db/handle/id_allocator.h"

#include <limits>
#include <utility>

#include "base/program_fault.h"
#include "base/try.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/graph_values.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"

namespace quarn::db {

namespace {

using encoding::v1::IdAllocationWatermarkValue;
using encoding::v1::Key;

// The exclusive end of the id space: 2^64 - 1 itself is never handed out.
constexpr std::uint64_t kIdSpaceEnd = std::numeric_limits<std::uint64_t>::max();

// The smallest multiple of `lease` not below `value`, saturating at the end
// of the id space.
std::uint64_t round_up_saturating(std::uint64_t value, std::uint64_t lease) {
  const std::uint64_t rest = value % lease;
  if (rest == 0) return value;
  const std::uint64_t step = lease - rest;
  return value > kIdSpaceEnd - step ? kIdSpaceEnd : value + step;
}

base::Bytes metadata_key_of(std::string_view name) {
  return Key::metadata(std::string(name)).to_bytes();
}

}  // namespace

IdAllocator::IdAllocator(voreldb::Db db, base::Bytes metadata_key, std::uint64_t lease_size,
                         std::string identifier,
                         std::shared_ptr<base::FailPointRegistry> failpoints)
    : db_(std::move(db)),
      metadata_key_(std::move(metadata_key)),
      lease_size_(lease_size),
      identifier_(std::move(identifier)),
      failpoints_(std::move(failpoints)) {
  if (lease_size_ == 0) base::program_fault("id allocator lease size must be at least 1");
}

std::expected<std::uint64_t, QuarnDbError> IdAllocator::allocate() {
  const IdRange range = QUARN_TRY(allocate_batch(1));
  return range.start;
}

std::expected<IdRange, QuarnDbError> IdAllocator::allocate_batch(std::uint64_t count) {
  if (count == 0) return IdRange{};
  if (leased_ceiling_.load(std::memory_order_acquire) == 0) return initialize_and_allocate(count);
  const IdRange range = QUARN_TRY(claim(count));
  if (range.end <= leased_ceiling_.load(std::memory_order_acquire)) return range;
  // The claimed ids are never handed out on failure: the next extension
  // reads `next_id` past them.
  QUARN_TRY(ensure_lease_covers_claimed_ids());
  return range;
}

std::expected<IdRange, QuarnDbError> IdAllocator::initialize_and_allocate(std::uint64_t count) {
  const std::lock_guard lock(lease_mutex_);
  if (leased_ceiling_.load(std::memory_order_acquire) != 0) return claim_and_cover(count);
  const std::uint64_t watermark = QUARN_TRY(load_persisted_watermark());
  // No fast-path claim runs while the ceiling is 0, so this store cannot
  // lose a claim. A failure below leaves the ceiling at 0 and the next call
  // loads the unchanged row again; none of these ids was returned.
  next_id_.store(watermark, std::memory_order_release);
  return claim_and_cover(count);
}

std::expected<IdRange, QuarnDbError> IdAllocator::claim_and_cover(std::uint64_t count) {
  const IdRange range = QUARN_TRY(claim(count));
  if (range.end <= leased_ceiling_.load(std::memory_order_acquire)) return range;
  QUARN_TRY(persist_lease_extension());
  return range;
}

std::expected<IdRange, QuarnDbError> IdAllocator::claim(std::uint64_t count) {
  std::uint64_t start = next_id_.load(std::memory_order_acquire);
  while (true) {
    if (count > kIdSpaceEnd - start) return std::unexpected(QuarnDbError::identifier_exhausted(identifier_));
    if (next_id_.compare_exchange_weak(start, start + count, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return IdRange{start, start + count};
    }
  }
}

std::expected<std::uint64_t, QuarnDbError> IdAllocator::load_persisted_watermark() const {
  const auto row = QUARN_TRY(db_.get(metadata_key_.view()));
  if (!row) return 0;
  return IdAllocationWatermarkValue::decode(row->view());
}

std::expected<void, QuarnDbError> IdAllocator::persist_lease_extension() {
  const std::uint64_t ceiling = round_up_saturating(next_id_.load(std::memory_order_acquire), lease_size_);
  if (failpoints_) {
    if (auto point = failpoints_->eval(kPersistWatermarkFailPoint); !point) {
      return std::unexpected(QuarnDbError(
          voreldb::Error(std::move(point.error().message), voreldb::ErrorKind::unavailable())));
    }
  }
  voreldb::WriteBatch batch;
  const base::Bytes value = IdAllocationWatermarkValue::encode(ceiling);
  if (auto put = batch.put_with_options(metadata_key_.view(), value.view()); !put) {
    return std::unexpected(QuarnDbError(voreldb::Error(std::move(put.error()), voreldb::ErrorKind::invalid())));
  }
  QUARN_TRY(db_.write_with_options(std::move(batch), voreldb::WriteOptions{}));
  // Published only now, so a fast-path claim at or below it is durable.
  leased_ceiling_.store(ceiling, std::memory_order_release);
  return {};
}

std::expected<void, QuarnDbError> IdAllocator::ensure_lease_covers_claimed_ids() {
  const std::lock_guard lock(lease_mutex_);
  if (next_id_.load(std::memory_order_acquire) <= leased_ceiling_.load(std::memory_order_acquire)) return {};
  return persist_lease_extension();
}

NodeIdAllocator::NodeIdAllocator(voreldb::Db db, std::uint64_t lease_size,
                                 std::shared_ptr<base::FailPointRegistry> failpoints)
    : inner_(std::move(db), metadata_key_of(encoding::v1::kNextNodeIdKey), lease_size, "node ID",
             std::move(failpoints)) {}

EdgeIdAllocator::EdgeIdAllocator(voreldb::Db db, std::uint64_t lease_size,
                                 std::shared_ptr<base::FailPointRegistry> failpoints)
    : inner_(std::move(db), metadata_key_of(encoding::v1::kNextEdgeIdKey), lease_size, "edge ID",
             std::move(failpoints)) {}

}  // namespace quarn::db
