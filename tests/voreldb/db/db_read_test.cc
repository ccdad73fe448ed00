// The writer's reads through `Db`: point reads, batched point reads and
// scans over the mutable and frozen memtables, the refusals of a closed
// database and of bad requests, and scans that keep their view.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../reader/reader_test_util.h"
#include "support/error_of.h"
#include "objstore/memory_store.h"
#include "writer_fixture.h"

namespace voreldb {
namespace {

using namespace writer_testing;
using quarn::base::Bytes;
using quarn::testing_support::error_of;
using reader_test::drain_pairs;
using Bound = BytesRange::Bound;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const WriteOptions kApplied{0, false};

Bytes bytes(std::string_view text) { return Bytes::from_string(std::string(text)); }

std::optional<std::string> text(const std::optional<Bytes>& value) {
  if (!value) return std::nullopt;
  return std::string(value->as_string_view());
}

class DbReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = TestWriter::open(os::InMemoryStore::create());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    writer = std::move(*opened);
    // Older rows in a frozen memtable, newer ones in the mutable one.
    write({{"a", "old"}, {"b", "1"}, {"p/1", "1"}, {"p/3", "3"}});
    ASSERT_TRUE(writer->inner().request_batch_writer_flush(true).has_value());
    ASSERT_EQ(writer->drain_memtable_frozen(), 1u);
    write({{"a", "new"}, {"p/2", "2"}, {"q/1", "1"}, {"p", "bare"}});
    WriteBatch del;
    ASSERT_TRUE(del.del(quarn::base::as_bytes("b")));
    ASSERT_TRUE(writer->db->write_with_options(std::move(del), kApplied).has_value());
  }

  void write(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
    WriteBatch batch;
    for (auto [key, value] : rows) {
      ASSERT_TRUE(batch.put_with_options(quarn::base::as_bytes(key), quarn::base::as_bytes(value)));
    }
    ASSERT_TRUE(writer->db->write_with_options(std::move(batch), kApplied).has_value());
  }

  Pairs scan_prefix(std::string_view prefix, Bound start, Bound end, IterationOrder order) const {
    ScanOptions options;
    options.order = order;
    auto it = writer->db->scan_prefix_with_options(quarn::base::as_bytes(prefix), start, end, options);
    EXPECT_TRUE(it.has_value()) << it.error();
    return it ? drain_pairs(*it) : Pairs{};
  }

  std::unique_ptr<TestWriter> writer;
};

TEST_F(DbReadTest, PointReadsSeeTheNewestVisibleValue) {
  struct Case {
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a", "new"},  // the mutable memtable hides the frozen row
      {"p/1", "1"},  // only in the frozen memtable
      {"b", std::nullopt},  // deleted: none, not an error
      {"zz", std::nullopt},  // never written
  };
  for (const Case& c : cases) {
    auto value = writer->db->get(quarn::base::as_bytes(c.key));
    ASSERT_TRUE(value.has_value()) << c.key << ": " << value.error();
    EXPECT_EQ(text(*value), c.want) << c.key;
  }
  const std::vector<Bytes> keys{bytes("b"), bytes("a"), bytes("zz"), bytes("a"), bytes("p/3")};
  auto values = writer->db->multi_get(keys);
  ASSERT_TRUE(values.has_value()) << values.error();
  std::vector<std::optional<std::string>> got;
  for (const auto& value : *values) got.push_back(text(value));
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt, "new", std::nullopt, "new", "3"}));
}

