// Documents analysed by the engine's analyzers go through the postings
// writers and serialize_postings into a segment, which the segment reader
// opens again. Every term's documents, frequencies and positions must equal
// those computed from the token lists, and Xapian's posting lists for the
// same terms added directly.
#include <xapian.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/index/segment_reader.h"
#include "orvane/tokenizer/tokenizer_manager.h"
#include "postings/segment_fixture.h"

namespace orvane {
namespace {

using postings_testing::SegmentBuilder;
using R = IndexRecordOption;

// term bytes (as in the dictionary) -> document -> positions
using Model = std::map<std::string, std::map<std::uint32_t, std::vector<std::uint32_t>>>;

const std::vector<std::string> kWords = {"Apple", "banana", "cherry", "date", "Elder", "fig",   "grape", "hazel",
                                         "iris",  "juniper", "kiwi", "lemon", "mango", "nut",  "olive", "papaya"};

std::string random_text(std::mt19937& rng, std::size_t words) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i > 0) text += (rng() % 5 == 0) ? ", " : " ";
    // A skewed choice, so some terms fill several blocks.
    text += kWords[std::min(rng() % kWords.size(), rng() % kWords.size())];
  }
  return text;
}

std::vector<Token> analyse(TextAnalyzer& analyzer, const std::string& text) {
  std::vector<Token> tokens;
  BoxTokenStream stream = analyzer.token_stream(text);
  while (stream.advance()) tokens.push_back(stream.token());
  return tokens;
}

struct FieldUnderTest {
  Field field;
  R record;
  bool json = false;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    SchemaBuilder builder;
    const auto text = [&](const char* name, R record) {
      return builder.add_text_field(name, TextOptions{}.set_indexing_options(TextFieldIndexing{}.set_index_option(record)));
    };
    fields_.push_back({text("body", R::WithFreqsAndPositions), R::WithFreqsAndPositions});
    fields_.push_back({text("tags", R::WithFreqs), R::WithFreqs});
    fields_.push_back({text("ids", R::Basic), R::Basic});
    fields_.push_back({builder.add_field(FieldEntry(
                           "attrs", FieldType::json_object(JsonObjectOptions{}.set_indexing_options(
                                        TextFieldIndexing{}.set_index_option(R::WithFreqsAndPositions))))),
                       R::WithFreqsAndPositions, true});
    schema_ = std::move(builder).build();
  }

  // Indexes `num_docs` documents and records the expected postings.
  Segment index_documents(SegmentBuilder& segment_builder, std::uint32_t num_docs) {
    TextAnalyzer analyzer = *TokenizerManager::default_manager().get("default");
    std::mt19937 rng(42);
    for (std::uint32_t doc = 0; doc < num_docs; ++doc) {
      for (const FieldUnderTest& f : fields_) {
        if (f.json) {
          for (const char* path : {"a", "b\x01" "c"}) {
            if (rng() % 3 == 0) continue;
            const std::vector<Token> tokens = analyse(analyzer, random_text(rng, 1 + rng() % 6));
            std::vector<std::string> words;
            for (const Token& t : tokens) words.push_back(t.text);
            segment_builder.add_json_words(doc, f.field, path, words);
            std::string prefix = std::string(path) + std::string(1, '\0') + "s";
            for (const Token& t : tokens) model_[f.field.field_id()][prefix + t.text][doc].push_back(t.position);
          }
          if (rng() % 2 == 0) {
            const std::uint64_t value = rng() % 4;
            segment_builder.add_json_u64(doc, f.field, "n", value);
            std::string key = std::string("n") + std::string(1, '\0') + "u";
            for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>((value >> shift) & 0xff));
            model_[f.field.field_id()][key][doc];
          }
          continue;
        }
        // One or two values; the second starts one past the first's end.
        std::uint32_t start = 0;
        const std::size_t values = 1 + rng() % 2;
        for (std::size_t v = 0; v < values; ++v) {
          const std::vector<Token> tokens = analyse(analyzer, random_text(rng, rng() % 9));
          segment_builder.add_tokens(doc, f.field, tokens);
          std::uint32_t end = start;
          for (const Token& t : tokens) {
            const std::uint32_t position = start + static_cast<std::uint32_t>(t.position);
            model_[f.field.field_id()][t.text][doc].push_back(position);
            end = std::max(end, position + 1);
          }
          start = end + 1;
        }
      }
    }
    return segment_builder.finish(num_docs);
  }

  Schema schema_;
  std::vector<FieldUnderTest> fields_;
  std::map<std::uint32_t, Model> model_;
};

