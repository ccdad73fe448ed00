// Single-term top-k with block-max pruning against exhaustive top-k, and
// term scores against a reference written from the BM25 formulas in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/collector/top_score_collector.h"
#include "orvane/query/term_query.h"
#include "query/search_fixture.h"
#include "support/python_oracle.h"

namespace orvane {
namespace {

using query_testing::ok;
using query_testing::SearchDoc;
using query_testing::SearchFixture;

std::string repeat(std::string_view word, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    if (i > 0) text += ' ';
    text += word;
  }
  return text;
}

// Every alive matching document, best first, cut to k.
std::vector<ScoredAddress> exhaustive_top_k(const Searcher& searcher, const Query& query, std::size_t k) {
  const auto weight = ok(query.weight(ScoringMode::with_scores(searcher, searcher)));
  std::vector<ScoredAddress> hits;
  for (std::uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const SegmentReader& reader = searcher.segment_reader(ord);
    ok(weight->for_each(reader, [&](std::uint32_t doc, float score) {
      if (reader.alive_bitset() && !reader.alive_bitset()->is_alive(doc)) return;
      hits.emplace_back(score, DocAddress{ord, doc});
    }));
  }
  std::sort(hits.begin(), hits.end(), [](const ScoredAddress& a, const ScoredAddress& b) {
    return comes_before(ComparableDoc<DocAddress>{a.first, a.second}, ComparableDoc<DocAddress>{b.first, b.second});
  });
  if (hits.size() > k) hits.resize(k);
  return hits;
}

// Cases where the stored block bounds, read as they were written, fall
// below a real score of their block once a threshold has formed.
TEST(TermPruning, BlockBoundsNeverSkipATrueHit) {
  struct Case {
    const char* name;
    std::vector<std::vector<SearchDoc>> segments;
    Field (SearchFixture::*field)() const;
    // The id of the best document.
    std::uint64_t best;
  };
  const SearchDoc filler{.body = "t " + repeat("p", 99)};
  // Block 0 sets the threshold (two equal hits, then a cut); block 1 holds
  // the best document.
  std::vector<SearchDoc> other_average;
  other_average.push_back({.body = "t t " + repeat("p", 8)});
  other_average.push_back({.body = "t t " + repeat("p", 8)});
  other_average.insert(other_average.end(), 126, filler);
  other_average.push_back({.body = repeat("t", 10) + " " + repeat("p", 90)});
  other_average.push_back({.body = "t", .id = 7});
  other_average.insert(other_average.end(), 128, filler);

  std::vector<SearchDoc> no_norms(128, SearchDoc{.plain = "t"});
  no_norms.push_back({.plain = "t t t t t", .id = 7});
  no_norms.insert(no_norms.end(), 140, SearchDoc{.plain = "t"});

  std::vector<SearchDoc> basic(128, SearchDoc{.basic = "t x x"});
  basic.push_back({.basic = "t", .id = 7});
  basic.insert(basic.end(), 140, SearchDoc{.basic = "t x x"});

  // A length-92 body of one word under an average of exactly 10 scores
  // above the weight's score_upper_bound(); length-100 bodies fall between.
  std::vector<SearchDoc> repeated{{.body = repeat("p", 882)}};
  repeated.push_back({.body = repeat("t", 100)});
  repeated.push_back({.body = repeat("t", 100)});
  repeated.insert(repeated.end(), 126, SearchDoc{.body = "t"});
  repeated.push_back({.body = repeat("t", 92), .id = 7});

  const Case cases[] = {
      // The segment's own average (about 99) chose the pair of the tf-10
      // document; under the collection's (about 10) the short one wins.
      {"pairs chosen under another average",
       {std::vector<SearchDoc>(2549, SearchDoc{.body = "q"}), other_average},
       &SearchFixture::body,
       7},
      {"no field norms: no stored pair", {no_norms}, &SearchFixture::plain, 7},
      {"documents only: no stored pair", {basic}, &SearchFixture::basic, 7},
      {"a last block above score_upper_bound", {repeated}, &SearchFixture::body, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SearchFixture fixture;
    for (const auto& segment : c.segments) fixture.add_segment(segment);
    const Searcher searcher = fixture.searcher();
    const TermQuery query(Term::from_field_text((fixture.*c.field)(), "t"), IndexRecordOption::WithFreqs);
    const auto expected = exhaustive_top_k(searcher, query, 1);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(SearchFixture::id_at(searcher, expected[0].second), c.best);
    EXPECT_EQ(ok(searcher.search(query, TopDocs::with_limit(1))), expected);
  }
}

// A random corpus: segments of different length distributions, repeated
// one-word bodies, duplicate documents and deletes.
struct Corpus {
  std::vector<std::vector<SearchDoc>> segments;
  std::vector<std::uint64_t> deleted_ids;
};

const std::vector<std::string> kWords{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};

Corpus random_corpus(std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Zipf-like word choice: early words are frequent.
  std::discrete_distribution<std::size_t> word_of{64, 32, 16, 12, 8, 6, 4, 3, 2, 2, 1, 1};
  const auto text = [&](int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      if (i > 0) out += ' ';
      out += kWords[word_of(rng)];
    }
    return out;
  };
  Corpus corpus;
  std::uint64_t next_id = 1;
  const int lengths[][2] = {{1, 6}, {20, 300}, {3, 40}};
  for (const auto& range : lengths) {
    std::vector<SearchDoc> segment;
    const int count = std::uniform_int_distribution(200, 700)(rng);
    std::uniform_int_distribution<int> length(range[0], range[1]);
    for (int i = 0; i < count; ++i) {
      SearchDoc doc;
      const int kind = std::uniform_int_distribution(0, 19)(rng);
      if (kind == 0 && !segment.empty()) {
        doc = segment[std::uniform_int_distribution<std::size_t>(0, segment.size() - 1)(rng)];
      } else if (kind == 1) {
        doc.body = repeat(kWords[word_of(rng)], length(rng));
        doc.plain = doc.body;
        doc.basic = doc.body;
      } else {
        doc.body = text(length(rng));
        doc.plain = text(length(rng));
        doc.basic = text(length(rng));
      }
      doc.id = next_id++;
      segment.push_back(std::move(doc));
    }
    corpus.segments.push_back(std::move(segment));
  }
  for (std::uint64_t id = 1; id < next_id; ++id) {
    if (std::uniform_int_distribution(0, 9)(rng) == 0) corpus.deleted_ids.push_back(id);
  }
  return corpus;
}

void build(SearchFixture& fixture, const Corpus& corpus, bool with_deletes) {
  for (const auto& segment : corpus.segments) fixture.add_segment(segment);
  if (!with_deletes) return;
  for (std::uint64_t id : corpus.deleted_ids) {
    ok(fixture.writer().delete_matching(TermQuery(Term::from_field_u64(fixture.id(), id), IndexRecordOption::Basic)));
  }
  ok(fixture.writer().commit());
}

TEST(TermPruning, PrunedTopKEqualsExhaustiveTopKOnRandomCorpora) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    SearchFixture fixture;
    const Corpus corpus = random_corpus(seed);
    build(fixture, corpus, seed != 3);
    const Searcher searcher = fixture.searcher();
    for (Field field : {fixture.body(), fixture.plain(), fixture.basic()}) {
      for (const std::string& word : kWords) {
        const TermQuery query(Term::from_field_text(field, word), IndexRecordOption::WithFreqs);
        for (std::size_t k : {1u, 10u, 1000u}) {
          SCOPED_TRACE(query.debug() + " k=" + std::to_string(k));
          EXPECT_EQ(ok(searcher.search(query, TopDocs::with_limit(k))), exhaustive_top_k(searcher, query, k));
        }
      }
    }
  }
}

