#include "voreldb/cache/disk_entry_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/byte_reader.h"
#include "voreldb/utils.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::ByteWriter;
using quarn::base::Bytes;
using quarn::base::Ulid;

namespace {

constexpr std::uint64_t kUlidTextLength = 26;

using Kind = DiskEntryDecodeError::Kind;

DiskEntryDecodeError error(Kind kind, std::string message) { return {kind, std::move(message)}; }

// The rules of the encoding over a bounds-checked cursor.
class Reader {
 public:
  explicit Reader(ByteView bytes) : in_(bytes) {}

  std::size_t position() const { return in_.position(); }

  std::expected<std::uint64_t, DiskEntryDecodeError> u64() {
    auto v = in_.read_le<std::uint64_t>();
    if (!v) return std::unexpected(end(v.error()));
    return *v;
  }

  // A variant tag below `count`.
  std::expected<std::uint32_t, DiskEntryDecodeError> tag(std::uint32_t count) {
    auto v = in_.read_le<std::uint32_t>();
    if (!v) return std::unexpected(end(v.error()));
    if (*v >= count) {
      return std::unexpected(error(
          Kind::InvalidTag, fmt::format("invalid variant tag {}, expected variant index 0 <= i < {}", *v, count)));
    }
    return *v;
  }

  // A length-prefixed run: its offset and length in the input.
  std::expected<std::pair<std::size_t, std::size_t>, DiskEntryDecodeError> run() {
    const std::uint64_t length = QUARN_TRY(u64());
    if (length > in_.remaining()) {
      return std::unexpected(error(Kind::UnexpectedEnd,
                                   fmt::format("unexpected end of input: {} bytes announced at offset {}, {} left",
                                               length, in_.position() - 8, in_.remaining())));
    }
    const std::size_t at = in_.position();
    (void)in_.skip(static_cast<std::size_t>(length));
    return std::pair<std::size_t, std::size_t>{at, static_cast<std::size_t>(length)};
  }

 private:
  static DiskEntryDecodeError end(const quarn::base::DecodeError& e) { return error(Kind::UnexpectedEnd, e.message()); }

