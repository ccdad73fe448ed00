#include "orvane/query/simple_scorers.h"

namespace orvane {

std::uint32_t AllScorer::advance() {
  if (doc_ == DOC_END) return DOC_END;
  doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : DOC_END;
  return doc_;
}

std::uint32_t AllScorer::seek(std::uint32_t target) {
  doc_ = target < max_doc_ ? target : DOC_END;
  return doc_;
}

std::size_t AllScorer::fill_buffer(DocBuffer& buffer) {
  if (doc_ == DOC_END) return 0;
  if (static_cast<std::uint64_t>(doc_) + DOC_BUFFER_LEN < max_doc_) {
    for (std::size_t i = 0; i < DOC_BUFFER_LEN; ++i)
      buffer[i] = doc_ + static_cast<std::uint32_t>(i);
    doc_ += static_cast<std::uint32_t>(DOC_BUFFER_LEN);
    return DOC_BUFFER_LEN;
  }
  std::size_t written = 0;
  while (doc_ != DOC_END && written < DOC_BUFFER_LEN) {
    buffer[written++] = doc_;
    advance();
  }
  return written;
}

std::uint32_t AllScorer::count_including_deleted() {
  if (doc_ == DOC_END) return 0;
  const std::uint32_t left = max_doc_ - doc_;
  doc_ = DOC_END;
  return left;
}

BitSetDocSet::BitSetDocSet(BitSet docs) : docs_(std::move(docs)) {
  if (docs_.max_value() > 0) word_ = docs_.tinyset(0);
  advance();
}

std::uint32_t BitSetDocSet::advance() {
  if (auto bit = word_.pop_lowest()) {
    doc_ = word_index_ * 64 + *bit;
    return doc_;
  }
  const auto next =
      docs_.num_buckets() == 0 ? std::nullopt : docs_.first_non_empty_bucket(word_index_ + 1);
  if (!next) {
    doc_ = DOC_END;
    return doc_;
  }
  word_index_ = static_cast<std::uint32_t>(*next);
  word_ = docs_.tinyset(*next);
  doc_ = word_index_ * 64 + *word_.pop_lowest();
  return doc_;
}

std::uint32_t BitSetDocSet::seek(std::uint32_t target) {
  if (target >= docs_.max_value()) {
    doc_ = DOC_END;
    return doc_;
  }
  const std::uint32_t target_word = target / 64;
  if (target_word > word_index_) {
    word_index_ = target_word;
    // Keep only the bits at or above the target's.
    word_ = TinySet(docs_.tinyset(target_word).bits() & (~std::uint64_t{0} << (target % 64)));
    return advance();
  }
  while (doc_ < target) advance();
  return doc_;
}

}  // namespace orvane
