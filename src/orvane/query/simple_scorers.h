// The simple cursors that queries combine: the empty set, every document of
// a segment, the members of a bitset, and wrappers that give a wrapped
// cursor a constant score or a boost.
//
// Thread-safety: thread-compatible.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

#include "orvane/common/bitset.h"
#include "orvane/query/doc_set.h"

namespace orvane {

// No documents; scores 0.
class EmptyScorer final : public Scorer {
 public:
  std::uint32_t advance() override { return DOC_END; }
  std::uint32_t seek(std::uint32_t) override { return DOC_END; }
  SeekDangerOutcome seek_danger(std::uint32_t target) override {
    return SeekDangerOutcome::absent(std::max(target, DOC_END));
  }
  std::size_t fill_buffer(DocBuffer&) override { return 0; }
  std::uint32_t doc() const override { return DOC_END; }
  std::uint32_t size_hint() const override { return 0; }
  std::uint64_t cost() const override { return 0; }
  std::uint32_t count(const AliveBitSet&) override { return 0; }
  std::uint32_t count_including_deleted() override { return 0; }
  float score() override { return 0.0f; }
};

// Every document 0..max_doc - 1 of a segment; scores 1.
class AllScorer final : public Scorer {
 public:
  explicit AllScorer(std::uint32_t max_doc) : doc_(max_doc == 0 ? DOC_END : 0), max_doc_(max_doc) {}

  std::uint32_t advance() override;
  std::uint32_t seek(std::uint32_t target) override;
  std::size_t fill_buffer(DocBuffer& buffer) override;
  std::uint32_t doc() const override { return doc_; }
  std::uint32_t size_hint() const override { return max_doc_; }
  std::uint32_t count_including_deleted() override;
  float score() override { return 1.0f; }

 private:
  std::uint32_t doc_;
  std::uint32_t max_doc_;
};

// The members of a bitset, ascending.
class BitSetDocSet final : public DocSet {
 public:
  explicit BitSetDocSet(BitSet docs);

  std::uint32_t advance() override;
  std::uint32_t seek(std::uint32_t target) override;
  std::uint32_t doc() const override { return doc_; }
  std::uint32_t size_hint() const override { return static_cast<std::uint32_t>(docs_.len()); }

 private:
  BitSet docs_;
  std::uint32_t word_index_ = 0;
  TinySet word_;
  std::uint32_t doc_ = 0;
};

// Forwards the doc set operations to a wrapped cursor of type `Inner`, so
// the wrapped cursor's own fast forms are used.
template <std::derived_from<DocSet> Inner>
class ForwardingScorer : public Scorer {
 public:
  std::uint32_t advance() override { return inner_.advance(); }
  std::uint32_t seek(std::uint32_t target) override { return inner_.seek(target); }
  SeekDangerOutcome seek_danger(std::uint32_t target) override {
    return inner_.seek_danger(target);
  }
  std::size_t fill_buffer(DocBuffer& buffer) override { return inner_.fill_buffer(buffer); }
  std::uint32_t doc() const override { return inner_.doc(); }
  std::uint32_t size_hint() const override { return inner_.size_hint(); }
  std::uint64_t cost() const override { return inner_.cost(); }
  std::uint32_t count(const AliveBitSet& alive) override { return inner_.count(alive); }
  std::uint32_t count_including_deleted() override { return inner_.count_including_deleted(); }

  const Inner& inner() const { return inner_; }

 protected:
  explicit ForwardingScorer(Inner inner) : inner_(std::move(inner)) {}
  Inner inner_;
};

// The wrapped cursor's documents, each scored with one constant.
template <std::derived_from<DocSet> Inner>
class ConstScorer final : public ForwardingScorer<Inner> {
 public:
  ConstScorer(Inner inner, float score)
      : ForwardingScorer<Inner>(std::move(inner)), score_(score) {}
  float score() override { return score_; }

 private:
  float score_;
};

// The wrapped scorer's documents, each scored with its score times a boost.
template <std::derived_from<Scorer> Inner>
class BoostScorer final : public ForwardingScorer<Inner> {
 public:
  BoostScorer(Inner inner, float boost)
      : ForwardingScorer<Inner>(std::move(inner)), boost_(boost) {}
  float score() override { return this->inner_.score() * boost_; }

 private:
  float boost_;
};

}  // namespace orvane
