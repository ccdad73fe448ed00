#include "db/index_v2/operation/progress.h"

#include <algorithm>
#include <limits>

#include "base/overloaded.h"

namespace quarn::db::index_v2::operation {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::unexpected<IndexOperationModelError> upload_refusal(std::string_view reason) {
  return std::unexpected(IndexOperationModelError::invalid_text_build_upload_progress(reason));
}

std::unexpected<IndexOperationModelError> validation_refusal(std::string_view reason) {
  return std::unexpected(IndexOperationModelError::invalid_text_manifest_validation_progress(reason));
}

// The counters of one phase payload.
const ProgressCounters& counters_of(const ProgressCounters& counters) { return counters; }
const ProgressCounters& counters_of(const SourceScanProgress& p) { return p.counters; }
const ProgressCounters& counters_of(const PrefixScanProgress& p) { return p.counters; }
const ProgressCounters& counters_of(const DrainProgress& p) { return p.counters; }
const ProgressCounters& counters_of(const GcProgress& p) { return p.counters; }
const ProgressCounters& counters_of(const TextBuildUploadProgress& p) { return p.source().counters; }
const ProgressCounters& counters_of(const TextCatchUpUploadProgress& p) { return p.prefix().counters; }
const ProgressCounters& counters_of(const TextCompactionUploadProgress& p) {
  return p.prefix().counters;
}
const ProgressCounters& counters_of(const TextManifestPageValidationProgress& p) {
  return p.counters();
}

using Check = IndexOperationProgress::CursorCheck;

bool check_optional(const std::optional<IndexCursor>& cursor, const Check& check) {
  return !cursor || check(*cursor);
}

// The cursors of one phase payload, in order; `phase` decides the rules of
// the blob-collection passes.
bool payload_cursors_valid(const ProgressCounters&, const Check&) { return true; }
bool payload_cursors_valid(const DrainProgress&, const Check&) { return true; }
bool payload_cursors_valid(const SourceScanProgress& p, const Check& check) {
  return check(p.upper_bound) && check_optional(p.cursor, check);
}
bool payload_cursors_valid(const PrefixScanProgress& p, const Check& check) {
  return check_optional(p.cursor, check);
}
bool payload_cursors_valid(const TextBuildUploadProgress& p, const Check& check) {
  return payload_cursors_valid(p.source(), check) && check(p.completed_cursor()) &&
         check(p.artifact_key());
}
bool payload_cursors_valid(const TextCatchUpUploadProgress& p, const Check& check) {
  return check_optional(p.prefix().cursor, check) && check(p.next_cursor()) &&
         check(p.artifact_key());
}
bool payload_cursors_valid(const TextCompactionUploadProgress& p, const Check& check) {
  if (!check_optional(p.prefix().cursor, check)) return false;
  for (const IndexCursor& key : p.input_keys()) {
    if (!check(key)) return false;
  }
  return check(p.replacement_key());
}
bool payload_cursors_valid(const TextManifestPageValidationProgress& p, const Check& check) {
  return check_optional(p.cursor(), check);
}

bool gc_cursors_valid(CleanupPhase phase, const GcProgress& p, const Check& check) {
  if (phase == CleanupPhase::AcquireDeleteFences) {
    // A run that has been created is fenced member by member: the first
    // cursor walks the members and the second is not yet in use.
    if (p.run_id && (!p.first_cursor || p.second_cursor)) return false;
  } else if (!p.run_id || !p.first_cursor) {
    return false;
  }
  return check_optional(p.first_cursor, check) && check_optional(p.second_cursor, check);
}

template <auto P, class Payload>
bool phase_cursors_valid(const Phase<P, Payload>& phase, const Check& check) {
  if constexpr (std::is_same_v<Payload, GcProgress>) {
    return gc_cursors_valid(P, phase.value, check);
  } else {
    return payload_cursors_valid(phase.value, check);
  }
}

template <class... Phases>
bool phases_cursors_valid(const std::variant<Phases...>& phases, const Check& check) {
  return std::visit([&](const auto& phase) { return phase_cursors_valid(phase, check); }, phases);
}

template <class... Phases>
const ProgressCounters& phases_counters(const std::variant<Phases...>& phases) {
  return std::visit(
      [](const auto& phase) -> const ProgressCounters& { return counters_of(phase.value); },
      phases);
}

template <class... Phases>
auto phases_position(const std::variant<Phases...>& phases) {
  return std::visit([](const auto& phase) { return std::remove_cvref_t<decltype(phase)>::kPhase; },
                    phases);
}

template <class T>
struct IsBuild : std::false_type {};
template <IndexOperationFamily F, class S, class C>
struct IsBuild<BuildProgress<F, S, C>> : std::true_type {};

}  // namespace

