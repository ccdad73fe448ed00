// Collects what a token stream gives, for comparisons in tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "orvane/tokenizer/token_stream.h"

namespace orvane::testing {

// A token as tests spell it: text, offsets, position.
struct Seen {
  std::string text;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t position = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

inline std::vector<Seen> collect(TokenStream& stream) {
  std::vector<Seen> out;
  stream.process([&](const Token& t) { out.push_back({t.text, t.offset_from, t.offset_to, t.position}); });
  return out;
}

inline std::vector<std::string> texts(TokenStream& stream) {
  std::vector<std::string> out;
  stream.process([&](const Token& t) { out.push_back(t.text); });
  return out;
}

inline void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{'" << s.text << "' " << s.from << ".." << s.to << " @" << s.position << "}";
}

}  // namespace orvane::testing
