// The byte format of a transducer's nodes, with their encoder and decoder.
//
// A transducer is one buffer: a 16-byte header (u64 LE format version, 2 when
// written and 1 or 2 when read; u64 LE transducer type), the nodes, and a
// 16-byte trailer (u64 LE key count; u64 LE root address). Every node is
// written after all the nodes it points to; its address is the position of
// its last byte (its state byte) and it is read backwards from there.
// Address 0 is the empty final node (final, no transitions, output 0), which
// is never stored; address 1 is the builder's "not written yet".
//
// The state byte's top two bits choose the kind:
//   11iiiiii  one transition to the node ending just below this one, output 0
//   10iiiiii  one transition with explicit output and target
//   0Fnnnnnn  0 to 256 transitions; F (0x40) marks a final node
// iiiiii = k in 1..63 names the input byte as the k-th character of
// kCommonInputs; 0 means the input byte is stored just below the state byte.
// nnnnnn = N for 1 <= N <= 63; otherwise a count byte below the state byte
// holds N, with 1 standing for 256.
//
// Below that, lowest position first:
//   one transition:  output (O bytes), address delta (T bytes), pack sizes
//                    byte (T << 4 | O), [input byte], state
//   any transitions: [final output (O bytes), when final and O > 0],
//                    outputs (O bytes each), deltas (T bytes each) and input
//                    bytes, each list from transition N-1 down to 0; a
//                    256-byte transition index when N > 32 (version 2
//                    only: byte b holds the number of the transition on b,
//                    255 for none); pack sizes byte; [count byte]; state
// Integers are little-endian in exactly their pack size (the least number of
// bytes that holds them; 1 for 0). A target t is stored as the delta s - t,
// s being the node's first byte, or as 0 when t is the empty final node.
//
// Decoding checks every position, pack size and target against the bytes
// below the node: a damaged buffer gives `BadFormat`, never a read outside
// it, and every target lies strictly below its node's first byte, so every
// walk ends.
//
// Thread-safety: value types; thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/fst/error.h"

namespace orvane::fst {

inline constexpr std::uint64_t kVersion = 2;
inline constexpr std::uint64_t kEmptyAddress = 0;
inline constexpr std::uint64_t kNoneAddress = 1;
inline constexpr std::string_view kCommonInputs = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

struct Transition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t address = 0;
  friend bool operator==(const Transition&, const Transition&) = default;
};

// A node as the builder holds it before writing.
struct BuilderNode {
  bool is_final = false;
  std::uint64_t final_output = 0;
  // In ascending input order; at most 256.
  std::vector<Transition> trans;
  friend bool operator==(const BuilderNode&, const BuilderNode&) = default;
};

// Appends the encoding of `node`, whose first byte lands at position `start`,
// to `out`. `last_address` is the address of the node written last, the
// implicit target of the one-transition-to-next kind.
// REQUIRES: not the empty final node; every target below `start`.
void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out);

enum class NodeKind : std::uint8_t { EmptyFinal, OneTransNext, OneTrans, AnyTrans };

// A decoded node: its header fields, with the transitions read on demand.
class Node {
 public:
  // The node at `address` of `data` (the whole transducer, `version` its
  // format version); BadFormat when it does not fit the bytes below it.
  static std::expected<Node, Error> decode(ByteView data, std::uint64_t version, std::uint64_t address);

  std::uint64_t address() const { return address_; }
  NodeKind kind() const { return kind_; }
  bool is_final() const { return is_final_; }
  std::uint64_t final_output() const { return final_output_; }
  std::size_t len() const { return ntrans_; }
  bool is_empty() const { return ntrans_ == 0; }

  // REQUIRES: i < len().
  std::uint8_t input(std::size_t i) const;
  std::expected<Transition, Error> transition(std::size_t i) const;
  // The number of the transition on `byte`, if any.
  std::optional<std::size_t> find_transition(std::uint8_t byte) const;

 private:
  ByteView data_;
  std::uint64_t address_ = 0;
  // Position of the lowest byte of the node.
  std::uint64_t first_ = 0;
  NodeKind kind_ = NodeKind::EmptyFinal;
  bool is_final_ = true;
  std::uint64_t final_output_ = 0;
  std::uint32_t ntrans_ = 0;
  std::uint8_t trans_size_ = 0;
  std::uint8_t output_size_ = 0;
  bool has_index_ = false;
  // One-transition kinds: the input byte. Any transitions: the position
  // just above the input bytes.
  std::uint8_t one_input_ = 0;
  std::uint64_t inputs_end_ = 0;
};

}  // namespace orvane::fst
