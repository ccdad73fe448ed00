// The metrics layer of the engine's object-store stack.
//
// `InstrumentedObjectStore` forwards every call to `inner` unchanged and, per
// call, counts the request, counts it again when it failed and records its
// duration in seconds, labelled with the engine component that owns the
// layer, the store type ("main" or "wal"), the class of operation and the
// operation. It sits inside the retrying layer, so every attempt of a
// repeated call is measured.
//
// Thread-safety: safe for concurrent access; holds no mutable state of its
// own.
#pragma once

#include <memory>
#include <string>

#include "objstore/object_store.h"
#include "voreldb/metrics.h"
#include "voreldb/objstore/call_tag.h"

namespace voreldb {

inline constexpr std::string_view kRequestCountMetric = "voreldb.object_store.request_count";
inline constexpr std::string_view kErrorCountMetric = "voreldb.object_store.error_count";
inline constexpr std::string_view kRequestDurationMetric = "voreldb.object_store.request_duration_seconds";

// The three metrics of one kind of request. Listings without a delimiter
// keep only the request counter.
struct RequestMetrics {
  std::shared_ptr<CounterFn> request_count;
  std::shared_ptr<CounterFn> error_count;              // null for listings
  std::shared_ptr<HistogramFn> request_duration_seconds;  // null for listings
};

// One set per instrumented layer.
struct ObjectStoreStats {
  RequestMetrics get;
  RequestMetrics get_range;
  RequestMetrics get_ranges;
  RequestMetrics head;
  RequestMetrics list;
  RequestMetrics list_with_offset;
  RequestMetrics list_with_delimiter;
  RequestMetrics put;
  RequestMetrics multipart_init;
  RequestMetrics multipart_part;
  RequestMetrics multipart_complete;
  RequestMetrics del;  // "delete"

  ObjectStoreStats(const MetricsRecorderHelper& recorder, ObjectStoreComponent component, bool is_wal);
};

class InstrumentedObjectStore final : public quarn::objstore::ObjectStore {
 public:
  InstrumentedObjectStore(std::shared_ptr<quarn::objstore::ObjectStore> inner, const MetricsRecorderHelper& recorder,
                          ObjectStoreComponent component, bool is_wal);

  std::string display_name() const override { return "InstrumentedObjectStore(" + inner_->display_name() + ")"; }

  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<quarn::objstore::PutResult, quarn::objstore::Error> put(
      const quarn::objstore::Path& location, quarn::base::Bytes payload,
      const quarn::objstore::PutOptions& options) override;
  std::expected<std::unique_ptr<quarn::objstore::MultipartUpload>, quarn::objstore::Error> put_multipart(
      const quarn::objstore::Path& location, const quarn::objstore::MultipartOptions& options) override;
  std::expected<quarn::objstore::GetResult, quarn::objstore::Error> get(
      const quarn::objstore::Path& location, const quarn::objstore::GetOptions& options) override;
  std::unique_ptr<quarn::objstore::ListStream> list(const quarn::objstore::Path& prefix,
                                                    const std::optional<quarn::objstore::Path>& offset) override;
  std::expected<quarn::objstore::ListResult, quarn::objstore::Error> list_with_delimiter(
      const quarn::objstore::Path& prefix) override;
  std::expected<void, quarn::objstore::Error> delete_object(const quarn::objstore::Path& location) override;

  const ObjectStoreStats& stats() const { return *stats_; }

 private:
  const std::shared_ptr<quarn::objstore::ObjectStore> inner_;
  const std::shared_ptr<const ObjectStoreStats> stats_;
};

}  // namespace voreldb
