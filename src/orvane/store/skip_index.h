// The layered skip index of the document store.
//
// Layer 0 lists one checkpoint per compressed block, in `CheckpointBlock`s of
// 8; each higher layer lists one checkpoint per block of the layer below (its
// doc range the union of that block's, its byte range the block's position in
// the lower layer's bytes); the top layer is one `CheckpointBlock`. Form:
//
//   VInt L, then L VInt end offsets (running totals, top layer first),
//   then the layers' bytes, top layer first, layer 0 last.
//
// With no checkpoint the index is the single byte 0x80.
//
// Thread-safety: the builder is thread-compatible; a `SkipIndex` is immutable
// and may be shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"
#include "orvane/store/checkpoint.h"

namespace orvane {

class LayerBuilder {
 public:
  // Pushes a checkpoint; when the block becomes full, flushes it and returns
  // the checkpoint that stands for it in the layer above.
  std::optional<Checkpoint> push(const Checkpoint& checkpoint);
  // Flushes a non-empty block; none when the block is empty.
  std::optional<Checkpoint> flush_block();
  const std::vector<std::uint8_t>& buffer() const { return buffer_; }

 private:
  std::vector<std::uint8_t> buffer_;
  CheckpointBlock block_;
};

class SkipIndexBuilder {
 public:
  void insert(const Checkpoint& checkpoint);
  IoResult<void> serialize_into(Write& writer);

 private:
  std::vector<LayerBuilder> layers_;
};

// One step at a time over the checkpoints of a layer's bytes.
class LayerCursor {
 public:
  explicit LayerCursor(OwnedBytes layer) : remaining_(std::move(layer)) {}
  // The next checkpoint, none at the end of the layer, or the error of a
  // `CheckpointBlock` that does not decode or holds no checkpoint.
  IoResult<std::optional<Checkpoint>> next();

 private:
  OwnedBytes remaining_;
  CheckpointBlock block_;
  std::size_t position_ = 0;
};

class SkipIndex {
 public:
  // Splits the layers. A header that does not decode, end offsets that
  // decrease or pass the layer bytes, or a layer count that the bytes cannot
  // hold is InvalidData.
  static IoResult<SkipIndex> open(OwnedBytes bytes);

  // The layers in file order: top first, layer 0 last.
  const std::vector<OwnedBytes>& layers() const { return layers_; }
  // A cursor over layer 0 (empty without layers).
  LayerCursor checkpoints() const;
  // Every checkpoint of layer 0; the first block that does not decode fails.
  IoResult<std::vector<Checkpoint>> all_checkpoints() const;

 private:
  std::vector<OwnedBytes> layers_;
};

}  // namespace orvane
