#include "db/index_v2/model/error.h"

#include <fmt/format.h>

#include "db/encoding/v1/error.h"

namespace quarn::db::index_v2::model {

std::string IndexV2ModelError::to_string() const {
  switch (kind_) {
    case Kind::EmptyComponent:
      return fmt::format("index {} must not be empty", name_);
    case Kind::ComponentTooLong:
      return fmt::format("index {} is {} bytes; maximum is {}", name_, actual_, maximum_);
    case Kind::ZeroValue:
      return fmt::format("{} must be non-zero", name_);
    case Kind::Exhausted:
      return fmt::format("{} is exhausted", name_);
    case Kind::NilUuid:
      return fmt::format("{} must be a non-nil UUID", name_);
    case Kind::InvalidVectorSetting:
      return fmt::format("invalid V2 vector setting {}: {}", name_, detail_);
    case Kind::VectorSettingExceedsU32:
      return fmt::format("V2 vector setting {} exceeds u32", name_);
    case Kind::IdentityMismatch:
      return "index identity does not match its validated definition";
    case Kind::PhysicalFamilyMismatch:
      return "physical generation family does not match the index definition";
    case Kind::VectorDescriptorMismatch:
      return "vector physical descriptor does not match its validated definition";
    case Kind::VectorLayoutMismatch:
      return "vector physical layout does not match its validated definition";
    case Kind::IllegalTransition:
      return fmt::format("illegal index state transition from {} using {}", name_, detail_);
  }
  return {};
}

std::string IndexV2ModelError::debug() const {
  using encoding::v1::debug_quoted;
  const auto with_field = [&](std::string_view variant) {
    return fmt::format("{} {{ field: {} }}", variant, debug_quoted(name_));
  };
  switch (kind_) {
    case Kind::EmptyComponent:
      return with_field("EmptyComponent");
    case Kind::ComponentTooLong:
      return fmt::format("ComponentTooLong {{ field: {}, actual: {}, maximum: {} }}",
                         debug_quoted(name_), actual_, maximum_);
    case Kind::ZeroValue:
      return with_field("ZeroValue");
    case Kind::Exhausted:
      return with_field("Exhausted");
    case Kind::NilUuid:
      return with_field("NilUuid");
    case Kind::InvalidVectorSetting:
      return fmt::format("InvalidVectorSetting {{ setting: {}, reason: {} }}", debug_quoted(name_),
                         debug_quoted(detail_));
    case Kind::VectorSettingExceedsU32:
      return fmt::format("VectorSettingExceedsU32 {{ setting: {} }}", debug_quoted(name_));
    case Kind::IdentityMismatch:
      return "IdentityMismatch";
    case Kind::PhysicalFamilyMismatch:
      return "PhysicalFamilyMismatch";
    case Kind::VectorDescriptorMismatch:
      return "VectorDescriptorMismatch";
    case Kind::VectorLayoutMismatch:
      return "VectorLayoutMismatch";
    case Kind::IllegalTransition:
      return fmt::format("IllegalTransition {{ state: {}, event: {} }}", debug_quoted(name_),
                         debug_quoted(detail_));
  }
  return {};
}

}  // namespace quarn::db::index_v2::model
