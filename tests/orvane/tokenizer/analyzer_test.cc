// Token filters, analyzers and the analyzer registry.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orvane/tokenizer/lower_caser.h"
#include "orvane/tokenizer/raw_tokenizer.h"
#include "orvane/tokenizer/remove_long.h"
#include "orvane/tokenizer/simple_tokenizer.h"
#include "orvane/tokenizer/stemmer.h"
#include "orvane/tokenizer/text_analyzer.h"
#include "orvane/tokenizer/tokenizer_manager.h"
#include "orvane/tokenizer/whitespace_tokenizer.h"
#include "tokenizer/token_helpers.h"

namespace orvane {
namespace {

using testing::collect;
using testing::Seen;
using testing::texts;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TextAnalyzer named(const TokenizerManager& manager, const std::string& name) {
  auto analyzer = manager.get(name);
  if (!analyzer) ADD_FAILURE() << "no analyzer " << name;
  return analyzer ? std::move(*analyzer) : TextAnalyzer(RawTokenizer());
}

TEST(Analyzers, ExamplesTable) {
  const TokenizerManager manager = TokenizerManager::default_manager();
  const std::string letters40 = repeat("x", 40);
  const std::string letters39 = repeat("x", 39);
  // 37 letters and U+0130 make 39 bytes, which pass the limit of 40 and
  // lower-case to 40 (U+0130 becomes 'i' U+0307).
  const std::string dotted = repeat("A", 37) + "\xC4\xB0";
  const struct {
    std::string analyzer;
    std::string text;
    std::vector<Seen> tokens;
  } cases[] = {
      {"default", "Hello WORLD", {{"hello", 0, 5, 0}, {"world", 6, 11, 1}}},
      {"default", letters40, {}},
      {"default", letters39, {{letters39, 0, 39, 0}}},
      {"default", "a " + repeat("y", 41) + " b", {{"a", 0, 1, 0}, {"b", 44, 45, 2}}},
      {"default", repeat("\xC3\xA9", 20), {}},
      {"default", repeat("\xC3\xA9", 19), {{repeat("\xC3\xA9", 19), 0, 38, 0}}},
      {"default", dotted, {{repeat("a", 37) + "i\xCC\x87", 0, 39, 0}}},
      {"en_stem", "Running cats", {{"run", 0, 7, 0}, {"cat", 8, 12, 1}}},
      {"raw", "  Mixed Case  ", {{"  Mixed Case  ", 0, 14, 0}}},
      {"whitespace", "Hello WORLD", {{"Hello", 0, 5, 0}, {"WORLD", 6, 11, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.analyzer + ": " + c.text);
    TextAnalyzer analyzer = named(manager, c.analyzer);
    auto stream = analyzer.token_stream(c.text);
    EXPECT_EQ(collect(stream), c.tokens);
  }
}

TEST(Analyzers, DatabaseChains) {
  const std::string long_word = "Running" + repeat("z", 60);
  struct Case {
    std::string name;
    TextAnalyzer analyzer;
    std::string text;
    std::vector<std::string> tokens;
  };
  Case cases[] = {
      // No long-token remover: tokens of any length pass.
      {"standard", standard_analyzer(), long_word + " Cats", {"running" + repeat("z", 60), "cats"}},
      {"standard_stem_en", standard_stem_en_analyzer(), "Running CATS", {"run", "cat"}},
      {"whitespace_lowercase", whitespace_lowercase_analyzer(), "Hello, WORLD\v!", {"hello,", "world\v!"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = c.analyzer.token_stream(c.text);
    EXPECT_EQ(texts(stream), c.tokens);
  }
}

TEST(LowerCaser, Table) {
  const struct {
    std::string text;
    std::string lowered;
  } cases[] = {
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83"},  // ΣΟΦΟΣ → σοφοσ
      {"ABC-xyz[@]", "abc-xyz[@]"},
      {"\xC3\x9C" "BER", "\xC3\xBC" "ber"},                  // ÜBER
      {"\xC4\xB0", "i\xCC\x87"},                                // İ
      {"\xE1\xBE\x88", "\xE1\xBE\x80"},                         // U+1F88 → U+1F80
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                 // U+10400 → U+10428
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                       // invalid bytes copied unchanged
  };
  auto tokenizer = LowerCaser().transform(WhitespaceTokenizer());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto stream = tokenizer.token_stream(c.text);
    EXPECT_EQ(texts(stream), std::vector<std::string>{c.lowered});
  }
}

TEST(LowerCaser, BufferIsSwappedNotCopied) {
  auto tokenizer = LowerCaser().transform(WhitespaceTokenizer());
  auto stream = tokenizer.token_stream("\xC3\x84 \xC3\x96 x");
  std::vector<std::string> seen;
  while (stream.advance()) seen.push_back(stream.token().text);
  EXPECT_EQ(seen, (std::vector<std::string>{"\xC3\xA4", "\xC3\xB6", "x"}));
}

TEST(RemoveLongFilter, LimitCountsBytes) {
  auto tokenizer = RemoveLongFilter::limit(3).transform(SimpleTokenizer());
  auto stream = tokenizer.token_stream("ab abc \xC3\xA9 \xC3\xA9\xC3\xA9 z");
  EXPECT_EQ(collect(stream), (std::vector<Seen>{{"ab", 0, 2, 0}, {"\xC3\xA9", 7, 9, 2}, {"z", 15, 16, 4}}));
}

TEST(Stemmer, LanguagesAllHaveSnowballStemmers) {
  const Language languages[] = {
      Language::Arabic,    Language::Danish,     Language::Dutch,    Language::English,   Language::Finnish,
      Language::French,    Language::German,     Language::Greek,    Language::Hungarian, Language::Italian,
      Language::Norwegian, Language::Portuguese, Language::Romanian, Language::Russian,   Language::Spanish,
      Language::Swedish,   Language::Tamil,      Language::Turkish,
  };
  for (const Language language : languages) {
    SCOPED_TRACE(snowball_name(language));
    SnowballStemmer stemmer(language);  // a missing algorithm would be a program fault
    std::string word = "x";
    stemmer.stem(word);
    EXPECT_FALSE(word.empty());
  }
  auto french = Stemmer(Language::French).transform(LowerCaser().transform(SimpleTokenizer()));
  auto stream = french.token_stream("Continuellement");
  EXPECT_EQ(texts(stream), std::vector<std::string>{"continuel"});
}

// Interleaves streams of two analyzers: neither disturbs the other.
void expect_independent(TextAnalyzer& a, TextAnalyzer& b) {
  auto first = a.token_stream("Alpha beta gamma");
  auto second = b.token_stream("one TWO");
  ASSERT_TRUE(first.advance());
  ASSERT_TRUE(second.advance());
  ASSERT_TRUE(second.advance());
  EXPECT_EQ(first.token().text, "alpha");
  EXPECT_EQ(second.token().text, "two");
  ASSERT_TRUE(first.advance());
  EXPECT_EQ(first.token().text, "beta");
}

TEST(TextAnalyzer, CopiesAreIndependent) {
  TextAnalyzer original = default_analyzer();
  TextAnalyzer copy = original;
  expect_independent(original, copy);
}

TEST(TokenizerManager, Registry) {
  TokenizerManager manager = TokenizerManager::default_manager();
  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) EXPECT_TRUE(manager.get(name)) << name;
  EXPECT_FALSE(manager.get("Default"));  // names are compared byte for byte
  EXPECT_FALSE(manager.get("standard"));
  EXPECT_FALSE(TokenizerManager().get("default"));

  // Two analyzers from one name do not disturb each other's streams.
  TextAnalyzer a = named(manager, "default");
  TextAnalyzer b = named(manager, "default");
  expect_independent(a, b);

  // Registering again replaces the analyzer for every holder of the registry.
  TokenizerManager shared = manager;
  shared.register_analyzer("default", TextAnalyzer(RawTokenizer()));
  TextAnalyzer replaced = named(manager, "default");
  auto stream = replaced.token_stream("Hello WORLD");
  EXPECT_EQ(texts(stream), std::vector<std::string>{"Hello WORLD"});

  manager.register_analyzer("standard_stem_en", standard_stem_en_analyzer());
  TextAnalyzer stem = named(shared, "standard_stem_en");
  auto stems = stem.token_stream("Running cats");
  EXPECT_EQ(texts(stems), (std::vector<std::string>{"run", "cat"}));
}

TEST(TokenizerManager, ConcurrentStreamsDoNotInterfere) {
  const TokenizerManager manager = TokenizerManager::default_manager();
  std::vector<std::string> inputs;
  for (int i = 0; i < 200; ++i) {
    inputs.push_back("Document " + std::to_string(i) + " Running CATS \xC3\x9C" "ber \xCE\xA3\xCE\x9F\xCE\xA6");
  }
  auto analyze_all = [&](const std::string& name) {
    std::vector<std::vector<std::string>> out;
    TextAnalyzer analyzer = named(manager, name);
    for (const std::string& text : inputs) {
      auto stream = analyzer.token_stream(text);
      out.push_back(texts(stream));
    }
    return out;
  };
  const auto expected_default = analyze_all("default");
  const auto expected_stem = analyze_all("en_stem");
  std::vector<std::vector<std::string>> got_default, got_stem;
  {
    std::jthread t1([&] { got_default = analyze_all("default"); });
    std::jthread t2([&] { got_stem = analyze_all("en_stem"); });
    // A registration meanwhile takes the lock exclusively.
    TokenizerManager(manager).register_analyzer("other", standard_analyzer());
  }
  EXPECT_EQ(got_default, expected_default);
  EXPECT_EQ(got_stem, expected_stem);
  EXPECT_EQ(expected_stem[3], (std::vector<std::string>{"document", "3", "run", "cat", "\xC3\xBC" "ber",
                                                        "\xCF\x83\xCE\xBF\xCF\x86"}));
}

}  // namespace
}  // namespace orvane
