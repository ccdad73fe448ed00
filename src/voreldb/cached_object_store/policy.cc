#include "voreldb/cached_object_store/policy.h"

namespace voreldb {

namespace {
constexpr std::uint8_t kGc = static_cast<std::uint8_t>(ObjectStoreComponent::Gc);
constexpr std::uint8_t kCompactor = static_cast<std::uint8_t>(ObjectStoreComponent::Compactor);
}  // namespace

GetAction DefaultGetPolicy::get_action(const ObjectStoreCallTag* tag) const {
  if (tag == nullptr) return GetAction::Bypass;
  if (tag->component > 1) return GetAction::Bypass;
  if (tag->table_kind == ObjectStoreCallTag::kWalTable) return GetAction::Bypass;
  return tag->object_class == ObjectStoreCallTag::kTableObject ? GetAction::ReadThrough : GetAction::Fill;
}

HeadAction DefaultGetPolicy::head_action(const ObjectStoreCallTag* tag) const {
  if (tag == nullptr) return HeadAction::Bypass;
  if (tag->table_kind == ObjectStoreCallTag::kWalTable) return HeadAction::Bypass;
  if (tag->component == kCompactor) return HeadAction::Bypass;
  if (tag->component == kGc) return HeadAction::ReadOnly;
  return HeadAction::ReadThrough;
}

std::string CachePutConfig::debug_string() const {
  return std::string("CachePutConfig { cache_puts: ") + (cache_puts ? "true" : "false") + " }";
}

std::string DefaultPutPolicy::debug_string() const { return "DefaultPutPolicy { put: " + put_.debug_string() + " }"; }

PutAction DefaultPutPolicy::put_action(const ObjectStoreCallTag* tag) const {
  if (tag == nullptr) return PutAction::Bypass;
  if (!put_.cache_puts) return PutAction::Bypass;
  if (tag->table_kind == ObjectStoreCallTag::kWalTable) return PutAction::Bypass;
  return tag->component % 2 == 1 ? PutAction::Bypass : PutAction::Cache;
}

}  // namespace voreldb
