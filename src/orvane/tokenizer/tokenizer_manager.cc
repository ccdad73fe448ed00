#include "orvane/tokenizer/tokenizer_manager.h"

#include <mutex>

#include "orvane/tokenizer/lower_caser.h"
#include "orvane/tokenizer/raw_tokenizer.h"
#include "orvane/tokenizer/remove_long.h"
#include "orvane/tokenizer/simple_tokenizer.h"
#include "orvane/tokenizer/stemmer.h"
#include "orvane/tokenizer/whitespace_tokenizer.h"

namespace orvane {

namespace {
constexpr std::size_t kDefaultLengthLimit = 40;
}  // namespace

TextAnalyzer default_analyzer() {
  return TextAnalyzer::builder(SimpleTokenizer())
      .filter(RemoveLongFilter::limit(kDefaultLengthLimit))
      .filter(LowerCaser())
      .build();
}

TextAnalyzer en_stem_analyzer() {
  return TextAnalyzer::builder(SimpleTokenizer())
      .filter(RemoveLongFilter::limit(kDefaultLengthLimit))
      .filter(LowerCaser())
      .filter(Stemmer(Language::English))
      .build();
}

TextAnalyzer standard_analyzer() { return TextAnalyzer::builder(SimpleTokenizer()).filter(LowerCaser()).build(); }

TextAnalyzer standard_stem_en_analyzer() {
  return TextAnalyzer::builder(SimpleTokenizer()).filter(LowerCaser()).filter(Stemmer(Language::English)).build();
}

TextAnalyzer whitespace_lowercase_analyzer() {
  return TextAnalyzer::builder(WhitespaceTokenizer()).filter(LowerCaser()).build();
}

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::default_manager() {
  TokenizerManager manager;
  manager.register_analyzer("raw", TextAnalyzer(RawTokenizer()));
  manager.register_analyzer("default", default_analyzer());
  manager.register_analyzer("en_stem", en_stem_analyzer());
  manager.register_analyzer("whitespace", TextAnalyzer(WhitespaceTokenizer()));
  return manager;
}

void TokenizerManager::register_analyzer(std::string_view name, TextAnalyzer analyzer) {
  std::unique_lock lock(registry_->mutex);
  registry_->analyzers.insert_or_assign(std::string(name), std::move(analyzer));
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock lock(registry_->mutex);
  const auto it = registry_->analyzers.find(std::string(name));
  if (it == registry_->analyzers.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane
