#include "voreldb/manifest/manifest.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/program_fault.h"

namespace voreldb {

using quarn::base::ByteView;
using quarn::base::Bytes;
using quarn::base::compare_bytes;

namespace {

constexpr std::string_view kManifestLogTarget = "voreldb::manifest";

bool starts_with(ByteView bytes, ByteView prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

const quarn::base::Ulid& compacted_ulid(const SsTableId& id) {
  if (id.is_wal()) quarn::base::program_fault("found WAL id when unwrapping compacted ID");
  return id.ulid();
}

const LsmTreeState& empty_tree() {
  static const LsmTreeState kEmpty;
  return kEmpty;
}

Segment merged_segment(const Bytes& prefix, const LsmTreeState& writer, const LsmTreeState& compactor) {
  return Segment{prefix, std::make_shared<LsmTreeState>(writer.merge_writer_and_compactor(compactor))};
}

}  // namespace

std::size_t LsmTreeState::total_ssts() const {
  std::size_t total = l0.size();
  for (const auto& run : compacted) total += run.sst_views.size();
  return total;
}

LsmTreeState LsmTreeState::merge_writer_and_compactor(const LsmTreeState& compactor) const {
  LsmTreeState merged;
  merged.last_compacted_l0_sst_view_id = compactor.last_compacted_l0_sst_view_id;
  merged.last_compacted_l0_sst_id = compactor.last_compacted_l0_sst_id;
  merged.compacted = compactor.compacted;
  const auto& view_marker = compactor.last_compacted_l0_sst_view_id;
  const auto& table_marker = compactor.last_compacted_l0_sst_id;
  for (const auto& view : l0) {
    if (view_marker || table_marker) {
      const bool consumed = (view_marker && view.id == *view_marker) ||
                            (table_marker && compacted_ulid(view.sst.id) == *table_marker);
      // The consumed view and every older one are gone.
      if (consumed) break;
    }
    merged.l0.push_back(view);
  }
  return merged;
}

std::string LsmTreeState::debug_string() const {
  const auto ulid_text = [](const std::optional<quarn::base::Ulid>& u) {
    return u ? "Some(" + u->to_string() + ")" : std::string("None");
  };
  std::string out = "LsmTreeState { last_compacted_l0_sst_view_id: " + ulid_text(last_compacted_l0_sst_view_id) +
                    ", last_compacted_l0_sst_id: " + ulid_text(last_compacted_l0_sst_id) + ", l0: [";
  for (std::size_t i = 0; i < l0.size(); ++i) out += (i ? ", " : "") + l0[i].debug_string();
  out += "], compacted: [";
  for (std::size_t i = 0; i < compacted.size(); ++i) out += (i ? ", " : "") + compacted[i].debug_string();
  return out + "] }";
}

ManifestCore::ManifestCore() : tree_(std::make_shared<LsmTreeState>()) {}

ManifestCore ManifestCore::new_with_wal_object_store(std::optional<std::string> uri) {
  ManifestCore core;
  core.wal_object_store_uri = std::move(uri);
  return core;
}

bool operator==(const ManifestCore& a, const ManifestCore& b) {
  return a.initialized == b.initialized && *a.tree_ == *b.tree_ && a.segments == b.segments &&
         a.segment_extractor_name == b.segment_extractor_name && a.next_wal_sst_id == b.next_wal_sst_id &&
         a.replay_after_wal_id == b.replay_after_wal_id && a.last_l0_clock_tick == b.last_l0_clock_tick &&
         a.last_l0_seq == b.last_l0_seq && a.recent_snapshot_min_seq == b.recent_snapshot_min_seq &&
         a.sequence_tracker == b.sequence_tracker && a.checkpoints == b.checkpoints &&
         a.wal_object_store_uri == b.wal_object_store_uri;
}

namespace {

// Makes `tree` exclusive to its holder before a change.
LsmTreeState& make_mut(SharedLsmTree& tree) {
  if (tree.use_count() != 1) tree = std::make_shared<LsmTreeState>(*tree);
  return *tree;
}

}  // namespace

LsmTreeState& ManifestCore::tree_mut() { return make_mut(tree_); }

std::vector<const LsmTreeState*> ManifestCore::trees() const {
  std::vector<const LsmTreeState*> out{tree_.get()};
  for (const auto& segment : segments) out.push_back(segment.tree.get());
  return out;
}

std::vector<std::pair<ByteView, const LsmTreeState*>> ManifestCore::trees_with_prefix() const {
  std::vector<std::pair<ByteView, const LsmTreeState*>> out{{ByteView(), tree_.get()}};
  for (const auto& segment : segments) out.emplace_back(segment.prefix.view(), segment.tree.get());
  return out;
}

std::vector<const SsTableView*> ManifestCore::all_sst_views() const {
  std::vector<const SsTableView*> out;
  for (const LsmTreeState* tree : trees()) {
    for (const auto& view : tree->l0) out.push_back(&view);
    for (const auto& run : tree->compacted) {
      for (const auto& view : run.sst_views) out.push_back(&view);
    }
  }
  return out;
}

std::pair<std::size_t, bool> ManifestCore::find_segment(ByteView prefix) const {
  const auto it = std::lower_bound(segments.begin(), segments.end(), prefix, [](const Segment& s, ByteView p) {
    return compare_bytes(s.prefix.view(), p) < 0;
  });
  const auto pos = static_cast<std::size_t>(it - segments.begin());
  return {pos, it != segments.end() && compare_bytes(it->prefix.view(), prefix) == 0};
}

const LsmTreeState* ManifestCore::tree_for_segment(ByteView prefix) const {
  if (prefix.empty()) return tree_.get();
  const auto [pos, found] = find_segment(prefix);
  return found ? segments[pos].tree.get() : nullptr;
}

LsmTreeState* ManifestCore::tree_for_segment_mut(ByteView prefix) {
  if (prefix.empty()) return &tree_mut();
  const auto [pos, found] = find_segment(prefix);
  return found ? &make_mut(segments[pos].tree) : nullptr;
}

std::expected<void, VorelDBError> ManifestCore::check_segment_prefix_antichain(ByteView prefix) const {
  const auto [pos, found] = find_segment(prefix);
  if (found) return {};
  const auto nests = [&](const Bytes& existing) {
    return VorelDBError(error_data::InvalidSegmentPrefix{Bytes::copy_from(prefix), existing});
  };
  if (pos < segments.size() && starts_with(segments[pos].prefix.view(), prefix)) {
    return std::unexpected(nests(segments[pos].prefix));
  }
  if (pos > 0 && starts_with(prefix, segments[pos - 1].prefix.view())) {
    return std::unexpected(nests(segments[pos - 1].prefix));
  }
  return {};
}

std::expected<LsmTreeState*, VorelDBError> ManifestCore::maybe_insert_tree(ByteView prefix) {
  const auto [pos, found] = find_segment(prefix);
  if (found) return &make_mut(segments[pos].tree);
  QUARN_TRY(check_segment_prefix_antichain(prefix));
  auto it = segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(pos),
                            Segment{Bytes::copy_from(prefix), std::make_shared<LsmTreeState>()});
  return it->tree.get();
}

std::span<const Segment> ManifestCore::select_segments(const BytesRange& range) const {
  using Kind = BytesRange::Bound::Kind;
  if (segments.empty()) return {};
  const auto count_where = [&](auto pred) {
    return static_cast<std::size_t>(
        std::partition_point(segments.begin(), segments.end(), pred) - segments.begin());
  };
  const auto key_of = [](const BytesRange::Bound& b) { return ByteView(b.key.data(), b.key.size()); };
  std::size_t s = 0;
  if (range.start.kind != Kind::Unbounded) {
    const ByteView k = key_of(range.start);
    s = count_where([&](const Segment& seg) { return compare_bytes(seg.prefix.view(), k) <= 0; });
    if (s > 0 && starts_with(k, segments[s - 1].prefix.view())) --s;
  }
  std::size_t e = segments.size();
  if (range.end.kind == Kind::Excluded) {
    const ByteView k = key_of(range.end);
    e = count_where([&](const Segment& seg) { return compare_bytes(seg.prefix.view(), k) < 0; });
  } else if (range.end.kind == Kind::Included) {
    const ByteView k = key_of(range.end);
    e = count_where([&](const Segment& seg) { return compare_bytes(seg.prefix.view(), k) <= 0; });
  }
  if (s >= e) return {};
  return std::span<const Segment>(segments).subspan(s, e - s);
}

const Checkpoint* ManifestCore::find_checkpoint(const quarn::base::Uuid& id) const {
  for (const auto& checkpoint : checkpoints) {
    if (checkpoint.id == id) return &checkpoint;
  }
  return nullptr;
}

std::expected<void, VorelDBError> ManifestCore::validate_extractor_configuration(
    const PrefixExtractor* extractor) const {
  std::optional<std::string> configured;
  if (extractor) configured = extractor->name();
  if (!configured && !segment_extractor_name) return {};
  if (configured != segment_extractor_name) {
    return std::unexpected(VorelDBError(error_data::SegmentExtractorMismatch{segment_extractor_name, configured}));
  }
  for (const auto& segment : segments) {
    const auto len = extractor->prefix_len({PrefixExtractorInput::Tag::SegmentPrefix, segment.prefix.view()});
    if (!len || *len != segment.prefix.size()) {
      return std::unexpected(VorelDBError(error_data::SegmentPrefixNotRecognized{segment.prefix, *configured}));
    }
  }
  return {};
}

std::expected<void, VorelDBError> ManifestCore::validate_wal_object_store_uri(
    const std::optional<std::string>& configured) const {
  if (!wal_object_store_uri) return {};
  if (configured != wal_object_store_uri) {
    return std::unexpected(VorelDBError(VorelDBError::Code::WalStoreReconfigurationError));
  }
  return {};
}

void ManifestCore::log_db_runs() const {
  auto& log = quarn::base::logger(kManifestLogTarget);
  if (!log.should_log(spdlog::level::debug)) return;
  std::vector<std::string> l0_sizes;
  for (const auto& view : tree_->l0) l0_sizes.push_back(std::to_string(view.estimate_size()));
  std::vector<std::string> runs;
  for (const auto& run : tree_->compacted) runs.push_back(fmt::format("({}, {})", run.id, run.estimate_size()));
  log.debug("DB Levels:");
  log.debug("-----------------");
  log.debug("[{}]", fmt::join(l0_sizes, ", "));
  log.debug("[{}]", fmt::join(runs, ", "));
  log.debug("-----------------");
}

std::unordered_map<SsTableId, quarn::objstore::Path> Manifest::external_ssts() const {
  std::unordered_map<SsTableId, quarn::objstore::Path> out;
  for (const auto& db : external_dbs) {
    auto path = quarn::objstore::Path::parse(db.path);
    if (!path) {
      quarn::base::logger(kManifestLogTarget)
          .warn("external database path is no object path [path={}, error={}]", db.path, path.error().to_string());
      continue;
    }
    for (const auto& id : db.sst_ids) out.insert_or_assign(id, *path);
  }
  return out;
}

void Manifest::prune_external_sst_ids() {
  std::unordered_set<SsTableId> referenced;
  for (const SsTableView* view : core.all_sst_views()) referenced.insert(view->sst.id);
  for (auto& db : external_dbs) {
    std::erase_if(db.sst_ids, [&](const SsTableId& id) { return !referenced.contains(id); });
  }
}

std::vector<Segment> merge_segments_from_writer(const std::vector<Segment>& compactor,
                                                const std::vector<Segment>& writer) {
  std::vector<Segment> out;
  std::size_t c = 0;
  std::size_t w = 0;
  while (c < compactor.size() || w < writer.size()) {
    const auto order = c == compactor.size()  ? std::strong_ordering::greater
                       : w == writer.size()   ? std::strong_ordering::less
                                              : compare_bytes(compactor[c].prefix.view(), writer[w].prefix.view());
    if (order == 0) {
      out.push_back(merged_segment(writer[w].prefix, *writer[w].tree, *compactor[c].tree));
      ++c;
      ++w;
    } else if (order > 0) {
      out.push_back(merged_segment(writer[w].prefix, *writer[w].tree, empty_tree()));
      ++w;
    } else {
      if (!compactor[c].tree->is_empty()) {
        quarn::base::program_fault("compactor-only segment with data: prefix=" +
                                   debug_form::byte_string(compactor[c].prefix.view()) +
                                   " tree=" + compactor[c].tree->debug_string());
      }
      ++c;
    }
  }
  return out;
}

std::vector<Segment> merge_segments_from_compactor(const std::vector<Segment>& writer,
                                                   const std::vector<Segment>& compactor) {
  std::vector<Segment> out;
  std::size_t c = 0;
  std::size_t w = 0;
  while (c < compactor.size() || w < writer.size()) {
    const auto order = w == writer.size()      ? std::strong_ordering::greater
                       : c == compactor.size() ? std::strong_ordering::less
                                               : compare_bytes(writer[w].prefix.view(), compactor[c].prefix.view());
    Segment merged;
    if (order == 0) {
      merged = merged_segment(writer[w].prefix, *writer[w].tree, *compactor[c].tree);
      ++w;
      ++c;
    } else if (order < 0) {
      merged = merged_segment(writer[w].prefix, *writer[w].tree, empty_tree());
      ++w;
    } else {
      merged = merged_segment(compactor[c].prefix, empty_tree(), *compactor[c].tree);
      ++c;
    }
    if (!merged.tree->is_empty()) out.push_back(std::move(merged));
  }
  return out;
}

}  // namespace voreldb
