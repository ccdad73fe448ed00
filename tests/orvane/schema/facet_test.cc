// Facets: display and debug forms, binary form.
#include "orvane/schema/facet.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(Facet, DisplayTable) {
  const struct {
    std::string encoded;
    std::string display;
  } cases[] = {
      {"", "/"},
      {"a\0b"s, "/a/b"},
      {"x/y", "/x\\/y"},
      {"x\\y", "/x\\/y"},  // a backslash is written as backslash-slash too
      {"a\0"s, "/a/"},
      {"\0b"s, "//b"},
      {"electronics\0phones\0android"s, "/electronics/phones/android"},
      {"caf\xC3\xA9\0/\\"s, "/caf\xC3\xA9/\\/\\/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    const Facet facet = Facet::from_encoded(c.encoded);
    EXPECT_EQ(facet.to_string(), c.display);
    EXPECT_EQ(facet.debug(), "Facet(" + c.display + ")");
  }
  EXPECT_EQ(Facet::from_encoded("electronics\0phones"s).encoded_str().size(), 18u);
  EXPECT_TRUE(Facet::root().is_root());
}

TEST(Facet, BinaryFormIsTheEncodedPathAsText) {
  const Facet facet = Facet::from_encoded("a\0b"s);
  const std::vector<std::uint8_t> expected{0x83, 'a', 0, 'b'};
  EXPECT_EQ(serialize_to_vec(facet), expected);
  OwnedBytes bytes(expected);
  auto back = deserialize<Facet>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, facet);

  OwnedBytes bad(std::vector<std::uint8_t>{0x81, 0xC3});
  auto invalid = deserialize<Facet>(bad);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), IoErrorKind::InvalidData);
  OwnedBytes none(std::vector<std::uint8_t>{});
  EXPECT_FALSE(deserialize<Facet>(none));
}

}  // namespace
}  // namespace orvane
