// Tokenizing throughput of the built-in analyzers ("default", "en_stem",
// "whitespace", "raw") beside Xapian's term generator, without and with its
// English stemmer, on the same texts in one run: about 1 MB of ASCII English
// (words of Debian's wamerican list with punctuation) and 1 MB of mixed
// non-ASCII text (German, French, Greek, Russian, Chinese). Our side counts
// the tokens of a stream; Xapian's side indexes the text into a fresh
// document, which also records the terms. Each benchmark checks that it saw
// tokens, and the analyzers that they saw the count of a first pass.
#include <benchmark/benchmark.h>
#include <xapian.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orvane/tokenizer/tokenizer_manager.h"

namespace {

constexpr std::size_t kTextBytes = 1 << 20;

std::string ascii_english() {
  std::ifstream file("/usr/share/dict/words");
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word);) {
    bool ascii = true;
    for (const char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) words.push_back(word);
  }
  if (words.empty()) {
    std::fprintf(stderr, "the word list of Debian's wamerican is missing\n");
    std::abort();
  }
  std::mt19937_64 random(42);
  std::string text;
  while (text.size() < kTextBytes) {
    text += words[random() % words.size()];
    const auto r = random() % 16;
    text += r == 0 ? ". " : r == 1 ? ", " : r == 2 ? "\n" : " ";
  }
  return text;
}

std::string mixed_non_ascii() {
  const std::string sentences[] = {
      "Die Stra\xC3\x9F" "e f\xC3\xBChrt \xC3\xBC" "ber gr\xC3\xBCne H\xC3\xBCgel nach M\xC3\xBCnchen. ",
      "L'\xC3\xA9t\xC3\xA9 dernier, nous \xC3\xA9tions \xC3\xA0 Gen\xC3\xA8ve pour la f\xC3\xAAte. ",
      "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 \xCE\xBF \xCE\xB4\xCE\xAC\xCF\x83\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xBF\xCF\x82 "
      "\xCE\xB3\xCF\x81\xCE\xAC\xCF\x86\xCE\xB5\xCE\xB9. ",
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xE2\x80\x94 \xD1\x81\xD1\x82\xD0\xBE\xD0\xBB\xD0\xB8\xD1\x86"
      "\xD0\xB0 \xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD0\xB8 2024. ",
      "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE6\xB2\xA1\xE6\x9C\x89\xE7\xA9\xBA\xE6\xA0\xBC\xE3\x80\x82 ",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < kTextBytes; ++i) text += sentences[i % std::size(sentences)];
  return text;
}

const std::string& text_of(std::int64_t kind) {
  static const std::string ascii = ascii_english();
  static const std::string mixed = mixed_non_ascii();
  return kind == 0 ? ascii : mixed;
}

const char* const kAnalyzers[] = {"default", "en_stem", "whitespace", "raw"};

std::size_t count_tokens(orvane::TextAnalyzer& analyzer, const std::string& text) {
  auto stream = analyzer.token_stream(text);
  std::size_t count = 0;
  stream.process([&](const orvane::Token& token) {
    benchmark::DoNotOptimize(token.text.data());
    ++count;
  });
  return count;
}

// Arguments: analyzer index, text kind (0 ASCII English, 1 mixed).
void BM_Analyzer(benchmark::State& state) {
  const char* name = kAnalyzers[state.range(0)];
  const std::string& text = text_of(state.range(1));
  orvane::TextAnalyzer analyzer = *orvane::TokenizerManager::default_manager().get(name);
  const std::size_t expected = count_tokens(analyzer, text);
  if (expected == 0) state.SkipWithError("no tokens");
  for (auto _ : state) {
    if (count_tokens(analyzer, text) != expected) state.SkipWithError("token count changed");
  }
  state.SetLabel(std::string(name) + (state.range(1) == 0 ? " ascii" : " mixed"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(expected);
}
BENCHMARK(BM_Analyzer)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

// Arguments: stemmer (0 none, 1 English, every term stemmed), text kind.
void BM_XapianTermGenerator(benchmark::State& state) {
  const std::string& text = text_of(state.range(1));
  Xapian::TermGenerator generator;
  if (state.range(0) == 1) {
    generator.set_stemmer(Xapian::Stem("english"));
    generator.set_stemming_strategy(Xapian::TermGenerator::STEM_ALL);
  }
  Xapian::termcount terms = 0;
  for (auto _ : state) {
    Xapian::Document document;
    generator.set_document(document);
    generator.index_text(text);
    terms = document.termlist_count();
    benchmark::DoNotOptimize(terms);
  }
  if (terms == 0) state.SkipWithError("no terms");
  state.SetLabel(std::string(state.range(0) == 1 ? "xapian english" : "xapian") +
                 (state.range(1) == 0 ? " ascii" : " mixed"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["distinct_terms"] = static_cast<double>(terms);
}
BENCHMARK(BM_XapianTermGenerator)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
