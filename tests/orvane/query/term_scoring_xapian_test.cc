// Single-term top-k against Xapian with a weight of the same BM25 formula
// over the same quantised lengths, on corpora without deletes.
#include <gtest/gtest.h>
#include <xapian.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "directory/temp_folder.h"
#include "orvane/collector/top_score_collector.h"
#include "query/search_fixture.h"

namespace orvane {
namespace {

using query_testing::ok;
using query_testing::SearchDoc;
using query_testing::SearchFixture;

// Lengths 0..40 stand for themselves; then groups of eight ids, the g-th
// stepping by 2^(g+1).
std::vector<std::uint64_t> quantised_lengths() {
  std::vector<std::uint64_t> table;
  for (std::uint64_t length = 0; length <= 40; ++length) table.push_back(length);
  std::uint64_t last = 40;
  for (int group = 0; table.size() < 256; ++group) {
    for (int k = 1; k <= 8 && table.size() < 256; ++k) table.push_back(last + k * (std::uint64_t{2} << group));
    last += 8 * (std::uint64_t{2} << group);
  }
  return table;
}

// k1 (1 + ...) idf × tf / (tf + k1 (1 - b + b × dl / avgdl)), dl the
// quantised length, idf = ln(1 + (N - n + 0.5) / (n + 0.5)).
class QuantisedBm25 final : public Xapian::Weight {
 public:
  QuantisedBm25() {
    need_stat(COLLECTION_SIZE);
    need_stat(TERMFREQ);
    need_stat(AVERAGE_LENGTH);
    need_stat(DOC_LENGTH);
    need_stat(WDF);
  }
  std::string name() const override { return "QuantisedBm25"; }
  Xapian::Weight* clone() const override { return new QuantisedBm25; }
  void init(double) override {
    const double n = get_termfreq();
    const double total = get_collection_size();
    weight_ = std::log1p((total - n + 0.5) / (n + 0.5)) * 2.2;
  }
  double get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen, Xapian::termcount) const override {
    static const std::vector<std::uint64_t> table = quantised_lengths();
    const auto id = std::upper_bound(table.begin(), table.end(), doclen) - table.begin() - 1;
    const double dl = static_cast<double>(table[static_cast<std::size_t>(id)]);
    const double norm = 1.2 * (0.25 + 0.75 * dl / get_average_length());
    return weight_ * wdf / (wdf + norm);
  }
  double get_maxpart() const override { return weight_; }
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }

 private:
  double weight_ = 0;
};

TEST(TermScoring, TopKMatchesXapianWithTheSameFormula) {
  const std::vector<std::string> words{"a", "b", "c", "d", "e", "f", "g", "h"};
  for (std::uint32_t seed : {21u, 22u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::discrete_distribution<std::size_t> word_of{40, 20, 10, 8, 6, 4, 2, 1};
    SearchFixture fixture;
    testing::TempFolder xapian_folder;
    Xapian::WritableDatabase db(xapian_folder.str(), Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator generator;
    std::uint64_t id = 1;
    // Short, long and repeated-word segments; Xapian's document ids follow
    // the same order as ours.
    for (const auto& range : {std::pair{1, 8}, std::pair{30, 400}, std::pair{2, 60}}) {
      std::vector<SearchDoc> segment;
      const int count = std::uniform_int_distribution(150, 500)(rng);
      for (int i = 0; i < count; ++i) {
        const int length = std::uniform_int_distribution(range.first, range.second)(rng);
        const bool repeated = std::uniform_int_distribution(0, 9)(rng) == 0;
        const std::size_t repeated_word = word_of(rng);
        std::string body;
        for (int k = 0; k < length; ++k) body += (k ? " " : "") + words[repeated ? repeated_word : word_of(rng)];
        Xapian::Document document;
        generator.set_document(document);
        generator.index_text_without_positions(body);
        ASSERT_EQ(db.add_document(document), id);
        segment.push_back({.body = std::move(body), .id = id++});
      }
      fixture.add_segment(segment);
    }
    db.commit();
    const Searcher searcher = fixture.searcher();
    Xapian::Enquire enquire(db);
    enquire.set_weighting_scheme(QuantisedBm25());
    for (const std::string& word : words) {
      for (std::size_t k : {1u, 10u, 100u}) {
        SCOPED_TRACE(word + " k=" + std::to_string(k));
        const auto ours = ok(searcher.search(fixture.query(fixture.body(), word), TopDocs::with_limit(k)));
        enquire.set_query(Xapian::Query(word));
        const Xapian::MSet theirs = enquire.get_mset(0, static_cast<Xapian::doccount>(k));
        ASSERT_EQ(ours.size(), theirs.size());
        std::vector<std::uint64_t> our_ids, their_ids;
        for (std::size_t i = 0; i < ours.size(); ++i) {
          const double their_score = theirs[static_cast<Xapian::doccount>(i)].get_weight();
          EXPECT_NEAR(ours[i].first, their_score, 1e-5 * their_score) << "rank " << i;
          // Ranks whose scores are apart by more than the tolerance hold the
          // same document.
          const double next = i + 1 < ours.size() ? ours[i + 1].first : -1.0;
          const double previous = i > 0 ? ours[i - 1].first : 1e30;
          if (previous - ours[i].first > 2e-5 * ours[i].first && ours[i].first - next > 2e-5 * ours[i].first) {
            EXPECT_EQ(SearchFixture::id_at(searcher, ours[i].second), *theirs[static_cast<Xapian::doccount>(i)])
                << "rank " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvane
