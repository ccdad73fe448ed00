// Object paths of tables and their parsing back into ids.
#include "voreldb/tablestore/path_resolver.h"

#include <gtest/gtest.h>

namespace voreldb {
namespace {

namespace os = quarn::objstore;
using quarn::base::Ulid;

os::Path path(std::string_view text) { return *os::Path::parse(text); }

const Ulid kUlid = *Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");

TEST(PathResolver, TablePaths) {
  const PathResolver resolver = PathResolver::new_with_external_ssts(
      path("db"), {{SsTableId::compacted(kUlid), path("source/db")}, {SsTableId::wal(9), path("source/db")}});
  EXPECT_EQ(resolver.table_path(SsTableId::wal(7)).str(), "db/wal/00000000000000000007.sst");
  EXPECT_EQ(resolver.table_path(SsTableId::wal(0)).str(), "db/wal/00000000000000000000.sst");
  EXPECT_EQ(resolver.table_path(SsTableId::wal(UINT64_MAX)).str(), "db/wal/18446744073709551615.sst");
  EXPECT_EQ(resolver.table_path(SsTableId::compacted(kUlid)).str(),
            "source/db/compacted/01ARZ3NDEKTSV4RRFFQ69G5FAV.sst");
  EXPECT_EQ(resolver.table_path(SsTableId::wal(9)).str(), "source/db/wal/00000000000000000009.sst");
  EXPECT_EQ(resolver.table_path(SsTableId::compacted(Ulid(1, 2))).str(),
            "db/compacted/" + Ulid(1, 2).to_string() + ".sst");
}

TEST(PathResolver, ParsesListedPaths) {
  const PathResolver resolver(path("root/db"));
  struct Case {
    std::string path;
    std::optional<SsTableId> id;  // meaningful when ok
    bool ok = true;
  };
  const Case cases[] = {
      {"root/db/wal/00000000000000000012.sst", SsTableId::wal(12)},
      {"root/db/wal/12.sst", SsTableId::wal(12)},
      {"root/db/wal/+12.sst", SsTableId::wal(12)},
      {"root/db/wal/12.tmp", SsTableId::wal(12)},
      {"root/db/wal/12.sst/extra", SsTableId::wal(12)},
      {"root/db/wal/-1.sst", std::nullopt, false},
      {"root/db/wal/.sst", std::nullopt, false},
      {"root/db/wal/x.sst", std::nullopt, false},
      {"root/db/wal/+.sst", std::nullopt, false},
      {"root/db/wal/18446744073709551616.sst", std::nullopt, false},
      {"root/db/compacted/01ARZ3NDEKTSV4RRFFQ69G5FAV", SsTableId::compacted(kUlid)},
      {"root/db/compacted/01ARZ3NDEKTSV4RRFFQ69G5FAV.sst", SsTableId::compacted(kUlid)},
      {"root/db/compacted/notaulid.sst", std::nullopt, false},
      {"root/db/wal", std::nullopt},
      {"root/db/compacted", std::nullopt},
      {"root/db", std::nullopt},
      {"root/db/manifest/00000000000000000001.manifest", std::nullopt},
      {"root/dbx/wal/1.sst", std::nullopt},
      {"other/wal/1.sst", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto parsed = resolver.parse_table_id(path(c.path));
    if (!c.ok) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().to_string(), "invalid DB state error");
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(*parsed, c.id);
  }
}

TEST(PathResolver, RoundTripsItsOwnPaths) {
  const PathResolver resolver(path("a/b"));
  for (const SsTableId& id : {SsTableId::wal(0), SsTableId::wal(123456), SsTableId::compacted(kUlid)}) {
    const auto parsed = resolver.parse_table_id(resolver.table_path(id));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, std::optional<SsTableId>(id));
  }
}

}  // namespace
}  // namespace voreldb