std::expected<TextBuildUploadProgress, IndexOperationModelError> TextBuildUploadProgress::try_new(
    SourceScanProgress source, IndexCursor completed_cursor, ProgressCounters completed,
    IndexCursor artifact_key, model::TextUploadIntentId intent_id) {
  const ProgressCounters& before = source.counters;
  if (source.cursor && !(completed_cursor > *source.cursor)) {
    return upload_refusal("completed cursor must advance strictly beyond the source cursor");
  }
  if (completed_cursor > source.upper_bound) {
    return upload_refusal("completed cursor exceeds the inclusive source upper bound");
  }
  if (completed.entities <= before.entities) {
    return upload_refusal("completed entity counter must advance for a non-empty source batch");
  }
  if (completed.input_bytes <= before.input_bytes) {
    return upload_refusal("completed input-byte counter must advance for a non-empty source batch");
  }
  if (before.output_operations == kMaxU64) return upload_refusal("output operation counter is exhausted");
  if (completed.output_operations != before.output_operations + 1) {
    return upload_refusal("completed output-operation counter must advance by exactly one artifact");
  }
  if (completed.output_bytes <= before.output_bytes) {
    return upload_refusal("completed output-byte counter must advance for a non-empty artifact");
  }
  return TextBuildUploadProgress(std::move(source), std::move(completed_cursor), completed,
                                 std::move(artifact_key), intent_id);
}

SourceScanProgress TextBuildUploadProgress::completed_source() const {
  return SourceScanProgress{source_.upper_bound, completed_cursor_, completed_};
}

std::expected<TextCatchUpUploadProgress, IndexOperationModelError>
TextCatchUpUploadProgress::try_new(PrefixScanProgress prefix, IndexCursor next_cursor,
                                   ProgressCounters completed, IndexCursor artifact_key,
                                   model::TextUploadIntentId intent_id) {
  const ProgressCounters& before = prefix.counters;
  if (prefix.cursor) return upload_refusal("text catch-up must restart from the coalesced delta prefix");
  if (before.entities == kMaxU64) return upload_refusal("text catch-up entity counter is exhausted");
  if (completed.entities != before.entities + 1) {
    return upload_refusal("completed catch-up entity counter must advance by exactly one");
  }
  if (completed.input_bytes <= before.input_bytes) {
    return upload_refusal("completed catch-up input-byte counter must advance");
  }
  if (completed.output_operations <= before.output_operations) {
    return upload_refusal("completed catch-up output-operation counter must advance");
  }
  if (completed.output_bytes <= before.output_bytes) {
    return upload_refusal("completed catch-up output-byte counter must advance");
  }
  return TextCatchUpUploadProgress(std::move(prefix), std::move(next_cursor), completed,
                                   std::move(artifact_key), intent_id);
}

std::expected<TextCompactionUploadProgress, IndexOperationModelError>
TextCompactionUploadProgress::try_new(PrefixScanProgress prefix, std::vector<IndexCursor> input_keys,
                                      ProgressCounters completed, IndexCursor replacement_key,
                                      model::TextUploadIntentId intent_id) {
  const ProgressCounters& before = prefix.counters;
  if (input_keys.size() < kMinInputs || input_keys.size() > kMaxInputs) {
    return upload_refusal("text compaction must retain a bounded useful input set");
  }
  for (std::size_t i = 1; i < input_keys.size(); ++i) {
    if (!(input_keys[i - 1] < input_keys[i])) {
      return upload_refusal("text compaction input artifact keys must be strictly sorted");
    }
  }
  if (std::ranges::find(input_keys, replacement_key) != input_keys.end()) {
    return upload_refusal("text compaction replacement artifact must not overwrite an input");
  }
  // Summed against the room left, so no total can overflow.
  std::size_t total = replacement_key.bytes().size();
  for (const IndexCursor& key : input_keys) {
    if (total > kMaxRetainedKeyBytes || key.bytes().size() > kMaxRetainedKeyBytes - total) {
      return upload_refusal("text compaction retained artifact keys exceed the operation bound");
    }
    total += key.bytes().size();
  }
  if (completed.entities < before.entities) {
    return upload_refusal("text compaction entity counter cannot move backwards");
  }
  if (completed.input_bytes <= before.input_bytes) {
    return upload_refusal("text compaction input-byte counter must advance");
  }
  if (completed.output_operations <= before.output_operations) {
    return upload_refusal("text compaction output-operation counter must advance");
  }
  if (completed.output_bytes <= before.output_bytes) {
    return upload_refusal("text compaction output-byte counter must advance");
  }
  return TextCompactionUploadProgress(std::move(prefix), std::move(input_keys), completed,
                                      std::move(replacement_key), intent_id);
}

