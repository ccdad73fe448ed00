#include "orvane/store/skip_index.h"

#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

std::optional<Checkpoint> LayerBuilder::push(const Checkpoint& checkpoint) {
  block_.push(checkpoint);
  if (block_.len() < CheckpointBlock::kCheckpointPeriod) return std::nullopt;
  return flush_block();
}

std::optional<Checkpoint> LayerBuilder::flush_block() {
  if (block_.empty()) return std::nullopt;
  const std::uint64_t start = buffer_.size();
  block_.serialize(buffer_);
  const std::uint64_t end = buffer_.size();
  Checkpoint emitted{block_.doc_start(), block_.doc_end(), start, end};
  block_.clear();
  return emitted;
}

void SkipIndexBuilder::insert(const Checkpoint& checkpoint) {
  std::optional<Checkpoint> current = checkpoint;
  for (std::size_t layer = 0; current; ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    current = layers_[layer].push(*current);
  }
}

IoResult<void> SkipIndexBuilder::serialize_into(Write& writer) {
  std::optional<Checkpoint> carried;
  for (LayerBuilder& layer : layers_) {
    if (carried) {
      // A block filled by the carried checkpoint is flushed here just the same.
      if (auto full = layer.push(*carried)) {
        carried = full;
        continue;
      }
    }
    carried = layer.flush_block();
  }
  std::vector<std::uint8_t> header;
  VInt{layers_.size()}.serialize_into_vec(header);
  std::uint64_t total = 0;
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    total += layer->buffer().size();
    VInt{total}.serialize_into_vec(header);
  }
  QUARN_TRY(writer.write_all(header));
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    QUARN_TRY(writer.write_all(layer->buffer()));
  }
  return {};
}

IoResult<std::optional<Checkpoint>> LayerCursor::next() {
  if (position_ == block_.len()) {
    if (remaining_.len() == 0) return std::nullopt;
    ByteView data = remaining_.as_slice();
    block_ = QUARN_TRY(CheckpointBlock::deserialize(data));
    remaining_.advance(remaining_.len() - data.size());
    position_ = 0;
    if (block_.empty()) return invalid_data("empty checkpoint block in the skip index");
  }
  return block_.checkpoints()[position_++];
}

IoResult<SkipIndex> SkipIndex::open(OwnedBytes bytes) {
  ByteReader reader(bytes.as_slice());
  const std::uint64_t count = QUARN_TRY(detail::read_vint(reader));
  // Each end offset takes at least one byte.
  if (count > reader.remaining()) return invalid_data("skip index layer count exceeds its bytes");
  std::vector<std::uint64_t> ends;
  ends.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t end = QUARN_TRY(detail::read_vint(reader));
    ends.push_back(end);
  }
  const std::size_t data_start = reader.position();
  const std::uint64_t data_len = bytes.len() - data_start;
  SkipIndex index;
  index.layers_.reserve(ends.size());
  std::uint64_t start = 0;
  for (std::uint64_t end : ends) {
    if (end < start || end > data_len) return invalid_data("skip index layer offsets out of order or out of range");
    index.layers_.push_back(bytes.slice({data_start + start, data_start + end}));
    start = end;
  }
  return index;
}

LayerCursor SkipIndex::checkpoints() const {
  return LayerCursor(layers_.empty() ? OwnedBytes::empty() : layers_.back());
}

IoResult<std::vector<Checkpoint>> SkipIndex::all_checkpoints() const {
  std::vector<Checkpoint> result;
  LayerCursor cursor = checkpoints();
  while (true) {
    const std::optional<Checkpoint> checkpoint = QUARN_TRY(cursor.next());
    if (!checkpoint) return result;
    result.push_back(*checkpoint);
  }
}

}  // namespace orvane