TEST_F(DbReadTest, PrefixScansStayInsideThePrefix) {
  struct Case {
    const char* name;
    Bound start;
    Bound end;
    Pairs want;
  };
  const Pairs all{{"p/1", "1"}, {"p/2", "2"}, {"p/3", "3"}};
  const Case cases[] = {
      {"whole prefix", Bound::unbounded(), Bound::unbounded(), all},
      {"from 2", Bound::included(reader_test::vec("2")), Bound::unbounded(), {{"p/2", "2"}, {"p/3", "3"}}},
      {"below 3", Bound::unbounded(), Bound::excluded(reader_test::vec("3")), {{"p/1", "1"}, {"p/2", "2"}}},
      {"after 1 through 2", Bound::excluded(reader_test::vec("1")), Bound::included(reader_test::vec("2")),
       {{"p/2", "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_prefix("p/", c.start, c.end, IterationOrder::Ascending), c.want) << c.name;
    Pairs reversed(c.want.rbegin(), c.want.rend());
    EXPECT_EQ(scan_prefix("p/", c.start, c.end, IterationOrder::Descending), reversed) << c.name;
  }
  // "p" itself and "q/1" start with "p" and "q", not "p/".
  EXPECT_EQ(scan_prefix("p", Bound::unbounded(), Bound::unbounded(), IterationOrder::Ascending),
            (Pairs{{"p", "bare"}, {"p/1", "1"}, {"p/2", "2"}, {"p/3", "3"}}));

  auto range = writer->db->scan(reader_test::range_of(Bound::excluded(reader_test::vec("a")),
                                                      Bound::excluded(reader_test::vec("p/2"))));
  ASSERT_TRUE(range.has_value()) << range.error();
  EXPECT_EQ(drain_pairs(*range), (Pairs{{"p", "bare"}, {"p/1", "1"}}));
}

TEST_F(DbReadTest, AScanKeepsTheStateItStartedWith) {
  auto it = writer->db->scan_prefix(quarn::base::as_bytes("p/"));
  ASSERT_TRUE(it.has_value()) << it.error();
  // Later writes and a freeze do not reach the open iterator.
  write({{"p/0", "late"}, {"p/2", "changed"}});
  ASSERT_TRUE(writer->inner().request_batch_writer_flush(true).has_value());
  EXPECT_EQ(drain_pairs(*it), (Pairs{{"p/1", "1"}, {"p/2", "2"}, {"p/3", "3"}}));
  auto fresh = writer->db->get(quarn::base::as_bytes("p/2"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(text(*fresh), "changed");
}

TEST_F(DbReadTest, BadRequestsAreRefusedAsInvalid) {
  ScanOptions no_fetch;
  no_fetch.bytes_to_fetch = 0;
  struct Case {
    const char* name;
    std::expected<DbIterator, Error> result;
    const char* want;
  };
  Case cases[] = {
      {"empty sub-range",
       writer->db->scan_prefix(quarn::base::as_bytes("p/"), Bound::included(reader_test::vec("3")),
                               Bound::excluded(reader_test::vec("3"))),
       "Invalid error: Range must be non-empty"},
      {"reversed range",
       writer->db->scan(reader_test::range_of(Bound::included(reader_test::vec("b")),
                                              Bound::excluded(reader_test::vec("a")))),
       "Invalid error: Range must be non-empty"},
      {"no fetch", writer->db->scan_prefix_with_options(quarn::base::as_bytes("p/"), Bound::unbounded(),
                                                        Bound::unbounded(), no_fetch),
       "Invalid error: bytes_to_fetch must be at least 1"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(error_of(c.result).to_string(), c.want) << c.name;
  }
}

TEST_F(DbReadTest, AClosedDatabaseRefusesEveryRead) {
  writer->close();
  const std::string closed = "Closed error: db is closed";
  EXPECT_EQ(error_of(writer->db->get(quarn::base::as_bytes("a"))).to_string(), closed);
  const std::vector<Bytes> keys{bytes("a")};
  EXPECT_EQ(error_of(writer->db->multi_get(keys)).to_string(), closed);
  EXPECT_EQ(error_of(writer->db->scan(BytesRange::unbounded())).to_string(), closed);
  EXPECT_EQ(error_of(writer->db->scan_prefix(quarn::base::as_bytes("p/"))).to_string(), closed);
  // The range is checked before the closed state.
  EXPECT_EQ(error_of(writer->db->scan_prefix(quarn::base::as_bytes("p/"), Bound::included(reader_test::vec("3")),
                                             Bound::excluded(reader_test::vec("3"))))
                .to_string(),
            "Invalid error: Range must be non-empty");
}

TEST(DbRead, ADatabaseClosedByAFailureRefusesReadsWithIt) {
  auto store = os::InMemoryStore::create();
  auto a = TestWriter::open(store);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE((*a)->db->write_with_options(puts({"a"}), kApplied).has_value());
  auto b = TestWriter::open(store);
  ASSERT_TRUE(b.has_value()) << b.error();
  // A's next WAL table meets B's fence object.
  EXPECT_FALSE((*a)->inner().request_batch_writer_flush(false).has_value());
  ASSERT_EQ((*a)->await_close_reason(), CloseReason::Fenced);
  const Error refused = error_of((*a)->db->get(quarn::base::as_bytes("a")));
  EXPECT_EQ(refused.kind(), ErrorKind::closed(CloseReason::Fenced));
  EXPECT_EQ(error_of((*a)->db->scan_prefix(quarn::base::as_bytes("a"))).kind(),
            ErrorKind::closed(CloseReason::Fenced));
}

}  // namespace
}  // namespace voreldb
