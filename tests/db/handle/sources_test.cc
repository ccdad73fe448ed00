// Storage sources and runtime dependencies: stores, database paths,
// coordinator slots and the topology check.
#include "db/handle/sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "moto_server.h"
#include "support/scoped_env.h"
#include "objstore/path.h"

namespace quarn::db {
namespace {

using quarn::testing_support::error_of;
using quarn::testing_support::ScopedEnv;
using Kind = QuarnDbError::Kind;
namespace fs = std::filesystem;

objstore::Path P(std::string_view text) { return *objstore::Path::parse(text); }

void put_text(objstore::ObjectStore& store, std::string_view path, std::string_view text) {
  ASSERT_TRUE(store.put(P(path), objstore::Bytes::from_string(text)).has_value());
}

bool holds(objstore::ObjectStore& store, std::string_view path) { return store.get(P(path)).has_value(); }

// A temporary directory named after this suite.
class TempDir : public quarn::testing_support::TempDir {
 public:
  TempDir() : quarn::testing_support::TempDir("quarn-sources") {}
};


QuarnSourceParts parts_or_fail(QuarnDbSource source) {
  auto parts = std::move(source).into_parts();
  if (!parts) {
    ADD_FAILURE() << parts.error().to_string();
    throw std::runtime_error("into_parts failed");
  }
  return std::move(*parts);
}

// --- database paths ------------------------------------------------------

struct BadPathCase {
  std::string path;
  std::string reason;
};

const std::vector<BadPathCase>& bad_paths() {
  static const std::vector<BadPathCase> cases = {
      {"../x", "path has a \"..\" segment"},
      {"a/../b", "path has a \"..\" segment"},
      {"./a", "path has a \".\" segment"},
      {"a//b", "path has an empty segment"},
      {"a/", "path has an empty segment"},
      {"/abs", "path must not be absolute"},
      {std::string("a\0b", 3), "path has a control character"},
      {"a\nb", "path has a control character"},
      {"a\xff", "path is not valid UTF-8"},
  };
  return cases;
}

TEST(DatabasePath, EverySourceRefusesAPathThatIsNoObjectPath) {
  TempDir root;
  for (const BadPathCase& c : bad_paths()) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    const std::string expected = "Configuration error: invalid database path: " + c.reason;
    auto check = [&](const QuarnDbError& error) {
      EXPECT_EQ(error.kind(), Kind::Configuration);
      EXPECT_EQ(error.to_string(), expected);
    };
    check(error_of(ProcessLocalDatabaseToken::create(c.path)));
    check(error_of(QuarnDbSource{InMemorySource{c.path}}.into_parts()));
    check(error_of(QuarnDbSource{DiskSource{root.path(), c.path}}.into_parts()));
    check(error_of(QuarnRuntimeDependencies::embedded_disk(root.path(), c.path)));
    // Refused before the environment or the network is consulted.
    check(error_of(QuarnDbSource{ObjectStorageSource{c.path, "bucket", "us-east-1", std::nullopt, false}}.into_parts()));
  }
}

TEST(DatabasePath, EmptyPathIsRefusedForMemoryAndEmbeddedDiskButNotForDisk) {
  TempDir root;
  struct Case {
    const char* name;
    std::optional<std::string> refusal;  // none: accepted
    std::expected<void, QuarnDbError> result;
  };
  auto drop_value = [](auto result) -> std::expected<void, QuarnDbError> {
    if (!result) return std::unexpected(std::move(result).error());
    return {};
  };
  const std::vector<Case> cases = {
      {"token", "Configuration error: process-local database path must not be empty",
       drop_value(ProcessLocalDatabaseToken::create(""))},
      {"in-memory source", "Configuration error: process-local database path must not be empty",
       drop_value(QuarnDbSource{InMemorySource{""}}.into_parts())},
      {"embedded disk", "Configuration error: embedded disk database path must not be empty",
       drop_value(QuarnRuntimeDependencies::embedded_disk(root.path(), ""))},
      // The empty-path check comes before the root is resolved.
      {"embedded disk, empty root", "Configuration error: embedded disk database path must not be empty",
       drop_value(QuarnRuntimeDependencies::embedded_disk("", ""))},
      {"disk source", std::nullopt, drop_value(QuarnDbSource{DiskSource{root.path(), ""}}.into_parts())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refusal) {
      EXPECT_EQ(error_of(c.result).kind(), Kind::Configuration);
      EXPECT_EQ(error_of(c.result).to_string(), *c.refusal);
    } else {
      EXPECT_TRUE(c.result.has_value()) << c.result.error().to_string();
    }
  }
  EXPECT_EQ(parts_or_fail(QuarnDbSource{DiskSource{root.path(), ""}}).database, "");
}

TEST(DatabasePath, IsKeptAsWritten) {
  TempDir root;
  for (const std::string path : {"db", "tenants/one/db", "with space", "ünïcode/db"}) {
    EXPECT_EQ(parts_or_fail(QuarnDbSource{InMemorySource{path}}).database, path);
    EXPECT_EQ(parts_or_fail(QuarnDbSource{DiskSource{root.path(), path}}).database, path);
  }
}

// --- in-memory databases -------------------------------------------------

TEST(InMemorySource, TwoSourcesWithOnePathShareNothing) {
  QuarnSourceParts a = parts_or_fail(QuarnDbSource{InMemorySource{"db"}});
  QuarnSourceParts b = parts_or_fail(QuarnDbSource{InMemorySource{"db"}});
  put_text(*a.object_store, "db/row", "a");
  EXPECT_TRUE(holds(*a.object_store, "db/row"));
  EXPECT_FALSE(holds(*b.object_store, "db/row"));
  EXPECT_NE(a.runtime_dependencies.index_leases.coordinator(), b.runtime_dependencies.index_leases.coordinator());
  EXPECT_NE(a.runtime_dependencies.blob_publication.coordinator(),
            b.runtime_dependencies.blob_publication.coordinator());
}

TEST(InMemorySource, ClonesOfOneTokenShareStoreAndCoordinators) {
  auto token = ProcessLocalDatabaseToken::create("db");
  ASSERT_TRUE(token.has_value());
  ProcessLocalDatabaseToken clone = *token;
  QuarnSourceParts a = parts_or_fail(QuarnDbSource{ProcessLocalSource{*token}});
  QuarnSourceParts b = parts_or_fail(QuarnDbSource{ProcessLocalSource{clone}});
  put_text(*a.object_store, "db/row", "a");
  EXPECT_TRUE(holds(*b.object_store, "db/row"));
  EXPECT_EQ(a.object_store, b.object_store);
  EXPECT_EQ(a.database, "db");
  EXPECT_EQ(a.runtime_dependencies.index_leases.coordinator(), b.runtime_dependencies.index_leases.coordinator());
  EXPECT_EQ(a.runtime_dependencies.blob_publication.coordinator(),
            b.runtime_dependencies.blob_publication.coordinator());
  EXPECT_EQ(*token, clone);
  EXPECT_FALSE(*token == *ProcessLocalDatabaseToken::create("db"));
}

TEST(InMemorySource, TheDatabaseOutlivesTheTokenWhileTheStoreIsHeld) {
  std::shared_ptr<objstore::ObjectStore> store;
  {
    auto token = ProcessLocalDatabaseToken::create("db");
    ASSERT_TRUE(token.has_value());
    store = parts_or_fail(QuarnDbSource{ProcessLocalSource{*token}}).object_store;
  }
  put_text(*store, "db/row", "kept");
  EXPECT_EQ(store->get(P("db/row"))->body.as_string_view(), "kept");
}

TEST(InMemorySource, TokenDependenciesAreProcessLocalWithTheirConstructionValues) {
  auto token = ProcessLocalDatabaseToken::create("tenants/db");
  ASSERT_TRUE(token.has_value());
  const QuarnRuntimeDependencies& deps = token->runtime_dependencies();
  EXPECT_EQ(deps.topology, SourceTopology::ProcessLocal);
  EXPECT_EQ(deps.index_leases.kind(), IndexLeaseCoordinatorMode::Kind::ProcessLocal);
  EXPECT_EQ(deps.blob_publication.kind(), BlobPublicationCoordinatorMode::Kind::ProcessLocal);

  auto lease = std::dynamic_pointer_cast<ProcessLocalIndexLeaseCoordinator>(deps.index_leases.coordinator());
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(lease->lease_ttl(), std::chrono::seconds(30));
  EXPECT_EQ(lease->renew_interval(), std::chrono::seconds(10));
  EXPECT_EQ(lease->minimum_validity(), std::chrono::seconds(5));

  auto blob = std::dynamic_pointer_cast<ProcessLocalBlobPublicationCoordinator>(deps.blob_publication.coordinator());
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->prefix(), "tenants/db");
  EXPECT_EQ(blob->store(), std::static_pointer_cast<objstore::ObjectStore>(token->object_store()));
  EXPECT_EQ(blob->reservation_ttl_ms(), 30000U);
  EXPECT_EQ(blob->delete_fence_ttl_ms(), 300000U);
  EXPECT_EQ(blob->wait_interval_ms(), 5000U);
}