// What a reader gives for every term of a field, in the model's form.
Model read_back(const InvertedIndexReader& reader, R record) {
  Model out;
  auto stream = reader.terms().stream();
  EXPECT_TRUE(stream);
  while (stream->advance().value_or(false)) {
    const std::string key(stream->key().begin(), stream->key().end());
    auto postings = reader.read_postings_from_terminfo(stream->value(), R::WithFreqsAndPositions);
    EXPECT_TRUE(postings) << postings.error().message();
    auto& docs = out[key];
    for (std::uint32_t doc = postings->doc(); doc != DOC_END; doc = postings->advance()) {
      std::vector<std::uint32_t> positions;
      auto appended = postings->append_positions_with_offset(0, positions);
      EXPECT_TRUE(appended) << appended.error().message() << " tf " << postings->term_freq() << " doc " << doc << " " << key;
      // Without positions, a frequency field reports its count as
      // placeholder positions so it can be compared.
      if (record == R::WithFreqs && postings->has_freq()) positions.assign(postings->term_freq(), 0);
      docs[doc] = positions;
    }
  }
  return out;
}

// The model with only what `record` keeps.
Model expected_for(const Model& model, R record) {
  Model out;
  for (const auto& [term, docs] : model) {
    for (const auto& [doc, positions] : docs) {
      const bool text = term.find(std::string(1, '\0') + "u") == std::string::npos;
      if (record == R::Basic || !text) {
        out[term][doc] = {};
      } else if (record == R::WithFreqs) {
        out[term][doc] = std::vector<std::uint32_t>(positions.size(), 0);
      } else {
        out[term][doc] = positions;
      }
    }
  }
  return out;
}

TEST_F(EndToEnd, EveryTermReadsBackAsIndexed) {
  SegmentBuilder segment_builder(schema_);
  const Segment segment = index_documents(segment_builder, 700);
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader) << reader.error().to_string();
  for (const FieldUnderTest& f : fields_) {
    SCOPED_TRACE(f.field.field_id());
    auto inverted = reader->inverted_index(f.field);
    ASSERT_TRUE(inverted) << inverted.error().to_string();
    const Model got = read_back(**inverted, f.record);
    EXPECT_EQ(got, expected_for(model_[f.field.field_id()], f.record));
    // At least one term fills a packed block and a variable-length one.
    std::size_t longest = 0;
    for (const auto& [term, docs] : got) longest = std::max(longest, docs.size());
    EXPECT_GT(longest, 128u);
  }
}

// Xapian indexes the same occurrences (positions + 1, since it counts from
// 1) with the field number as prefix; its posting lists must match ours.
TEST_F(EndToEnd, PostingListsEqualXapians) {
  SegmentBuilder segment_builder(schema_);
  const Segment segment = index_documents(segment_builder, 400);
  Xapian::WritableDatabase xapian(std::string(), Xapian::DB_BACKEND_INMEMORY);
  std::map<std::uint32_t, Xapian::Document> documents;
  for (const auto& [field, model] : model_) {
    for (const auto& [term, docs] : model) {
      for (const auto& [doc, positions] : docs) {
        Xapian::Document& document = documents[doc];
        const std::string xterm = "F" + std::to_string(field) + ":" + term;
        if (positions.empty()) document.add_term(xterm);
        for (std::uint32_t p : positions) document.add_posting(xterm, p + 1);
      }
    }
  }
  for (auto& [doc, document] : documents) xapian.replace_document(doc + 1, document);
  xapian.commit();

  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader);
  std::size_t compared = 0;
  for (const FieldUnderTest& f : fields_) {
    auto inverted = reader->inverted_index(f.field);
    ASSERT_TRUE(inverted);
    auto stream = (*inverted)->terms().stream();
    ASSERT_TRUE(stream);
    while (stream->advance().value_or(false)) {
      const std::string term(stream->key().begin(), stream->key().end());
      const std::string xterm = "F" + std::to_string(f.field.field_id()) + ":" + term;
      SCOPED_TRACE(xterm);
      auto postings = (*inverted)->read_postings_from_terminfo(stream->value(), R::WithFreqsAndPositions);
      ASSERT_TRUE(postings);
      EXPECT_EQ(postings->doc_freq(), xapian.get_termfreq(xterm));
      for (auto it = xapian.postlist_begin(xterm); it != xapian.postlist_end(xterm); ++it) {
        ASSERT_EQ(postings->doc(), *it - 1);
        if (postings->has_freq()) {
          EXPECT_EQ(postings->term_freq(), it.get_wdf());
        }
        if (postings->has_positions()) {
          std::vector<std::uint32_t> ours;
          ASSERT_TRUE(postings->append_positions_with_offset(1, ours));
          std::vector<std::uint32_t> theirs;
          for (auto p = xapian.positionlist_begin(*it, xterm); p != xapian.positionlist_end(*it, xterm); ++p) {
            theirs.push_back(*p);
          }
          EXPECT_EQ(ours, theirs);
        }
        postings->advance();
        ++compared;
      }
      EXPECT_EQ(postings->doc(), DOC_END);
    }
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace orvane
