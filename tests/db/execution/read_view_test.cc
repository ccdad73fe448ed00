#include "db/execution/read_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using base::Bytes;
using testing::TestHost;
using testing_support::error_of;
using Bound = voreldb::BytesRange::Bound;

std::vector<std::uint8_t> v(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::string> drain(std::expected<voreldb::DbIterator, voreldb::Error> iterator) {
  EXPECT_TRUE(iterator.has_value());
  std::vector<std::string> keys;
  if (!iterator) return keys;
  for (;;) {
    auto row = iterator->next();
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return keys;
    keys.emplace_back((*row)->key.as_string_view());
  }
}

TEST(RequestReadView, WriterViewHidesLaterCommitsAndValidates) {
  TestHost host;
  host.put(Bytes::from_string("a"), "1");
  auto view = StableRequestReadView::acquire_on_writer(host.db());
  ASSERT_TRUE(view.has_value());
  host.put(Bytes::from_string("a"), "2");
  host.put(Bytes::from_string("b"), "new");

  auto a = view->get(base::as_bytes("a"));
  ASSERT_TRUE(a.has_value() && a->has_value());
  EXPECT_EQ((*a)->as_string_view(), "1");
  EXPECT_FALSE(view->get(base::as_bytes("b"))->has_value());
  EXPECT_EQ(drain(view->scan(voreldb::BytesRange::unbounded())), std::vector<std::string>{"a"});
  EXPECT_TRUE(view->validate().has_value());

  // A copy reads the same pinned state.
  const StableRequestReadView copy = *view;
  EXPECT_EQ((*copy.get(base::as_bytes("a")))->as_string_view(), "1");
}

TEST(RequestReadView, ScansAreHalfOpenAndMultiGetIsPositional) {
  TestHost host;
  for (const char* key : {"k1", "k2", "k3", "k4", "m1"}) host.put(Bytes::from_string(key));
  auto view = StableRequestReadView::acquire_on_writer(host.db());
  ASSERT_TRUE(view.has_value());

  EXPECT_EQ(drain(view->scan({Bound::included(v("k2")), Bound::excluded(v("k4"))})),
            (std::vector<std::string>{"k2", "k3"}));
  EXPECT_EQ(drain(view->scan_prefix(base::as_bytes("k"))), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));

  const std::vector<Bytes> keys{Bytes::from_string("k3"), Bytes::from_string("zz"), Bytes::from_string("k1")};
  auto values = view->multi_get(keys);
  ASSERT_TRUE(values.has_value());
  ASSERT_EQ(values->size(), 3u);
  EXPECT_TRUE((*values)[0].has_value());
  EXPECT_FALSE((*values)[1].has_value());
  EXPECT_TRUE((*values)[2].has_value());
}

TEST(RequestReadView, ClosedWriterFailsToTakeAView) {
  TestHost host;
  ASSERT_TRUE(host.db().close().has_value());
  const auto view = StableRequestReadView::acquire_on_writer(host.db());
  EXPECT_EQ(error_of(view).to_string(), "Storage error: Closed error: db is closed");
}

}  // namespace
}  // namespace quarn::db::execution
