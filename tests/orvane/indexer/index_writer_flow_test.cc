// The writer as a new user drives it: documents from several threads into
// several indexing threads, commits with deletes by term between, merges;
// then the reopened index is checked against a model inverted index built
// here and against Xapian's posting lists for the same documents and
// deletes.
#include <gtest/gtest.h>
#include <xapian.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "indexer/writer_fixture.h"

namespace orvane {
namespace {

using indexer_testing::ok;
using indexer_testing::PostingsModel;
using indexer_testing::WriterFixture;

constexpr int kWords = 40;

std::vector<std::string> words_of(std::uint64_t id) {
  // A small vocabulary so deletes by term hit many documents.
  std::vector<std::string> words;
  std::uint64_t x = id * 2654435761u + 17;
  for (int i = 0; i < 6; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    words.push_back("w" + std::to_string((x >> 33) % kWords));
  }
  return words;
}

std::string body_of(std::uint64_t id) {
  std::string body;
  for (const std::string& word : words_of(id)) body += word + " ";
  return body;
}

// The live documents: id -> words, and Xapian holding the same.
class Model {
 public:
  Model() : xapian_(std::string(), Xapian::DB_BACKEND_INMEMORY) {}

  void add(std::uint64_t id) {
    docs_[id] = words_of(id);
    Xapian::Document document;
    for (const std::string& word : docs_[id]) document.add_term(word);
    document.add_value(0, std::to_string(id));
    xapian_.add_document(document);
  }
  void delete_term(const std::string& word) {
    std::erase_if(docs_, [&](const auto& doc) {
      for (const std::string& w : doc.second)
        if (w == word) return true;
      return false;
    });
    xapian_.delete_document(word);
  }
  std::multiset<std::uint64_t> ids() const {
    std::multiset<std::uint64_t> ids;
    for (const auto& [id, words] : docs_) ids.insert(id);
    return ids;
  }
  PostingsModel postings() const {
    PostingsModel model;
    for (const auto& [id, words] : docs_) {
      for (const std::string& word : std::set<std::string>(words.begin(), words.end())) model[word].insert(id);
    }
    return model;
  }
  PostingsModel xapian_postings() {
    xapian_.commit();
    PostingsModel model;
    for (auto term = xapian_.allterms_begin(); term != xapian_.allterms_end(); ++term) {
      for (auto it = xapian_.postlist_begin(*term); it != xapian_.postlist_end(*term); ++it) {
        model[*term].insert(std::stoull(xapian_.get_document(*it).get_value(0)));
      }
    }
    return model;
  }

 private:
  std::map<std::uint64_t, std::vector<std::string>> docs_;
  Xapian::WritableDatabase xapian_;
};

struct Flow {
  std::string name;
  std::size_t indexing_threads;
  std::size_t adding_threads;
  bool log_merge_policy;
  bool merge_all_at_end;
};

void check(const WriterFixture& fixture, Model& model) {
  const Index reopened = fixture.reopen();
  EXPECT_EQ(WriterFixture::live_ids(reopened), model.ids());
  const PostingsModel postings = fixture.postings(reopened);
  EXPECT_EQ(postings, model.postings());
  EXPECT_EQ(postings, model.xapian_postings());
}

TEST(IndexWriterFlow, EveryLiveDocumentOnceAndPostingsEqualTheModelAndXapian) {
  const std::vector<Flow> flows = {
      {"several threads, no merges", 3, 4, false, false},
      {"several threads, explicit merge", 3, 4, false, true},
      {"several threads, log merges", 2, 3, true, false},
      {"text layer: one thread, merge all", 1, 1, false, true},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.name);
    WriterFixture fixture;
    Model model;
    {
      IndexWriter writer = ok(fixture.index().writer_with_num_threads(flow.indexing_threads,
                                                                       15'000'000 * flow.indexing_threads));
      if (flow.log_merge_policy) {
        auto policy = std::make_shared<LogMergePolicy>();
        policy->min_num_segments = 2;
        writer.set_merge_policy(policy);
      } else {
        writer.set_merge_policy(std::make_shared<NoMergePolicy>());
      }
      std::uint64_t next_id = 0;
      for (int round = 0; round < 4; ++round) {
        const std::uint64_t per_thread = 50;
        std::vector<std::thread> adders;
        for (std::size_t t = 0; t < flow.adding_threads; ++t) {
          const std::uint64_t first = next_id + t * per_thread;
          adders.emplace_back([&writer, &fixture, first]() {
            for (std::uint64_t id = first; id < first + per_thread; ++id) {
              EXPECT_TRUE(writer.add_document(fixture.doc(id, body_of(id))));
            }
          });
        }
        for (std::thread& adder : adders) adder.join();
        for (std::uint64_t id = next_id; id < next_id + flow.adding_threads * per_thread; ++id) model.add(id);
        next_id += flow.adding_threads * per_thread;
        const std::string word = "w" + std::to_string(round * 7 % kWords);
        ok(writer.delete_matching(TermQuery(Term::from_field_text(fixture.body(), word), IndexRecordOption::Basic)));
        model.delete_term(word);
        ok(writer.commit());
      }
      if (flow.merge_all_at_end) {
        std::vector<SegmentId> ids;
        for (const SegmentMeta& meta : ok(fixture.reopen().searchable_segment_metas())) ids.push_back(meta.id());
        const auto merged = ok(writer.merge(ids).wait());
        ASSERT_TRUE(merged);
        EXPECT_EQ(ok(fixture.reopen().searchable_segment_metas()).size(), 1u);
      }
    }
    check(fixture, model);
  }
}

}  // namespace
}  // namespace orvane
