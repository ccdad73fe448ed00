#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/indexer/indexing_term.h"
#include "schema/schema_helpers.h"

namespace orvane {
namespace {

using schema_testing::fault_text;
using schema_testing::hex;

TEST(IndexingTerm, BytesOfEachSetter) {
  IndexingTerm term;
  EXPECT_EQ(hex(term.serialized_term()), "00000000");
  term.clear_with_field(Field::from_field_id(1));
  EXPECT_EQ(hex(term.serialized_term()), "00000001");
  term.set_u64(5);
  EXPECT_EQ(hex(term.serialized_term()), "000000010000000000000005");
  term.set_i64(-1);
  EXPECT_EQ(hex(term.serialized_term()), "000000017fffffffffffffff");
  term.truncate_value_bytes(100);
  EXPECT_EQ(hex(term.value_bytes()), "7fffffffffffffff");

  struct Case {
    const char* name;
    void (*set)(IndexingTerm&);
    const char* value_hex;
  };
  const Case cases[] = {
      {"bool true", [](IndexingTerm& t) { t.set_bool(true); }, "0000000000000001"},
      {"f64 1.0", [](IndexingTerm& t) { t.set_f64(1.0); }, "bff0000000000000"},
      {"f64 -1.0", [](IndexingTerm& t) { t.set_f64(-1.0); }, "400fffffffffffff"},
      {"i64 0", [](IndexingTerm& t) { t.set_i64(0); }, "8000000000000000"},
      {"date 1.9 s", [](IndexingTerm& t) { t.set_date(DateTime::from_timestamp_nanos(1'900'000'000)); },
       "800000003b9aca00"},
      {"bytes", [](IndexingTerm& t) { t.set_bytes(std::vector<std::uint8_t>{0xAB, 0xCD}); }, "abcd"},
      {"ip", [](IndexingTerm& t) { t.set_ip_addr(Ipv6Addr{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}}); },
       "00000000000000000000ffff01020304"},
      {"json u64 after path id",
       [](IndexingTerm& t) {
         t.truncate_value_bytes(0);
         t.append_path_id(7);
         t.append_type_and_fast_value(std::uint64_t{9});
       },
       "00000007750000000000000009"},
      {"json f64",
       [](IndexingTerm& t) {
         t.truncate_value_bytes(0);
         t.append_path_id(1);
         t.append_type_and_fast_value(2.0);
       },
       "0000000166c000000000000000"},
      {"json text",
       [](IndexingTerm& t) {
         t.truncate_value_bytes(0);
         t.append_path_id(0);
         t.append_type_code(Type::Str);
         t.append_bytes(std::vector<std::uint8_t>{'h', 'i'});
       },
       "00000000736869"},
  };
  for (const Case& c : cases) {
    term.clear_with_field(Field::from_field_id(0x01020304));
    c.set(term);
    EXPECT_EQ(hex(term.serialized_term()), std::string("01020304") + c.value_hex) << c.name;
    EXPECT_EQ(term.field(), Field::from_field_id(0x01020304));
  }
}

TEST(PathToUnorderedId, IdsInFirstSeenOrderMappedToSortedOrder) {
  PathToUnorderedId paths;
  EXPECT_EQ(paths.get_or_allocate_unordered_id("b"), 0u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("a"), 1u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("c"), 2u);
  EXPECT_EQ(paths.get_or_allocate_unordered_id("a"), 1u);
  EXPECT_EQ(paths.unordered_id_to_ordered_id(), (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(paths.ordered_id_to_path(), (std::vector<std::string>{"a", "b", "c"}));

  // The separator 0x01 sorts a\x01b after a and before ab; bytes above 0x7F
  // sort last.
  PathToUnorderedId nested;
  for (const std::string& p : std::vector<std::string>{"ab", std::string("a\x01" "b"), std::string("\xC3\xA9"), std::string("a")}) {
    nested.get_or_allocate_unordered_id(p);
  }
  EXPECT_EQ(nested.ordered_id_to_path(),
            (std::vector<std::string>{"a", std::string("a\x01" "b"), "ab", std::string("\xC3\xA9")}));
  EXPECT_EQ(nested.unordered_id_to_ordered_id(), (std::vector<std::uint32_t>{2, 1, 3, 0}));
}

}  // namespace
}  // namespace orvane
