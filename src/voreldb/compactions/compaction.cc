#include "voreldb/compactions/compaction.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/program_fault.h"
#include "voreldb/debug_format.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/utils.h"

namespace voreldb {

std::string_view debug_name(CompactionStatus status) {
  switch (status) {
    case CompactionStatus::Submitted: return "Submitted";
    case CompactionStatus::Scheduled: return "Scheduled";
    case CompactionStatus::Running: return "Running";
    case CompactionStatus::Compacted: return "Compacted";
    case CompactionStatus::Completed: return "Completed";
    case CompactionStatus::Failed: return "Failed";
  }
  return "Submitted";
}

std::string SourceId::display() const {
  return kind_ == Kind::SortedRun ? std::to_string(run_id_) : std::string("l0");
}

std::string SourceId::debug_string() const {
  return kind_ == Kind::SortedRun ? fmt::format("SortedRun({})", run_id_)
                                  : fmt::format("SstView({})", view_id_.to_string());
}

const quarn::base::Bytes& CompactionSpec::segment() const {
  return std::visit([](const auto& spec) -> const quarn::base::Bytes& { return spec.segment; }, spec_);
}

const std::vector<SourceId>& CompactionSpec::sources() const {
  return std::visit([](const auto& spec) -> const std::vector<SourceId>& { return spec.sources; }, spec_);
}

std::optional<std::uint32_t> CompactionSpec::destination() const {
  if (const auto* spec = tiered()) return spec->destination;
  return std::nullopt;
}

std::string CompactionSpec::display() const {
  std::vector<std::string> names;
  for (const auto& source : sources()) names.push_back(debug_form::quoted(source.display()));
  const std::string list = "[" + fmt::format("{}", fmt::join(names, ", ")) + "]";
  const std::string seg = debug_form::byte_string(segment().view());
  if (const auto* spec = tiered()) {
    if (spec->segment.empty()) return fmt::format("{} -> SR({})", list, spec->destination);
    return fmt::format("[seg={}] {} -> SR({})", seg, list, spec->destination);
  }
  return fmt::format("[seg={}] drain {}", seg, list);
}

std::string CompactionSpec::debug_string() const {
  std::vector<std::string> names;
  for (const auto& source : sources()) names.push_back(source.debug_string());
  const std::string list = "[" + fmt::format("{}", fmt::join(names, ", ")) + "]";
  const std::string seg = debug_form::byte_string(segment().view());
  if (const auto* spec = tiered()) {
    return fmt::format("Tiered(TieredCompactionSpec {{ segment: {}, sources: {}, destination: {} }})", seg, list,
                       spec->destination);
  }
  return fmt::format("DrainSegment(DrainSegmentSpec {{ segment: {}, sources: {} }})", seg, list);
}

namespace {

bool extends(const std::vector<SsTableHandle>& old_list, const std::vector<SsTableHandle>& new_list) {
  if (new_list.size() < old_list.size()) return false;
  return std::equal(old_list.begin(), old_list.end(), new_list.begin());
}

}  // namespace

void Subcompaction::set_output_ssts(std::vector<SsTableHandle> list) {
  quarn::base::check_invariant(extends(output_ssts, list),
                               "new subcompaction output SSTs must always extend previous output SSTs");
  output_ssts = std::move(list);
}

void Compaction::set_status(CompactionStatus next) {
  status = next;
  if (next == CompactionStatus::Failed) set_ctx(std::nullopt);
}

std::optional<std::string_view> Compaction::ctx_change_fault(const std::optional<CompactionContext>& next) const {
  if (!next || !ctx) return std::nullopt;
  if (next->retention_min_seq != ctx->retention_min_seq) return "compaction retention_min_seq must not change once set";
  if (next->subcompactions.size() != ctx->subcompactions.size()) return "subcompaction plan must not change once set";
  for (std::size_t i = 0; i < ctx->subcompactions.size(); ++i) {
    if (next->subcompactions[i].range != ctx->subcompactions[i].range) {
      return "subcompaction ranges are immutable once set";
    }
  }
  for (std::size_t i = 0; i < ctx->subcompactions.size(); ++i) {
    if (!extends(ctx->subcompactions[i].output_ssts, next->subcompactions[i].output_ssts)) {
      return "new subcompaction output SSTs must always extend previous output SSTs";
    }
  }
  return std::nullopt;
}

void Compaction::set_ctx(std::optional<CompactionContext> next) {
  if (const auto fault = ctx_change_fault(next)) quarn::base::program_fault(std::string(*fault));
  ctx = std::move(next);
}

Compaction Compaction::with_ctx(std::optional<CompactionContext> next) && {
  ctx = std::move(next);
  return std::move(*this);
}

std::vector<SortedRun> Compaction::get_sorted_runs(const ManifestCore& core) const {
  std::vector<SortedRun> out;
  const LsmTreeState* tree = core.tree_for_segment(spec.segment().view());
  if (!tree) return out;
  for (const auto& source : spec.sources()) {
    if (source.kind() != SourceId::Kind::SortedRun) continue;
    const auto it = std::find_if(tree->compacted.begin(), tree->compacted.end(),
                                 [&](const SortedRun& run) { return run.id == source.run_id(); });
    if (it != tree->compacted.end()) out.push_back(*it);
  }
  return out;
}

std::vector<SsTableView> Compaction::get_l0_sst_views(const ManifestCore& core) const {
  std::vector<SsTableView> out;
  const LsmTreeState* tree = core.tree_for_segment(spec.segment().view());
  if (!tree) return out;
  for (const auto& source : spec.sources()) {
    if (source.kind() != SourceId::Kind::SstView) continue;
    const auto it = std::find_if(tree->l0.begin(), tree->l0.end(),
                                 [&](const SsTableView& view) { return view.id == source.view_id(); });
    if (it != tree->l0.end()) out.push_back(*it);
  }
  return out;
}

namespace {

std::string table_list(const std::vector<SsTableHandle>& tables) {
  std::vector<std::string> ids;
  for (const auto& table : tables) ids.push_back(sst_id_text(table.id));
  return "[" + fmt::format("{}", fmt::join(ids, ", ")) + "]";
}

}  // namespace

std::string debug_string(const std::optional<CompactionContext>& ctx) {
  if (!ctx) return "None";
  std::vector<std::string> subs;
  for (const auto& sub : ctx->subcompactions) {
    subs.push_back(fmt::format("Subcompaction {{ range: {}, output_ssts: {} }}", sub.range.debug_string(),
                               table_list(sub.output_ssts)));
  }
  const std::string retention =
      ctx->retention_min_seq ? fmt::format("Some({})", *ctx->retention_min_seq) : std::string("None");
  return fmt::format("Some(CompactionContext {{ retention_min_seq: {}, subcompactions: [{}] }})", retention,
                     fmt::join(subs, ", "));
}

std::string Compaction::debug_string() const {
  std::string worker_text = "None";
  if (worker) {
    worker_text = fmt::format("Some(WorkerSpec {{ worker_id: {}, last_heartbeat_ms: {} }})",
                              debug_form::quoted(worker->worker_id), worker->last_heartbeat_ms);
  }
  return fmt::format(
      "Compaction {{ id: {}, spec: {}, bytes_processed: {}, status: {}, output_ssts: {}, worker: {}, ctx: {} }}",
      id.to_string(), spec.debug_string(), bytes_processed, debug_name(status), table_list(output_ssts),
      worker_text, voreldb::debug_string(ctx));
}

std::string Compaction::display() const {
  std::string out = spec.display();
  if (bytes_processed != 0) out += fmt::format(" ({} processed)", format_bytes_si(bytes_processed));
  if (ctx && !ctx->subcompactions.empty()) {
    std::size_t with_output = 0;
    for (const auto& sub : ctx->subcompactions) with_output += sub.output_ssts.empty() ? 0 : 1;
    out += fmt::format(" [{}/{} subcompactions with output]", with_output, ctx->subcompactions.size());
  }
  return out;
}

Compactions Compactions::with_compactions(std::vector<Compaction> compactions) && {
  recent_compactions.clear();
  for (auto& compaction : compactions) {
    const auto id = compaction.id;
    recent_compactions.insert_or_assign(id, std::move(compaction));
  }
  return std::move(*this);
}

void Compactions::retain_active_and_last_finished() {
  std::optional<quarn::base::Ulid> last_finished;
  for (const auto& [id, compaction] : recent_compactions) {
    if (is_finished(compaction.status)) last_finished = id;
  }
  std::erase_if(recent_compactions, [&](const auto& entry) {
    return is_finished(entry.second.status) && entry.first != last_finished;
  });
}

}  // namespace voreldb
