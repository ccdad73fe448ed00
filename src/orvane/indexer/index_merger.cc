#include "orvane/indexer/index_merger.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/columnar/merge/merge_columnar.h"
#include "orvane/fieldnorm/fieldnorm_table.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/query/doc_set.h"
#include "orvane/store/store_reader.h"
#include "orvane/termdict/term_dictionary.h"

namespace orvane {
namespace {

constexpr std::string_view kLogTarget = "orvane::indexer::merger";
constexpr std::uint32_t kNoNewDoc = std::numeric_limits<std::uint32_t>::max();

// The merger's own logger, sharing the default logger's sinks and level.
std::shared_ptr<spdlog::logger> merger_log() { return spdlog::default_logger()->clone(std::string(kLogTarget)); }

// Logs the label and the time a step took, at debug level; records nothing
// when debug logging is off as the step starts.
class ScopedTimer {
 public:
  ScopedTimer(spdlog::logger& log, std::string_view label) : log_(log) {
    if (log.should_log(spdlog::level::debug)) {
      label_ = label;
      start_ = std::chrono::steady_clock::now();
    }
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer() {
    if (label_.empty()) return;
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start_;
    log_.debug("{} took {:.3f} ms", label_, elapsed.count());
  }

 private:
  spdlog::logger& log_;
  std::string_view label_;
  std::chrono::steady_clock::time_point start_;
};

template <typename... Args>
std::unexpected<OrvaneError> corruption(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(OrvaneError(DataCorruption::comment_only(fmt::format(format, std::forward<Args>(args)...))));
}

std::optional<ColumnType> column_type_of(FieldType::Kind kind) {
  switch (kind) {
    case FieldType::Kind::Str:
    case FieldType::Kind::Facet:
      return ColumnType::Str;
    case FieldType::Kind::U64:
      return ColumnType::U64;
    case FieldType::Kind::I64:
      return ColumnType::I64;
    case FieldType::Kind::F64:
      return ColumnType::F64;
    case FieldType::Kind::Bool:
      return ColumnType::Bool;
    case FieldType::Kind::Date:
      return ColumnType::DateTime;
    case FieldType::Kind::Bytes:
      return ColumnType::Bytes;
    case FieldType::Kind::IpAddr:
      return ColumnType::IpAddr;
    case FieldType::Kind::JsonObject:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<std::uint32_t> merged_doc_count(std::span<const std::uint32_t> live_counts) {
  std::uint64_t total = 0;
  for (std::uint32_t count : live_counts) total += count;
  if (total >= kMaxMergedDocs) {
    return std::unexpected(OrvaneError::invalid_argument(
        fmt::format("The segment resulting from this merge would have {} docs,which exceeds the limit {}.", total,
                    kMaxMergedDocs)));
  }
  return static_cast<std::uint32_t>(total);
}

std::vector<std::pair<std::string, ColumnType>> extract_fast_field_required_columns(const Schema& schema) {
  std::vector<std::pair<std::string, ColumnType>> columns;
  for (const auto& [field, entry] : schema.fields()) {
    if (!entry.is_fast()) continue;
    if (const auto type = column_type_of(entry.field_type().kind())) columns.emplace_back(entry.name(), *type);
  }
  return columns;
}

Result<IndexMerger> IndexMerger::open(Schema schema, std::span<const Segment> segments) {
  return open_with_custom_alive_set(std::move(schema), segments,
                                    std::vector<std::optional<AliveBitSet>>(segments.size()));
}

Result<IndexMerger> IndexMerger::open_with_custom_alive_set(Schema schema, std::span<const Segment> segments,
                                                            std::vector<std::optional<AliveBitSet>> alive_sets) {
  quarn::base::check_invariant(alive_sets.size() == segments.size(), "one alive set per merged segment");
  std::vector<SegmentReader> readers;
  std::vector<std::uint32_t> live_counts;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SegmentMeta& meta = segments[i].meta();
    if (meta.max_doc() == meta.num_deleted_docs()) continue;
    SegmentReader reader = QUARN_TRY(SegmentReader::open_with_custom_alive_set(segments[i], std::move(alive_sets[i])));
    live_counts.push_back(reader.num_docs());
    readers.push_back(std::move(reader));
  }
  const std::uint32_t max_doc = QUARN_TRY(merged_doc_count(live_counts));
  return IndexMerger(std::move(schema), std::move(readers), max_doc);
}

SegmentDocIdMapping IndexMerger::get_doc_id_mapping() const {
  SegmentDocIdMapping mapping;
  mapping.new_doc_id_to_old_doc_addr.reserve(max_doc_);
  for (std::size_t ord = 0; ord < readers_.size(); ++ord) {
    const SegmentReader& reader = readers_[ord];
    AliveDocIds alive = reader.doc_ids_alive();
    while (const auto doc = alive.next()) {
      mapping.new_doc_id_to_old_doc_addr.push_back(DocAddress{static_cast<std::uint32_t>(ord), *doc});
    }
    mapping.alive_bitsets.push_back(reader.alive_bitset() ? std::optional(reader.alive_bitset()->bitset())
                                                          : std::nullopt);
    if (reader.has_deletes()) mapping.stacked_without_deletes = false;
  }
  return mapping;
}

Result<std::uint32_t> IndexMerger::write(SegmentSerializer serializer, std::stop_token stop) const {
  const auto log = merger_log();
  const auto check_stop = [&stop]() -> Result<void> {
    if (stop.stop_requested()) return std::unexpected(OrvaneError::system_error(std::string(kMergeStopped)));
    return {};
  };
  const SegmentDocIdMapping mapping = get_doc_id_mapping();
  if (std::optional<FieldNormsSerializer> fieldnorms = serializer.extract_fieldnorms_serializer()) {
    log->debug("write-fieldnorms");
    QUARN_TRY(write_fieldnorms(std::move(*fieldnorms), mapping));
  }

  log->debug("write-postings");
  const FileSlice fieldnorms_file = QUARN_TRY(serializer.segment().open_read(SegmentFileKind::FieldNorms));
  const FieldNormReaders fieldnorm_readers = QUARN_TRY(FieldNormReaders::open(fieldnorms_file));
  for (const auto& [field, entry] : schema_.fields()) {
    std::optional<FieldNormReader> fieldnorm_reader = QUARN_TRY(fieldnorm_readers.get_field(field));
    if (!entry.is_indexed()) continue;
    QUARN_TRY(check_stop());
    QUARN_TRY(write_postings_for_field(field, std::move(fieldnorm_reader), mapping, serializer.postings_serializer()));
  }

  log->debug("write-storagefields");
  QUARN_TRY(check_stop());
  QUARN_TRY(write_storable_fields(serializer.store_writer(), stop));
  QUARN_TRY(check_stop());
  log->debug("write-fastfields");
  QUARN_TRY(write_fast_fields(serializer.fast_field_write(), mapping));
  log->debug("close-serializer");
  QUARN_TRY(std::move(serializer).close());
  return max_doc_;
}

Result<void> IndexMerger::write_fieldnorms(FieldNormsSerializer serializer, const SegmentDocIdMapping& mapping) const {
  std::vector<std::uint8_t> fieldnorm_ids;
  for (Field field : FieldNormsWriter::fields_with_fieldnorm(schema_)) {
    std::vector<FieldNormReader> sources;
    for (const SegmentReader& reader : readers_) {
      FieldNormReader source = QUARN_TRY(reader.get_fieldnorms_reader(field));
      sources.push_back(std::move(source));
    }
    fieldnorm_ids.clear();
    for (const DocAddress& old : mapping.new_doc_id_to_old_doc_addr) {
      fieldnorm_ids.push_back(sources[old.segment_ord].fieldnorm_id(old.doc_id));
    }
    QUARN_TRY(serializer.serialize_field(field, fieldnorm_ids));
  }
  QUARN_TRY(std::move(serializer).close());
  return {};
}

Result<void> IndexMerger::write_postings_for_field(Field field, std::optional<FieldNormReader> fieldnorm_reader,
                                                   const SegmentDocIdMapping& mapping,
                                                   InvertedIndexSerializer& serializer) const {
  const auto log = merger_log();
  const ScopedTimer timer(*log, "write-postings-for-field");

  std::vector<std::shared_ptr<const InvertedIndexReader>> inverted;
  std::vector<termdict::TermStreamer> streams;
  for (const SegmentReader& reader : readers_) {
    std::shared_ptr<const InvertedIndexReader> index = QUARN_TRY(reader.inverted_index(field));
    termdict::TermStreamer stream = QUARN_TRY(index->terms().stream());
    streams.push_back(std::move(stream));
    inverted.push_back(std::move(index));
  }
  termdict::TermMerger merger(std::move(streams));

  std::vector<std::vector<std::uint32_t>> old_to_new(readers_.size());
  for (std::size_t ord = 0; ord < readers_.size(); ++ord) old_to_new[ord].assign(readers_[ord].max_doc(), kNoNewDoc);
  for (std::uint32_t new_doc = 0; new_doc < mapping.new_doc_id_to_old_doc_addr.size(); ++new_doc) {
    const DocAddress& old = mapping.new_doc_id_to_old_doc_addr[new_doc];
    old_to_new[old.segment_ord][old.doc_id] = new_doc;
  }

  // The field's token total over the live documents of the sources.
  std::uint64_t total_num_tokens = 0;
  for (std::size_t ord = 0; ord < readers_.size(); ++ord) {
    const SegmentReader& reader = readers_[ord];
    const std::uint64_t recorded = inverted[ord]->total_num_tokens();
    if (!reader.has_deletes()) {
      total_num_tokens += recorded;
      continue;
    }
    const std::optional<FieldNormReader> norms = QUARN_TRY(reader.fieldnorms_readers().get_field(field));
    if (norms) {
      std::array<std::uint64_t, 256> docs_per_id{};
      AliveDocIds alive = reader.doc_ids_alive();
      while (const auto doc = alive.next()) ++docs_per_id[norms->fieldnorm_id(*doc)];
      for (std::size_t id = 0; id < docs_per_id.size(); ++id) {
        total_num_tokens += docs_per_id[id] * id_to_fieldnorm(static_cast<std::uint8_t>(id));
      }
    } else if (reader.max_doc() > 0) {
      total_num_tokens += static_cast<std::uint64_t>(static_cast<double>(reader.num_docs()) /
                                                     static_cast<double>(reader.max_doc()) *
                                                     static_cast<double>(recorded));
    }
  }

  const IndexRecordOption record_option = *schema_.get_field_entry(field).index_record_option();
  FieldSerializer field_serializer =
      QUARN_TRY(serializer.new_field(field, total_num_tokens, std::move(fieldnorm_reader)));
  std::vector<std::uint32_t> positions;
  positions.reserve(1000);
  std::vector<std::uint32_t> deltas;
  deltas.reserve(512);
  std::vector<std::pair<std::size_t, SegmentPostings>> kept;
  std::vector<std::uint8_t> previous_key;
  bool first_term = true;
  while (true) {
    const bool more_terms = QUARN_TRY(merger.advance());
    if (!more_terms) break;
    // A source dictionary out of order would reach the new dictionary out
    // of order.
    const ByteView key = merger.key();
    if (!first_term && !std::ranges::lexicographical_compare(previous_key, key)) {
      return corruption("The terms of field {} are not in increasing order in a merged segment.", field.field_id());
    }
    previous_key.assign(key.begin(), key.end());
    first_term = false;
    kept.clear();
    std::uint64_t total_doc_freq = 0;
    for (const auto& [ord, term_info] : merger.matching_segments()) {
      SegmentPostings postings = QUARN_TRY(inverted[ord]->read_postings_from_terminfo(term_info, record_option));
      const std::optional<AliveBitSet>& alive = readers_[ord].alive_bitset();
      const std::uint32_t doc_freq = alive ? postings.doc_freq_given_deletes(*alive) : postings.doc_freq();
      if (doc_freq == 0) continue;
      total_doc_freq += doc_freq;
      kept.emplace_back(ord, std::move(postings));
    }
    if (total_doc_freq == 0) continue;
    if (total_doc_freq > max_doc_) {
      return corruption("A term of field {} is in {} documents of a merge of {}.", field.field_id(), total_doc_freq,
                        max_doc_);
    }
    const bool has_term_freqs = kept.front().second.has_freq();
    for (const auto& [ord, postings] : kept) {
      if (postings.has_freq() != has_term_freqs) return corruption("Term freqs are inconsistent across segments");
    }
    QUARN_TRY(field_serializer.new_term(key, static_cast<std::uint32_t>(total_doc_freq), has_term_freqs));
    for (auto& [ord, postings] : kept) {
      const std::vector<std::uint32_t>& new_ids = old_to_new[ord];
      for (std::uint32_t doc = postings.doc(); doc != DOC_END; doc = postings.advance()) {
        if (doc >= new_ids.size()) {
          return corruption("The postings of segment {} name document {} of {}.",
                            readers_[ord].segment_id().uuid_string(), doc, new_ids.size());
        }
        const std::uint32_t new_doc = new_ids[doc];
        if (new_doc == kNoNewDoc) continue;
        std::uint32_t term_freq = 0;
        deltas.clear();
        if (has_term_freqs) {
          positions.clear();
          QUARN_TRY(postings.append_positions_with_offset(0, positions));
          term_freq = postings.term_freq();
          std::uint32_t previous = 0;
          for (std::uint32_t position : positions) {
            deltas.push_back(position - previous);
            previous = position;
          }
        }
        field_serializer.write_doc(new_doc, term_freq, deltas);
      }
    }
    QUARN_TRY(field_serializer.close_term());
  }
  QUARN_TRY(std::move(field_serializer).close());
  return {};
}

Result<void> IndexMerger::write_storable_fields(StoreWriter& store_writer, const std::stop_token& stop) const {
  const auto log = merger_log();
  log->debug("write-storable-field");
  const ScopedTimer timer(*log, "write-storable-fields");
  for (const SegmentReader& reader : readers_) {
    if (stop.stop_requested()) return std::unexpected(OrvaneError::system_error(std::string(kMergeStopped)));
    StoreReader store = QUARN_TRY(StoreReader::open(reader.store_file(), 1));
    // A store that holds another number of documents would shift every
    // later document of the merged segment.
    if (store.num_docs() != reader.max_doc()) {
      return corruption("The store of segment {} holds {} documents, the segment has {}.",
                        reader.segment_id().uuid_string(), store.num_docs(), reader.max_doc());
    }
    // Only the first 7 checkpoints are looked at.
    const bool enough_blocks = std::min<std::size_t>(store.checkpoints().size(), 7) >= 6;
    if (!reader.has_deletes() && enough_blocks && store.decompressor() == to_decompressor(store_writer.compressor())) {
      QUARN_TRY(store_writer.stack_store(std::move(store)));
      continue;
    }
    const AliveBitSet* alive = reader.alive_bitset() ? &*reader.alive_bitset() : nullptr;
    RawDocIterator documents = store.iter_raw(alive);
    std::uint32_t copied = 0;
    while (auto item = documents.next()) {
      if (++copied % 1024 == 0 && stop.stop_requested()) {
        return std::unexpected(OrvaneError::system_error(std::string(kMergeStopped)));
      }
      const OwnedBytes bytes = QUARN_TRY(std::move(*item));
      QUARN_TRY(store_writer.store_serialized(bytes.as_slice()));
    }
  }
  return {};
}

Result<void> IndexMerger::write_fast_fields(Write& output, const SegmentDocIdMapping& mapping) const {
  const auto log = merger_log();
  const ScopedTimer timer(*log, "write-fast-fields");
  const std::vector<std::pair<std::string, ColumnType>> required = extract_fast_field_required_columns(schema_);
  std::vector<const ColumnarReader*> sources;
  for (const SegmentReader& reader : readers_) {
    const ColumnarReader& columnar = reader.fast_fields().columnar();
    if (columnar.num_docs() != reader.max_doc()) {
      return corruption("The fast fields of segment {} hold {} documents, the segment has {}.",
                        reader.segment_id().uuid_string(), columnar.num_docs(), reader.max_doc());
    }
    sources.push_back(&columnar);
  }
  MergeRowOrder order;
  if (mapping.stacked_without_deletes) {
    order.kind = StackMergeOrder::stack(sources);
  } else {
    ShuffleMergeOrder shuffled;
    shuffled.new_row_id_to_old_row_id.reserve(mapping.new_doc_id_to_old_doc_addr.size());
    for (const DocAddress& old : mapping.new_doc_id_to_old_doc_addr) {
      shuffled.new_row_id_to_old_row_id.push_back(RowAddr{old.segment_ord, old.doc_id});
    }
    shuffled.alive_bitsets = mapping.alive_bitsets;
    order.kind = std::move(shuffled);
  }
  QUARN_TRY(merge_columnar(sources, required, std::move(order), output));
  return {};
}

}  // namespace orvane
