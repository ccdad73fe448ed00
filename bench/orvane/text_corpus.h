// Shared by the text benchmarks: lower-case texts of 20 to 120 Zipf-like
// words from a vocabulary of 5,000, the schema the texts are indexed with,
// and a temporary folder removed with its contents.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "orvane/schema/schema.h"

namespace orvane_bench {

struct TextCorpus {
  std::vector<std::string> texts;
  std::int64_t text_bytes = 0;
};

inline TextCorpus make_text_corpus(std::uint32_t num_docs, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> vocabulary;
  for (int w = 0; w < 5000; ++w) {
    std::string word;
    const int length = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + rng() % 26));
    vocabulary.push_back(word);
  }
  TextCorpus out;
  for (std::uint32_t doc = 0; doc < num_docs; ++doc) {
    std::string text;
    const int words = 20 + static_cast<int>(rng() % 100);
    for (int k = 0; k < words; ++k) {
      if (k > 0) text.push_back(' ');
      text += vocabulary[std::min(rng() % vocabulary.size(), rng() % vocabulary.size())];
    }
    out.text_bytes += static_cast<std::int64_t>(text.size());
    out.texts.push_back(std::move(text));
  }
  return out;
}

// A stored text field "body" with positions and an indexed, fast, stored
// u64 field "id".
struct BodyAndIdSchema {
  orvane::Schema schema;
  orvane::Field body;
  orvane::Field id;
};

inline BodyAndIdSchema body_and_id_schema() {
  orvane::SchemaBuilder builder;
  const orvane::Field body = builder.add_text_field(
      "body", orvane::TextOptions{}
                  .set_indexing_options(orvane::TextFieldIndexing{}.set_index_option(
                      orvane::IndexRecordOption::WithFreqsAndPositions))
                  .set_stored());
  const orvane::Field id =
      builder.add_field(orvane::FieldEntry::new_u64("id", {.indexed = true, .fast = true, .stored = true}));
  return BodyAndIdSchema{std::move(builder).build(), body, id};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane_bench_XXXXXX").string();
    ok_ = ::mkdtemp(pattern.data()) != nullptr;
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace orvane_bench
