// An index in a temporary folder written through the index writer, one
// segment per `add_segment`, never merged, with readers over it. Fields:
// "body" (frequencies, field norms), "plain" (frequencies, no field norms),
// "basic" (documents only), "id" (indexed u64) and "num" (fast-only u64).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directory/temp_folder.h"
#include "indexer/merge_fixture.h"
#include "orvane/indexer/index_writer.h"
#include "orvane/indexer/merge_policy.h"
#include "orvane/query/term_query.h"
#include "orvane/reader/index_reader.h"

namespace orvane::query_testing {

using indexer_testing::ok;

struct SearchDoc {
  std::string body{};
  std::string plain{};
  std::string basic{};
  std::uint64_t id = 0;
};

class SearchFixture {
 public:
  SearchFixture() {
    SchemaBuilder builder;
    const auto text = [](IndexRecordOption option, bool fieldnorms) {
      return TextOptions{}.set_indexing_options(
          TextFieldIndexing{}.set_index_option(option).set_fieldnorms(fieldnorms));
    };
    body_ = builder.add_text_field("body", text(IndexRecordOption::WithFreqs, true));
    plain_ = builder.add_text_field("plain", text(IndexRecordOption::WithFreqs, false));
    basic_ = builder.add_text_field("basic", text(IndexRecordOption::Basic, true));
    id_ = builder.add_field(FieldEntry::new_u64("id", {.indexed = true, .stored = true}));
    num_ = builder.add_field(FieldEntry::new_u64("num", {.fast = true}));
    schema_ = std::move(builder).build();
    index_.emplace(ok(Index::create_in_dir(folder_.str(), schema_)));
  }

  IndexWriter& writer() {
    if (!writer_) {
      writer_.emplace(ok(index_->writer_with_num_threads(1, 15'000'000)));
      writer_->set_merge_policy(std::make_shared<NoMergePolicy>());
    }
    return *writer_;
  }

  // Adds the documents and commits them as one new segment.
  void add_segment(const std::vector<SearchDoc>& docs) {
    for (const SearchDoc& doc : docs) {
      CompactDoc compact;
      if (!doc.body.empty()) compact.add_text(body_, doc.body);
      if (!doc.plain.empty()) compact.add_text(plain_, doc.plain);
      if (!doc.basic.empty()) compact.add_text(basic_, doc.basic);
      compact.add_u64(id_, doc.id);
      compact.add_u64(num_, doc.id);
      ok(writer().add_document(std::move(compact)));
    }
    ok(writer().commit());
  }

  // Deletes the documents whose id is `id` and commits.
  void delete_id(std::uint64_t id) {
    ok(writer().delete_matching(TermQuery(Term::from_field_u64(id_, id), IndexRecordOption::Basic)));
    ok(writer().commit());
  }

  Searcher searcher() const {
    const IndexReader reader = ok(index_->reader_builder().reload_mode(ReloadMode::Manual).try_into());
    return reader.searcher();
  }

  // The "num" value (the document's id) at an address.
  static std::uint64_t id_at(const Searcher& searcher, DocAddress address) {
    const auto column = ok(searcher.segment_reader(address.segment_ord).fast_fields().u64("num"));
    return column.first(address.doc_id).value_or(~std::uint64_t{0});
  }

  TermQuery query(Field field, std::string_view word,
                  IndexRecordOption option = IndexRecordOption::WithFreqs) const {
    return TermQuery(Term::from_field_text(field, word), option);
  }

  const Index& index() const { return *index_; }
  const Schema& schema() const { return schema_; }
  Field body() const { return body_; }
  Field plain() const { return plain_; }
  Field basic() const { return basic_; }
  Field id() const { return id_; }
  Field num() const { return num_; }

 private:
  testing::TempFolder folder_;
  Schema schema_;
  Field body_, plain_, basic_, id_, num_;
  std::optional<Index> index_;
  std::optional<IndexWriter> writer_;
};

}  // namespace orvane::query_testing
