#include "orvane/fst/builder.h"

#include <algorithm>

#include "base/endian.h"
#include "base/fnv.h"
#include "base/program_fault.h"
#include "base/try.h"

namespace orvane::fst {

using quarn::base::check_invariant;

Registry::Registry(std::size_t table_size, std::size_t mru_size)
    : cells_(table_size * mru_size), table_size_(table_size), mru_size_(mru_size) {}

std::uint64_t Registry::hash(const BuilderNode& node) {
  quarn::base::Fnv1a64 h;
  h.update_word(node.is_final ? 1 : 0);
  h.update_word(node.final_output);
  for (const Transition& t : node.trans) {
    h.update_word(t.input);
    h.update_word(t.output);
    h.update_word(t.address);
  }
  return h.value();
}

Registry::Entry Registry::entry(const BuilderNode& node) {
  if (cells_.empty()) return {Entry::Kind::Rejected};
  const std::size_t bucket = static_cast<std::size_t>(hash(node) % table_size_);
  const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(bucket * mru_size_);
  const auto last = first + static_cast<std::ptrdiff_t>(mru_size_);
  for (auto it = first; it != last; ++it) {
    if (it->addr != kNoneAddress && it->node == node) {
      std::rotate(first, it, it + 1);
      return {Entry::Kind::Found, first->addr};
    }
  }
  // Replace the least recently used cell and make it the most recent.
  auto lru = last - 1;
  lru->node = node;
  lru->addr = kNoneAddress;
  std::rotate(first, lru, last);
  return {Entry::Kind::NotFound, kNoneAddress, &*first};
}

Builder::Builder(std::unique_ptr<TerminatingWrite> output)
    : wtr_(std::move(output)), registry_(Registry::kTableSize, Registry::kMruSize) {
  unfinished_.reserve(64);
  unfinished_.push_back(Unfinished{});
}

BuildResult<Builder> Builder::new_type(std::unique_ptr<TerminatingWrite> output, std::uint64_t ty) {
  Builder builder(std::move(output));
  std::uint8_t header[16];
  quarn::base::store_le<std::uint64_t>(header, kVersion);
  quarn::base::store_le<std::uint64_t>(header + 8, ty);
  QUARN_TRY(builder.wtr_.write_all(ByteView(header, sizeof header)));
  return builder;
}

BuildResult<void> Builder::insert(ByteView key, std::uint64_t output) {
  if (last_key_) {
    const ByteView previous(*last_key_);
    if (std::ranges::equal(key, previous)) return std::unexpected(Error::duplicate_key(key));
    if (std::ranges::lexicographical_compare(key, previous)) {
      return std::unexpected(Error::key_out_of_order(previous, key));
    }
    last_key_->assign(key.begin(), key.end());
  } else {
    last_key_.emplace(key.begin(), key.end());
  }

  if (key.empty()) {
    len_ = 1;
    unfinished_[0].node.is_final = true;
    unfinished_[0].node.final_output = output;
    return {};
  }
  const auto [prefix_len, rest] = find_common_prefix_and_set_output(key, output);
  if (prefix_len == key.size()) {
    // Only a repeated key ends on the stack, and the order check refused it.
    check_invariant(rest == 0, "assertion failed: out.is_zero()");
    return {};
  }
  ++len_;
  QUARN_TRY(compile_from(prefix_len));
  add_suffix(key.subspan(prefix_len), rest);
  return {};
}

std::pair<std::size_t, std::uint64_t> Builder::find_common_prefix_and_set_output(ByteView key,
                                                                                std::uint64_t output) {
  std::size_t i = 0;
  while (i < key.size()) {
    auto& last = unfinished_[i].last;
    if (!last || last->input != key[i]) break;
    const std::uint64_t common = std::min(last->output, output);
    const std::uint64_t excess = last->output - common;
    last->output = common;
    output -= common;
    ++i;
    if (excess != 0) {
      // Push what the new key does not share down to the node it leads to.
      Unfinished& below = unfinished_[i];
      if (below.node.is_final) below.node.final_output += excess;
      for (Transition& t : below.node.trans) t.output += excess;
      if (below.last) below.last->output += excess;
    }
  }
  return {i, output};
}

void Builder::add_suffix(ByteView bytes, std::uint64_t output) {
  if (bytes.empty()) return;
  check_invariant(!unfinished_.back().last, "assertion failed: self.stack[last].last.is_none()");
  unfinished_.back().last = LastTransition{bytes[0], output};
  for (std::uint8_t byte : bytes.subspan(1)) {
    unfinished_.push_back(Unfinished{BuilderNode{}, LastTransition{byte, 0}});
  }
  unfinished_.push_back(Unfinished{BuilderNode{true, 0, {}}, std::nullopt});
}

BuildResult<void> Builder::compile_from(std::size_t depth) {
  std::uint64_t addr = kNoneAddress;
  while (depth + 1 < unfinished_.size()) {
    Unfinished popped = std::move(unfinished_.back());
    unfinished_.pop_back();
    if (addr == kNoneAddress) {
      check_invariant(!popped.last, "assertion failed: unfinished.last.is_none()");
    } else if (popped.last) {
      popped.node.trans.push_back(Transition{popped.last->input, popped.last->output, addr});
    }
    addr = QUARN_TRY(compile(popped.node));
    check_invariant(addr != kNoneAddress, "transducer builder: node compiled to no address");
  }
  Unfinished& top = unfinished_.back();
  if (top.last) {
    top.node.trans.push_back(Transition{top.last->input, top.last->output, addr});
    top.last.reset();
  }
  return {};
}

BuildResult<std::uint64_t> Builder::compile(const BuilderNode& node) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) return kEmptyAddress;
  const Registry::Entry entry = registry_.entry(node);
  if (entry.kind == Registry::Entry::Kind::Found) return entry.addr;
  node_buffer_.clear();
  encode_node(node, wtr_.written_bytes(), last_address_, node_buffer_);
  QUARN_TRY(wtr_.write_all(node_buffer_));
  last_address_ = wtr_.written_bytes() - 1;
  if (entry.kind == Registry::Entry::Kind::NotFound) entry.cell->addr = last_address_;
  return last_address_;
}

BuildResult<std::unique_ptr<TerminatingWrite>> Builder::into_inner() && {
  QUARN_TRY(compile_from(0));
  check_invariant(unfinished_.size() == 1, "assertion failed: self.stack.len() == 1");
  check_invariant(!unfinished_[0].last, "assertion failed: self.stack[0].last.is_none()");
  const BuilderNode root = std::move(unfinished_[0].node);
  unfinished_.clear();
  const std::uint64_t root_addr = QUARN_TRY(compile(root));
  std::uint8_t trailer[16];
  quarn::base::store_le<std::uint64_t>(trailer, len_);
  quarn::base::store_le<std::uint64_t>(trailer + 8, root_addr);
  QUARN_TRY(wtr_.write_all(ByteView(trailer, sizeof trailer)));
  QUARN_TRY(wtr_.flush());
  return std::move(wtr_).into_inner();
}

BuildResult<MapBuilder> MapBuilder::create(std::unique_ptr<TerminatingWrite> output) {
  Builder builder = QUARN_TRY(Builder::new_type(std::move(output), 0));
  return MapBuilder(std::move(builder));
}

}  // namespace orvane::fst