// BM25 from the token lists: the field-norm table rebuilt from its group
// rule, each step rounded to f32 with struct. Input: one line per document,
// "segment field-norms? token...". Output: "segment doc word score".
constexpr std::string_view kBm25Reference = R"PY(
import bisect, math, struct, sys
def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]
table = list(range(41)); last = 40
for g in range(27):
    step = 2 ** (g + 1)
    for k in range(1, 9): table.append(last + k * step)
    last += 8 * step
table = table[:256]
assert table[41] == 42 and table[49] == 60 and table[255] == 2013265944
docs = []
for line in sys.stdin.read().splitlines():
    parts = line.split(' ')
    docs.append((int(parts[0]), parts[1] == '1', parts[2:]))
n_docs = len(docs)
tokens = sum(len(d[2]) for d in docs)
avg = f32(f32(tokens) / f32(n_docs))
k1 = f32(1.2)
cache = [f32(f32(f32(f32(f32(l) * 0.75) / avg) + 0.25) * k1) for l in table]
words = sorted({w for d in docs for w in d[2]})
seg_doc = []
counters = {}
for seg, norms, toks in docs:
    doc = counters.get(seg, 0); counters[seg] = doc + 1
    seg_doc.append((seg, doc))
for w in words:
    n = sum(1 for d in docs if w in d[2])
    ratio = f32(f32(f32(n_docs - n) + 0.5) / f32(f32(n) + 0.5))
    idf = f32(math.log1p(ratio))
    weight = f32(idf * f32(2.2))
    for (seg, doc), (_, norms, toks) in zip(seg_doc, docs):
        tf = toks.count(w)
        if tf == 0: continue
        fid = bisect.bisect_right(table, len(toks)) - 1 if norms else 1
        t = f32(tf)
        print(seg, doc, w, repr(f32(weight * f32(t / f32(t + cache[fid])))))
)PY";

