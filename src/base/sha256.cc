#include "base/sha256.h"

#include <openssl/evp.h>

#include <new>

#include "base/program_fault.h"

namespace quarn::base {
namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a
// short input.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// OpenSSL reports failure of these calls only for a missing digest or a
// broken context, neither of which input can cause.
void init(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex2(ctx, sha256_md(), nullptr) != 1) program_fault("SHA-256 init failed");
}

}  // namespace

void Sha256::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  init(ctx_.get());
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  check_invariant(ctx_ != nullptr, "Sha256 used after move");
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    program_fault("SHA-256 update failed");
  }
}

Sha256Digest Sha256::finish() {
  check_invariant(ctx_ != nullptr, "Sha256 used after move");
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    program_fault("SHA-256 final failed");
  }
  init(ctx_.get());
  return digest;
}

Sha256Digest sha256(ByteView bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, sha256_md(), nullptr) != 1 ||
      size != digest.size()) {
    program_fault("SHA-256 failed");
  }
  return digest;
}

}  // namespace quarn::base
