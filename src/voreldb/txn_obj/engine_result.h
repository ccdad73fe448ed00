// Results of the versioned-object layer as engine results.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "voreldb/error.h"
#include "voreldb/txn_obj/transactional_object.h"

namespace voreldb {

template <class T>
std::expected<T, VorelDBError> converted(TxnResult<T> result) {
  if (result) return std::move(*result);
  return std::unexpected(VorelDBError(result.error()));
}

inline std::expected<void, VorelDBError> converted(TxnResult<void> result) {
  if (result) return {};
  return std::unexpected(VorelDBError(result.error()));
}

// An engine-level mutator answer as the versioned-object layer takes it: an
// engine error travels boxed and comes back out of the conversion unchanged.
template <class T>
MutatorResult<T> as_layer_result(std::expected<std::optional<DirtyObject<T>>, VorelDBError> result) {
  if (!result) return std::unexpected(std::make_shared<VorelDBErrorSource>(std::move(result.error())));
  return std::move(*result);
}

}  // namespace voreldb
