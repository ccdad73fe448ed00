// Verification of stored FlatBuffers buffers before any field is read.
//
// The FlatBuffers verifier asserts on buffers of 2^31 − 1 bytes or more and
// reads scalars in place, so buffers are size-checked first and, when their
// start is not 8-byte aligned, verified and read from an aligned copy.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/program_fault.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/format/format_errors.h"

namespace voreldb {

struct FlatbufferLimits {
  std::uint32_t max_depth = 64;
  std::uint32_t max_tables = 1'000'000;
};

// `bytes` itself when its start is 8-byte aligned, else an aligned copy.
quarn::base::Bytes aligned_flatbuffer(const quarn::base::Bytes& bytes);

// Checks that `bytes` (aligned) verify with root type Root; InvalidFlatbuffer
// naming `what` otherwise.
template <typename Root>
std::expected<const Root*, VorelDBError> verify_flatbuffer_root(const quarn::base::Bytes& bytes,
                                                                std::string_view what,
                                                                FlatbufferLimits limits = {}) {
  if (bytes.size() < 4) {
    return std::unexpected(format_errors::invalid_flatbuffer(
        fmt::format("{} buffer of {} bytes is shorter than its root offset", what, bytes.size())));
  }
  if (bytes.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    return std::unexpected(
        format_errors::invalid_flatbuffer(fmt::format("{} buffer of {} bytes is too large", what, bytes.size())));
  }
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % 8 != 0) {
    quarn::base::program_fault("flatbuffer verified from an unaligned buffer");
  }
  flatbuffers::Verifier::Options options;
  options.max_depth = limits.max_depth;
  options.max_tables = limits.max_tables;
  flatbuffers::Verifier verifier(bytes.data(), bytes.size(), options);
  if (!verifier.VerifyBuffer<Root>(nullptr)) {
    return std::unexpected(format_errors::invalid_flatbuffer(fmt::format("{} buffer failed verification", what)));
  }
  return flatbuffers::GetRoot<Root>(bytes.data());
}

}  // namespace voreldb
