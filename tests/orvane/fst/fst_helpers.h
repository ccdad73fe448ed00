// Builds and reads small transducers for the transducer and block index
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/fst/builder.h"
#include "orvane/fst/stream.h"

namespace orvane::fst::testing {

using Bytes = std::vector<std::uint8_t>;
using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;

inline ByteView view(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Accepts `budget` bytes, then fails.
class FailingWriter final : public TerminatingWrite {
 public:
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}
  IoResult<std::size_t> write(ByteView bytes) override {
    if (bytes.size() > budget_) return std::unexpected(IoError(IoErrorKind::Other, "disk full"));
    budget_ -= bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }

 private:
  std::size_t budget_;
};

// The transducer of `pairs`, which must be in strictly increasing key order.
inline Bytes build_map(const Pairs& pairs) {
  auto builder = MapBuilder::create(std::make_unique<VecWriter>());
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, value] : pairs) {
    auto inserted = builder->insert(view(key), value);
    EXPECT_TRUE(inserted.has_value()) << "inserting " << key << ": " << to_string(inserted.error());
  }
  auto out = std::move(*builder).into_inner();
  EXPECT_TRUE(out.has_value());
  return static_cast<VecWriter&>(**out).take();
}

inline Fst open_fst(const Bytes& bytes) {
  auto fst = Fst::open(OwnedBytes(bytes));
  EXPECT_TRUE(fst.has_value()) << fst.error().to_string();
  return std::move(fst).value();
}

// Every pair of the stream from `ge` on (all pairs without it).
inline Pairs stream_pairs(const Fst& fst, const std::optional<std::string>& ge = std::nullopt) {
  StreamBuilder builder(fst);
  if (ge) builder.ge(view(*ge));
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream.has_value());
  Pairs out;
  if (!stream) return out;
  while (true) {
    auto next = stream->next();
    EXPECT_TRUE(next.has_value());
    if (!next || !*next) break;
    out.emplace_back(std::string(reinterpret_cast<const char*>((*next)->first.data()), (*next)->first.size()),
                     (*next)->second);
  }
  return out;
}

}  // namespace orvane::fst::testing
