#include "voreldb/iter/row_iterator.h"

#include <gtest/gtest.h>

#include "base/program_fault.h"
#include "iter_test_util.h"
#include "voreldb/bytes_range.h"

namespace voreldb {
namespace {

using Bound = BytesRange::Bound;
using iter_test::b;

std::vector<std::uint8_t> k(std::initializer_list<std::uint8_t> bytes) { return bytes; }
std::vector<std::uint8_t> k(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ValueDeletable, AsBytesGivesThePayloadOfValuesAndOperands) {
  EXPECT_EQ(ValueDeletable::value(b("v")).as_bytes(), b("v"));
  EXPECT_EQ(ValueDeletable::merge(b("m")).as_bytes(), b("m"));
  EXPECT_EQ(ValueDeletable::tombstone().as_bytes(), std::nullopt);
}

TEST(KeyValue, FromRowMovesFieldsAndDefaultsCreateTs) {
  RowEntry row{b("k"), ValueDeletable::merge(b("m")), 7, std::nullopt, std::nullopt};
  EXPECT_EQ(KeyValue::from(row), (KeyValue{b("k"), b("m"), 7, 0, std::nullopt}));
  row.create_ts = 5;
  row.expire_ts = 9;
  EXPECT_EQ(KeyValue::from(row), (KeyValue{b("k"), b("m"), 7, 5, 9}));
  EXPECT_THROW(KeyValue::from(RowEntry{b("k"), ValueDeletable::tombstone(), 1, {}, {}}), quarn::base::ProgramFault);
}

TEST(BytesRange, NonEmptinessRule) {
  struct Case {
    Bound start, end;
    bool valid;
  };
  const Case cases[] = {
      {Bound::included(k("k")), Bound::included(k("k")), true},
      {Bound::included(k("k")), Bound::excluded(k("k")), false},
      {Bound::excluded(k("k")), Bound::included(k("k")), false},
      {Bound::excluded(k("a")), Bound::excluded(k("b")), true},
      {Bound::excluded(k("k")), Bound::excluded(k({'k', 0})), true},
      {Bound::unbounded(), Bound::excluded(k("")), true},
      {Bound::included(k("z")), Bound::unbounded(), true},
      {Bound::included(k("z")), Bound::included(k("a")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((BytesRange{c.start, c.end}.debug_string()));
    auto made = BytesRange::make(c.start, c.end);
    EXPECT_EQ(made.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(made.error(), "Range must be non-empty");
    }
  }
}

TEST(BytesRange, CmpBound) {
  using std::strong_ordering;
  struct Case {
    Bound a, b;
    strong_ordering as_start, as_end;
  };
  const Case cases[] = {
      {Bound::unbounded(), Bound::unbounded(), strong_ordering::equal, strong_ordering::equal},
      {Bound::unbounded(), Bound::included(k("a")), strong_ordering::less, strong_ordering::greater},
      {Bound::excluded(k("a")), Bound::unbounded(), strong_ordering::greater, strong_ordering::less},
      {Bound::excluded(k("a")), Bound::included(k("b")), strong_ordering::less, strong_ordering::less},
      {Bound::included(k("x")), Bound::included(k("x")), strong_ordering::equal, strong_ordering::equal},
      {Bound::excluded(k("x")), Bound::excluded(k("x")), strong_ordering::equal, strong_ordering::equal},
      {Bound::included(k("x")), Bound::excluded(k("x")), strong_ordering::less, strong_ordering::greater},
      {Bound::excluded(k("x")), Bound::included(k("x")), strong_ordering::greater, strong_ordering::less},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_form::bound_as_list(c.a) + " vs " + debug_form::bound_as_list(c.b));
    EXPECT_EQ(cmp_bound(c.a, c.b, true), c.as_start);
    EXPECT_EQ(cmp_bound(c.a, c.b, false), c.as_end);
  }
}

TEST(BytesRange, IncrementPrefix) {
  EXPECT_EQ(increment_prefix(k({0x61, 0x62})), k({0x61, 0x63}));
  EXPECT_EQ(increment_prefix(k({0x61, 0xFF})), k({0x62}));
  EXPECT_EQ(increment_prefix(k({0xFF, 0xFF})), std::nullopt);
  EXPECT_EQ(increment_prefix(k({})), std::nullopt);
}

TEST(BytesRange, FromPrefixAndSubrange) {
  struct Case {
    std::vector<std::uint8_t> prefix;
    Bound sub_start, sub_end;
    Bound start, end;
  };
  const Case cases[] = {
      {k({0x61, 0x62}), Bound::unbounded(), Bound::unbounded(), Bound::included(k({0x61, 0x62})),
       Bound::excluded(k({0x61, 0x63}))},
      {k({0x61, 0xFF}), Bound::unbounded(), Bound::unbounded(), Bound::included(k({0x61, 0xFF})),
       Bound::excluded(k({0x62}))},
      {k({}), Bound::unbounded(), Bound::unbounded(), Bound::unbounded(), Bound::unbounded()},
      {k({0xFF}), Bound::unbounded(), Bound::unbounded(), Bound::included(k({0xFF})), Bound::unbounded()},
      {k("p"), Bound::excluded(k("x")), Bound::unbounded(), Bound::excluded(k("px")), Bound::excluded(k("q"))},
      {k("p"), Bound::included(k("a")), Bound::included(k("c")), Bound::included(k("pa")),
       Bound::included(k("pc"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_form::byte_list(c.prefix));
    auto range = from_prefix_and_subrange(c.prefix, c.sub_start, c.sub_end);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, (BytesRange{c.start, c.end}));
    if (c.sub_start.kind == Bound::Kind::Unbounded && c.sub_end.kind == Bound::Kind::Unbounded) {
      EXPECT_EQ(from_prefix(c.prefix), *range);
    }
  }
  EXPECT_FALSE(from_prefix_and_subrange(k("p"), Bound::included(k("c")), Bound::included(k("a"))).has_value());
}

TEST(BytesRange, Intersections) {
  const BytesRange a_m{Bound::included(k("a")), Bound::excluded(k("m"))};
  const BytesRange k_z{Bound::included(k("k")), Bound::included(k("z"))};
  EXPECT_EQ(intersect(a_m, k_z), (BytesRange{Bound::included(k("k")), Bound::excluded(k("m"))}));
  const BytesRange a_b{Bound::included(k("a")), Bound::excluded(k("b"))};
  const BytesRange b_c{Bound::included(k("b")), Bound::included(k("c"))};
  EXPECT_EQ(intersect(a_b, b_c), std::nullopt);
  EXPECT_EQ(intersect(BytesRange::unbounded(), k_z), k_z);
  const auto point = BytesRange::from_slice(k("k"), k("k"));
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(intersect(*point, k_z), *point);
  EXPECT_EQ(intersect(*point, a_b), std::nullopt);
}

TEST(EmptyIterator, NeverYieldsARow) {
  EmptyIterator it;
  ASSERT_TRUE(it.init().has_value());
  EXPECT_EQ(it.next().value(), std::nullopt);
  ASSERT_TRUE(it.seek(b("k")).has_value());
  EXPECT_EQ(it.next().value(), std::nullopt);
}

}  // namespace
}  // namespace voreldb
