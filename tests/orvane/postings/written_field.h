// Writes one field's terms through a FieldSerializer into memory and opens
// them again with an InvertedIndexReader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvane/postings/inverted_index_reader.h"
#include "orvane/postings/serializer.h"

namespace orvane::postings_testing {

struct PostedDoc {
  std::uint32_t doc;
  std::uint32_t tf;
  std::vector<std::uint32_t> positions;  // tf increasing positions
};

struct TermSpec {
  std::string key;
  std::vector<PostedDoc> docs;
  bool record_tf = true;
};

inline ByteView key_bytes(const std::string& key) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// `count` documents with random gaps, frequencies and positions.
inline std::vector<PostedDoc> random_docs(std::size_t count, std::uint32_t seed, std::uint32_t max_gap = 40,
                                          std::uint32_t max_tf = 6) {
  std::mt19937 rng(seed);
  std::vector<PostedDoc> docs;
  std::uint32_t doc = rng() % max_gap;
  for (std::size_t i = 0; i < count; ++i) {
    PostedDoc d{doc, 1 + static_cast<std::uint32_t>(rng() % max_tf), {}};
    std::uint32_t position = rng() % 5;
    for (std::uint32_t k = 0; k < d.tf; ++k) {
      d.positions.push_back(position);
      position += 1 + rng() % 9;
    }
    docs.push_back(std::move(d));
    doc += 1 + static_cast<std::uint32_t>(rng() % max_gap);
  }
  return docs;
}

class WrittenField {
 public:
  WrittenField(IndexRecordOption mode, const std::vector<TermSpec>& terms,
               std::optional<FieldNormReader> norms = std::nullopt, std::uint64_t total_num_tokens = 0)
      : mode_(mode), postings_(std::make_unique<WriteRef>(postings_out_)) {
    auto field = FieldSerializer::create(mode, postings_, &positions_out_, std::make_unique<WriteRef>(terms_out_),
                                         total_num_tokens, std::move(norms));
    EXPECT_TRUE(field);
    for (const TermSpec& term : terms) {
      EXPECT_TRUE(field->new_term(key_bytes(term.key), static_cast<std::uint32_t>(term.docs.size()), term.record_tf));
      for (const PostedDoc& d : term.docs) {
        std::vector<std::uint32_t> deltas;
        std::uint32_t previous = 0;
        for (std::uint32_t p : d.positions) {
          deltas.push_back(p - previous);
          previous = p;
        }
        // Terms without frequencies are written as the documents-only
        // recorder replays them: frequency 0, no positions.
        if (!term.record_tf) {
          field->write_doc(d.doc, 0, {});
        } else {
          field->write_doc(d.doc, d.tf,
                           mode == IndexRecordOption::WithFreqsAndPositions ? deltas : std::vector<std::uint32_t>{});
        }
      }
      EXPECT_TRUE(field->close_term());
    }
    EXPECT_TRUE(std::move(*field).close());
  }

  const std::vector<std::uint8_t>& postings_bytes() const { return postings_out_.bytes(); }
  const std::vector<std::uint8_t>& positions_bytes() const { return positions_out_.bytes(); }

  // A reader over the written bytes, or over replaced postings bytes.
  InvertedIndexReader reader(std::optional<std::vector<std::uint8_t>> postings = std::nullopt) const {
    auto dictionary = termdict::TermDictionary::open(FileSlice(terms_out_.bytes()));
    EXPECT_TRUE(dictionary);
    auto reader = InvertedIndexReader::create(std::move(*dictionary), FileSlice(postings.value_or(postings_bytes())),
                                              FileSlice(positions_bytes()), mode_);
    EXPECT_TRUE(reader);
    return std::move(*reader);
  }

  termdict::TermInfo term_info(const std::string& key) const {
    auto dictionary = termdict::TermDictionary::open(FileSlice(terms_out_.bytes()));
    auto info = dictionary->get(key_bytes(key));
    EXPECT_TRUE(info && info->has_value()) << key;
    return info->value_or(termdict::TermInfo{});
  }

 private:
  IndexRecordOption mode_;
  VecWriter postings_out_;
  VecWriter positions_out_;
  VecWriter terms_out_;
  CountingWriter postings_;
};

}  // namespace orvane::postings_testing
