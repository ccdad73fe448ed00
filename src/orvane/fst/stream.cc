#include "orvane/fst/stream.h"

#include <algorithm>

#include "base/try.h"

namespace orvane::fst {

bool Bound::exceeded_by(ByteView key) const {
  switch (kind_) {
    case Kind::Included: return std::ranges::lexicographical_compare(key_, key);
    case Kind::Excluded: return !std::ranges::lexicographical_compare(key, key_);
    case Kind::Unbounded: return false;
  }
  return false;
}

bool Bound::admits_empty() const { return kind_ == Kind::Unbounded || (kind_ == Kind::Included && key_.empty()); }

void Buffer::push(std::uint8_t byte) {
  if (len_ == buf_.size()) buf_.resize(buf_.size() * 2, 0);
  buf_[len_++] = byte;
}

void Buffer::pop() {
  if (len_ > 0) --len_;
}

std::expected<StreamState, Error> StreamWithState::frame_for(std::uint64_t address, std::uint64_t out) const {
  const Node node = QUARN_TRY(fst_.node(address));
  return StreamState{node, 0, node.is_empty(), out};
}

std::expected<StreamWithState, Error> StreamWithState::create(const Fst& fst, AlwaysMatch, const Bound& min,
                                                            Bound max) {
  StreamWithState stream(fst, std::move(max));
  if (min.admits_empty() && !stream.end_at_.exceeded_by({})) {
    stream.empty_output_ = QUARN_TRY(fst.meta().empty_final_output(fst.as_bytes()));
  }
  QUARN_TRY(stream.seek_min(min));
  return stream;
}

std::expected<void, Error> StreamWithState::seek_min(const Bound& min) {
  if (min.kind() == Bound::Kind::Unbounded || min.key().empty()) {
    StreamState root = QUARN_TRY(frame_for(fst_.meta().root_addr, 0));
    stack_.push_back(root);
    return {};
  }
  Node node = QUARN_TRY(fst_.root());
  std::uint64_t out = 0;
  for (std::uint8_t byte : min.key()) {
    if (const auto i = node.find_transition(byte)) {
      const Transition t = QUARN_TRY(node.transition(*i));
      stack_.push_back(StreamState{node, *i + 1, *i + 1 == node.len(), out});
      inp_.push(byte);
      out += t.output;
      node = QUARN_TRY(fst_.node(t.address));
    } else {
      // Continue from the first transition above the byte.
      std::size_t next = 0;
      while (next < node.len() && node.input(next) <= byte) ++next;
      stack_.push_back(StreamState{node, next, next == node.len(), out});
      return {};
    }
  }
  if (stack_.empty()) return {};
  if (min.kind() == Bound::Kind::Included) {
    // Follow the last transition again so that the key itself comes first.
    StreamState& top = stack_.back();
    top.trans -= 1;
    top.done = false;
    inp_.pop();
  } else {
    stack_.push_back(StreamState{node, 0, node.is_empty(), out});
  }
  return {};
}

std::expected<std::optional<std::pair<ByteView, std::uint64_t>>, Error> StreamWithState::next() {
  if (const auto out = std::exchange(empty_output_, std::nullopt)) {
    return std::pair<ByteView, std::uint64_t>(ByteView{}, *out);
  }
  while (!stack_.empty()) {
    StreamState state = stack_.back();
    stack_.pop_back();
    if (state.done) {
      if (state.node.address() != fst_.meta().root_addr) inp_.pop();
      continue;
    }
    const Transition t = QUARN_TRY(state.node.transition(state.trans));
    const StreamState next = QUARN_TRY(frame_for(t.address, state.out + t.output));
    stack_.push_back(StreamState{state.node, state.trans + 1, state.trans + 1 == state.node.len(), state.out});
    stack_.push_back(next);
    inp_.push(t.input);
    if (end_at_.exceeded_by(inp_.get())) {
      stack_.clear();
      return std::nullopt;
    }
    if (next.node.is_final()) {
      return std::pair<ByteView, std::uint64_t>(inp_.get(), next.out + next.node.final_output());
    }
  }
  return std::nullopt;
}

std::expected<Stream, Error> StreamBuilder::into_stream() const {
  StreamWithState inner = QUARN_TRY(StreamWithState::create(fst_, aut_, min_, max_));
  return Stream(std::move(inner));
}

}  // namespace orvane::fst
