// A `MetricsRecorder` that keeps every registered metric and its updates in
// memory, for tests of the components that report metrics.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "voreldb/metrics.h"

namespace voreldb {

class RecordingMetricsRecorder final : public MetricsRecorder {
 public:
  enum class Kind : std::uint8_t { Counter, Gauge, UpDownCounter, Histogram };

  // One registered metric and what its handles received.
  struct Metric {
    Kind kind;
    std::string name;
    std::string description;
    MetricLabels labels;
    std::vector<double> boundaries;
    std::int64_t value = 0;             // counter total, gauge value, up-down total
    std::vector<double> observations;   // histogram records
  };

  std::shared_ptr<CounterFn> register_counter(std::string_view name, std::string_view description,
                                              const MetricLabels& labels) override {
    return std::make_shared<Handle>(add(Kind::Counter, name, description, labels, {}));
  }
  std::shared_ptr<GaugeFn> register_gauge(std::string_view name, std::string_view description,
                                          const MetricLabels& labels) override {
    return std::make_shared<Handle>(add(Kind::Gauge, name, description, labels, {}));
  }
  std::shared_ptr<UpDownCounterFn> register_up_down_counter(std::string_view name,
                                                            std::string_view description,
                                                            const MetricLabels& labels) override {
    return std::make_shared<Handle>(add(Kind::UpDownCounter, name, description, labels, {}));
  }
  std::shared_ptr<HistogramFn> register_histogram(std::string_view name, std::string_view description,
                                                  const MetricLabels& labels,
                                                  const std::vector<double>& boundaries) override {
    return std::make_shared<Handle>(add(Kind::Histogram, name, description, labels, boundaries));
  }

  // Every registration, in order.
  std::vector<Metric> metrics() const {
    std::lock_guard lock(state_->mutex);
    return state_->metrics;
  }
  // The metric registered under this name and exactly these labels (in
  // canonical order), if any; the first one when registered twice.
  std::optional<Metric> find(std::string_view name, const MetricLabels& labels) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& m : state_->metrics) {
      if (m.name == name && m.labels == labels) return m;
    }
    return std::nullopt;
  }
  // Counter total (0 when not registered).
  std::int64_t value(std::string_view name, const MetricLabels& labels) const {
    auto m = find(name, labels);
    return m ? m->value : 0;
  }
  // Number of histogram records (0 when not registered).
  std::size_t observation_count(std::string_view name, const MetricLabels& labels) const {
    auto m = find(name, labels);
    return m ? m->observations.size() : 0;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<Metric> metrics;  // guarded by mutex
  };

  class Handle final : public CounterFn, public GaugeFn, public UpDownCounterFn, public HistogramFn {
   public:
    Handle(std::shared_ptr<State> state, std::size_t index) : state_(std::move(state)), index_(index) {}
    void increment(std::uint64_t value) override {
      std::lock_guard lock(state_->mutex);
      state_->metrics[index_].value += static_cast<std::int64_t>(value);
    }
    void set(std::int64_t value) override {
      std::lock_guard lock(state_->mutex);
      state_->metrics[index_].value = value;
    }
    void increment(std::int64_t value) override {
      std::lock_guard lock(state_->mutex);
      state_->metrics[index_].value += value;
    }
    void record(double value) override {
      std::lock_guard lock(state_->mutex);
      state_->metrics[index_].observations.push_back(value);
    }

   private:
    std::shared_ptr<State> state_;
    std::size_t index_;
  };

  Handle add(Kind kind, std::string_view name, std::string_view description, const MetricLabels& labels,
             const std::vector<double>& boundaries) {
    std::lock_guard lock(state_->mutex);
    state_->metrics.push_back(
        Metric{kind, std::string(name), std::string(description), labels, boundaries, 0, {}});
    return Handle(state_, state_->metrics.size() - 1);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace voreldb
