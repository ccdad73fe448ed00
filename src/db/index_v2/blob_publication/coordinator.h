// What the index outbox uses of the blob publication coordinator: publishing
// a reserved blob after its durable record committed, and releasing a
// reservation under an authority. The coordinator itself (reservations,
// permits, expiry, delete fences) implements this interface.
//
// Thread-safety: implementations are shared between tasks and guard
// themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "db/index_v2/model/ids.h"

namespace quarn::db::index_v2::blob_publication {

// A coordinator failure, carried as its display text.
struct BlobPublicationError {
  std::string message;
  const std::string& to_string() const { return message; }
};

// The right under which a permit is released.
struct BlobReleaseAuthority {
  enum class Kind : std::uint8_t { Committed = 0, Abandoned = 1, Collector = 2 };
  Kind kind;
  model::BlobPublicationPermitId permit_id;
};

class BlobPublicationCoordinator {
 public:
  virtual ~BlobPublicationCoordinator() = default;
  // Writes `payload` as the permit's blob, at most once per permit; `stop`
  // ends a publication that has not finished, with an error.
  virtual std::expected<void, BlobPublicationError> publish(
      const model::BlobPublicationPermitId& permit_id, std::shared_ptr<const base::Bytes> payload,
      std::stop_token stop) = 0;
  // Ends the permit.
  virtual std::expected<void, BlobPublicationError> release(
      const model::BlobPublicationPermitId& permit_id, const BlobReleaseAuthority& authority) = 0;
};

}  // namespace quarn::db::index_v2::blob_publication
