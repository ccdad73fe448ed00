#include "db/index_v2/outbox/failpoints.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace quarn::db::index_v2::outbox {

namespace {

constexpr std::array<std::string_view, kIndexOutboxFailpointCount> kNames = {
    "claim_before",
    "claim_after",
    "upload_claim_before",
    "upload_claim_after",
    "upload_step_before",
    "upload_step_after",
    "upload_checkpoint_before",
    "upload_checkpoint_after",
    "upload_commit_before",
    "upload_commit_after",
    "batch_read_before",
    "batch_read_after",
    "physical_staging_before",
    "physical_staging_after",
    "checkpoint_staging_before",
    "checkpoint_staging_after",
    "commit_before",
    "commit_after",
    "activation_before",
    "activation_after",
    "queue_removal_before",
    "queue_removal_after",
};

std::atomic<base::FailPointRegistry*> test_registry{nullptr};

std::optional<std::string_view> environment(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

QuarnDbError injected(IndexOutboxFailpoint point) {
  return QuarnDbError::storage_invariant_violated("injected index outbox failpoint " +
                                                  std::string(name(point)));
}

}  // namespace

std::string_view name(IndexOutboxFailpoint point) {
  return kNames.at(static_cast<std::size_t>(point));
}

std::optional<IndexOutboxFailpoint> failpoint_named(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return static_cast<IndexOutboxFailpoint>(i);
  }
  return std::nullopt;
}

std::expected<void, QuarnDbError> trip(IndexOutboxFailpoint point) {
  if (auto* registry = test_registry.load(std::memory_order_acquire)) {
    if (!registry->eval(name(point))) return std::unexpected(injected(point));
  }
  const auto selected = environment(kFailpointVariable);
  // Names are ASCII, so a value that is not valid UTF-8 never equals one.
  if (!selected || *selected != name(point)) return {};
  if (environment(kFailActionVariable) == std::optional<std::string_view>("abort")) std::abort();
  return std::unexpected(injected(point));
}

void install_test_failpoints(base::FailPointRegistry* registry) {
  test_registry.store(registry, std::memory_order_release);
}

}  // namespace quarn::db::index_v2::outbox
