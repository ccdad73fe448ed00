#include "voreldb/compactor/compaction_scheduler.h"

#include "base/logging.h"
#include "base/overloaded.h"

namespace voreldb {

std::optional<CompactionSpec> plan_full_tree(quarn::base::ByteView segment, const LsmTreeState& tree) {
  if (tree.compacted.empty()) return std::nullopt;
  TieredCompactionSpec spec;
  spec.segment = quarn::base::Bytes::copy_from(segment);
  for (const auto& run : tree.compacted) spec.sources.push_back(SourceId::sorted_run(run.id));
  spec.destination = tree.compacted.back().id;
  for (const auto& run : tree.compacted) spec.destination = std::min(spec.destination, run.id);
  return CompactionSpec(std::move(spec));
}

std::expected<std::vector<CompactionSpec>, Error> CompactionScheduler::generate(
    const CompactorStateView& view, const CompactionRequest& request) const {
  const ManifestCore& core = view.manifest.manifest.core;
  return std::visit(
      quarn::base::Overloaded{
          [](const CompactionSpec& spec) -> std::expected<std::vector<CompactionSpec>, Error> {
            return std::vector<CompactionSpec>{spec};
          },
          [&](const CompactionRequest::Full&) -> std::expected<std::vector<CompactionSpec>, Error> {
            std::vector<CompactionSpec> specs;
            for (const auto& [prefix, tree] : core.trees_with_prefix()) {
              if (auto spec = plan_full_tree(prefix, *tree)) specs.push_back(std::move(*spec));
            }
            return specs;
          },
          [&](const CompactionRequest::FullSegment& full) -> std::expected<std::vector<CompactionSpec>, Error> {
            auto& log = quarn::base::logger(kCompactorLogTarget);
            const std::string segment = debug_form::byte_string(full.segment.view());
            const LsmTreeState* tree = core.tree_for_segment(full.segment.view());
            if (tree == nullptr) {
              log.error("rejected full-segment compaction: unknown segment {}", segment);
              return std::unexpected(Error(VorelDBError(VorelDBError::Code::InvalidCompaction)));
            }
            if (auto spec = plan_full_tree(full.segment.view(), *tree)) return std::vector<CompactionSpec>{*spec};
            if (!tree->l0.empty()) {
              log.error(
                  "rejected full-segment compaction: segment {} has L0 SSTs but no sorted runs to merge; L0 SSTs "
                  "are not eligible inputs",
                  segment);
            }
            return std::unexpected(Error(VorelDBError(VorelDBError::Code::InvalidCompaction)));
          },
      },
      request.request);
}

}  // namespace voreldb
