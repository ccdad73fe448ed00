// Three arbitrary byte strings planted as an operation's pointer, operation
// record and canonical index record, read back by the outbox's two loaders:
// through a transaction that holds them as its own writes, and through a
// plain map view. Each must answer a link, nothing or an error.
//
// Input: the first byte picks the scope (bit 0: a tenant) and which rows are
// present (bits 1 to 3); then three strings, each a two-byte big-endian
// length and that many bytes: pointer value, operation value, index value.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/index_v2/outbox/link.h"
#include "objstore/memory_store.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_transaction.h"

namespace {

using quarn::base::Bytes;
using quarn::base::ByteView;
namespace v1 = quarn::db::encoding::v1;
namespace outbox = quarn::db::index_v2::outbox;

Bytes take(const std::uint8_t*& data, std::size_t& size) {
  if (size < 2) {
    data += size;
    size = 0;
    return Bytes();
  }
  const std::size_t length = std::min<std::size_t>((std::size_t{data[0]} << 8) | data[1], size - 2);
  Bytes out = Bytes::copy_from({data + 2, length});
  data += length + 2;
  size -= length + 2;
  return out;
}

// The committed store as an ordered map.
struct MapView {
  std::map<Bytes, Bytes> rows;
  std::expected<std::optional<Bytes>, voreldb::Error> get(ByteView key) const {
    const auto found = rows.find(Bytes::copy_from(key));
    if (found == rows.end()) return std::nullopt;
    return found->second;
  }
};

voreldb::Db& database() {
  static voreldb::Db* db = [] {
    auto opened =
        voreldb::DbBuilder::create("fuzz", quarn::objstore::InMemoryStore::create()).build();
    if (!opened) __builtin_trap();
    return new voreldb::Db(std::move(*opened));
  }();
  return *db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const auto scope =
      (mode & 1) != 0 ? v1::DataScope::tenant({3, 4}) : v1::DataScope::legacy_unscoped();
  const Bytes pointer = take(data, size);
  const Bytes operation = take(data, size);
  const Bytes index = take(data, size);

  quarn::base::Uuid::ByteArray id_bytes;
  id_bytes.fill(0x11);
  const quarn::db::index_v2::model::IndexOperationId id{quarn::base::Uuid(id_bytes)};
  // The index row goes where the operation's identity puts it, when the
  // operation decodes.
  Bytes index_key = outbox::scoped_operation_key(scope, id);
  if (const auto decoded = v1::values::index_v2::decode_operation_record(operation.view())) {
    index_key = outbox::scoped_index_key_for_identity(scope, decoded->identity());
  }

  MapView view;
  if ((mode & 2) != 0) view.rows[outbox::global_operation_key(id)] = pointer;
  if ((mode & 4) != 0) view.rows[outbox::scoped_operation_key(scope, id)] = operation;
  if ((mode & 8) != 0) view.rows[index_key] = index;

  const auto read = outbox::read_operation(view, scope, id);
  if (read && *read && (*read)->operation_id() != id) __builtin_trap();

  auto transaction = database().begin(voreldb::IsolationMode::Serializable);
  if (!transaction) __builtin_trap();
  for (const auto& [key, value] : view.rows) {
    if (!(*transaction)->put(key.view(), value.view())) __builtin_trap();
  }
  const auto link = outbox::load_exact_link(scope, id, **transaction);
  if (link && *link && ((*link)->pointer.scope != scope || (*link)->operation.operation_id() != id))
    __builtin_trap();
  voreldb::DbTransaction::rollback(std::move(*transaction));
  return 0;
}
