// Checkpoints of the document store and their grouped binary form.
//
// A `Checkpoint` maps one compressed block to the documents it holds: a doc
// range [doc_start, doc_end) and a byte range [byte_start, byte_end) in the
// block area. A `CheckpointBlock` is a run of up to 8 contiguous checkpoints:
//
//   VInt n, then (n > 0) VInt first doc start, VInt first byte start,
//   then n pairs (VInt doc count, VInt byte count).
//
// Decoding checks every count against the bytes left and every running sum
// against overflow, so stored bytes never make it reserve or wrap.
//
// Thread-safety: value types; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvane/common/binary.h"

namespace orvane {

struct Checkpoint {
  std::uint32_t doc_start = 0;
  std::uint32_t doc_end = 0;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;

  // True when this checkpoint starts where `previous` ends, in docs and bytes.
  bool follows(const Checkpoint& previous) const {
    return doc_start == previous.doc_end && byte_start == previous.byte_end;
  }
  std::string debug() const;
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

class CheckpointBlock {
 public:
  static constexpr std::size_t kCheckpointPeriod = 8;

  const std::vector<Checkpoint>& checkpoints() const { return checkpoints_; }
  std::size_t len() const { return checkpoints_.size(); }
  bool empty() const { return checkpoints_.empty(); }
  // The doc range of the block's first to its last checkpoint.
  // REQUIRES: !empty().
  std::uint32_t doc_start() const { return checkpoints_.front().doc_start; }
  std::uint32_t doc_end() const { return checkpoints_.back().doc_end; }

  // Appends a checkpoint; after the first it must follow the last one (a
  // program fault otherwise: every writer produces contiguous checkpoints).
  void push(const Checkpoint& checkpoint);
  void clear() { checkpoints_.clear(); }

  // Appends the binary form.
  void serialize(std::vector<std::uint8_t>& out) const;
  // Decodes one block from the front of `data` and advances past it. Empty
  // input is UnexpectedEof; a cut VInt, a count that the bytes left cannot
  // hold, or a doc or byte sum that overflows is InvalidData.
  static IoResult<CheckpointBlock> deserialize(ByteView& data);

 private:
  std::vector<Checkpoint> checkpoints_;
};

}  // namespace orvane
