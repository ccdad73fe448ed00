#include "voreldb/metrics.h"

#include <algorithm>

namespace voreldb {

std::string_view debug_name(MetricLevel level) {
  return level == MetricLevel::Debug ? "Debug" : "Info";
}

MetricLabels canonicalize_owned_labels(MetricLabels labels) {
  // std::string compares as unsigned bytes (char_traits<char>::compare uses
  // memcmp semantics), so this is a byte-by-byte order.
  std::stable_sort(labels.begin(), labels.end());
  return labels;
}

MetricsRecorderHelper MetricsRecorderHelper::noop() {
  return MetricsRecorderHelper(std::make_shared<NoopMetricsRecorder>(), MetricLevel::Info);
}

std::shared_ptr<CounterFn> CounterBuilder::register_metric() && {
  if (!passes_gate()) return std::make_shared<NoopCounter>();
  return recorder_->register_counter(name_, description_, canonicalize_owned_labels(labels_));
}

std::shared_ptr<GaugeFn> GaugeBuilder::register_metric() && {
  if (!passes_gate()) return std::make_shared<NoopGauge>();
  return recorder_->register_gauge(name_, description_, canonicalize_owned_labels(labels_));
}

std::shared_ptr<UpDownCounterFn> UpDownCounterBuilder::register_metric() && {
  if (!passes_gate()) return std::make_shared<NoopUpDownCounter>();
  return recorder_->register_up_down_counter(name_, description_, canonicalize_owned_labels(labels_));
}

std::shared_ptr<HistogramFn> HistogramBuilder::register_metric() && {
  if (!passes_gate()) return std::make_shared<NoopHistogram>();
  return recorder_->register_histogram(name_, description_, canonicalize_owned_labels(labels_),
                                       boundaries_);
}

}  // namespace voreldb
