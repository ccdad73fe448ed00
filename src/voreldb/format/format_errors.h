// The engine errors that the table-format decoders and builders answer.
//
// Malformed stored bytes that have no variant of their own (a truncated row,
// a block whose offsets run past its start) are reported as `EmptyBlock`, the
// data error of an undecodable block, which the table store reads again once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/try.h"
#include "voreldb/error.h"
#include "voreldb/error_source.h"

namespace voreldb::format_errors {

inline VorelDBError empty_key() { return VorelDBError(VorelDBError::Code::EmptyKey); }
inline VorelDBError empty_block() { return VorelDBError(VorelDBError::Code::EmptyBlock); }
inline VorelDBError corrupt_block(std::string_view /*what*/) { return VorelDBError(VorelDBError::Code::EmptyBlock); }
inline VorelDBError corrupt_row(std::string_view /*what*/) { return VorelDBError(VorelDBError::Code::EmptyBlock); }
inline VorelDBError invalid_filter_block() { return VorelDBError(VorelDBError::Code::InvalidFilterBlock); }
inline VorelDBError checksum_mismatch() { return VorelDBError(error_data::ChecksumMismatch{}); }
inline VorelDBError empty_sstable() { return VorelDBError(VorelDBError::Code::EmptySSTable); }
inline VorelDBError empty_block_meta() { return VorelDBError(VorelDBError::Code::EmptyBlockMeta); }
inline VorelDBError block_transform_error() { return VorelDBError(VorelDBError::Code::BlockTransformError); }
inline VorelDBError invalid_row_flags(std::uint8_t bits, std::string message) {
  return VorelDBError(error_data::InvalidRowFlags{bits, 0x0F, std::move(message)});
}
// The verifier's complaint travels as the source of `InvalidFlatbuffer`.
inline VorelDBError invalid_flatbuffer(std::string message) {
  return VorelDBError(error_data::InvalidFlatbuffer{make_message_error("flatbuffers verifier", std::move(message))});
}
inline VorelDBError invalid_sst_version(std::uint16_t actual) {
  return VorelDBError(error_data::InvalidVersion{"SST", {1, 2}, actual});
}

}  // namespace voreldb::format_errors
