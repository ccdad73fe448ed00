#include "voreldb/config/settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "base/logging.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "voreldb/debug_format.h"

namespace voreldb {
namespace {

constexpr std::string_view kConfigLogTarget = "voreldb::config";

using JsonWriter = quarn::json::Writer<quarn::json::StringSink>;

std::string_view metric_level_name(MetricLevel level) { return debug_name(level); }

void write_duration(JsonWriter& out, const std::optional<WideDuration>& value) {
  if (value) {
    out.string_value(serialize_duration(*value));
  } else {
    out.null_value();
  }
}

template <typename T, typename Write>
void write_optional(JsonWriter& out, const std::optional<T>& value, Write write) {
  if (value) {
    write(*value);
  } else {
    out.null_value();
  }
}

void write_metric_level(JsonWriter& out, const std::optional<MetricLevel>& level) {
  write_optional(out, level, [&](MetricLevel l) { out.string_value(metric_level_name(l)); });
}

void write_worker(JsonWriter& out, const CompactionWorkerOptions& worker) {
  out.begin_object();
  out.key("max_concurrent_compactions");
  out.integer_value(worker.max_concurrent_compactions);
  out.key("compactions_poll_interval");
  write_duration(out, worker.compactions_poll_interval);
  out.key("heartbeat_interval");
  write_duration(out, worker.heartbeat_interval);
  out.key("max_sst_size");
  out.integer_value(worker.max_sst_size);
  out.key("max_fetch_tasks");
  out.integer_value(worker.max_fetch_tasks);
  out.key("bytes_to_fetch");
  out.integer_value(worker.bytes_to_fetch);
  out.key("max_subcompactions");
  out.integer_value(worker.max_subcompactions);
  out.key("min_filter_keys");
  out.integer_value(worker.min_filter_keys);
  out.key("compression_codec");
  out.null_value();
  out.key("metric_level");
  write_metric_level(out, worker.metric_level);
  out.end_object();
}

void write_compactor(JsonWriter& out, const CompactorOptions& compactor) {
  out.begin_object();
  out.key("poll_interval");
  write_duration(out, compactor.poll_interval);
  out.key("manifest_update_timeout");
  write_duration(out, compactor.manifest_update_timeout);
  out.key("max_concurrent_compactions");
  out.integer_value(compactor.max_concurrent_compactions);
  out.key("scheduler_options");
  out.begin_object();
  for (const auto& [key, value] : compactor.scheduler_options) {
    out.key(key);
    out.string_value(value);
  }
  out.end_object();
  out.key("worker");
  write_optional(out, compactor.worker, [&](const CompactionWorkerOptions& w) { write_worker(out, w); });
  out.key("metric_level");
  write_metric_level(out, compactor.metric_level);
  out.key("commit_compacted_interval");
  write_duration(out, compactor.commit_compacted_interval);
  out.key("worker_heartbeat_timeout");
  write_duration(out, compactor.worker_heartbeat_timeout);
  out.end_object();
}

void write_cache(JsonWriter& out, const ObjectStoreCacheOptions& cache, std::string_view root_folder) {
  out.begin_object();
  out.key("root_folder");
  if (cache.root_folder) {
    out.string_value(root_folder);
  } else {
    out.null_value();
  }
  out.key("max_cache_size_bytes");
  write_optional(out, cache.max_cache_size_bytes, [&](std::uint64_t v) { out.integer_value(v); });
  out.key("part_size_bytes");
  out.integer_value(cache.part_size_bytes);
  out.key("cache_puts");
  out.bool_value(cache.cache_puts);
  out.key("preload_disk_cache_on_startup");
  write_optional(out, cache.preload_disk_cache_on_startup, [&](PreloadLevel l) { out.string_value(debug_name(l)); });
  if (cache.scan_interval) {
    out.key("scan_interval");
    write_duration(out, cache.scan_interval);
  }
  out.key("max_open_file_handles");
  out.integer_value(cache.max_open_file_handles);
  out.end_object();
}

void write_directory(JsonWriter& out, const std::optional<GarbageCollectorDirectoryOptions>& directory) {
  write_optional(out, directory, [&](const GarbageCollectorDirectoryOptions& d) {
    out.begin_object();
    out.key("interval");
    write_duration(out, d.interval);
    out.key("min_age");
    write_duration(out, d.min_age);
    out.key("dry_run");
    out.bool_value(d.dry_run);
    out.end_object();
  });
}

void write_collector(JsonWriter& out, const GarbageCollectorOptions& gc) {
  out.begin_object();
  out.key("manifest_options");
  write_directory(out, gc.manifest_options);
  out.key("wal_options");
  write_directory(out, gc.wal_options);
  out.key("wal_fence_options");
  write_directory(out, gc.wal_fence_options);
  out.key("compacted_options");
  write_directory(out, gc.compacted_options);
  out.key("compactions_options");
  write_directory(out, gc.compactions_options);
  out.key("detach_options");
  write_optional(out, gc.detach_options, [&](const GarbageCollectorScheduleOptions& s) {
    out.begin_object();
    out.key("interval");
    write_duration(out, s.interval);
    out.end_object();
  });
  out.key("metric_level");
  write_metric_level(out, gc.metric_level);
  out.end_object();
}

// ---- Debug forms ----

std::string debug_duration(WideDuration value) { return debug_form::duration(value.to_clock()); }

std::string debug_duration(const std::optional<WideDuration>& value) {
  return value ? "Some(" + debug_duration(*value) + ")" : "None";
}

template <typename T, typename Show>
std::string debug_optional(const std::optional<T>& value, Show show) {
  return value ? "Some(" + show(*value) + ")" : "None";
}

std::string debug_level(const std::optional<MetricLevel>& level) {
  return debug_optional(level, [](MetricLevel l) { return std::string(debug_name(l)); });
}

std::string debug_codec(const std::optional<CompressionCodec>& /*codec*/) { return "None"; }

std::string debug_directory(const std::optional<GarbageCollectorDirectoryOptions>& directory) {
  return debug_optional(directory, [](const GarbageCollectorDirectoryOptions& d) { return debug_string(d); });
}

// ---- Scheduler option parsing ----

enum class NumberFault : std::uint8_t { Empty, Invalid, Overflow };

// An optional "+" and at least one decimal digit.
std::expected<std::uint64_t, NumberFault> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected(NumberFault::Empty);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(NumberFault::Invalid);
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(NumberFault::Invalid);
  }
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) return std::unexpected(NumberFault::Overflow);
  return value;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// An optional sign, then "inf", "infinity" or "nan" in any case, or digits
