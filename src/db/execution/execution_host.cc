#include "db/execution/execution_host.h"

#include <cstdlib>
#include <utility>

#include "base/program_fault.h"

namespace quarn::db::execution {

ExecutionHost::ExecutionHost(std::optional<voreldb::Db> writer, std::shared_ptr<const voreldb::DbReader> reader,
                             std::shared_ptr<runtime::ThreadPool> pool, std::shared_ptr<const base::Clock> clock,
                             EnvironmentLookup environment)
    : writer_(std::move(writer)),
      reader_(std::move(reader)),
      pool_(std::move(pool)),
      clock_(std::move(clock)),
      environment_(std::move(environment)),
      index_services_(std::make_shared<DefaultIndexServices>()),
      index_access_(std::make_shared<DefaultIndexAccess>()) {
  if (!pool_ || !clock_ || !environment_) base::program_fault("execution host needs a pool, a clock and an environment");
  if (writer_.has_value() == (reader_ != nullptr)) base::program_fault("execution host needs a writer or a reader");
  gates_ = std::make_shared<index_v2::worker::IndexScopeGates>(clock_);
  mutation_executor_ = [](ExecutionContext&, const planner::MutationPlan<planner::ExecStepInput>&,
                          ExecutionValue) -> std::expected<ExecutionValue, QuarnDbError> {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated("operation mutation is not available in this interpreter yet"));
  };
}

ExecutionHost ExecutionHost::with_index_services(std::shared_ptr<IndexServices> services) && {
  if (!services) base::program_fault("execution host needs index services");
  index_services_ = std::move(services);
  return std::move(*this);
}

ExecutionHost ExecutionHost::with_index_access(std::shared_ptr<IndexAccess> access) && {
  if (!access) base::program_fault("execution host needs index access");
  index_access_ = std::move(access);
  return std::move(*this);
}

ExecutionHost ExecutionHost::with_mutation_executor(MutationExecutor executor) && {
  if (!executor) base::program_fault("execution host needs a mutation executor");
  mutation_executor_ = std::move(executor);
  return std::move(*this);
}

ExecutionHost ExecutionHost::writer(voreldb::Db db, std::shared_ptr<runtime::ThreadPool> pool,
                                    std::shared_ptr<const base::Clock> clock, EnvironmentLookup environment) {
  return ExecutionHost(std::move(db), nullptr, std::move(pool), std::move(clock), std::move(environment));
}

ExecutionHost ExecutionHost::reader(std::shared_ptr<const voreldb::DbReader> reader,
                                    std::shared_ptr<runtime::ThreadPool> pool, std::shared_ptr<const base::Clock> clock,
                                    EnvironmentLookup environment) {
  return ExecutionHost(std::nullopt, std::move(reader), std::move(pool), std::move(clock), std::move(environment));
}

ExecutionHost::EnvironmentLookup ExecutionHost::process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<const voreldb::Db*, QuarnDbError> ExecutionHost::writer_db() const {
  if (!writer_) return std::unexpected(QuarnDbError::writer_mode_required(mode_name()));
  return &*writer_;
}

}  // namespace quarn::db::execution
