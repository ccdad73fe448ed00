// Version numbers of sequenced objects and the codec interface of their values.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "objstore/path.h"
#include "voreldb/error_source.h"
#include "voreldb/transactional_object_error.h"

namespace voreldb {

// The number of a version. Ids start at 1 and grow by one per write.
struct MonotonicId {
  std::uint64_t id = 0;

  MonotonicId next() const { return MonotonicId{id + 1}; }
  // MonotonicId { id: 7 }
  std::string debug_string() const { return "MonotonicId { id: " + std::to_string(id) + " }"; }

  friend auto operator<=>(const MonotonicId&, const MonotonicId&) = default;
};

template <class T>
using TxnResult = std::expected<T, TransactionalObjectError>;

// Turns values into the bytes of one version object and back.
template <class T>
class ObjectCodec {
 public:
  virtual ~ObjectCodec() = default;
  virtual quarn::base::Bytes encode(const T& value) const = 0;
  virtual std::expected<T, SharedErrorSource> decode(quarn::base::ByteView bytes) const = 0;
};

// One entry of a listing: a version id and what the listing said of its object.
struct IdentifiedObjectMetadata {
  MonotonicId id;
  quarn::objstore::Path location;
  quarn::base::SystemTime last_modified{};
  std::uint64_t size = 0;
  std::optional<std::string> e_tag;
  std::optional<std::string> version;
};

// A bound of a listing by id.
struct IdBound {
  enum class Kind : std::uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::uint64_t id = 0;

  static IdBound included(std::uint64_t id) { return {Kind::Included, id}; }
  static IdBound excluded(std::uint64_t id) { return {Kind::Excluded, id}; }
  static IdBound unbounded() { return {}; }
};

}  // namespace voreldb
