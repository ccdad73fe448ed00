// The keyspace of one physical vector index generation: its data scope, its
// physical name and id, and the three storage lanes its rows live in.
//
// Every reader, writer and scan of the index's rows turns a `VectorKey` form
// into physical bytes here, and strips the tenant prefix of every scanned
// key here before parsing it. Canonical item keys are built once into a
// `CanonicalVectorRowKey` token that readers and writers accept only for
// their own scope and index id.
//
// Thread-safety: immutable values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/vector_key.h"
#include "db/error.h"

namespace quarn::db::search::vector {

// The lanes of vector keys, in their fixed order.
enum class VectorStorageLane : std::uint8_t {
  Default,  // 0x03 0x03: metadata and transaction guard rows
  Hot,      // 0xF0: upper-layer rows, SimHashes, layer-0 neighbour rows
  Layer0,   // 0xF1: canonical items, entry candidates, reverse edges
};
// "vector default", "vector-hot", "vector-l0".
std::string_view to_string(VectorStorageLane lane);
// The lane a key form belongs to.
VectorStorageLane lane_of(const encoding::v1::VectorKey& key);
// The index id every key form carries.
std::uint64_t index_id_of(const encoding::v1::VectorKey& key);

inline constexpr std::string_view kKeyOutsideTenantPrefix =
    "tenant-scoped vector scan returned key outside tenant prefix";

// A ready-made key of one canonical item row, with the scope and index id
// of the keyspace that built it.
class CanonicalVectorRowKey {
 public:
  const encoding::v1::DataScope& data_scope() const { return data_scope_; }
  std::uint64_t index_id() const { return index_id_; }
  // The complete physical key, tenant prefix included.
  const base::Bytes& key() const { return key_; }

 private:
  friend class VectorRowKeyspace;
  CanonicalVectorRowKey(encoding::v1::DataScope scope, std::uint64_t index_id, base::Bytes key)
      : data_scope_(scope), index_id_(index_id), key_(std::move(key)) {}

  encoding::v1::DataScope data_scope_;
  std::uint64_t index_id_;
  base::Bytes key_;
};

class VectorRowKeyspace {
 public:
  VectorRowKeyspace(encoding::v1::DataScope data_scope, std::string index_name, std::uint64_t index_id)
      : data_scope_(data_scope), index_name_(std::move(index_name)), index_id_(index_id) {}

  const encoding::v1::DataScope& data_scope() const { return data_scope_; }
  const std::string& index_name() const { return index_name_; }
  std::uint64_t index_id() const { return index_id_; }

  // The physical key of a form: the tenant prefix when scoped, then the
  // body; one allocation at the exact final length.
  base::Bytes key(const encoding::v1::VectorKey& key) const;
  // The key without this keyspace's tenant prefix; an unscoped keyspace
  // returns it unchanged. A key outside the tenant fails with "Storage
  // invariant violated: tenant-scoped vector scan returned key outside
  // tenant prefix".
  std::expected<base::ByteView, QuarnDbError> strip_physical_key(base::ByteView key) const;
  // The token of the canonical item row of `node` under `order_code`.
  CanonicalVectorRowKey canonical_vector_row_key(std::uint64_t node, std::uint64_t order_code) const;

  // Whether a token was made by a keyspace of this scope and index id (the
  // name is not compared).
  bool owns(const CanonicalVectorRowKey& token) const {
    return token.data_scope() == data_scope_ && token.index_id() == index_id_;
  }

  // Same physical keyspace: index id, name and scope all equal.
  friend bool operator==(const VectorRowKeyspace&, const VectorRowKeyspace&) = default;

 private:
  encoding::v1::DataScope data_scope_;
  std::string index_name_;
  std::uint64_t index_id_;
};

}  // namespace quarn::db::search::vector
