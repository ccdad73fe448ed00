// The engine's metrics facade.
//
// Components register their metrics once, at start-up, through a
// `MetricsRecorderHelper`, keep the returned handles and update them directly.
// The helper hands out no-op handles for metrics below its level and puts
// labels in a canonical order, so a recorder sees one identity per metric
// however the labels were listed. The host plugs in any `MetricsRecorder`.
//
// Thread-safety: recorders and handles must accept calls from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voreldb {

enum class MetricLevel : std::uint8_t { Debug = 0, Info = 1 };
std::string_view debug_name(MetricLevel level);

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class CounterFn {
 public:
  virtual ~CounterFn() = default;
  virtual void increment(std::uint64_t value) = 0;
};

class GaugeFn {
 public:
  virtual ~GaugeFn() = default;
  virtual void set(std::int64_t value) = 0;
};

class UpDownCounterFn {
 public:
  virtual ~UpDownCounterFn() = default;
  virtual void increment(std::int64_t value) = 0;
};

class HistogramFn {
 public:
  virtual ~HistogramFn() = default;
  virtual void record(double value) = 0;
};

class MetricsRecorder {
 public:
  virtual ~MetricsRecorder() = default;
  // Labels arrive already canonical.
  virtual std::shared_ptr<CounterFn> register_counter(std::string_view name, std::string_view description,
                                                      const MetricLabels& labels) = 0;
  virtual std::shared_ptr<GaugeFn> register_gauge(std::string_view name, std::string_view description,
                                                  const MetricLabels& labels) = 0;
  virtual std::shared_ptr<UpDownCounterFn> register_up_down_counter(std::string_view name,
                                                                    std::string_view description,
                                                                    const MetricLabels& labels) = 0;
  virtual std::shared_ptr<HistogramFn> register_histogram(std::string_view name,
                                                          std::string_view description,
                                                          const MetricLabels& labels,
                                                          const std::vector<double>& boundaries) = 0;
};

class NoopCounter final : public CounterFn {
 public:
  void increment(std::uint64_t) override {}
};
class NoopGauge final : public GaugeFn {
 public:
  void set(std::int64_t) override {}
};
class NoopUpDownCounter final : public UpDownCounterFn {
 public:
  void increment(std::int64_t) override {}
};
class NoopHistogram final : public HistogramFn {
 public:
  void record(double) override {}
};

// Registers nothing: every handle it returns ignores its updates.
class NoopMetricsRecorder final : public MetricsRecorder {
 public:
  std::shared_ptr<CounterFn> register_counter(std::string_view, std::string_view,
                                              const MetricLabels&) override {
    return std::make_shared<NoopCounter>();
  }
  std::shared_ptr<GaugeFn> register_gauge(std::string_view, std::string_view,
                                          const MetricLabels&) override {
    return std::make_shared<NoopGauge>();
  }
  std::shared_ptr<UpDownCounterFn> register_up_down_counter(std::string_view, std::string_view,
                                                            const MetricLabels&) override {
    return std::make_shared<NoopUpDownCounter>();
  }
  std::shared_ptr<HistogramFn> register_histogram(std::string_view, std::string_view,
                                                  const MetricLabels&,
                                                  const std::vector<double>&) override {
    return std::make_shared<NoopHistogram>();
  }
};

// Sorted by label name, then value, byte by byte; duplicates stay.
MetricLabels canonicalize_owned_labels(MetricLabels labels);

class MetricsRecorderHelper;

namespace metrics_internal {

// The shared layout of the four builders.
template <typename Handle>
class BuilderBase {
 public:
  BuilderBase(const MetricsRecorderHelper& helper, std::string name);

 protected:
  // True when the metric passes the helper's level gate.
  bool passes_gate() const { return level_ >= helper_level_; }

  std::shared_ptr<MetricsRecorder> recorder_;
  MetricLevel helper_level_;
  MetricLevel level_ = MetricLevel::Info;
  std::string name_;
  std::string description_;
  MetricLabels labels_;
};

}  // namespace metrics_internal

template <typename Self, typename Handle>
class MetricBuilder : public metrics_internal::BuilderBase<Handle> {
 public:
  using metrics_internal::BuilderBase<Handle>::BuilderBase;

  Self description(std::string_view text) && {
    this->description_ = std::string(text);
    return std::move(static_cast<Self&>(*this));
  }
  // Replaces any earlier labels.
  Self labels(const MetricLabels& labels) && {
    this->labels_ = labels;
    return std::move(static_cast<Self&>(*this));
  }
};

class CounterBuilder final : public MetricBuilder<CounterBuilder, CounterFn> {
 public:
  using MetricBuilder::MetricBuilder;
  std::shared_ptr<CounterFn> register_metric() &&;
};

class GaugeBuilder final : public MetricBuilder<GaugeBuilder, GaugeFn> {
 public:
  using MetricBuilder::MetricBuilder;
  std::shared_ptr<GaugeFn> register_metric() &&;
};

class UpDownCounterBuilder final : public MetricBuilder<UpDownCounterBuilder, UpDownCounterFn> {
 public:
  using MetricBuilder::MetricBuilder;
  std::shared_ptr<UpDownCounterFn> register_metric() &&;
};

class HistogramBuilder final : public MetricBuilder<HistogramBuilder, HistogramFn> {
 public:
  HistogramBuilder(const MetricsRecorderHelper& helper, std::string name, std::vector<double> boundaries)
      : MetricBuilder(helper, std::move(name)), boundaries_(std::move(boundaries)) {}
  std::shared_ptr<HistogramFn> register_metric() &&;

 private:
  std::vector<double> boundaries_;
};

class MetricsRecorderHelper {
 public:
  MetricsRecorderHelper(std::shared_ptr<MetricsRecorder> recorder, MetricLevel level)
      : recorder_(std::move(recorder)), level_(level) {}
  // A helper over the no-op recorder.
  static MetricsRecorderHelper noop();

  CounterBuilder counter(std::string_view name) const { return CounterBuilder(*this, std::string(name)); }
  GaugeBuilder gauge(std::string_view name) const { return GaugeBuilder(*this, std::string(name)); }
  UpDownCounterBuilder up_down_counter(std::string_view name) const {
    return UpDownCounterBuilder(*this, std::string(name));
  }
  HistogramBuilder histogram(std::string_view name, std::vector<double> boundaries) const {
    return HistogramBuilder(*this, std::string(name), std::move(boundaries));
  }

  const std::shared_ptr<MetricsRecorder>& recorder() const { return recorder_; }
  MetricLevel level() const { return level_; }

 private:
  std::shared_ptr<MetricsRecorder> recorder_;
  MetricLevel level_;
};

template <typename Handle>
metrics_internal::BuilderBase<Handle>::BuilderBase(const MetricsRecorderHelper& helper, std::string name)
    : recorder_(helper.recorder()), helper_level_(helper.level()), name_(std::move(name)) {}

}  // namespace voreldb