// The token's coordinators are live: leases follow registration, and blob
// permits are known only once reserved.
TEST(Coordinators, TokenCoordinatorsAreInstalled) {
  auto token = ProcessLocalDatabaseToken::create("db");
  ASSERT_TRUE(token.has_value());
  const QuarnRuntimeDependencies& deps = token->runtime_dependencies();
  IndexLeaseCoordinator& leases = *deps.index_leases.coordinator();
  const index_v2::worker::LeaseGenerationKey key{encoding::v1::DataScope::legacy_unscoped(),
                                                 index_v2::model::IndexId(1), index_v2::model::IndexGenerationId(1)};
  EXPECT_EQ(error_of(leases.acquire(key, {})).to_string(),
            "index generation is not registered with the reader-lease coordinator");
  ASSERT_TRUE(leases.register_generation(key).has_value());
  auto lease = leases.acquire(key, {});
  ASSERT_TRUE(lease.has_value());
  EXPECT_TRUE(leases.validate_for(*lease, std::chrono::seconds(5)).has_value());
  EXPECT_TRUE(leases.release(*lease).has_value());

  BlobPublicationCoordinator& blobs = *deps.blob_publication.coordinator();
  const index_v2::model::BlobPublicationPermitId permit{base::Uuid{}};
  EXPECT_EQ(error_of(blobs.publish(permit, std::make_shared<const base::Bytes>(), std::stop_token{})).to_string(),
            "blob publication permit is unknown");
  const index_v2::blob_publication::BlobReleaseAuthority authority{
      index_v2::blob_publication::BlobReleaseAuthority::Kind::Abandoned, permit};
  EXPECT_TRUE(blobs.release(permit, authority).has_value());
}

