#include "orvane/store/checkpoint.h"

#include <fmt/format.h>

#include "base/program_fault.h"
#include "base/try.h"

namespace orvane {

std::string Checkpoint::debug() const {
  return fmt::format("(doc={}..{}, bytes={}..{})", doc_start, doc_end, byte_start, byte_end);
}

void CheckpointBlock::push(const Checkpoint& checkpoint) {
  if (!checkpoints_.empty()) {
    quarn::base::check_invariant(checkpoint.follows(checkpoints_.back()), "checkpoints must be contiguous");
  }
  checkpoints_.push_back(checkpoint);
}

void CheckpointBlock::serialize(std::vector<std::uint8_t>& out) const {
  VInt{checkpoints_.size()}.serialize_into_vec(out);
  if (checkpoints_.empty()) return;
  VInt{checkpoints_.front().doc_start}.serialize_into_vec(out);
  VInt{checkpoints_.front().byte_start}.serialize_into_vec(out);
  for (const Checkpoint& checkpoint : checkpoints_) {
    VInt{checkpoint.doc_end - checkpoint.doc_start}.serialize_into_vec(out);
    VInt{checkpoint.byte_end - checkpoint.byte_start}.serialize_into_vec(out);
  }
}

IoResult<CheckpointBlock> CheckpointBlock::deserialize(ByteView& data) {
  if (data.empty()) return unexpected_eof(std::string(kFailedToFillWholeBuffer));
  ByteView rest = data;
  const std::uint32_t count = QUARN_TRY(read_u32_vint(rest));
  CheckpointBlock block;
  if (count > 0) {
    std::uint32_t doc = QUARN_TRY(read_u32_vint(rest));
    ByteReader reader(rest);
    std::uint64_t byte = QUARN_TRY(detail::read_vint(reader));
    rest = rest.subspan(reader.position());
    // Each pair takes at least two bytes: never reserve beyond them.
    if (count > rest.size() / 2) return invalid_data("checkpoint count exceeds the skip index bytes");
    block.checkpoints_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t num_docs = QUARN_TRY(read_u32_vint(rest));
      const std::uint32_t num_bytes = QUARN_TRY(read_u32_vint(rest));
      Checkpoint checkpoint{doc, doc + num_docs, byte, byte + num_bytes};
      if (checkpoint.doc_end < doc || checkpoint.byte_end < byte) {
        return invalid_data("checkpoint range overflows");
      }
      block.checkpoints_.push_back(checkpoint);
      doc = checkpoint.doc_end;
      byte = checkpoint.byte_end;
    }
  }
  data = rest;
  return block;
}

}  // namespace orvane