// with an optional point and fraction (at least one digit in all) and an
// optional exponent. Values beyond the float range become infinite, values
// below it zero.
std::expected<float, NumberFault> parse_f32(std::string_view text) {
  if (text.empty()) return std::unexpected(NumberFault::Empty);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const float sign = negative ? -1.0F : 1.0F;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<float>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<float>::quiet_NaN();

  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::unexpected(NumberFault::Invalid);
  const std::size_t mantissa_end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_digits_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exponent_digits_start) return std::unexpected(NumberFault::Invalid);
  }
  if (i != text.size()) return std::unexpected(NumberFault::Invalid);

  float value = 0.0F;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc()) return sign * value;

  // Out of range: decide between overflow and underflow by the position of
  // the first significant digit relative to the decimal point.
  std::int64_t magnitude = 0;  // decimal exponent of the leading digit, plus one
  bool found = false;
  std::int64_t position = 0;
  for (std::size_t k = 0; k < mantissa_end; ++k) {
    const char c = text[k];
    if (c == '.') continue;
    const bool before_point = k < int_digits;
    if (!found && c != '0') {
      found = true;
      magnitude = before_point ? static_cast<std::int64_t>(int_digits - k) : -position;
    }
    if (!before_point) ++position;
  }
  if (!found) return sign * 0.0F;
  if (mantissa_end < text.size()) {
    std::string_view exponent = text.substr(mantissa_end + 1);
    const bool exponent_negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
    std::int64_t e = 0;
    for (const char c : exponent) e = std::min<std::int64_t>(e * 10 + (c - '0'), 1'000'000'000);
    magnitude += exponent_negative ? -e : e;
  }
  return magnitude > 0 ? sign * std::numeric_limits<float>::infinity() : sign * 0.0F;
}

std::string_view integer_fault_text(NumberFault fault) {
  switch (fault) {
    case NumberFault::Empty:
      return "cannot parse integer from empty string";
    case NumberFault::Invalid:
      return "invalid digit found in string";
    case NumberFault::Overflow:
      return "number too large to fit in target type";
  }
  return "";
}

std::string_view float_fault_text(NumberFault fault) {
  return fault == NumberFault::Empty ? "cannot parse float from empty string" : "invalid float literal";
}

void warn_invalid(std::string_view key, std::string_view value, std::string_view reason) {
  quarn::base::logger(kConfigLogTarget).warn("invalid scheduler option value for {}: '{}': {}", key, value, reason);
}

}  // namespace

