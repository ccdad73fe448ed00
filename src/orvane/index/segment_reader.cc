#include "orvane/index/segment_reader.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "base/try.h"

namespace orvane {

std::optional<AliveBitSet> intersect_alive_bitset(std::optional<AliveBitSet> left, std::optional<AliveBitSet> right) {
  if (left && right) return intersect_alive_bitsets(*left, *right);
  if (left) return left;
  return right;
}

std::optional<std::uint32_t> AliveDocIds::next() {
  while (next_ < max_doc_) {
    const std::uint32_t doc = next_++;
    if (alive_bitset_ == nullptr || alive_bitset_->is_alive(doc)) return doc;
  }
  return std::nullopt;
}

SegmentReader::SegmentReader(SegmentId segment_id, std::optional<std::uint64_t> delete_opstamp, std::uint32_t max_doc,
                             std::uint32_t num_docs, CompositeFile termdict_composite,
                             CompositeFile postings_composite, CompositeFile positions_composite,
                             FastFieldReaders fast_fields_readers, FieldNormReaders fieldnorm_readers,
                             FileSlice store_file, std::optional<AliveBitSet> alive_bitset, Schema schema)
    : segment_id_(std::move(segment_id)),
      delete_opstamp_(delete_opstamp),
      max_doc_(max_doc),
      num_docs_(num_docs),
      termdict_composite_(std::move(termdict_composite)),
      postings_composite_(std::move(postings_composite)),
      positions_composite_(std::move(positions_composite)),
      fast_fields_readers_(std::move(fast_fields_readers)),
      fieldnorm_readers_(std::move(fieldnorm_readers)),
      store_file_(std::move(store_file)),
      alive_bitset_(std::move(alive_bitset)),
      schema_(std::move(schema)),
      cache_(std::make_shared<FieldReaderCache>()) {}

Result<SegmentReader> SegmentReader::open_with_custom_alive_set(const Segment& segment,
                                                                std::optional<AliveBitSet> custom_alive_set) {
  const FileSlice termdict_file = QUARN_TRY(segment.open_read(SegmentFileKind::Terms));
  CompositeFile termdict_composite = QUARN_TRY(CompositeFile::open(termdict_file));
  FileSlice store_file = QUARN_TRY(segment.open_read(SegmentFileKind::Store));
  const FileSlice postings_file = QUARN_TRY(segment.open_read(SegmentFileKind::Postings));
  CompositeFile postings_composite = QUARN_TRY(CompositeFile::open(postings_file));
  CompositeFile positions_composite = CompositeFile::empty();
  if (auto positions_file = segment.open_read(SegmentFileKind::Positions)) {
    positions_composite = QUARN_TRY(CompositeFile::open(*positions_file));
  }
  Schema schema = segment.schema();
  FileSlice fast_fields_file = QUARN_TRY(segment.open_read(SegmentFileKind::FastFields));
  FastFieldReaders fast_fields_readers = QUARN_TRY(FastFieldReaders::open(std::move(fast_fields_file), schema));
  const FileSlice fieldnorms_file = QUARN_TRY(segment.open_read(SegmentFileKind::FieldNorms));
  FieldNormReaders fieldnorm_readers = QUARN_TRY(FieldNormReaders::open(fieldnorms_file));

  const SegmentMeta& meta = segment.meta();
  std::optional<AliveBitSet> segment_alive_bitset;
  if (meta.has_deletes()) {
    const FileSlice delete_file = QUARN_TRY(segment.open_read(SegmentFileKind::Deletes));
    OwnedBytes delete_bytes = QUARN_TRY(delete_file.read_bytes());
    AliveBitSet alive = QUARN_TRY(AliveBitSet::open(std::move(delete_bytes)));
    // Stored bytes: a set over another number of documents is corruption,
    // not a reason to stop.
    if (alive.max_value() != meta.max_doc()) {
      return std::unexpected(DataCorruption::comment_only(
          fmt::format("The delete file of segment {} covers {} documents, the segment has {}.",
                      meta.id().uuid_string(), alive.max_value(), meta.max_doc())));
    }
    segment_alive_bitset = std::move(alive);
  }
  std::optional<AliveBitSet> alive_bitset =
      intersect_alive_bitset(std::move(segment_alive_bitset), std::move(custom_alive_set));
  const std::uint32_t max_doc = meta.max_doc();
  const std::uint32_t num_docs =
      alive_bitset ? static_cast<std::uint32_t>(std::min<std::uint64_t>(alive_bitset->num_alive_docs(), max_doc))
                   : max_doc;
  return SegmentReader(meta.id(), meta.delete_opstamp(), max_doc, num_docs, std::move(termdict_composite),
                       std::move(postings_composite), std::move(positions_composite), std::move(fast_fields_readers),
                       std::move(fieldnorm_readers), std::move(store_file), std::move(alive_bitset),
                       std::move(schema));
}

Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(Field field) const {
  if (field.field_id() >= schema_.num_fields()) {
    return std::unexpected(OrvaneError::field_not_found(fmt::format("field number {}", field.field_id())));
  }
  {
    std::shared_lock guard(cache_->lock);
    if (auto it = cache_->readers.find(field.field_id()); it != cache_->readers.end()) return it->second;
  }
  const FieldEntry& entry = schema_.get_field_entry(field);
  const std::optional<IndexRecordOption> record_option = entry.index_record_option();
  if (!record_option) spdlog::warn("Field {} does not seem indexed.", debug_quote(entry.name()));
  const std::optional<FileSlice> postings_file = postings_composite_.open_read_with_idx(field, 0);
  if (!record_option || !postings_file) {
    return std::make_shared<const InvertedIndexReader>(
        InvertedIndexReader::empty(record_option.value_or(IndexRecordOption::Basic)));
  }
  const std::optional<FileSlice> termdict_file = termdict_composite_.open_read_with_idx(field, 0);
  if (!termdict_file) {
    return std::unexpected(DataCorruption::comment_only(fmt::format(
        "Failed to open field {}'s term dictionary in the composite file. Has the schema been modified?",
        debug_quote(entry.name()))));
  }
  const std::optional<FileSlice> positions_file = positions_composite_.open_read_with_idx(field, 0);
  if (!positions_file) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("Failed to open field {}'s positions in the composite file. Has the schema been modified?",
                    debug_quote(entry.name()))));
  }
  termdict::TermDictionary term_dictionary = QUARN_TRY(termdict::TermDictionary::open(*termdict_file));
  InvertedIndexReader reader =
      QUARN_TRY(InvertedIndexReader::create(std::move(term_dictionary), *postings_file, *positions_file, *record_option));
  auto shared = std::make_shared<const InvertedIndexReader>(std::move(reader));
  // Two threads may both open the field; the last one inserted stays.
  std::unique_lock guard(cache_->lock);
  cache_->readers[field.field_id()] = shared;
  return shared;
}

Result<FieldNormReader> SegmentReader::get_fieldnorms_reader(Field field) const {
  if (field.field_id() >= schema_.num_fields()) {
    return std::unexpected(OrvaneError::field_not_found(fmt::format("field number {}", field.field_id())));
  }
  const std::optional<FieldNormReader> reader = QUARN_TRY(fieldnorm_readers_.get_field(field));
  const std::string& name = schema_.get_field_entry(field).name();
  if (!reader) {
    return std::unexpected(OrvaneError::schema_error(
        fmt::format("Field norm not found for field {}. Was the field set to record norm during indexing?",
                    debug_quote(name))));
  }
  // One byte per document: another length means the file cannot be trusted.
  if (reader->num_docs() != max_doc_) {
    return std::unexpected(DataCorruption::comment_only(fmt::format(
        "Field norms of field {} hold {} documents, the segment has {}.", debug_quote(name), reader->num_docs(),
        max_doc_)));
  }
  return *reader;
}

}  // namespace orvane
