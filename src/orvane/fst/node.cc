#include "orvane/fst/node.h"

#include <algorithm>
#include <array>

#include "base/program_fault.h"

namespace orvane::fst {

namespace {

constexpr std::uint8_t kStateOneTransNext = 0b1100'0000;
constexpr std::uint8_t kStateOneTrans = 0b1000'0000;
constexpr std::uint8_t kStateFinal = 0b0100'0000;
constexpr std::uint8_t kLowSixBits = 0b0011'1111;
constexpr std::size_t kIndexThreshold = 32;
constexpr std::size_t kIndexSize = 256;
constexpr std::uint8_t kNoTransition = 255;

// Byte -> its 1-based place in kCommonInputs, 0 when absent.
constexpr std::array<std::uint8_t, 256> kCommonIndex = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kCommonInputs.size(); ++i) {
    table[static_cast<std::uint8_t>(kCommonInputs[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}();

std::uint8_t pack_size(std::uint64_t value) {
  std::uint8_t n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  return n;
}

void pack_uint(std::vector<std::uint8_t>& out, std::uint64_t value, std::uint8_t size) {
  for (std::uint8_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t unpack_uint(ByteView data, std::uint64_t position, std::uint8_t size) {
  std::uint64_t value = 0;
  for (std::uint8_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(data[position + i]) << (8 * i);
  return value;
}

std::uint64_t address_delta(std::uint64_t start, std::uint64_t target) {
  return target == kEmptyAddress ? 0 : start - target;
}

std::unexpected<Error> bad_format() { return std::unexpected(Error::bad_format()); }

}  // namespace

void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out) {
  if (node.trans.size() == 1 && !node.is_final) {
    const Transition& t = node.trans[0];
    const std::uint8_t common = kCommonIndex[t.input];
    if (t.address == last_address && t.output == 0) {
      if (common == 0) out.push_back(t.input);
      out.push_back(kStateOneTransNext | common);
      return;
    }
    const std::uint8_t output_size = t.output == 0 ? 0 : pack_size(t.output);
    const std::uint64_t delta = address_delta(start, t.address);
    const std::uint8_t trans_size = pack_size(delta);
    pack_uint(out, t.output, output_size);
    pack_uint(out, delta, trans_size);
    out.push_back(static_cast<std::uint8_t>(trans_size << 4 | output_size));
    if (common == 0) out.push_back(t.input);
    out.push_back(kStateOneTrans | common);
    return;
  }

  const std::size_t n = node.trans.size();
  quarn::base::check_invariant(n <= 256, "assertion failed: node.trans.len() <= 256");
  std::uint8_t trans_size = 0;
  bool any_output = node.final_output != 0;
  std::uint8_t output_size = pack_size(node.final_output);
  for (const Transition& t : node.trans) {
    trans_size = std::max(trans_size, pack_size(address_delta(start, t.address)));
    any_output = any_output || t.output != 0;
    output_size = std::max(output_size, pack_size(t.output));
  }
  if (!any_output) output_size = 0;

  if (node.is_final && output_size > 0) pack_uint(out, node.final_output, output_size);
  if (output_size > 0) {
    for (std::size_t i = n; i-- > 0;) pack_uint(out, node.trans[i].output, output_size);
  }
  for (std::size_t i = n; i-- > 0;) pack_uint(out, address_delta(start, node.trans[i].address), trans_size);
  for (std::size_t i = n; i-- > 0;) out.push_back(node.trans[i].input);
  if (n > kIndexThreshold) {
    const std::size_t index_start = out.size();
    out.resize(index_start + kIndexSize, kNoTransition);
    for (std::size_t i = 0; i < n; ++i) out[index_start + node.trans[i].input] = static_cast<std::uint8_t>(i);
  }
  out.push_back(static_cast<std::uint8_t>(trans_size << 4 | output_size));
  const bool count_in_state = n >= 1 && n <= kLowSixBits;
  if (!count_in_state) out.push_back(n == 256 ? 1 : static_cast<std::uint8_t>(n));
  out.push_back(static_cast<std::uint8_t>((node.is_final ? kStateFinal : 0) | (count_in_state ? n : 0)));
}

std::expected<Node, Error> Node::decode(ByteView data, std::uint64_t version, std::uint64_t address) {
  Node node;
  node.data_ = data;
  node.address_ = address;
  if (address == kEmptyAddress) return node;
  if (address >= data.size()) return bad_format();

  const std::uint8_t state = data[address];
  node.is_final_ = false;
  if ((state & kStateOneTransNext) == kStateOneTransNext || (state & kStateOneTransNext) == kStateOneTrans) {
    const std::uint8_t common = state & kLowSixBits;
    const std::uint64_t explicit_input = common == 0 ? 1 : 0;
    node.ntrans_ = 1;
    if (address < explicit_input + 1) return bad_format();
    node.one_input_ = common == 0 ? data[address - 1] : static_cast<std::uint8_t>(kCommonInputs[common - 1]);
    if ((state & kStateOneTransNext) == kStateOneTransNext) {
      node.kind_ = NodeKind::OneTransNext;
      node.first_ = address - explicit_input;
      // Its target is the node ending just below it, so it needs one.
      if (node.first_ == 0) return bad_format();
      return node;
    }
    node.kind_ = NodeKind::OneTrans;
    const std::uint8_t sizes = data[address - 1 - explicit_input];
    node.trans_size_ = sizes >> 4;
    node.output_size_ = sizes & 0x0f;
    if (node.trans_size_ > 8 || node.output_size_ > 8) return bad_format();
    const std::uint64_t length = 1 + explicit_input + node.trans_size_ + node.output_size_;
    if (address < length) return bad_format();
    node.first_ = address - length;
    return node;
  }

  node.kind_ = NodeKind::AnyTrans;
  node.is_final_ = (state & kStateFinal) != 0;
  const std::uint64_t state_count = state & kLowSixBits;
  const std::uint64_t count_byte = state_count == 0 ? 1 : 0;
  if (address < 1 + count_byte) return bad_format();
  if (count_byte == 1) {
    const std::uint8_t count = data[address - 1];
    node.ntrans_ = count == 1 ? 256 : count;
  } else {
    node.ntrans_ = static_cast<std::uint32_t>(state_count);
  }
  const std::uint64_t sizes_at = address - 1 - count_byte;
  const std::uint8_t sizes = data[sizes_at];
  node.trans_size_ = sizes >> 4;
  node.output_size_ = sizes & 0x0f;
  if (node.trans_size_ > 8 || node.output_size_ > 8) return bad_format();
  node.has_index_ = version >= 2 && node.ntrans_ > kIndexThreshold;
  const std::uint64_t index_size = node.has_index_ ? kIndexSize : 0;
  if (sizes_at < index_size) return bad_format();
  node.inputs_end_ = sizes_at - index_size;
  const std::uint64_t below = static_cast<std::uint64_t>(node.ntrans_) * (1 + node.trans_size_ + node.output_size_) +
                              (node.is_final_ ? node.output_size_ : 0);
  if (node.inputs_end_ < below) return bad_format();
  node.first_ = node.inputs_end_ - below;
  if (node.is_final_ && node.output_size_ > 0) node.final_output_ = unpack_uint(data, node.first_, node.output_size_);
  return node;
}

std::uint8_t Node::input(std::size_t i) const {
  quarn::base::check_invariant(i < ntrans_, "transducer node: transition number out of range");
  if (kind_ != NodeKind::AnyTrans) return one_input_;
  return data_[inputs_end_ - 1 - i];
}

std::expected<Transition, Error> Node::transition(std::size_t i) const {
  const std::uint8_t in = input(i);
  if (kind_ == NodeKind::OneTransNext) return Transition{in, 0, first_ - 1};
  std::uint64_t delta_at = 0;
  std::uint64_t output_at = 0;
  if (kind_ == NodeKind::OneTrans) {
    output_at = first_;
    delta_at = first_ + output_size_;
  } else {
    delta_at = inputs_end_ - ntrans_ - (i + 1) * trans_size_;
    output_at = inputs_end_ - ntrans_ - static_cast<std::uint64_t>(ntrans_) * trans_size_ - (i + 1) * output_size_;
  }
  const std::uint64_t delta = unpack_uint(data_, delta_at, trans_size_);
  if (delta > first_) return bad_format();
  const std::uint64_t target = delta == 0 ? kEmptyAddress : first_ - delta;
  return Transition{in, unpack_uint(data_, output_at, output_size_), target};
}

std::optional<std::size_t> Node::find_transition(std::uint8_t byte) const {
  if (ntrans_ == 0) return std::nullopt;
  if (kind_ != NodeKind::AnyTrans) return one_input_ == byte ? std::optional<std::size_t>(0) : std::nullopt;
  if (has_index_) {
    const std::size_t i = data_[inputs_end_ + byte];
    return i < ntrans_ ? std::optional<std::size_t>(i) : std::nullopt;
  }
  for (std::size_t i = 0; i < ntrans_; ++i) {
    if (data_[inputs_end_ - 1 - i] == byte) return i;
  }
  return std::nullopt;
}

}  // namespace orvane::fst
