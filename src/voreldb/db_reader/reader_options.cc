#include "voreldb/db_reader/reader_options.h"


namespace voreldb {

std::expected<void, VorelDBError> validate_options(const ReaderOptions& options) {
  const WideDuration lifetime = options.checkpoint_lifetime;
  const WideDuration interval = options.manifest_poll_interval;
  // Whole milliseconds; a lifetime of 2^64 s or more is far above 1000 ms.
  if (lifetime.secs == 0 && lifetime.nanos / 1'000'000U < 1000) {
    return std::unexpected(error_data::InvalidCheckpointLifetime{lifetime.to_clock()});
  }
  if (interval.secs >= (std::uint64_t{1} << 63)) {
    return std::unexpected(error_data::InvalidManifestPollInterval{interval.to_clock()});
  }
  const WideDuration doubled(interval.secs * 2, interval.nanos * 2);
  if (lifetime < doubled) {
    return std::unexpected(error_data::CheckpointLifetimeTooShort{lifetime.to_clock(), doubled.to_clock()});
  }
  return {};
}

}  // namespace voreldb
