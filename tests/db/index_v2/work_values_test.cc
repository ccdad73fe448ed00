// Work values: tenant partitions and fingerprints, split references,
// manifest roots and pages, and blob-collection values.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "db/index_v2/work/manifest.h"
#include "db/index_v2/work/partition.h"
#include "db/index_v2/work/values.h"
#include "support/error_of.h"
#include "support/python_oracle.h"

namespace quarn::db::index_v2::work {
namespace {

using quarn::testing_support::error_of;
using E = IndexWorkModelError;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(IndexWorkModelError, DisplayAndDebug) {
  struct Case {
    E error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {E::empty_tenant_partition(), "tenant partition value must not be empty", "EmptyTenantPartition"},
      {E::unpartitioned_vector_mapping(), "a vector partition mapping requires a tenant-value partition",
       "UnpartitionedVectorMapping"},
      {E::oversized_field("tenant partition", 16777217, 16777216),
       "field tenant partition is 16777217 bytes; maximum is 16777216",
       R"(OversizedField { field: "tenant partition", actual: 16777217, maximum: 16777216 })"},
      {E::oversized_collection("manifest entries", 65536, 65535),
       "collection manifest entries has 65536 items; maximum is 65535",
       R"(OversizedCollection { field: "manifest entries", actual: 65536, maximum: 65535 })"},
      {E::invalid_split_reference(), "invalid split reference size/offset relationship",
       "InvalidSplitReference"},
      {E::invalid_manifest_root_counts(1, 0), "manifest root page count 1 disagrees with split count 0",
       "InvalidManifestRootCounts { page_count: 1, split_count: 0 }"},
      {E::empty_manifest_page(), "manifest page must contain at least one split", "EmptyManifestPage"},
      {E::non_contiguous_manifest_page(2, 3), "manifest page 3 does not follow expected page 2",
       "NonContiguousManifestPage { expected: 2, actual: 3 }"},
      {E::manifest_page_count_exhausted(), "text manifest page count is exhausted",
       "ManifestPageCountExhausted"},
      {E::manifest_revision_exhausted(), "text manifest revision is exhausted", "ManifestRevisionExhausted"},
      {E::invalid_manifest_split_location(4, 65535),
       "manifest split location page 4 or slot 65535 is out of bounds",
       "InvalidManifestSplitLocation { page: 4, slot: 65535 }"},
      {E::invalid_upload_state(), "upload phase, owner, attachment, and work state disagree",
       "InvalidUploadState"},
      {E::text_intent_revision_exhausted(), "text upload intent revision is exhausted",
       "TextIntentRevisionExhausted"},
      {E::invalid_destination_owner_key(), "destination owner logical key is not a bounded logical V2 key",
       "InvalidDestinationOwnerKey"},
      {E::zero_gc_attempt(), "GC attempt must be non-zero", "ZeroGcAttempt"},
      {E::gc_scan_attempt_exhausted(), "GC scan attempt is exhausted", "GcScanAttemptExhausted"},
      {E::zero_candidate_count(), "GC candidate count must be non-zero", "ZeroCandidateCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TextPartition tenant(base::Bytes value) { return *TextPartition::try_tenant_value(std::move(value)); }

TEST(TextPartition, CanonicalBytes) {
  EXPECT_EQ(TextPartition::unpartitioned().canonical_bytes(), std::vector<std::uint8_t>{0x01});
  EXPECT_EQ(tenant(base::Bytes::from_string("abc")).canonical_bytes(),
            (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63}));
}

// Python's hashlib computes the fingerprints from the tenant values alone:
// it builds the canonical bytes itself.
TEST(TextPartition, FingerprintsMatchHashlib) {
  std::mt19937_64 random(44);
  std::vector<TextPartition> partitions = {TextPartition::unpartitioned(),
                                           tenant(base::Bytes::from_string("abc"))};
  for (const std::size_t length : {1u, 2u, 255u, 1000u, 65536u, 1048576u}) {
    std::vector<std::uint8_t> value(length);
    for (auto& byte : value) byte = static_cast<std::uint8_t>(random());
    partitions.push_back(tenant(base::Bytes(std::move(value))));
  }
  std::string input;
  for (const TextPartition& p : partitions) {
    input += p.is_unpartitioned() ? "-" : base::to_hex(p.tenant_value().view());
    input += "\n";
  }
  const std::string python = quarn::testing::python_with({"hashlib"});
  ASSERT_FALSE(python.empty());
  const std::string output = quarn::testing::run_python(python, {"-c", R"(
import hashlib, struct, sys
for line in sys.stdin.read().split():
    if line == "-":
        canonical = b"\x01"
    else:
        value = bytes.fromhex(line)
        canonical = b"\x02" + struct.pack(">I", len(value)) + value
    print(hashlib.sha256(canonical).hexdigest())
)"}, input);
  std::istringstream lines(output);
  for (const TextPartition& p : partitions) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    EXPECT_EQ(base::to_hex(p.fingerprint()), expected);
    if (!p.is_unpartitioned()) {
      // A vector partition of the same tenant value shares the fingerprint.
      EXPECT_EQ((*VectorTenantPartition::try_from_partition(p)).fingerprint(), p.fingerprint());
      EXPECT_EQ((*VectorTenantPartition::try_new(p.tenant_value())).fingerprint(), p.fingerprint());
    }
  }
}

TEST(TextPartition, TenantValueBounds) {
  const std::size_t limit = 16777216;
  EXPECT_TRUE(TextPartition::try_tenant_value(base::Bytes(std::vector<std::uint8_t>(limit, 7))).has_value());
  const E over = error_of(TextPartition::try_tenant_value(base::Bytes(std::vector<std::uint8_t>(limit + 1, 7))));
  EXPECT_EQ(over, E::oversized_field("tenant partition", limit + 1, limit));
  EXPECT_EQ(error_of(TextPartition::try_tenant_value(base::Bytes())), E::empty_tenant_partition());
  EXPECT_EQ(error_of(VectorTenantPartition::try_new(base::Bytes())), E::empty_tenant_partition());
  EXPECT_EQ(error_of(VectorTenantPartition::try_new(base::Bytes(std::vector<std::uint8_t>(limit + 1, 7)))).kind(),
            E::Kind::OversizedField);
  EXPECT_EQ(error_of(VectorTenantPartition::try_from_partition(TextPartition::unpartitioned())),
            E::unpartitioned_vector_mapping());
}

TEST(SplitRef, SizeAndOffsetChecks) {
  struct Case {
    std::string name;
    std::uint64_t blob_size;
    std::uint64_t footer_offset;
    std::uint32_t footer_len;
    std::uint32_t hotcache_len;
    std::uint64_t total;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"footer ends at the total size", 100, 90, 10, 20, 100, true},
      {"footer ends past the total size", 100, 91, 10, 20, 100, false},
      {"total differs from the blob", 101, 90, 10, 20, 100, false},
      {"total of zero", 0, 0, 0, 0, 0, false},
      {"hot cache larger than the split", 100, 0, 10, 101, 100, false},
      {"hot cache the whole split", 100, 0, 10, 100, 100, true},
      {"footer end overflows", kMax, kMax - 5, 10, 0, kMax, false},
      {"footer end at the largest size", kMax, kMax - 10, 10, 0, kMax, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = SplitRef::try_new(BlobRef{{}, c.blob_size}, c.footer_offset, c.footer_len,
                                         c.hotcache_len, c.total);
    if (c.valid) {
      EXPECT_TRUE(split.has_value());
    } else {
      EXPECT_EQ(error_of(split), E::invalid_split_reference());
    }
  }
}

const model::IndexId kIndex(7);
const model::IndexGenerationId kGeneration(3);

std::expected<TextManifestRootValue, E> root(std::uint32_t pages, std::uint64_t splits,
                                             std::uint64_t revision = 1) {
  return TextManifestRootValue::try_new(kIndex, kGeneration, TextPartition::unpartitioned(),
                                        model::TextManifestRevision(revision), pages, splits);
}

TEST(TextManifestRootValue, Counts) {
  struct Case {
    std::uint32_t pages;
    std::uint64_t splits;
    bool valid;
  };
  const std::vector<Case> cases = {
      {0, 0, true},          {1, 0, false},         {0, 1, false},      {1, 1, true},
      {2, 131070, true},     {2, 131071, false},    {3, 2, false},      {0xFFFFFFFF, 0xFFFFFFFFull * 65535, true},
      {0xFFFFFFFF, 0xFFFFFFFFull * 65535 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pages << " pages, " << c.splits << " splits");
    const auto built = root(c.pages, c.splits);
    if (c.valid) {
      EXPECT_TRUE(built.has_value());
    } else {
      EXPECT_EQ(error_of(built), E::invalid_manifest_root_counts(c.pages, c.splits));
    }
  }
}

TEST(TextManifestRootValue, AppendPage) {
  const TextManifestRootValue two = *root(2, 5, 9);
  const TextManifestRootValue three = *two.append_page(2, 65535);
  EXPECT_EQ(three.page_count(), 3u);
  EXPECT_EQ(three.split_count(), 5u + 65535u);
  EXPECT_EQ(three.revision(), model::TextManifestRevision(10));
  EXPECT_EQ(three.partition(), two.partition());
  EXPECT_EQ(two.page_count(), 2u);  // unchanged

  struct Case {
    std::string name;
    TextManifestRootValue root;
    std::uint32_t page;
    std::uint32_t splits;
    E error;
  };
  const std::vector<Case> cases = {
      {"page after the next", two, 3, 1, E::non_contiguous_manifest_page(2, 3)},
      {"page already there", two, 1, 1, E::non_contiguous_manifest_page(2, 1)},
      {"no split on a root without spare splits", *root(2, 2), 2, 0, E::invalid_manifest_root_counts(3, 2)},
      // The counts would allow these; the page itself would not.
      {"no split", two, 2, 0, E::invalid_manifest_root_counts(3, 5)},
      {"too many splits", two, 2, 65536, E::invalid_manifest_root_counts(3, 5 + 65536)},
      {"page count exhausted", *root(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFF, 1, E::manifest_page_count_exhausted()},
      {"revision exhausted", *root(2, 5, kMax), 2, 1, E::manifest_revision_exhausted()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.root.append_page(c.page, c.splits)), c.error);
  }
  EXPECT_EQ(E::non_contiguous_manifest_page(2, 3).to_string(), "manifest page 3 does not follow expected page 2");
}

TEST(TextManifestPageValue, SplitCount) {
  const SplitRef split = *SplitRef::try_new(BlobRef{{}, 10}, 0, 1, 1, 10);
  const auto page = [&](std::size_t n) {
    return TextManifestPageValue::try_new(kIndex, kGeneration, TextPartition::unpartitioned(), 0,
                                          std::vector<SplitRef>(n, split));
  };
  EXPECT_EQ(page(65535)->splits().size(), 65535u);
  EXPECT_EQ(error_of(page(65536)), E::oversized_collection("manifest entries", 65536, 65535));
  EXPECT_EQ(error_of(page(0)), E::empty_manifest_page());
}

TEST(ManifestSplitLocation, Bounds) {
  struct Case {
    std::uint32_t page;
    std::uint32_t slot;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{0, 0, true},
                                         {0xFFFFFFFE, 65534, true},
                                         {0, 65535, false},
                                         {0xFFFFFFFF, 0, false},
                                         {0xFFFFFFFF, 65534, false}}) {
    SCOPED_TRACE(::testing::Message() << c.page << "/" << c.slot);
    const auto location = ManifestSplitLocation::try_new(c.page, c.slot);
    if (c.valid) {
      EXPECT_TRUE(location.has_value());
    } else {
      EXPECT_EQ(error_of(location), E::invalid_manifest_split_location(c.page, c.slot));
    }
  }
}

TEST(BlobCollectionValues, AttemptsAndCandidateCount) {
  EXPECT_EQ(error_of(GcScanAttempt::try_new(0)), E::zero_gc_attempt());
  EXPECT_EQ(GcScanAttempt::try_new(1)->next()->value(), 2u);
  EXPECT_EQ(error_of(GcScanAttempt::try_new(kMax)->next()), E::gc_scan_attempt_exhausted());

  const model::BlobGcRunId run(base::Uuid::from_u64_pair(1, 2));
  const BlobGcRunOwner owner{BlobGcRunOwner::UploadIntent{encoding::v1::DataScope::legacy_unscoped(),
                                                          model::TextUploadIntentId(base::Uuid::from_u64_pair(3, 4)),
                                                          kIndex, kGeneration}};
  const BlobGcPhase phase{BlobGcPhase::ObserveFences{}};
  EXPECT_EQ(error_of(BlobGcRunRootValue::try_new(run, owner, model::BlobGcRunRevision(1), 0, std::nullopt,
                                                 phase, 0)),
            E::zero_candidate_count());
  const auto built = BlobGcRunRootValue::try_new(run, owner, model::BlobGcRunRevision(1), 0, 5, phase, 1);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->candidate_count(), 1u);
  EXPECT_EQ(built->retry_deadline(), 5u);
}

}  // namespace
}  // namespace quarn::db::index_v2::work
