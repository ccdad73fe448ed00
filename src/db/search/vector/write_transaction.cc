#include "db/search/vector/write_transaction.h"

#include <limits>
#include <utility>

#include "base/program_fault.h"

namespace quarn::db::search::vector {

namespace {
// The recorder's identity: one allocation with no content.
struct RecorderToken {};
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::string_view VectorWriteMeasurementError::to_string() const {
  switch (kind_) {
    case Kind::Overflow:
      return "vector transaction write measurement overflowed u64";
    case Kind::ForeignCheckpoint:
      return "vector write checkpoint does not belong to the measured transaction state";
  }
  return "vector transaction write measurement overflowed u64";
}

VectorWriteRecorder::VectorWriteRecorder()
    : token_(std::make_shared<const RecorderToken>()), state_(std::make_shared<State>()) {}

void VectorWriteRecorder::record(base::Bytes key, std::optional<base::Bytes> value) const {
  const std::lock_guard lock(state_->mutex);
  if (state_->calls == kMax) base::program_fault("one transaction cannot stage more than u64 vector write calls");
  state_->calls += 1;
  state_->final_writes.insert_or_assign(std::move(key), FinalVectorWrite{std::move(value), state_->calls});
}

VectorWriteCheckpoint VectorWriteRecorder::checkpoint() const {
  const std::lock_guard lock(state_->mutex);
  return VectorWriteCheckpoint(token_, state_->calls);
}

std::uint64_t VectorWriteRecorder::calls() const {
  const std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> VectorWriteRecorder::measurement() const {
  const std::lock_guard lock(state_->mutex);
  return measure_after(0);
}

std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> VectorWriteRecorder::measurement_since(
    VectorWriteCheckpoint checkpoint) const {
  const VectorWriteCheckpoint used = std::move(checkpoint);
  const std::lock_guard lock(state_->mutex);
  if (used.token_ != token_ || used.calls_ > state_->calls) {
    return std::unexpected(VectorWriteMeasurementError::foreign_checkpoint());
  }
  return measure_after(used.calls_);
}

std::expected<VectorWriteMeasurement, VectorWriteMeasurementError> VectorWriteRecorder::measure_after(
    std::uint64_t threshold) const {
  VectorWriteMeasurement total;
  for (const auto& [key, write] : state_->final_writes) {
    if (write.call <= threshold) continue;
    if (total.operations == kMax) return std::unexpected(VectorWriteMeasurementError::overflow());
    std::uint64_t bytes = 0;
    if (__builtin_add_overflow(total.bytes, key.size(), &bytes)) {
      return std::unexpected(VectorWriteMeasurementError::overflow());
    }
    if (write.value && __builtin_add_overflow(bytes, write.value->size(), &bytes)) {
      return std::unexpected(VectorWriteMeasurementError::overflow());
    }
    total.bytes = bytes;
    total.operations += 1;
  }
  return total;
}

std::expected<void, voreldb::Error> MeasuredVectorTransaction::put_bytes(base::Bytes key, base::Bytes value) const {
  auto staged = transaction_->put_bytes(key, value);
  if (!staged) return staged;
  recorder_.record(std::move(key), std::move(value));
  return {};
}

std::expected<void, voreldb::Error> MeasuredVectorTransaction::put(base::ByteView key, base::ByteView value) const {
  return put_bytes(base::Bytes::copy_from(key), base::Bytes::copy_from(value));
}

std::expected<void, voreldb::Error> MeasuredVectorTransaction::del(base::ByteView key) const {
  auto owned = base::Bytes::copy_from(key);
  auto staged = transaction_->del(owned.view());
  if (!staged) return staged;
  recorder_.record(std::move(owned), std::nullopt);
  return {};
}

}  // namespace quarn::db::search::vector
