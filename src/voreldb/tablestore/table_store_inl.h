// read_with_validation_retry, kept out of table_store.h for readability.
#pragma once

#include "base/logging.h"

namespace voreldb {

template <typename Attempt>
auto read_with_validation_retry(Attempt&& attempt) -> decltype(attempt(false)) {
  auto first = attempt(false);
  if (first) return first;
  const auto reason = retry_reason(first.error());
  if (!reason) return first;
  auto& log = quarn::base::logger("voreldb::tablestore");
  if (log.should_log(spdlog::level::warn)) {
    log.warn("retrying SST read after validation failure [reason={}, error={}]", debug_name(*reason),
             first.error().to_string());
  }
  return attempt(true);
}

}  // namespace voreldb
