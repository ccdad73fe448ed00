#include "db/index_v2/repository/upload_pointer.h"

#include <variant>

#include "base/try.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/encoding/v1/values/index_v2/work.h"
#include "db/index_v2/repository/bootstrap.h"

namespace quarn::db::index_v2::repository {

namespace v1 = encoding::v1;
namespace values = encoding::v1::values::index_v2;

std::expected<std::optional<work::TextUploadIntentValue>, QuarnDbError> load_upload_from_pointer(
    const voreldb::DbTransaction& transaction, const model::TextUploadIntentId& intent_id) {
  const auto pointer_row = QUARN_TRY(transaction.get(global_key(v1::GlobalIndexV2Key::UploadPointer{intent_id}).view()));
  if (!pointer_row) return std::nullopt;
  const auto pointer_value = QUARN_TRY(values::decode_metadata_value(pointer_row->view()));
  const auto* pointer = std::get_if<values::IndexV2MetadataValue::UploadPointer>(&pointer_value.variant());
  if (pointer == nullptr) return std::unexpected(corruption("upload pointer key contains the wrong V2 value kind"));

  const base::Bytes intent_key =
      v1::Key::data(pointer->scope,
                    v1::IndexV2Key(v1::IndexV2Key::TextUploadIntent{pointer->index_id, pointer->generation, intent_id}))
          .to_bytes();
  const auto intent_row = QUARN_TRY(transaction.get(intent_key.view()));
  if (!intent_row) return std::unexpected(corruption("upload pointer has no scoped text intent"));
  const auto work_value = QUARN_TRY(values::decode_work_value(intent_row->view()));
  const auto* intent = std::get_if<work::TextUploadIntentValue>(&work_value.variant());
  if (intent == nullptr) return std::unexpected(corruption("upload pointer key resolves to the wrong V2 value kind"));
  if (intent->intent_id() != intent_id || intent->spec().index_id() != pointer->index_id ||
      intent->spec().generation() != pointer->generation || intent->revision() != pointer->intent_revision) {
    return std::unexpected(corruption("upload pointer disagrees with its scoped text intent"));
  }
  return *intent;
}

}  // namespace quarn::db::index_v2::repository