// --- disk databases ------------------------------------------------------

TEST(DiskSource, OpensTheCanonicalRootWithoutCoordinators) {
  TempDir root;
  fs::create_directory(root.path() / "data");
  fs::create_directory_symlink(root.path() / "data", root.path() / "link");
  QuarnSourceParts parts = parts_or_fail(QuarnDbSource{DiskSource{root.path() / "link" / ".." / "link", "db"}});
  EXPECT_EQ(parts.database, "db");
  EXPECT_EQ(parts.runtime_dependencies.topology, SourceTopology::Persistent);
  EXPECT_EQ(parts.runtime_dependencies.index_leases.kind(), IndexLeaseCoordinatorMode::Kind::Unavailable);
  EXPECT_EQ(parts.runtime_dependencies.blob_publication.kind(), BlobPublicationCoordinatorMode::Kind::Unavailable);
  EXPECT_EQ(parts.runtime_dependencies.index_leases.coordinator(), nullptr);
  EXPECT_EQ(parts.runtime_dependencies.blob_publication.coordinator(), nullptr);
  put_text(*parts.object_store, "db/row", "on disk");
  EXPECT_TRUE(fs::is_regular_file(root.path() / "data" / "db" / "row"));
}

TEST(DiskSource, AnUnusableRootIsAnObjectStoreErrorAndCreatesNothing) {
  TempDir root;
  std::FILE* file = std::fopen((root.path() / "file").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct Case {
    const char* name;
    fs::path root;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"missing", root.path() / "missing", "No such file or directory"},
      {"missing parent", root.path() / "missing" / "child", "No such file or directory"},
      {"a file", root.path() / "file", "not a directory"},
      {"empty", fs::path(), "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = "Object store error: generic [store=local]: cannot resolve database root `" +
                                 c.root.string() + "`: " + c.reason;
    for (const QuarnDbError& error : {error_of(QuarnDbSource{DiskSource{c.root, "db"}}.into_parts()),
                                      error_of(QuarnRuntimeDependencies::embedded_disk(c.root, "db"))}) {
      EXPECT_EQ(error.kind(), Kind::ObjectStore);
      EXPECT_EQ(error.to_string(), expected);
    }
  }
  EXPECT_FALSE(fs::exists(root.path() / "missing"));
}

TEST(EmbeddedDisk, SharesTheDirectoryThroughItsOwnStore) {
  TempDir root;
  auto embedded = QuarnRuntimeDependencies::embedded_disk(root.path(), "db");
  ASSERT_TRUE(embedded.has_value()) << embedded.error().to_string();
  const QuarnRuntimeDependencies* deps = &embedded->runtime_dependencies;
  EXPECT_EQ(deps->topology, SourceTopology::Persistent);
  EXPECT_EQ(deps->index_leases.kind(), IndexLeaseCoordinatorMode::Kind::EmbeddedDisk);
  EXPECT_EQ(deps->blob_publication.kind(), BlobPublicationCoordinatorMode::Kind::EmbeddedDisk);
  auto blob = std::dynamic_pointer_cast<ProcessLocalBlobPublicationCoordinator>(deps->blob_publication.coordinator());
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->prefix(), "db");
  EXPECT_EQ(blob->reservation_ttl_ms(), 30000U);
  EXPECT_EQ(blob->delete_fence_ttl_ms(), 300000U);
  EXPECT_EQ(blob->wait_interval_ms(), 5000U);
  auto lease = std::dynamic_pointer_cast<ProcessLocalIndexLeaseCoordinator>(deps->index_leases.coordinator());
  ASSERT_NE(lease, nullptr);
  EXPECT_EQ(lease->lease_ttl(), std::chrono::seconds(30));

  // Two clients over one directory: what the handle's store writes, the
  // coordinator's store reads.
  QuarnSourceParts parts = parts_or_fail(QuarnDbSource{DiskSource{root.path(), "db"}});
  EXPECT_NE(parts.object_store, blob->store());
  put_text(*parts.object_store, "db/blob", "x");
  EXPECT_TRUE(holds(*blob->store(), "db/blob"));
  EXPECT_TRUE(deps->validate_for_topology(SourceTopology::Persistent).has_value());
}

