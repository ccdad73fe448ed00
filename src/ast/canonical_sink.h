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

namespace quarn::ast {

class CanonicalSink {
 public:
  virtual void write(std::string_view bytes) = 0;
  void write(char c) { write(std::string_view(&c, 1)); }

 protected:
  ~CanonicalSink() = default;
};

inline constexpr std::uint64_t kFnv1a64OffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ULL;

// Folds every byte written into a 64-bit FNV-1a state that the caller owns:
// state = (state ^ byte) * prime, modulo 2^64. Nothing is buffered.
class DigestWriter final : public CanonicalSink {
 public:
  // REQUIRES: `state` outlives the writer.
  explicit DigestWriter(std::uint64_t& state) : state_(state) {}

  using CanonicalSink::write;
  void write(std::string_view bytes) override {
    std::uint64_t h = state_;
    for (unsigned char b : bytes) {
      h ^= b;
      h *= kFnv1a64Prime;
    }
    state_ = h;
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
