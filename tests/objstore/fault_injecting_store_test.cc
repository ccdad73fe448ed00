#include "objstore/fault_injecting_store.h"

#include <gtest/gtest.h>

#include "objstore/memory_store.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::objstore {
namespace {

using base::Bytes;

Path P(std::string_view text) { return *Path::parse(text); }

class FaultInjectingStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryStore> inner_ = InMemoryStore::create();
  std::shared_ptr<FaultInjectingStore> store_ = FaultInjectingStore::create(inner_);
  Error transient_ = Error::generic("test", "connection reset");
};

TEST_F(FaultInjectingStoreTest, FailBeforeNeverReachesTheStore) {
  store_->add_rule({Operation::Put, "wal/*", 1, 1, Fault::fail_before(transient_)});
  auto first = store_->put(P("wal/1"), Bytes::from_string("x"));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), transient_);
  EXPECT_EQ(error_of(inner_->get(P("wal/1"))).kind(), ErrorKind::NotFound);
  // The second attempt is not picked by the rule.
  EXPECT_TRUE(store_->put(P("wal/1"), Bytes::from_string("x")).has_value());
  // Other paths are not either.
  store_->add_rule({Operation::Put, "wal/*", 1, 5, Fault::fail_before(transient_)});
  EXPECT_TRUE(store_->put(P("manifest/1"), Bytes::from_string("x")).has_value());
}

TEST_F(FaultInjectingStoreTest, FailAfterLandsTheWriteButReportsTheError) {
  store_->add_rule({Operation::Put, "*", 1, 1, Fault::fail_after(transient_)});
  PutOptions create;
  create.mode = PutMode::create();
  auto first = store_->put(P("m/1"), Bytes::from_string("landed"), create);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(inner_->get(P("m/1"))->body.as_string_view(), "landed");
  // The repeated put meets its own earlier success.
  EXPECT_EQ(error_of(store_->put(P("m/1"), Bytes::from_string("landed"), create)).kind(), ErrorKind::AlreadyExists);

  store_->add_rule({Operation::Delete, "*", 1, 1, Fault::fail_after(transient_)});
  EXPECT_FALSE(store_->delete_object(P("m/1")).has_value());
  EXPECT_EQ(error_of(inner_->get(P("m/1"))).kind(), ErrorKind::NotFound);
}

TEST_F(FaultInjectingStoreTest, BodiesCanComeShortOrBreak) {
  ASSERT_TRUE(inner_->put(P("obj"), Bytes::from_string("0123456789")).has_value());
  store_->add_rule({Operation::Get, "obj", 1, 1, Fault::short_body(4)});
  store_->add_rule({Operation::Get, "obj", 2, 2, Fault::break_body_after(6, transient_)});
  auto short_get = store_->get(P("obj"));
  ASSERT_TRUE(short_get.has_value());
  EXPECT_EQ(short_get->body.as_string_view(), "0123");
  EXPECT_EQ(short_get->meta.size, 10u);
  auto broken = store_->get(P("obj"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), ErrorKind::Generic);
  EXPECT_NE(broken.error().message().find("after 6 bytes"), std::string::npos);
  EXPECT_EQ(store_->get(P("obj"))->body.as_string_view(), "0123456789");
}

TEST_F(FaultInjectingStoreTest, ListingsCanBreakAfterItems) {
  for (const char* path : {"d/1", "d/2", "d/3"}) ASSERT_TRUE(inner_->put(P(path), Bytes()).has_value());
  store_->add_rule({Operation::List, "d", 1, 1, Fault::break_list_after(2, transient_)});
  auto stream = store_->list(P("d"), std::nullopt);
  EXPECT_EQ((*stream->next())->location.str(), "d/1");
  EXPECT_EQ((*stream->next())->location.str(), "d/2");
  auto failed = stream->next();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), transient_);
  EXPECT_FALSE(*stream->next());
  EXPECT_EQ(store_->list_all(P("d"))->size(), 3u);
}

TEST_F(FaultInjectingStoreTest, MultipartStepsCanFail) {
  store_->add_rule({Operation::PutPart, "up", 2, 2, Fault::fail_before(transient_)});
  store_->add_rule({Operation::CompleteMultipart, "up", 1, 1, Fault::fail_after(transient_)});
  auto upload = store_->put_multipart(P("up"), {});
  ASSERT_TRUE(upload.has_value());
  EXPECT_TRUE((*upload)->put_part(Bytes::from_string("a")).has_value());
  EXPECT_FALSE((*upload)->put_part(Bytes::from_string("b")).has_value());
  EXPECT_FALSE((*upload)->complete().has_value());
  // Completion landed: the object holds the part that got through.
  EXPECT_EQ(inner_->get(P("up"))->body.as_string_view(), "a");
}

TEST_F(FaultInjectingStoreTest, RecordsEveryCall) {
  store_->add_rule({Operation::Get, "a", 1, 1, Fault::fail_before(transient_)});
  PutOptions options;
  options.mode = PutMode::create();
  options.attributes = {{"voreldbputid", "id"}};
  ASSERT_TRUE(store_->put(P("a"), Bytes::from_string("x"), options).has_value());
  EXPECT_FALSE(store_->head(P("a")).has_value());
  EXPECT_TRUE(store_->head(P("a")).has_value());
  EXPECT_EQ(error_of(store_->get(P("b"))).kind(), ErrorKind::NotFound);
  auto calls = store_->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].operation, Operation::Put);
  EXPECT_EQ(calls[0].mode, PutMode::Kind::Create);
  EXPECT_EQ(calls[0].attributes, options.attributes);
  EXPECT_EQ(calls[0].outcome, std::nullopt);
  EXPECT_EQ(calls[1].operation, Operation::Get);
  EXPECT_TRUE(calls[1].head);
  EXPECT_EQ(calls[1].attempt, 1u);
  EXPECT_EQ(calls[1].fault, Fault::Kind::FailBefore);
  EXPECT_EQ(calls[1].outcome, ErrorKind::Generic);
  EXPECT_EQ(calls[2].attempt, 2u);
  EXPECT_EQ(calls[2].fault, std::nullopt);
  EXPECT_EQ(calls[3].path, "b");
  EXPECT_EQ(calls[3].attempt, 1u);
  EXPECT_EQ(calls[3].outcome, ErrorKind::NotFound);
}

TEST(GlobMatch, MatchesStarsAndQuestionMarks) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},          {"*", "a/b/c", true},        {"wal/*", "wal/1.sst", true},
      {"wal/*", "wal", false},  {"*.sst", "db/wal/1.sst", true}, {"*.sst", "db/wal/1.ssx", false},
      {"a?c", "abc", true},     {"a?c", "ac", false},        {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false}, {"exact", "exact", true},  {"exact", "exactly", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(InMemoryStore, HandlesShareOneStoreAndItsClock) {
  auto clock = std::make_shared<base::ManualClock>(base::SystemTime(std::chrono::seconds(1'700'000'000)));
  std::shared_ptr<InMemoryStore> first = InMemoryStore::create(clock);
  std::shared_ptr<ObjectStore> second = first;
  ASSERT_TRUE(first->put(P("x"), Bytes::from_string("shared")).has_value());
  auto got = second->get(P("x"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body.as_string_view(), "shared");
  EXPECT_EQ(got->meta.last_modified, base::SystemTime(std::chrono::seconds(1'700'000'000)));
  // A separate store is separate.
  EXPECT_EQ(error_of(InMemoryStore::create()->get(P("x"))).kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace quarn::objstore