TEST(EmbeddedDisk, ReturnsTheCanonicalRoot) {
  TempDir root;
  fs::create_directory(root.path() / "data");
  fs::create_directory_symlink(root.path() / "data", root.path() / "link");
  const fs::path canonical = fs::canonical(root.path() / "data");
  for (const fs::path& written : {root.path() / "data", root.path() / "data" / ".." / "data", root.path() / "link",
                                  root.path() / "data" / "." / ""}) {
    SCOPED_TRACE(written.string());
    auto embedded = QuarnRuntimeDependencies::embedded_disk(written, "db");
    ASSERT_TRUE(embedded.has_value()) << embedded.error().to_string();
    EXPECT_EQ(embedded->canonical_root, canonical);
  }
}

// --- topology ------------------------------------------------------------

TEST(ValidateForTopology, AcceptsOnlyModesThatFitTheTopology) {
  auto token = ProcessLocalDatabaseToken::create("db");
  ASSERT_TRUE(token.has_value());
  const QuarnRuntimeDependencies& local = token->runtime_dependencies();
  TempDir root;
  auto embedded_disk = QuarnRuntimeDependencies::embedded_disk(root.path(), "db");
  ASSERT_TRUE(embedded_disk.has_value());
  const QuarnRuntimeDependencies* embedded = &embedded_disk->runtime_dependencies;

  auto mixed = [&](auto lease, auto blob, SourceTopology topology) {
    return QuarnRuntimeDependencies{lease, blob, topology};
  };
  using Lease = IndexLeaseCoordinatorMode;
  using Blob = BlobPublicationCoordinatorMode;
  const std::string kTopology = "Configuration error: runtime dependencies do not match the database source topology";
  const std::string kModes =
      "Configuration error: runtime coordinator modes do not match the database source topology";
  struct Case {
    const char* name;
    QuarnRuntimeDependencies deps;
    SourceTopology topology;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"token against ProcessLocal", local, SourceTopology::ProcessLocal, std::nullopt},
      {"token against Persistent", local, SourceTopology::Persistent, kTopology},
      {"unavailable against Persistent", QuarnRuntimeDependencies::unavailable_persistent(),
       SourceTopology::Persistent, std::nullopt},
      {"unavailable against ProcessLocal", QuarnRuntimeDependencies::unavailable_persistent(),
       SourceTopology::ProcessLocal, kTopology},
      {"embedded disk against Persistent", *embedded, SourceTopology::Persistent, std::nullopt},
      {"embedded lease, no blob", mixed(embedded->index_leases, Blob::unavailable(), SourceTopology::Persistent),
       SourceTopology::Persistent, std::nullopt},
      {"no lease, embedded blob", mixed(Lease::unavailable(), embedded->blob_publication, SourceTopology::Persistent),
       SourceTopology::Persistent, std::nullopt},
      {"Persistent with a process-local lease slot",
       mixed(local.index_leases, Blob::unavailable(), SourceTopology::Persistent), SourceTopology::Persistent, kModes},
      {"Persistent with a process-local blob slot",
       mixed(Lease::unavailable(), local.blob_publication, SourceTopology::Persistent), SourceTopology::Persistent,
       kModes},
      {"ProcessLocal with an unavailable blob slot",
       mixed(local.index_leases, Blob::unavailable(), SourceTopology::ProcessLocal), SourceTopology::ProcessLocal,
       kModes},
      {"ProcessLocal with an embedded lease slot",
       mixed(embedded->index_leases, local.blob_publication, SourceTopology::ProcessLocal),
       SourceTopology::ProcessLocal, kModes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.deps.validate_for_topology(c.topology);
    if (c.refusal) {
      EXPECT_EQ(error_of(result).kind(), Kind::Configuration);
      EXPECT_EQ(error_of(result).to_string(), *c.refusal);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
    }
  }
}

