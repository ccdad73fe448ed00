// The metadata record of a stored table and the codec that stores it.
//
// `SsTableInfo` says where a table's filter, index and statistics sections
// lie, its first and last key and its kind. The codec of this system stores it
// as the FlatBuffers table `SsTableInfo` (format/fbs/sst.fbs), writing no field
// equal to its default.
//
// Thread-safety: values are immutable once built; codecs are stateless and
// safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "voreldb/error.h"

namespace flatbuffers {
class FlatBufferBuilder;
}
namespace voreldb::fbs {
struct SsTableInfo;
}

namespace voreldb {

enum class SstType : std::uint8_t { Compacted = 0, Wal = 1 };
enum class FilterFormat : std::uint8_t { Legacy = 0, Composite = 1 };

// The value's name, or "<UNKNOWN n>" for a byte without one.
std::string debug_name(SstType value);
std::string debug_name(FilterFormat value);
std::string sst_type_debug(std::uint8_t byte);
std::string filter_format_debug(std::uint8_t byte);

struct SsTableInfo {
  std::optional<quarn::base::Bytes> first_entry;
  std::optional<quarn::base::Bytes> last_entry;
  std::uint64_t index_offset = 0;
  std::uint64_t index_len = 0;
  std::uint64_t filter_offset = 0;
  std::uint64_t filter_len = 0;
  std::uint64_t stats_offset = 0;
  std::uint64_t stats_len = 0;
  SstType sst_type = SstType::Compacted;
  FilterFormat filter_format = FilterFormat::Legacy;

  friend bool operator==(const SsTableInfo&, const SsTableInfo&) = default;
};

class SsTableInfoCodec {
 public:
  virtual ~SsTableInfoCodec() = default;
  virtual quarn::base::Bytes encode(const SsTableInfo& info) const = 0;
  virtual std::expected<SsTableInfo, VorelDBError> decode(quarn::base::ByteView bytes) const = 0;
  virtual std::unique_ptr<SsTableInfoCodec> clone_box() const = 0;
};

class FlatBufferSsTableInfoCodec final : public SsTableInfoCodec {
 public:
  quarn::base::Bytes encode(const SsTableInfo& info) const override;
  std::expected<SsTableInfo, VorelDBError> decode(quarn::base::ByteView bytes) const override;
  std::unique_ptr<SsTableInfoCodec> clone_box() const override {
    return std::make_unique<FlatBufferSsTableInfoCodec>();
  }

  // The record of a verified table; an sst_type or filter_format byte without
  // a name is a data error.
  static std::expected<SsTableInfo, VorelDBError> sst_info(const fbs::SsTableInfo& table);
};

// Writes the info as a table of `builder` (defaults left out unless the
// builder forces them) and returns its offset. Shared with the manifest.
std::uint32_t add_sst_info(flatbuffers::FlatBufferBuilder& builder, const SsTableInfo& info);

// Appends the codec's bytes of `info` and their CRC-32 (u32 big-endian).
void encode_sst_info(const SsTableInfo& info, std::vector<std::uint8_t>& out, const SsTableInfoCodec& codec);
// The reverse: EmptyBlockMeta below 5 bytes, ChecksumMismatch (no path) on a
// wrong CRC-32, else the codec's answer.
std::expected<SsTableInfo, VorelDBError> decode_sst_info(quarn::base::ByteView bytes, const SsTableInfoCodec& codec);

}  // namespace voreldb
