#include "digest/sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace vantorel::digest {

namespace {

EVP_MD* algorithm_of(void* p) { return static_cast<EVP_MD*>(p); }
EVP_MD_CTX* context_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// OpenSSL fails to start or end a SHA-256 digest only when it cannot
// allocate; that is reported as any other allocation failure is.
[[noreturn]] void digest_unavailable() { throw std::bad_alloc(); }

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string to_hex(const Sha256Digest& digest) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The explicit fetch spares every start the lookup that EVP_sha256() makes
// under a lock all threads share, which for short inputs costs more than the
// hash; without it the built-in algorithm does the same work.
Sha256::Sha256() : algorithm_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) {
    EVP_MD_free(algorithm_of(algorithm_));
    digest_unavailable();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_of(context_));
  EVP_MD_free(algorithm_of(algorithm_));
}

void Sha256::start() {
  const EVP_MD* md = algorithm_ != nullptr ? algorithm_of(algorithm_) : EVP_sha256();
  if (EVP_DigestInit_ex(context_of(context_), md, nullptr) != 1) digest_unavailable();
  started_ = true;
}

void Sha256::update(std::string_view bytes) {
  if (!started_) start();
  EVP_DigestUpdate(context_of(context_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  if (!started_) start();
  started_ = false;
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_of(context_), digest.data(), &length) != 1 || length != digest.size())
    digest_unavailable();
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

Sha256Digest sha256(std::string_view bytes) {
  thread_local Sha256 hasher;
  hasher.reset();
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace vantorel::digest
