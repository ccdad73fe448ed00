#include "base/fnv.h"

#include <gtest/gtest.h>

namespace quarn::base {
namespace {

TEST(Fnv1a64, KnownValues) {
  struct Case {
    std::string_view text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
      {"[", 0xaf64164c86024f1aULL},
      {R"(["node_equality_range_property:v1",["Person","age"]])", 0x435c6a7fd5420c5fULL},
      {R"(["node_equality_range_property:v1",["a\"b","c\\d\n"]])", 0x3afa0e3312188605ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(fnv1a64(as_bytes(c.text)), c.hash) << c.text;
}

TEST(Fnv1a64, ContinuesFromASavedState) {
  Fnv1a64 first;
  first.update_u8('[');
  Fnv1a64 resumed(first.value());
  resumed.update(as_bytes("\"x\"]"));
  EXPECT_EQ(resumed.value(), fnv1a64(as_bytes("[\"x\"]")));
  static_assert(fnv1a64(ByteView{}) == kFnv64OffsetBasis);
}

}  // namespace
}  // namespace quarn::base
