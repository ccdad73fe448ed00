// SHA-256 (OpenSSL).
//
// Thread-safety: `Sha256` is thread-compatible; the free function is pure.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"

struct evp_md_ctx_st;

namespace quarn::base {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental form: feeding the bytes in any number of pieces gives the same
// digest as one call over all of them.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  ~Sha256();

  void update(ByteView bytes);
  // The digest of everything fed since construction or the previous
  // finish(); the hasher then starts over with no input.
  Sha256Digest finish();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

Sha256Digest sha256(ByteView bytes);

}  // namespace quarn::base