std::int64_t ulps(float a, float b) {
  const auto ordered = [](float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : std::int64_t{bits};
  };
  return std::llabs(ordered(a) - ordered(b));
}

TEST(TermScoring, MatchesAPythonReferenceOverRandomIndexesWithDeletes) {
  for (std::uint32_t seed : {11u, 12u}) {
    SCOPED_TRACE(seed);
    SearchFixture fixture;
    const Corpus corpus = random_corpus(seed);
    build(fixture, corpus, true);
    const Searcher searcher = fixture.searcher();
    for (const bool norms : {true, false}) {
      const Field field = norms ? fixture.body() : fixture.plain();
      std::ostringstream input;
      for (std::size_t seg = 0; seg < corpus.segments.size(); ++seg) {
        for (const SearchDoc& doc : corpus.segments[seg]) {
          input << seg << ' ' << (norms ? 1 : 0) << ' ' << (norms ? doc.body : doc.plain) << '\n';
        }
      }
      std::map<std::string, float> expected;
      std::istringstream output(quarn::testing::run_python_code(std::string(kBm25Reference), input.str()));
      std::string seg, doc, word, score;
      while (output >> seg >> doc >> word >> score) {
        expected[seg + "/" + doc + "/" + word] = static_cast<float>(std::strtod(score.c_str(), nullptr));
      }
      ASSERT_FALSE(expected.empty());

      // Corpus segment of each ordinal, by the id of its first document.
      std::vector<std::size_t> corpus_segment;
      for (std::uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
        const std::uint64_t first_id = SearchFixture::id_at(searcher, DocAddress{ord, 0});
        std::size_t seg = 0;
        while (corpus.segments[seg].back().id < first_id) ++seg;
        corpus_segment.push_back(seg);
      }
      std::size_t compared = 0;
      for (const std::string& w : kWords) {
        const auto weight = ok(TermQuery(Term::from_field_text(field, w), IndexRecordOption::WithFreqs)
                                   .weight(ScoringMode::with_scores(searcher, searcher)));
        for (std::uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
          ok(weight->for_each(searcher.segment_reader(ord), [&](std::uint32_t d, float s) {
            const std::string key = std::to_string(corpus_segment[ord]) + "/" + std::to_string(d) + "/" + w;
            const auto it = expected.find(key);
            ASSERT_NE(it, expected.end()) << key;
            EXPECT_LE(ulps(s, it->second), 4) << key << ": " << s << " vs " << it->second;
            ++compared;
          }));
        }
      }
      EXPECT_EQ(compared, expected.size());
    }
  }
}

}  // namespace
}  // namespace orvane
