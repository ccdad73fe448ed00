#include "objstore/object_store.h"

#include <gtest/gtest.h>


namespace quarn::objstore {
namespace {

struct CallTag {
  std::uint8_t table_kind;
  std::uint8_t object_class;
  std::uint8_t component;
  friend bool operator==(const CallTag&, const CallTag&) = default;
};

TEST(Extensions, HoldValuesByType) {
  Extensions extensions;
  EXPECT_EQ(extensions.get<CallTag>(), nullptr);
  extensions.insert(CallTag{1, 2, 0});
  extensions.insert(std::string("other"));
  Extensions copy = extensions;
  ASSERT_NE(copy.get<CallTag>(), nullptr);
  EXPECT_EQ(*copy.get<CallTag>(), (CallTag{1, 2, 0}));
  EXPECT_EQ(*copy.get<std::string>(), "other");
  EXPECT_EQ(copy.get<int>(), nullptr);
  // Replacing a value in one set leaves its copies alone.
  extensions.insert(CallTag{0, 2, 3});
  EXPECT_EQ(*copy.get<CallTag>(), (CallTag{1, 2, 0}));
  EXPECT_EQ(*extensions.get<CallTag>(), (CallTag{0, 2, 3}));
}

TEST(GetRange, ResolvesAgainstTheObjectSize) {
  struct Case {
    const char* name;
    GetRange range;
    std::uint64_t size;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;
  };
  const Case cases[] = {
      {"within", GetRange::bounded(2, 5), 10, std::pair{2, 5}},
      {"clipped at the end", GetRange::bounded(8, 20), 10, std::pair{8, 10}},
      {"empty at the end", GetRange::bounded(10, 20), 10, std::pair{10, 10}},
      {"past the end", GetRange::bounded(11, 20), 10, std::nullopt},
      {"reversed", GetRange::bounded(5, 2), 10, std::nullopt},
      {"offset", GetRange::offset(3), 10, std::pair{3, 10}},
      {"offset past the end", GetRange::offset(11), 10, std::nullopt},
      {"suffix", GetRange::suffix(4), 10, std::pair{6, 10}},
      {"suffix longer than the object", GetRange::suffix(40), 10, std::pair{0, 10}},
      {"anything of an empty object", GetRange::suffix(3), 0, std::pair{0, 0}},
      {"huge bounds", GetRange::bounded(0, UINT64_MAX), 10, std::pair{0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = c.range.resolve(c.size, "test", "path");
    if (c.expected) {
      ASSERT_TRUE(resolved.has_value()) << resolved.error();
      EXPECT_EQ(*resolved, *c.expected);
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().kind(), ErrorKind::RangeNotSatisfiable);
    }
  }
  EXPECT_EQ(GetRange::bounded(11, 20).resolve(10, "test", "path").error().to_string(),
            "range not satisfiable [store=test, path=path]: range starts at byte 11 but the object has only 10 bytes");
  EXPECT_EQ(GetRange::bounded(5, 2).resolve(10, "test", "path").error().message(), "invalid range 5..2: start after end");
}

TEST(Attributes, NamesAndValuesMustSurviveHeaders) {
  EXPECT_TRUE(validate_attributes({{"voreldbputid", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}, {"a-b_c.9", ""}}, "s", "p"));
  for (const Attributes& bad : {Attributes{{"Upper", "x"}}, Attributes{{"with space", "x"}}, Attributes{{"", "x"}},
                                Attributes{{"name", "tab\there"}}, Attributes{{"name", "trailing "}},
                                Attributes{{"name", "\xc3\xbc"}}}) {
    auto checked = validate_attributes(bad, "s", "p");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), ErrorKind::NotSupported);
  }
}

TEST(Error, PrintsKindStorePathAndMessage) {
  EXPECT_EQ(Error::not_found("s3", "db/x").to_string(), "not found [store=s3, path=db/x]: object not found");
  EXPECT_EQ(Error::generic("local", "disk full").to_string(), "generic [store=local]: disk full");
}

}  // namespace
}  // namespace quarn::objstore