// --- object storage ------------------------------------------------------

constexpr const char* kSecret = "s3cr3t-never-shown-9f2c";

class ObjectStorageSourceTest : public ::testing::Test {
 protected:
  ObjectStorageSourceTest()
      : key_("AWS_ACCESS_KEY_ID", "testing"),
        secret_("AWS_SECRET_ACCESS_KEY", kSecret),
        token_("AWS_SESSION_TOKEN", std::nullopt),
        region_("AWS_REGION", std::nullopt) {}

  objstore::testing::MotoServer& moto_ = objstore::testing::MotoServer::instance();
  ScopedEnv key_, secret_, token_, region_;
};

TEST_F(ObjectStorageSourceTest, WithAnEndpointOverridesTheEnvironment) {
  // The environment points nowhere; the source's endpoint wins.
  ScopedEnv endpoint("AWS_ENDPOINT_URL", "http://127.0.0.1:9");
  const std::string bucket = moto_.create_bucket();
  QuarnSourceParts parts =
      parts_or_fail(QuarnDbSource{ObjectStorageSource{"db", bucket, "us-east-1", moto_.endpoint(), true}});
  EXPECT_EQ(parts.database, "db");
  EXPECT_EQ(parts.runtime_dependencies.topology, SourceTopology::Persistent);
  EXPECT_EQ(parts.runtime_dependencies.index_leases.kind(), IndexLeaseCoordinatorMode::Kind::Unavailable);
  EXPECT_EQ(parts.runtime_dependencies.blob_publication.kind(), BlobPublicationCoordinatorMode::Kind::Unavailable);
  put_text(*parts.object_store, "db/row", "in the bucket");
  EXPECT_EQ(moto_.store_for(bucket)->get(P("db/row"))->body.as_string_view(), "in the bucket");
}