Duration WideDuration::to_clock() const {
  using Rep = Duration::rep;
  constexpr auto kMax = std::numeric_limits<Rep>::max();
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(kMax / 1'000'000'000);
  if (secs > kMaxSecs) return Duration::max();
  const Rep whole = static_cast<Rep>(secs) * 1'000'000'000;
  if (kMax - whole < static_cast<Rep>(nanos)) return Duration::max();
  return Duration(whole + static_cast<Rep>(nanos));
}

std::optional<Duration> to_clock(const std::optional<WideDuration>& value) {
  if (!value) return std::nullopt;
  return value->to_clock();
}

std::string serialize_duration(WideDuration value) {
  const std::uint64_t millis = value.nanos / 1'000'000U;
  if (millis == 0) return fmt::format("{}s", value.secs);
  if (value.secs == 0) return fmt::format("{:03}ms", millis);
  return fmt::format("{}s+{:03}ms", value.secs, millis);
}

std::string_view debug_name(PreloadLevel level) { return level == PreloadLevel::L0Sst ? "L0Sst" : "AllSst"; }

SizeTieredCompactionSchedulerOptions SizeTieredCompactionSchedulerOptions::from(
    const std::map<std::string, std::string>& options) {
  SizeTieredCompactionSchedulerOptions result;
  for (const auto& [key, value] : options) {
    if (key == "min_compaction_sources" || key == "max_compaction_sources") {
      const auto parsed = parse_u64(value);
      if (!parsed) {
        warn_invalid(key, value, integer_fault_text(parsed.error()));
        continue;
      }
      (key == "min_compaction_sources" ? result.min_compaction_sources : result.max_compaction_sources) = *parsed;
    } else if (key == "include_size_threshold") {
      const auto parsed = parse_f32(value);
      if (!parsed) {
        warn_invalid(key, value, float_fault_text(parsed.error()));
        continue;
      }
      result.include_size_threshold = *parsed;
    } else {
      quarn::base::logger(kConfigLogTarget).warn("unknown scheduler option '{}'; ignoring", key);
    }
  }
  return result;
}

std::expected<std::string, std::string> to_json_string(const Settings& settings) {
  std::string root_folder;
  if (settings.object_store_cache_options.root_folder) {
    root_folder = settings.object_store_cache_options.root_folder->native();
    if (quarn::json::first_invalid_utf8(root_folder) != quarn::json::kAllValidUtf8) {
      return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    }
  }
  std::string text;
  quarn::json::StringSink sink(text);
  JsonWriter out(sink);
  out.begin_object();
  out.key("flush_interval");
  write_duration(out, settings.flush_interval);
  out.key("manifest_poll_interval");
  write_duration(out, settings.manifest_poll_interval);
  out.key("manifest_update_timeout");
  write_duration(out, settings.manifest_update_timeout);
  out.key("min_filter_keys");
  out.integer_value(settings.min_filter_keys);
  out.key("l0_sst_size_bytes");
  out.integer_value(settings.l0_sst_size_bytes);
  out.key("max_wal_flushes_before_l0_flush");
  out.integer_value(settings.max_wal_flushes_before_l0_flush);
  out.key("l0_max_ssts");
  out.integer_value(settings.l0_max_ssts);
  out.key("l0_max_ssts_per_key");
  out.integer_value(settings.l0_max_ssts_per_key);
  out.key("l0_flush_parallelism");
  out.integer_value(settings.l0_flush_parallelism);
  out.key("max_unflushed_bytes");
  out.integer_value(settings.max_unflushed_bytes);
  out.key("compactor_options");
  write_optional(out, settings.compactor_options, [&](const CompactorOptions& c) { write_compactor(out, c); });
  out.key("compression_codec");
  out.null_value();
  out.key("object_store_cache_options");
  write_cache(out, settings.object_store_cache_options, root_folder);
  out.key("garbage_collector_options");
  write_optional(out, settings.garbage_collector_options,
                 [&](const GarbageCollectorOptions& gc) { write_collector(out, gc); });
  out.key("metric_level");
  out.string_value(metric_level_name(settings.metric_level));
  out.key("default_ttl");
  write_optional(out, settings.default_ttl, [&](std::uint64_t v) { out.integer_value(v); });
  out.end_object();
  return text;
}

std::string debug_string(const Settings& s) {
  return fmt::format(
      "DbOptions {{ flush_interval: {}, manifest_poll_interval: {}, manifest_update_timeout: {}, "
      "min_filter_keys: {}, max_unflushed_bytes: {}, l0_sst_size_bytes: {}, max_wal_flushes_before_l0_flush: {}, "
      "l0_max_ssts: {}, l0_max_ssts_per_key: {}, l0_flush_parallelism: {}, compactor_options: {}, "
      "compression_codec: {}, object_store_cache_options: {}, garbage_collector_options: {}, metric_level: {}, "
      "default_ttl: {} }}",
      debug_duration(s.flush_interval), debug_duration(s.manifest_poll_interval),
      debug_duration(s.manifest_update_timeout), s.min_filter_keys, s.max_unflushed_bytes, s.l0_sst_size_bytes,
      s.max_wal_flushes_before_l0_flush, s.l0_max_ssts, s.l0_max_ssts_per_key, s.l0_flush_parallelism,
      debug_optional(s.compactor_options, [](const CompactorOptions& c) { return debug_string(c); }),
      debug_codec(s.compression_codec), debug_string(s.object_store_cache_options),
      debug_optional(s.garbage_collector_options, [](const GarbageCollectorOptions& g) { return debug_string(g); }),
      debug_name(s.metric_level),
      debug_optional(s.default_ttl, [](std::uint64_t v) { return std::to_string(v); }));
}

std::string debug_string(const CompactorOptions& c) {
  std::string map = "{";
  for (const auto& [key, value] : c.scheduler_options) {
    if (map.size() > 1) map += ", ";
    map += debug_form::quoted(key) + ": " + debug_form::quoted(value);
  }
  map += "}";
  return fmt::format(
      "CompactorOptions {{ poll_interval: {}, manifest_update_timeout: {}, max_concurrent_compactions: {}, "
      "scheduler_options: {}, worker: {}, metric_level: {}, commit_compacted_interval: {}, "
      "worker_heartbeat_timeout: {} }}",
      debug_duration(c.poll_interval), debug_duration(c.manifest_update_timeout), c.max_concurrent_compactions, map,
      debug_optional(c.worker, [](const CompactionWorkerOptions& w) { return debug_string(w); }),
      debug_level(c.metric_level), debug_duration(c.commit_compacted_interval),
      debug_duration(c.worker_heartbeat_timeout));
}

std::string debug_string(const CompactionWorkerOptions& w) {
  return fmt::format(
      "CompactionWorkerOptions {{ max_concurrent_compactions: {}, compactions_poll_interval: {}, "
      "heartbeat_interval: {}, max_sst_size: {}, max_fetch_tasks: {}, bytes_to_fetch: {}, max_subcompactions: {}, "
      "min_filter_keys: {}, compression_codec: {}, metric_level: {} }}",
      w.max_concurrent_compactions, debug_duration(w.compactions_poll_interval), debug_duration(w.heartbeat_interval),
      w.max_sst_size, w.max_fetch_tasks, w.bytes_to_fetch, w.max_subcompactions, w.min_filter_keys,
      debug_codec(w.compression_codec), debug_level(w.metric_level));
}

std::string debug_string(const ObjectStoreCacheOptions& o) {
  return fmt::format(
      "ObjectStoreCacheOptions {{ root_folder: {}, max_cache_size_bytes: {}, part_size_bytes: {}, cache_puts: {}, "
      "preload_disk_cache_on_startup: {}, scan_interval: {}, max_open_file_handles: {} }}",
      debug_optional(o.root_folder,
                     [](const std::filesystem::path& p) { return debug_form::quoted(quarn::json::utf8_lossy(p.native())); }),
      debug_optional(o.max_cache_size_bytes, [](std::uint64_t v) { return std::to_string(v); }), o.part_size_bytes,
      o.cache_puts,
      debug_optional(o.preload_disk_cache_on_startup, [](PreloadLevel l) { return std::string(debug_name(l)); }),
      debug_duration(o.scan_interval), o.max_open_file_handles);
}

std::string debug_string(const GarbageCollectorOptions& g) {
  return fmt::format(
      "GarbageCollectorOptions {{ manifest_options: {}, wal_options: {}, wal_fence_options: {}, "
      "compacted_options: {}, compactions_options: {}, detach_options: {}, metric_level: {} }}",
      debug_directory(g.manifest_options), debug_directory(g.wal_options), debug_directory(g.wal_fence_options),
      debug_directory(g.compacted_options), debug_directory(g.compactions_options),
      debug_optional(g.detach_options, [](const GarbageCollectorScheduleOptions& s) { return debug_string(s); }),
      debug_level(g.metric_level));
}

std::string debug_string(const GarbageCollectorDirectoryOptions& d) {
  return fmt::format("GarbageCollectorDirectoryOptions {{ interval: {}, min_age: {}, dry_run: {} }}",
                     debug_duration(d.interval), debug_duration(d.min_age), d.dry_run);
}

std::string debug_string(const GarbageCollectorScheduleOptions& s) {
  return fmt::format("GarbageCollectorScheduleOptions {{ interval: {} }}", debug_duration(s.interval));
}

}  // namespace voreldb
