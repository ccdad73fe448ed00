#include "orvane/index/segment_meta.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "schema/schema_helpers.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using schema_testing::fault_text;

const quarn::base::Uuid kUuid = quarn::base::Uuid::from_u64_pair(0x0123456789ab4cdeULL, 0x8f0123456789abcdULL);

TEST(SegmentId, TextForms) {
  const SegmentId id = SegmentId::from_uuid(kUuid);
  EXPECT_EQ(id.uuid_string(), "0123456789ab4cde8f0123456789abcd");
  EXPECT_EQ(id.short_uuid_string(), "01234567");
  EXPECT_EQ(id.debug(), "Seg(\"01234567\")");
  EXPECT_EQ(id.hyphenated(), "01234567-89ab-4cde-8f01-23456789abcd");
}

TEST(SegmentId, RandomIdsAreVersion4AndDiffer) {
  const SegmentId a = SegmentId::generate_random();
  const SegmentId b = SegmentId::generate_random();
  EXPECT_NE(a, b);
  for (const SegmentId& id : {a, b}) {
    EXPECT_TRUE(std::regex_match(id.uuid_string(), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(id.uuid_string()[12], '4');
    EXPECT_NE(std::string("89ab").find(id.uuid_string()[16]), std::string::npos);
  }
}

TEST(SegmentId, ParsesTheFourUuidFormsAsPythonDoes) {
  const std::vector<std::string> accepted = {
      "01234567-89ab-4cde-8f01-23456789abcd", "0123456789ab4cde8f0123456789abcd",
      "{01234567-89ab-4cde-8f01-23456789abcd}", "urn:uuid:01234567-89ab-4cde-8f01-23456789abcd",
      "01234567-89AB-4CDE-8F01-23456789ABCD"};
  std::string input;
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    auto id = SegmentId::parse(text);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuid(), kUuid);
    input += text + "\n";
  }
  // Python's uuid reads every form we read and gives our hyphenated text.
  std::string expected;
  for (std::size_t i = 0; i < accepted.size(); ++i) expected += kUuid.to_string() + "\n";
  EXPECT_EQ(quarn::testing::run_python_code("import sys,uuid\nfor l in sys.stdin.read().split():\n print(uuid.UUID(l))",
                                            input),
            expected);

  for (std::string_view bad : {"", "0123456789ab4cde8f0123456789abc", "01234567-89ab-4cde-8f01-23456789abcg",
                               "0123456789ab-4cde-8f01-23456789abcd-", "(01234567-89ab-4cde-8f01-23456789abcd)",
                               "urn:uuid:0123456789ab4cde8f0123456789abcd"}) {
    EXPECT_FALSE(SegmentId::parse(bad)) << bad;
  }
}

TEST(SegmentMeta, ComponentPaths) {
  SegmentMetaInventory inventory;
  const SegmentMeta meta = inventory.new_segment_meta({SegmentId::from_uuid(kUuid), 10, std::nullopt});
  const std::string stem = "0123456789ab4cde8f0123456789abcd";
  const std::vector<std::string> expected = {stem + ".idx",       stem + ".pos",  stem + ".fast", stem + ".fieldnorm",
                                             stem + ".term",      stem + ".store", stem + ".0.del"};
  EXPECT_EQ(meta.list_files(), expected);

  const SegmentMeta deleted = meta.with_delete_meta(3, 42);
  std::vector<std::string> after = expected;
  after.back() = stem + ".42.del";
  EXPECT_EQ(deleted.list_files(), after);
  EXPECT_EQ(deleted.relative_path(SegmentFileKind::Deletes), stem + ".42.del");
  EXPECT_EQ(deleted.num_deleted_docs(), 3u);
  EXPECT_EQ(deleted.num_docs(), 7u);
  EXPECT_EQ(deleted.delete_opstamp(), 42u);
  EXPECT_TRUE(deleted.has_deletes());
  EXPECT_FALSE(meta.has_deletes());
  EXPECT_EQ(meta.delete_opstamp(), std::nullopt);
}

TEST(SegmentMeta, ProtocolViolationsStopTheProcess) {
  SegmentMetaInventory inventory;
  const SegmentMeta fresh = inventory.new_segment_meta({SegmentId::generate_random(), 0, std::nullopt});
  const SegmentMeta finished = fresh.with_max_doc(5);
  EXPECT_EQ(finished.max_doc(), 5u);
  EXPECT_EQ(finished.id(), fresh.id());
  EXPECT_NE(fault_text([&] { (void)finished.with_max_doc(6); }), "no fault");
  const SegmentMeta all_deleted = finished.with_delete_meta(5, 1);  // as many as max_doc: accepted
  EXPECT_EQ(all_deleted.num_docs(), 0u);
  EXPECT_EQ(fault_text([&] { (void)finished.with_delete_meta(6, 1); }),
            "There cannot be more deleted docs than there are docs.");
  const SegmentMeta with_deletes = inventory.new_segment_meta({SegmentId::generate_random(), 0, DeleteMeta{0, 1}});
  EXPECT_EQ(fault_text([&] { (void)with_deletes.with_max_doc(1); }),
            "assertion failed: self.tracked.deletes.is_none()");
}

TEST(SegmentMetaInventory, ListsOnlyMetasStillHeld) {
  SegmentMetaInventory inventory;
  std::optional<SegmentMeta> a = inventory.new_segment_meta({SegmentId::generate_random(), 0, std::nullopt});
  const SegmentMeta b = inventory.new_segment_meta({SegmentId::generate_random(), 0, std::nullopt});
  EXPECT_EQ(inventory.all().size(), 2u);
  const SegmentMetaInventory copy = inventory;
  a.reset();
  const auto live = copy.all();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].id(), b.id());
  // A derived meta is registered in the same inventory.
  const SegmentMeta b_finished = b.with_max_doc(3);
  EXPECT_EQ(inventory.all().size(), 2u);
}

}  // namespace
}  // namespace orvane