TEST_F(ObjectStorageSourceTest, WithoutAnEndpointKeepsTheEnvironmentsEndpoint) {
  ScopedEnv endpoint("AWS_ENDPOINT_URL", moto_.endpoint());
  const std::string bucket = moto_.create_bucket();
  QuarnSourceParts parts =
      parts_or_fail(QuarnDbSource{ObjectStorageSource{"db", bucket, "eu-west-1", std::nullopt, true}});
  put_text(*parts.object_store, "db/row", "via environment");
  EXPECT_EQ(moto_.store_for(bucket)->get(P("db/row"))->body.as_string_view(), "via environment");
}

TEST_F(ObjectStorageSourceTest, FailuresAreObjectStoreErrorsThatNeverShowTheSecret) {
  base::LogCapture logs;
  struct Case {
    const char* name;
    ObjectStorageSource source;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"plain http not allowed", {"db", "bucket", "us-east-1", moto_.endpoint(), false}, "is plain http"},
      {"bucket name with a slash", {"db", "a/b", "us-east-1", moto_.endpoint(), true}, "invalid bucket name"},
      {"endpoint without a scheme", {"db", "bucket", "us-east-1", "127.0.0.1:9", true}, "has no scheme"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuarnDbError error = error_of(QuarnDbSource{c.source}.into_parts());
    EXPECT_EQ(error.kind(), Kind::ObjectStore);
    EXPECT_NE(error.to_string().find(c.fragment), std::string::npos) << error.to_string();
    EXPECT_EQ(error.to_string().find(kSecret), std::string::npos) << error.to_string();
  }
  // A request that the server refuses (missing bucket) names no secret.
  QuarnSourceParts parts =
      parts_or_fail(QuarnDbSource{ObjectStorageSource{"db", "no-such-bucket", "us-east-1", moto_.endpoint(), true}});
  auto failed = parts.object_store->put(P("db/row"), objstore::Bytes::from_string("x"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string().find(kSecret), std::string::npos);
  for (const auto& entry : logs.entries()) EXPECT_EQ(entry.message.find(kSecret), std::string::npos) << entry.message;
}

TEST_F(ObjectStorageSourceTest, MissingCredentialsAreAnObjectStoreError) {
  ScopedEnv no_key("AWS_ACCESS_KEY_ID", std::nullopt);
  QuarnDbError error =
      error_of(QuarnDbSource{ObjectStorageSource{"db", "bucket", "us-east-1", moto_.endpoint(), true}}.into_parts());
  EXPECT_EQ(error.kind(), Kind::ObjectStore);
  EXPECT_NE(error.to_string().find("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must both be set"), std::string::npos)
      << error.to_string();
  EXPECT_EQ(error.to_string().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace quarn::db
