#include "voreldb/format/sst_info.h"

#include <fmt/format.h>

#include "base/crc32.h"
#include "base/endian.h"
#include "voreldb/format/fbs/sst_generated.h"
#include "voreldb/format/flatbuffer_verify.h"
#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;

// Index and info buffers allow more tables than the default verifier.
constexpr FlatbufferLimits kInfoLimits{64, 1'000'000'000};

std::string sst_type_debug(std::uint8_t byte) {
  switch (byte) {
    case 0: return "Compacted";
    case 1: return "Wal";
    default: return fmt::format("<UNKNOWN {}>", byte);
  }
}
std::string filter_format_debug(std::uint8_t byte) {
  switch (byte) {
    case 0: return "Legacy";
    case 1: return "Composite";
    default: return fmt::format("<UNKNOWN {}>", byte);
  }
}
std::string debug_name(SstType value) { return sst_type_debug(static_cast<std::uint8_t>(value)); }
std::string debug_name(FilterFormat value) { return filter_format_debug(static_cast<std::uint8_t>(value)); }

std::uint32_t add_sst_info(flatbuffers::FlatBufferBuilder& builder, const SsTableInfo& info) {
  flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> first, last;
  if (info.first_entry) first = builder.CreateVector(info.first_entry->data(), info.first_entry->size());
  if (info.last_entry) last = builder.CreateVector(info.last_entry->data(), info.last_entry->size());
  fbs::SsTableInfoBuilder table(builder);
  table.add_stats_len(info.stats_len);
  table.add_stats_offset(info.stats_offset);
  table.add_filter_len(info.filter_len);
  table.add_filter_offset(info.filter_offset);
  table.add_index_len(info.index_len);
  table.add_index_offset(info.index_offset);
  if (info.last_entry) table.add_last_entry(last);
  if (info.first_entry) table.add_first_entry(first);
  // AddElement leaves out values equal to the default unless the builder
  // forces defaults, which is exactly the rule for both enumerations.
  table.add_filter_format(static_cast<fbs::FilterFormat>(info.filter_format));
  table.add_sst_type(static_cast<fbs::SstType>(info.sst_type));
  table.add_compression_format(fbs::CompressionFormat_None);
  return table.Finish().o;
}

std::expected<SsTableInfo, VorelDBError> FlatBufferSsTableInfoCodec::sst_info(const fbs::SsTableInfo& table) {
  SsTableInfo info;
  if (const auto* v = table.first_entry()) info.first_entry = Bytes::copy_from(ByteView(v->data(), v->size()));
  if (const auto* v = table.last_entry()) info.last_entry = Bytes::copy_from(ByteView(v->data(), v->size()));
  info.index_offset = table.index_offset();
  info.index_len = table.index_len();
  info.filter_offset = table.filter_offset();
  info.filter_len = table.filter_len();
  info.stats_offset = table.stats_offset();
  info.stats_len = table.stats_len();
  const auto sst_type = static_cast<std::uint8_t>(table.sst_type());
  if (sst_type > 1) {
    return std::unexpected(format_errors::invalid_flatbuffer("unknown SstType value: " + sst_type_debug(sst_type)));
  }
  info.sst_type = static_cast<SstType>(sst_type);
  const auto filter_format = static_cast<std::uint8_t>(table.filter_format());
  if (filter_format > 1) {
    return std::unexpected(
        format_errors::invalid_flatbuffer("unknown FilterFormat value: " + filter_format_debug(filter_format)));
  }
  info.filter_format = static_cast<FilterFormat>(filter_format);
  return info;
}

Bytes FlatBufferSsTableInfoCodec::encode(const SsTableInfo& info) const {
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(flatbuffers::Offset<fbs::SsTableInfo>(add_sst_info(builder, info)));
  return Bytes::copy_from(ByteView(builder.GetBufferPointer(), builder.GetSize()));
}

std::expected<SsTableInfo, VorelDBError> FlatBufferSsTableInfoCodec::decode(ByteView bytes) const {
  const Bytes aligned = Bytes::copy_from(bytes);
  const fbs::SsTableInfo* root = QUARN_TRY(verify_flatbuffer_root<fbs::SsTableInfo>(aligned, "SsTableInfo", kInfoLimits));
  return sst_info(*root);
}

void encode_sst_info(const SsTableInfo& info, std::vector<std::uint8_t>& out, const SsTableInfoCodec& codec) {
  const Bytes encoded = codec.encode(info);
  out.insert(out.end(), encoded.begin(), encoded.end());
  std::uint8_t crc[4];
  quarn::base::store_be<std::uint32_t>(crc, quarn::base::crc32(encoded.view()));
  out.insert(out.end(), crc, crc + 4);
}

std::expected<SsTableInfo, VorelDBError> decode_sst_info(ByteView bytes, const SsTableInfoCodec& codec) {
  if (bytes.size() < 5) return std::unexpected(format_errors::empty_block_meta());
  const ByteView payload = bytes.first(bytes.size() - 4);
  const std::uint32_t expected = quarn::base::load_be<std::uint32_t>(bytes.data() + bytes.size() - 4);
  if (quarn::base::crc32(payload) != expected) return std::unexpected(format_errors::checksum_mismatch());
  return codec.decode(payload);
}

}  // namespace voreldb
