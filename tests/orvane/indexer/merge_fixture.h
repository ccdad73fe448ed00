// An index in a temporary folder whose segments are written by the segment
// writer, given deletes through advance_deletes, and merged; plus a model of
// what a reader holds for each live document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "directory/temp_folder.h"
#include "indexer/test_weights.h"
#include "orvane/index/segment_reader.h"
#include "orvane/indexer/delete_application.h"
#include "orvane/indexer/index_merger.h"
#include "orvane/indexer/segment_writer.h"
#include "orvane/store/store_reader.h"

namespace orvane::indexer_testing {

// One document of the tests: a fast, indexed, stored u64 and a stored text
// with positions.
struct TestDoc {
  std::uint64_t id = 0;
  std::string body;
};

// What a reader holds for one live document.
struct DocModel {
  std::uint64_t id = 0;
  std::map<std::string, std::vector<std::uint32_t>> body_positions;
  std::uint8_t body_fieldnorm_id = 0;
  std::vector<std::uint8_t> stored;
  friend bool operator==(const DocModel&, const DocModel&) = default;
};

// The value, or an exception with the error's text (engine or I/O error).
template <typename T, typename E>
T ok(std::expected<T, E> result) {
  if (!result) throw std::runtime_error(result.error().to_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class MergeFixture {
 public:
  explicit MergeFixture(IndexSettings settings = {}) {
    SchemaBuilder builder;
    body_ = builder.add_text_field(
        "body", TextOptions{}
                    .set_indexing_options(TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions))
                    .set_stored());
    id_ = builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .fast = true, .stored = true}));
    schema_ = std::move(builder).build();
    created_.emplace(ok(Index::create_in_dir(folder_.str(), schema_)));
    use_settings(settings);
  }

  // Later segments and merges use `settings`.
  void use_settings(IndexSettings settings) {
    index_.emplace(Index::open_from_metas(created_->directory(), IndexMeta{settings, {}, schema_, 0, std::nullopt},
                                          created_->inventory()));
  }

  Segment write(const std::vector<TestDoc>& docs) {
    SegmentWriter writer = ok(SegmentWriter::for_segment(20'000'000, index_->new_segment()));
    std::uint64_t opstamp = 0;
    for (const TestDoc& doc : docs) {
      CompactDoc compact;
      compact.add_u64(id_, doc.id);
      compact.add_text(body_, doc.body);
      ok(writer.add_document(AddOperation{++opstamp, std::move(compact)}));
    }
    const Segment segment = writer.segment().with_max_doc(writer.max_doc());
    ok(std::move(writer).finalize());
    return segment;
  }

  // The segment after a delete of `deleted` was brought in by
  // advance_deletes; its meta then names the new ".del" file.
  Segment delete_docs(const Segment& segment, const std::vector<std::uint32_t>& deleted) {
    DeleteQueue queue;
    SegmentEntry entry(segment.meta(), queue.cursor(), std::nullopt);
    queue.push(DeleteOperation{++delete_opstamp_, std::make_unique<FixedWeight>(deleted)});
    ok(advance_deletes(segment, entry, ++delete_opstamp_));
    return Segment(*index_, entry.meta());
  }

  Result<SegmentReader> merge(const std::vector<Segment>& segments) {
    const IndexMerger merger = QUARN_TRY(IndexMerger::open(schema_, segments));
    const Segment target = index_->new_segment();
    SegmentSerializer serializer = QUARN_TRY(SegmentSerializer::for_segment(target));
    const std::uint32_t max_doc = QUARN_TRY(merger.write(std::move(serializer)));
    return SegmentReader::open(target.with_max_doc(max_doc));
  }

  // The live documents of `reader`, in id order.
  std::vector<DocModel> model_of(const SegmentReader& reader) const {
    std::vector<DocModel> all(reader.max_doc());
    const auto ids = ok(reader.fast_fields().u64("id"));
    const FieldNormReader norms = ok(reader.get_fieldnorms_reader(body_));
    for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) {
      all[doc].id = ids.first(doc).value_or(~std::uint64_t{0});
      all[doc].body_fieldnorm_id = norms.fieldnorm_id(doc);
    }
    const auto inverted = ok(reader.inverted_index(body_));
    auto stream = ok(inverted->terms().stream());
    while (ok(stream.advance())) {
      auto postings =
          ok(inverted->read_postings_from_terminfo(stream.value(), IndexRecordOption::WithFreqsAndPositions));
      const std::string term(stream.key().begin(), stream.key().end());
      for (std::uint32_t doc = postings.doc(); doc != DOC_END; doc = postings.advance()) {
        ok(postings.append_positions_with_offset(0, all[doc].body_positions[term]));
      }
    }
    const StoreReader store = ok(StoreReader::open(reader.store_file(), 1));
    RawDocIterator raw = store.iter_raw(nullptr);
    for (std::uint32_t doc = 0; doc < reader.max_doc(); ++doc) {
      auto item = raw.next();
      if (!item) throw std::runtime_error("store ends early");
      const OwnedBytes bytes = ok(std::move(*item));
      all[doc].stored.assign(bytes.as_slice().begin(), bytes.as_slice().end());
    }
    std::vector<DocModel> alive;
    AliveDocIds alive_ids = reader.doc_ids_alive();
    while (const auto doc = alive_ids.next()) alive.push_back(all[*doc]);
    return alive;
  }

  const Schema& schema() const { return schema_; }
  const Index& index() const { return *index_; }
  Field body() const { return body_; }
  Field id() const { return id_; }

 private:
  testing::TempFolder folder_;
  Schema schema_;
  Field body_;
  Field id_;
  std::optional<Index> created_;
  std::optional<Index> index_;
  std::uint64_t delete_opstamp_ = 100;
};

}  // namespace orvane::indexer_testing