std::expected<TextManifestPartitionValidation, IndexOperationModelError>
TextManifestPartitionValidation::try_new(const base::Sha256Digest& fingerprint,
                                         model::TextManifestRevision root_revision,
                                         std::uint32_t page_count, std::uint64_t split_count,
                                         std::uint32_t next_page, std::uint64_t split_total) {
  if (page_count == 0) return validation_refusal("partition page count must be non-zero");
  if (split_count == 0) return validation_refusal("partition split count must be non-zero");
  if (next_page == 0) {
    return validation_refusal("incomplete partition must have consumed at least page zero");
  }
  if (split_total == 0) {
    return validation_refusal("an observed non-empty page must contribute a split");
  }
  if (next_page > page_count) return validation_refusal("next page exceeds the root page count");
  const std::uint64_t pages_left = page_count - next_page;
  const std::uint64_t least_total =
      split_total > kMaxU64 - pages_left ? kMaxU64 : split_total + pages_left;
  const bool agree = split_total <= split_count && next_page < page_count &&
                     split_total >= next_page && least_total <= split_count &&
                     root_revision.value() == static_cast<std::uint64_t>(page_count) + 1;
  if (!agree) {
    return validation_refusal(
        "partition counts, next page, split total, and root revision disagree");
  }
  return TextManifestPartitionValidation(fingerprint, root_revision, page_count, split_count,
                                         next_page, split_total);
}

const std::optional<IndexCursor>& TextManifestPageValidationProgress::cursor() const {
  return std::visit([](const auto& l) -> const std::optional<IndexCursor>& { return l.cursor; },
                    lane);
}

const ProgressCounters& TextManifestPageValidationProgress::counters() const {
  return std::visit([](const auto& l) -> const ProgressCounters& { return l.counters; }, lane);
}

IndexOperationProgress IndexOperationProgress::drop_start(IndexOperationFamily family) {
  switch (family) {
    case IndexOperationFamily::Secondary:
      return SecondaryDropProgress{cleanup_start<SecondaryCleanupProgress>()};
    case IndexOperationFamily::Vector:
      return VectorDropProgress{cleanup_start<VectorCleanupProgress>()};
    case IndexOperationFamily::Text:
      break;
  }
  return TextDropProgress{cleanup_start<TextCleanupProgress>()};
}

IndexOperationFamily IndexOperationProgress::family() const {
  return std::visit([](const auto& p) { return std::remove_cvref_t<decltype(p)>::kFamily; },
                    progress_);
}

IndexOperationKind IndexOperationProgress::kind() const {
  return std::visit(
      [](const auto& p) {
        return IsBuild<std::remove_cvref_t<decltype(p)>>::value ? IndexOperationKind::Build
                                                                : IndexOperationKind::Drop;
      },
      progress_);
}

bool IndexOperationProgress::is_constructing_build() const {
  return std::visit(
      [](const auto& p) {
        if constexpr (IsBuild<std::remove_cvref_t<decltype(p)>>::value) return !p.is_aborting();
        return false;
      },
      progress_);
}

bool IndexOperationProgress::is_aborting_build() const {
  return std::visit(
      [](const auto& p) {
        if constexpr (IsBuild<std::remove_cvref_t<decltype(p)>>::value) return p.is_aborting();
        return false;
      },
      progress_);
}

ProgressPosition IndexOperationProgress::position() const {
  return std::visit(
      [](const auto& p) -> ProgressPosition {
        if constexpr (IsBuild<std::remove_cvref_t<decltype(p)>>::value) {
          if (p.is_aborting()) return {phases_position(std::get<1>(p.mode)), true};
          return {phases_position(std::get<0>(p.mode)), false};
        } else {
          return {phases_position(p.phase), false};
        }
      },
      progress_);
}

const ProgressCounters& IndexOperationProgress::counters() const {
  return std::visit(
      [](const auto& p) -> const ProgressCounters& {
        if constexpr (IsBuild<std::remove_cvref_t<decltype(p)>>::value) {
          return std::visit([](const auto& m) -> const ProgressCounters& { return phases_counters(m); },
                            p.mode);
        } else {
          return phases_counters(p.phase);
        }
      },
      progress_);
}

std::optional<IndexOperationProgress> IndexOperationProgress::aborting_form() const {
  return std::visit(
      [](const auto& p) -> std::optional<IndexOperationProgress> {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (IsBuild<P>::value) {
          if (p.is_aborting()) return std::nullopt;
          using Mode = decltype(p.mode);
          using Cleanup = std::variant_alternative_t<1, Mode>;
          using Start = std::variant_alternative_t<0, Cleanup>;
          return IndexOperationProgress(
              P{Mode(std::in_place_index<1>, std::in_place_index<0>, Start{DrainProgress{}})});
        } else {
          return std::nullopt;
        }
      },
      progress_);
}

bool IndexOperationProgress::cursors_are_valid(const CursorCheck& check) const {
  return std::visit(
      [&](const auto& p) {
        if constexpr (IsBuild<std::remove_cvref_t<decltype(p)>>::value) {
          return std::visit([&](const auto& m) { return phases_cursors_valid(m, check); }, p.mode);
        } else {
          return phases_cursors_valid(p.phase, check);
        }
      },
      progress_);
}

}  // namespace quarn::db::index_v2::operation
