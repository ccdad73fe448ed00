// Following a text upload's global pointer to its scoped intent.
#include "db/index_v2/repository/upload_pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/index_v2/repository/bootstrap.h"
#include "execution/test_host.h"
#include "index_v2/operation_fixtures.h"
#include "index_v2/planted_rows.h"

namespace quarn::db::index_v2::repository {
namespace {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;
using execution::testing::TestHost;
using operation::testing::intent;
using operation::testing::uuid;
using values::IndexV2MetadataValue;

const v1::DataScope kScope = v1::DataScope::tenant({8, 9});
const model::IndexId kIndex(7);
const model::IndexGenerationId kGeneration(3);

work::TextUploadIntentValue upload_intent(std::uint64_t revision) {
  work::BlobRef blob;
  blob.sha256.fill(0xAB);
  blob.size_bytes = 100;
  auto split = work::SplitRef::try_new(blob, 90, 10, 0, 100);
  auto spec = work::TextUploadSpec::try_new(
      kIndex, operation::testing::identity(model::IndexIdentityFamily::Text), kGeneration,
      work::TextPartition::unpartitioned(), blob,
      work::TextUploadOwner{work::TextUploadOwner::BuildOperation{model::IndexOperationId(uuid(0x11)), 4}},
      work::TextUploadAttachment{work::TextUploadAttachment::ManifestSplit{*split}});
  if (!spec) std::abort();
  auto value = work::TextUploadIntentValue::try_from_spec(
      intent(1), revision, model::BlobPublicationPermitId(uuid(0x9E)), std::move(*spec),
      work::TextUploadPhase{work::TextUploadPhase::Prepared{}}, 0,
      work::TextUploadWorkState{work::TextUploadWorkState::Queued{}});
  if (!value) std::abort();
  return std::move(*value);
}

const base::Bytes kPointerKey = global_key(v1::GlobalIndexV2Key::UploadPointer{intent(1)});
const base::Bytes kIntentKey =
    v1::Key::data(kScope, v1::IndexV2Key(v1::IndexV2Key::TextUploadIntent{kIndex, kGeneration, intent(1)})).to_bytes();

base::Bytes pointer(std::uint64_t revision) {
  return values::encode_metadata_value(IndexV2MetadataValue::UploadPointer{kScope, kIndex, kGeneration, revision});
}

TEST(UploadPointer, ResolvesToItsScopedIntentOrReportsTheDisagreement) {
  const auto current = upload_intent(2);
  struct Case {
    std::string name;
    std::vector<std::pair<base::Bytes, base::Bytes>> rows;
    std::string error;  // empty: the intent comes back
  };
  const std::vector<Case> cases = {
      {"pointer and intent agree",
       {{kPointerKey, pointer(2)}, {kIntentKey, values::encode_work_value(current)}}, ""},
      {"pointer without its intent", {{kPointerKey, pointer(2)}},
       "V2 index catalog corruption: upload pointer has no scoped text intent"},
      {"intent one revision ahead",
       {{kPointerKey, pointer(1)}, {kIntentKey, values::encode_work_value(current)}},
       "V2 index catalog corruption: upload pointer disagrees with its scoped text intent"},
      {"pointer key holding a watermark",
       {{kPointerKey, values::encode_metadata_value(IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(1)})}},
       "V2 index catalog corruption: upload pointer key contains the wrong V2 value kind"},
      {"intent key holding another work value",
       {{kPointerKey, pointer(2)},
        {kIntentKey, values::encode_work_value(values::IndexV2WorkValue::BuildDelta{
                         kIndex, kGeneration, model::IndexElementKind::Node, 4})}},
       "V2 index catalog corruption: upload pointer key resolves to the wrong V2 value kind"},
      {"undecodable pointer", {{kPointerKey, base::Bytes::from_string("\x01\x05")}}, "Encoding error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    auto txn = index_v2::testing::transaction_with(host, c.rows);
    const auto result = load_upload_from_pointer(*txn, intent(1));
    index_v2::testing::expect_outcome(result, c.error);
    if (result) {
      EXPECT_EQ(*result, current);
    }
  }
}

TEST(UploadPointer, NoPointerRowIsNoIntent) {
  TestHost host;
  // An intent without its pointer is not reached.
  host.write({{kIntentKey, values::encode_work_value(upload_intent(1))}});
  auto txn = host.db().begin(voreldb::IsolationMode::Snapshot);
  ASSERT_TRUE(txn.has_value());
  EXPECT_EQ(load_upload_from_pointer(**txn, intent(1)).value(), std::nullopt);
}

}  // namespace
}  // namespace quarn::db::index_v2::repository