  quarn::base::ByteReader in_;
};

std::expected<SerializedSsTableId, DiskEntryDecodeError> read_sst_id(Reader& in, ByteView bytes) {
  const std::uint32_t tag = QUARN_TRY(in.tag(2));
  if (tag == 0) {
    const std::uint64_t id = QUARN_TRY(in.u64());
    return SerializedSsTableId{SerializedSsTableId::Wal{id}};
  }
  const auto [at, length] = QUARN_TRY(in.run());
  const std::string_view text = quarn::base::as_string_view(bytes.subspan(at, length));
  auto ulid = Ulid::parse(text);
  if (!ulid) {
    return std::unexpected(
        error(Kind::InvalidUlid, fmt::format("invalid ULID text: {}", quarn::base::to_string(ulid.error()))));
  }
  return SerializedSsTableId{SerializedSsTableId::Compacted{*ulid}};
}

std::uint64_t sst_id_size(const SerializedSsTableId& id) {
  return 4 + (std::holds_alternative<SerializedSsTableId::Wal>(id.value) ? 8 : 8 + kUlidTextLength);
}

void write_sst_id(const SerializedSsTableId& id, ByteWriter& out) {
  if (const auto* wal = std::get_if<SerializedSsTableId::Wal>(&id.value)) {
    out.put_le<std::uint32_t>(0);
    out.put_le<std::uint64_t>(wal->id);
    return;
  }
  const std::string text = std::get<SerializedSsTableId::Compacted>(id.value).ulid.to_string();
  out.put_le<std::uint32_t>(1);
  out.put_le<std::uint64_t>(text.size());
  out.put_bytes(quarn::base::as_bytes(text));
}

void write_run(ByteView bytes, ByteWriter& out) {
  out.put_le<std::uint64_t>(bytes.size());
  out.put_bytes(bytes);
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

SerializedSsTableId SerializedSsTableId::from(const SsTableId& id) {
  if (id.is_wal()) return {Wal{id.wal_id()}};
  return {Compacted{id.ulid()}};
}

SsTableId SerializedSsTableId::into_sst_id() const {
  if (const auto* wal = std::get_if<Wal>(&value)) return SsTableId::wal(wal->id);
  return SsTableId::compacted(std::get<Compacted>(value).ulid);
}

SerializedCachedKey SerializedCachedKey::from(const CachedKey& key) {
  return {V2{key.scope_id, SerializedSsTableId::from(key.sst_id), key.block_id}};
}

CachedKey SerializedCachedKey::into_cached_key() const {
  if (const auto* v1 = std::get_if<V1>(&value)) return CachedKey{0, v1->sst_id.into_sst_id(), v1->offset};
  const V2& v2 = std::get<V2>(value);
  return CachedKey{v2.scope_id, v2.sst_id.into_sst_id(), v2.offset};
}

std::uint64_t encoded_key_size(const SerializedCachedKey& key) {
  if (const auto* v1 = std::get_if<SerializedCachedKey::V1>(&key.value)) return 4 + sst_id_size(v1->sst_id) + 8;
  return 4 + 8 + sst_id_size(std::get<SerializedCachedKey::V2>(key.value).sst_id) + 8;
}

std::uint64_t encoded_value_size(const SerializedCachedEntry& entry) {
  if (const auto* v1 = std::get_if<SerializedCachedEntry::V1>(&entry.value)) return 16 + v1->bytes.size();
  std::uint64_t total = 16;
  for (const auto& [name, bytes] : std::get<SerializedCachedEntry::V2Filters>(entry.value).filters) {
    total += 16 + name.size() + bytes.size();
  }
  return total;
}

void encode_key(const SerializedCachedKey& key, ByteWriter& out) {
  if (const auto* v1 = std::get_if<SerializedCachedKey::V1>(&key.value)) {
    out.put_le<std::uint32_t>(0);
    write_sst_id(v1->sst_id, out);
    out.put_le<std::uint64_t>(v1->offset);
    return;
  }
  const auto& v2 = std::get<SerializedCachedKey::V2>(key.value);
  out.put_le<std::uint32_t>(1);
  out.put_le<std::uint64_t>(v2.scope_id);
  write_sst_id(v2.sst_id, out);
  out.put_le<std::uint64_t>(v2.offset);
}

void encode_value(const SerializedCachedEntry& entry, ByteWriter& out) {
  if (const auto* v1 = std::get_if<SerializedCachedEntry::V1>(&entry.value)) {
    out.put_le<std::uint32_t>(0);
    out.put_le<std::uint32_t>(static_cast<std::uint32_t>(v1->kind));
    write_run(v1->bytes.view(), out);
    return;
  }
  const auto& filters = std::get<SerializedCachedEntry::V2Filters>(entry.value).filters;
  out.put_le<std::uint32_t>(1);
  out.put_le<std::uint32_t>(0);
  out.put_le<std::uint64_t>(filters.size());
  for (const auto& [name, bytes] : filters) {
    write_run(quarn::base::as_bytes(name), out);
    write_run(bytes.view(), out);
  }
}

std::expected<SerializedCachedKey, DiskEntryDecodeError> decode_key(ByteView bytes) {
  Reader in(bytes);
  const std::uint32_t version = QUARN_TRY(in.tag(2));
  if (version == 0) {
    auto sst_id = QUARN_TRY(read_sst_id(in, bytes));
    const std::uint64_t offset = QUARN_TRY(in.u64());
    return SerializedCachedKey{SerializedCachedKey::V1{std::move(sst_id), offset}};
  }
  const std::uint64_t scope_id = QUARN_TRY(in.u64());
  auto sst_id = QUARN_TRY(read_sst_id(in, bytes));
  const std::uint64_t offset = QUARN_TRY(in.u64());
  return SerializedCachedKey{SerializedCachedKey::V2{scope_id, std::move(sst_id), offset}};
}

std::expected<SerializedCachedEntry, DiskEntryDecodeError> decode_value(const Bytes& bytes) {
  Reader in(bytes.view());
  const std::uint32_t version = QUARN_TRY(in.tag(2));
  if (version == 0) {
    const std::uint32_t kind = QUARN_TRY(in.tag(4));
    const auto [at, length] = QUARN_TRY(in.run());
    return SerializedCachedEntry{
        SerializedCachedEntry::V1{static_cast<SerializedCachedEntry::V1Kind>(kind), bytes.slice(at, length)}};
  }
  QUARN_TRY(in.tag(1));
  const std::uint64_t count = QUARN_TRY(in.u64());
  SerializedCachedEntry::V2Filters out;
  // Nothing is reserved from the stored count: each pair is read against the
  // bytes that remain, so a count the input cannot hold ends at its end.
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto [name_at, name_length] = QUARN_TRY(in.run());
    const std::string_view name = quarn::base::as_string_view(bytes.view().subspan(name_at, name_length));
    if (!is_valid_utf8(name)) {
      return std::unexpected(error(Kind::InvalidUtf8, fmt::format("invalid UTF-8 in filter name {} of {}", i, count)));
    }
    const auto [at, length] = QUARN_TRY(in.run());
    out.filters.emplace_back(std::string(name), bytes.slice(at, length));
  }
  return SerializedCachedEntry{std::move(out)};
}

std::expected<CachedEntry, DiskEntryDecodeError> decode_cached_entry(const Bytes& bytes) {
  const SerializedCachedEntry serialized = QUARN_TRY(decode_value(bytes));
  auto entry = serialized.into_cached_entry();
  if (!entry) return std::unexpected(error(Kind::Conversion, lower("voreldb error (" + entry.error().to_string() + ")")));
  return std::move(*entry);
}

}  // namespace voreldb
