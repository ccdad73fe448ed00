// Byte sinks of the canonical JSON form.
//
// The canonical writers append bytes to a CanonicalSink. The system's sink is
// DigestWriter, which folds the bytes into a 64-bit FNV-1a state as they
// arrive, so a plan fragment's text is never held in memory. StringSink keeps
// the bytes, for tests and diagnostics. Neither ever fails.
//
// Thread-safety: a sink is used by one writer at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/fnv.h"

namespace quarn::ast {

class CanonicalSink {
 public:
  virtual void write(std::string_view bytes) = 0;
  void write(char c) { write(std::string_view(&c, 1)); }

 protected:
  ~CanonicalSink() = default;
};

// Folds every byte written into a 64-bit FNV-1a state that the caller owns
// (starting at base::kFnv64OffsetBasis for a new digest). Nothing is
// buffered.
class DigestWriter final : public CanonicalSink {
 public:
  // REQUIRES: `state` outlives the writer.
  explicit DigestWriter(std::uint64_t& state) : state_(state) {}

  using CanonicalSink::write;
  void write(std::string_view bytes) override {
    base::Fnv1a64 hash(state_);
    hash.update(base::as_bytes(bytes));
    state_ = hash.value();
  }

 private:
  std::uint64_t& state_;
};

class StringSink final : public CanonicalSink {
 public:
  using CanonicalSink::write;
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quarn::ast
