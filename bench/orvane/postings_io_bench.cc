// Reading and writing posting lists, in integers or tokens per second:
// - SegmentPostings walking a term of 100,000 documents (documents and
//   frequencies) and seeking to increasing targets, beside a plain VInt
//   decode loop over the same document gaps;
// - indexing tokens through the postings writers and serialize_postings
//   into a segment on disk;
// - Xapian (in-memory backend) indexing the same tokens and walking the
//   same posting list, as a peer in the same run.
#include <xapian.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "orvane/common/binary.h"
#include "orvane/fieldnorm/fieldnorm_writer.h"
#include "orvane/index/index.h"
#include "orvane/postings/inverted_index_reader.h"
#include "orvane/postings/postings_writer.h"
#include "orvane/tokenizer/pre_tokenized_stream.h"

namespace {

using orvane::IndexRecordOption;

constexpr std::uint32_t kTermDocs = 100'000;

struct LongTerm {
  std::vector<std::uint32_t> docs;
  std::vector<std::uint32_t> freqs;
  std::vector<std::uint8_t> vint_gaps;
  std::optional<orvane::InvertedIndexReader> reader;
  orvane::termdict::TermInfo info;
};

const LongTerm& long_term() {
  static const LongTerm term = [] {
    LongTerm t;
    std::mt19937 rng(7);
    std::uint32_t doc = 0;
    for (std::uint32_t i = 0; i < kTermDocs; ++i) {
      doc += 1 + rng() % 20;
      t.docs.push_back(doc);
      t.freqs.push_back(1 + rng() % 4);
      orvane::VInt{t.docs.size() == 1 ? doc : doc - t.docs[t.docs.size() - 2]}.serialize_into_vec(t.vint_gaps);
    }
    orvane::VecWriter postings_out;
    orvane::VecWriter positions_out;
    orvane::VecWriter terms_out;
    orvane::CountingWriter postings(std::make_unique<orvane::WriteRef>(postings_out));
    auto field = orvane::FieldSerializer::create(IndexRecordOption::WithFreqs, postings, &positions_out,
                                                 std::make_unique<orvane::WriteRef>(terms_out), 0, std::nullopt);
    const std::uint8_t key[] = {'t'};
    (void)field->new_term(key, kTermDocs, true);
    for (std::uint32_t i = 0; i < kTermDocs; ++i) field->write_doc(t.docs[i], t.freqs[i], {});
    (void)field->close_term();
    (void)std::move(*field).close();
    auto dictionary = orvane::termdict::TermDictionary::open(orvane::FileSlice(terms_out.bytes()));
    t.info = **dictionary->get(key);
    t.reader.emplace(*orvane::InvertedIndexReader::create(std::move(*dictionary), orvane::FileSlice(postings_out.bytes()),
                                                          orvane::FileSlice(positions_out.bytes()),
                                                          IndexRecordOption::WithFreqs));
    return t;
  }();
  return term;
}

void BM_SegmentPostingsWalk(benchmark::State& state) {
  const LongTerm& term = long_term();
  for (auto _ : state) {
    auto postings = term.reader->read_postings_from_terminfo(term.info, IndexRecordOption::WithFreqs);
    std::uint64_t sum = 0;
    for (std::uint32_t doc = postings->doc(); doc != orvane::DOC_END; doc = postings->advance()) {
      sum += doc + postings->term_freq();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTermDocs * 2);  // documents and frequencies
}
BENCHMARK(BM_SegmentPostingsWalk);

// Targets every `gap` documents apart; counts the documents passed over.
void BM_SegmentPostingsSeek(benchmark::State& state) {
  const LongTerm& term = long_term();
  const std::uint32_t gap = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto postings = term.reader->read_postings_from_terminfo(term.info, IndexRecordOption::WithFreqs);
    std::uint64_t sum = 0;
    for (std::uint32_t target = 0; target < term.docs.back(); target += gap) sum += postings->seek(target);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTermDocs);
}
BENCHMARK(BM_SegmentPostingsSeek)->Arg(10)->Arg(100)->Arg(10'000);

// The plain form the blocks replace: one VInt per document gap.
void BM_VIntDecodeLoop(benchmark::State& state) {
  const LongTerm& term = long_term();
  for (auto _ : state) {
    orvane::ByteView data(term.vint_gaps);
    std::uint64_t doc = 0;
    std::uint64_t sum = 0;
    while (!data.empty()) {
      doc += *orvane::read_u32_vint(data);
      sum += doc;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTermDocs);
}
BENCHMARK(BM_VIntDecodeLoop);

constexpr std::uint32_t kIndexDocs = 5'000;
constexpr std::uint32_t kTokensPerDoc = 40;

// Zipf-like words from a vocabulary of 2,000.
const std::vector<std::vector<std::string>>& documents() {
  static const std::vector<std::vector<std::string>> docs = [] {
    std::mt19937 rng(11);
    std::vector<std::vector<std::string>> out(kIndexDocs);
    for (auto& doc : out) {
      for (std::uint32_t i = 0; i < kTokensPerDoc; ++i) {
        const std::uint32_t rank = std::min<std::uint32_t>(rng() % 2000, rng() % 2000);
        doc.push_back("w" + std::to_string(rank));
      }
    }
    return out;
  }();
  return docs;
}

void BM_IndexThroughPostingsWriters(benchmark::State& state) {
  char pattern[] = "/tmp/orvane_bench_postings_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  orvane::SchemaBuilder builder;
  const orvane::Field body = builder.add_text_field(
      "body", orvane::TextOptions{}.set_indexing_options(
                  orvane::TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqsAndPositions)));
  const orvane::Schema schema = std::move(builder).build();
  auto index = orvane::Index::create_in_dir(pattern, schema);
  const auto& docs = documents();
  for (auto _ : state) {
    orvane::IndexingContext context;
    orvane::PerFieldPostingsWriter writers = orvane::PerFieldPostingsWriter::for_schema(schema);
    orvane::FieldNormsWriter norms = orvane::FieldNormsWriter::for_schema(schema);
    orvane::IndexingTerm term;
    for (std::uint32_t doc = 0; doc < kIndexDocs; ++doc) {
      std::vector<orvane::Token> tokens;
      for (std::uint32_t i = 0; i < kTokensPerDoc; ++i) {
        orvane::Token token;
        token.position = i;
        token.text = docs[doc][i];
        tokens.push_back(std::move(token));
      }
      term.clear_with_field(body);
      orvane::PreTokenizedStream stream(orvane::PreTokenizedString{"", std::move(tokens)});
      orvane::IndexingPosition position;
      writers.get_for_field(body).index_text(doc, stream, term, context, position);
      norms.record(doc, body, position.num_tokens);
    }
    const orvane::Segment segment = index->new_segment().with_max_doc(kIndexDocs);
    (void)std::move(norms).serialize(
        orvane::FieldNormsSerializer::from_write(std::move(*segment.open_write(orvane::SegmentFileKind::FieldNorms))));
    auto norm_readers = orvane::FieldNormReaders::open(*segment.open_read(orvane::SegmentFileKind::FieldNorms));
    auto serializer = orvane::InvertedIndexSerializer::open(segment);
    if (!serialize_postings(std::move(context), schema, writers, *norm_readers, *serializer)) {
      state.SkipWithError("serialize_postings failed");
    }
    (void)std::move(*serializer).close();
  }
  state.SetItemsProcessed(state.iterations() * kIndexDocs * kTokensPerDoc);
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_IndexThroughPostingsWriters)->Unit(benchmark::kMillisecond);

void BM_XapianIndex(benchmark::State& state) {
  const auto& docs = documents();
  for (auto _ : state) {
    Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
    for (std::uint32_t doc = 0; doc < kIndexDocs; ++doc) {
      Xapian::Document document;
      for (std::uint32_t i = 0; i < kTokensPerDoc; ++i) document.add_posting(docs[doc][i], i + 1);
      db.add_document(document);
    }
    db.commit();
  }
  state.SetItemsProcessed(state.iterations() * kIndexDocs * kTokensPerDoc);
}
BENCHMARK(BM_XapianIndex)->Unit(benchmark::kMillisecond);

void BM_XapianWalk(benchmark::State& state) {
  const LongTerm& term = long_term();
  Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
  for (std::uint32_t i = 0; i < kTermDocs; ++i) {
    Xapian::Document document;
    document.add_term("t", term.freqs[i]);
    db.replace_document(term.docs[i], document);
  }
  db.commit();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (auto it = db.postlist_begin("t"); it != db.postlist_end("t"); ++it) sum += *it + it.get_wdf();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kTermDocs * 2);
}
BENCHMARK(BM_XapianWalk);

}  // namespace
