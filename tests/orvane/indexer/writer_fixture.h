// An index in a temporary folder for the writer and updater tests, and
// readers of what it holds once reopened: the live documents by their id
// and the ids under each body term.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "directory/temp_folder.h"
#include "indexer/merge_fixture.h"
#include "orvane/directory/mmap_directory.h"
#include "orvane/index/segment_reader.h"
#include "orvane/indexer/index_writer.h"

namespace orvane::indexer_testing {

// Term -> ids of the live documents holding it, with repeats.
using PostingsModel = std::map<std::string, std::multiset<std::uint64_t>>;

class WriterFixture {
 public:
  WriterFixture() {
    SchemaBuilder builder;
    body_ = builder.add_text_field("body", TextOptions{}.set_indexing_options(TextFieldIndexing{}).set_stored());
    id_ = builder.add_field(FieldEntry::new_u64("entity_id", {.indexed = true, .fast = true, .stored = true}));
    schema_ = std::move(builder).build();
    index_.emplace(ok(Index::create_in_dir(folder_.str(), schema_)));
  }

  CompactDoc doc(std::uint64_t id, std::string_view body) const {
    CompactDoc compact;
    compact.add_u64(id_, id);
    compact.add_text(body_, body);
    return compact;
  }

  // A fresh handle on the folder, reading meta.json again.
  Index reopen() const {
    auto folder = MmapDirectory::open_folder(folder_.str());
    if (!folder) throw std::runtime_error("cannot open the folder");
    return ok(Index::open(std::make_unique<MmapDirectory>(std::move(*folder))));
  }

  std::string meta_json() const {
    std::ifstream in(folder_.path() / "meta.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Live document ids over every searchable segment, with repeats.
  static std::multiset<std::uint64_t> live_ids(const Index& index) {
    std::multiset<std::uint64_t> ids;
    for (const Segment& segment : ok(index.searchable_segments())) {
      const SegmentReader reader = ok(SegmentReader::open(segment));
      const auto column = ok(reader.fast_fields().u64("entity_id"));
      AliveDocIds alive = reader.doc_ids_alive();
      while (const auto doc = alive.next()) ids.insert(column.first(*doc).value_or(~std::uint64_t{0}));
    }
    return ids;
  }

  PostingsModel postings(const Index& index) const {
    PostingsModel model;
    for (const Segment& segment : ok(index.searchable_segments())) {
      const SegmentReader reader = ok(SegmentReader::open(segment));
      const auto column = ok(reader.fast_fields().u64("entity_id"));
      const auto inverted = ok(reader.inverted_index(body_));
      auto stream = ok(inverted->terms().stream());
      while (ok(stream.advance())) {
        auto docs = ok(inverted->read_postings_from_terminfo(stream.value(), IndexRecordOption::Basic));
        const std::string term(stream.key().begin(), stream.key().end());
        for (std::uint32_t doc = docs.doc(); doc != DOC_END; doc = docs.advance()) {
          if (reader.alive_bitset() && !reader.alive_bitset()->is_alive(doc)) continue;
          model[term].insert(*column.first(doc));
        }
      }
    }
    return model;
  }

  std::vector<std::string> folder_files() const { return folder_.entries(); }
  const Schema& schema() const { return schema_; }
  const Index& index() const { return *index_; }
  Field body() const { return body_; }
  Field id() const { return id_; }
  std::string path() const { return folder_.str(); }

 private:
  testing::TempFolder folder_;
  Schema schema_;
  Field body_;
  Field id_;
  std::optional<Index> index_;
};

}  // namespace orvane::indexer_testing
