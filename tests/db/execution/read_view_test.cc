#include "db/execution/read_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/execution/execution_context.h"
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

// On a reader the view reads the reader's current state; its status is
// pinned and compared by value at the end of the request.
TEST(RequestReadView, ReaderViewValidatesWhileItsStatusStands) {
  TestHost writer;
  writer.put_durable(TestHost::node_key(encoding::v1::DataScope::legacy_unscoped(), 7));
  testing::TestReaderHost reader(writer.objects());
  ExecutionContext context(reader.host(), encoding::v1::DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  auto value = context.get_raw(TestHost::node_key(encoding::v1::DataScope::legacy_unscoped(), 7).view());
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->has_value());
  EXPECT_TRUE(context.validate_request_read_view().has_value());

  // A close reason that changes alone moves the status.
  ASSERT_TRUE(reader.reader().close().has_value());
  EXPECT_EQ(error_of(context.validate_request_read_view()).to_string(),
            "Request read view changed during execution; retry the request");
}

TEST(RequestReadView, ReaderLoadingANewerManifestFailsTheRequest) {
  TestHost writer;
  voreldb::ReaderOptions options;
  options.manifest_poll_interval = std::chrono::milliseconds(10);
  testing::TestReaderHost reader(writer.objects(), options);
  ExecutionContext context(reader.host(), encoding::v1::DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(context.acquire_request_read_view().has_value());
  const std::uint64_t pinned = reader.reader().status().current_manifest.id;

  // Closing the writer flushes its rows into a newer manifest, which the
  // reader's poller installs.
  writer.put(TestHost::node_key(encoding::v1::DataScope::legacy_unscoped(), 8));
  ASSERT_TRUE(writer.db().close().has_value());
  auto status = reader.reader().inner()->status_manager->subscribe();
  const base::SystemClock clock;
  auto moved = status.wait_for_until(
      [&](const voreldb::DbStatus& now) { return now.current_manifest.id != pinned; }, clock,
      clock.monotonic_now() + std::chrono::seconds(30));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(error_of(context.validate_request_read_view()).to_string(),
            "Request read view changed during execution; retry the request");

  // A retry takes a new view, which sees the newer state.
  ExecutionContext retry(reader.host(), encoding::v1::DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(retry.acquire_request_read_view().has_value());
  EXPECT_TRUE(retry.get_raw(TestHost::node_key(encoding::v1::DataScope::legacy_unscoped(), 8).view())->has_value());
  EXPECT_TRUE(retry.validate_request_read_view().has_value());
}

}  // namespace
}  // namespace quarn::db::execution
