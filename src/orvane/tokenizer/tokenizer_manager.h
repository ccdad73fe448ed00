// The registry of analyzers by name. Copies of a manager share one map, so a
// registration through one copy is seen through all. get() hands out a copy
// of the analyzer, which the caller uses without further locking.
//
// default_manager() registers, in this order: "raw" (the whole text as one
// token), "default" (simple tokenizer, tokens of 40 bytes or more dropped,
// lower-cased), "en_stem" ("default", then the English Snowball stemmer) and
// "whitespace" (the whitespace tokenizer alone). The database's text layer
// builds its own chains with the functions below and registers them.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "orvane/tokenizer/text_analyzer.h"

namespace orvane {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();
  // A new registry holding the four built-in analyzers.
  static TokenizerManager default_manager();

  // Stores `analyzer` under `name` (compared byte for byte), replacing and
  // dropping an earlier one of that name.
  void register_analyzer(std::string_view name, TextAnalyzer analyzer);
  // A copy of the analyzer registered under `name`, or none.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, TextAnalyzer> analyzers;  // guarded by mutex
  };
  std::shared_ptr<Registry> registry_;
};

// Simple tokenizer, tokens of 40 bytes or more dropped, lower-cased.
TextAnalyzer default_analyzer();
// "default", then the English stemmer.
TextAnalyzer en_stem_analyzer();
// Simple tokenizer, lower-cased, any length ("standard").
TextAnalyzer standard_analyzer();
// "standard", then the English stemmer ("standard_stem_en").
TextAnalyzer standard_stem_en_analyzer();
// Whitespace tokenizer, lower-cased ("whitespace_lowercase").
TextAnalyzer whitespace_lowercase_analyzer();

}  // namespace orvane
