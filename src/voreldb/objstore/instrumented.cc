#include "voreldb/objstore/instrumented.h"

#include <chrono>

namespace voreldb {

namespace qo = quarn::objstore;

namespace {

const std::vector<double> kDurationBuckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

MetricLabels labels(ObjectStoreComponent component, bool is_wal, std::string_view op, std::string_view api) {
  return {{"component", std::string(label_text(component))},
          {"store_type", is_wal ? "wal" : "main"},
          {"op", std::string(op)},
          {"api", std::string(api)}};
}

std::shared_ptr<CounterFn> request_counter(const MetricsRecorderHelper& recorder, const MetricLabels& labels) {
  return recorder.counter(kRequestCountMetric).description("Object store API requests").labels(labels).register_metric();
}

RequestMetrics full_metrics(const MetricsRecorderHelper& recorder, ObjectStoreComponent component, bool is_wal,
                            std::string_view op, std::string_view api) {
  const MetricLabels l = labels(component, is_wal, op, api);
  RequestMetrics metrics;
  metrics.request_count = request_counter(recorder, l);
  metrics.error_count =
      recorder.counter(kErrorCountMetric).description("Object store API request errors").labels(l).register_metric();
  metrics.request_duration_seconds = recorder.histogram(kRequestDurationMetric, kDurationBuckets)
                                         .description("Object store API request latency in seconds")
                                         .labels(l)
                                         .register_metric();
  return metrics;
}

RequestMetrics count_only(const MetricsRecorderHelper& recorder, ObjectStoreComponent component, bool is_wal,
                          std::string_view op, std::string_view api) {
  return RequestMetrics{request_counter(recorder, labels(component, is_wal, op, api)), nullptr, nullptr};
}

// Runs `call`, then counts it, counts its failure and records its duration.
template <typename F>
auto measure(const RequestMetrics& metrics, F&& call) {
  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  metrics.request_count->increment(1);
  if (!result) metrics.error_count->increment(1);
  metrics.request_duration_seconds->record(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return result;
}

class InstrumentedMultipartUpload final : public qo::MultipartUpload {
 public:
  InstrumentedMultipartUpload(std::unique_ptr<qo::MultipartUpload> inner, std::shared_ptr<const ObjectStoreStats> stats)
      : inner_(std::move(inner)), stats_(std::move(stats)) {}

  std::expected<void, qo::Error> put_part(quarn::base::Bytes data) override {
    return measure(stats_->multipart_part, [&] { return inner_->put_part(std::move(data)); });
  }
  std::expected<qo::PutResult, qo::Error> complete() override {
    return measure(stats_->multipart_complete, [&] { return inner_->complete(); });
  }
  std::expected<void, qo::Error> abort() override { return inner_->abort(); }

 private:
  std::unique_ptr<qo::MultipartUpload> inner_;
  std::shared_ptr<const ObjectStoreStats> stats_;
};

}  // namespace

ObjectStoreStats::ObjectStoreStats(const MetricsRecorderHelper& recorder, ObjectStoreComponent component,
                                   bool is_wal)
    : get(full_metrics(recorder, component, is_wal, "get", "get")),
      get_range(full_metrics(recorder, component, is_wal, "get", "get_range")),
      get_ranges(full_metrics(recorder, component, is_wal, "get", "get_ranges")),
      head(full_metrics(recorder, component, is_wal, "get", "head")),
      list(count_only(recorder, component, is_wal, "get", "list")),
      list_with_offset(count_only(recorder, component, is_wal, "get", "list_with_offset")),
      list_with_delimiter(full_metrics(recorder, component, is_wal, "get", "list_with_delimiter")),
      put(full_metrics(recorder, component, is_wal, "put", "put")),
      multipart_init(full_metrics(recorder, component, is_wal, "put", "multipart_init")),
      multipart_part(full_metrics(recorder, component, is_wal, "put", "multipart_part")),
      multipart_complete(full_metrics(recorder, component, is_wal, "put", "multipart_complete")),
      del(full_metrics(recorder, component, is_wal, "delete", "delete")) {}

InstrumentedObjectStore::InstrumentedObjectStore(std::shared_ptr<qo::ObjectStore> inner,
                                                 const MetricsRecorderHelper& recorder,
                                                 ObjectStoreComponent component, bool is_wal)
    : inner_(std::move(inner)), stats_(std::make_shared<const ObjectStoreStats>(recorder, component, is_wal)) {}

std::expected<qo::PutResult, qo::Error> InstrumentedObjectStore::put(const qo::Path& location,
                                                                     quarn::base::Bytes payload,
                                                                     const qo::PutOptions& options) {
  return measure(stats_->put, [&] { return inner_->put(location, std::move(payload), options); });
}

std::expected<std::unique_ptr<qo::MultipartUpload>, qo::Error> InstrumentedObjectStore::put_multipart(
    const qo::Path& location, const qo::MultipartOptions& options) {
  auto upload = measure(stats_->multipart_init, [&] { return inner_->put_multipart(location, options); });
  if (!upload) return upload;
  return std::make_unique<InstrumentedMultipartUpload>(std::move(*upload), stats_);
}

std::expected<qo::GetResult, qo::Error> InstrumentedObjectStore::get(const qo::Path& location,
                                                                     const qo::GetOptions& options) {
  const RequestMetrics& member = options.head ? stats_->head : options.range ? stats_->get_range : stats_->get;
  return measure(member, [&] { return inner_->get(location, options); });
}

std::unique_ptr<qo::ListStream> InstrumentedObjectStore::list(const qo::Path& prefix,
                                                              const std::optional<qo::Path>& offset) {
  (offset ? stats_->list_with_offset : stats_->list).request_count->increment(1);
  return inner_->list(prefix, offset);
}

std::expected<qo::ListResult, qo::Error> InstrumentedObjectStore::list_with_delimiter(const qo::Path& prefix) {
  return measure(stats_->list_with_delimiter, [&] { return inner_->list_with_delimiter(prefix); });
}

std::expected<void, qo::Error> InstrumentedObjectStore::delete_object(const qo::Path& location) {
  return measure(stats_->del, [&] { return inner_->delete_object(location); });
}

}  // namespace voreldb
