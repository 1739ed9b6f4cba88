// SHA-256, the engine's one digest: of file contents, store shards and
// bucket keys, canonical record texts, plan tokens and journals. Its text
// form is 64 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal, the high half of each byte first.
std::string to_hex(std::string_view bytes);
std::string to_hex(const Sha256Digest& digest);

// The digest of `bytes`. Each thread keeps one hasher for these, so hashing
// many short texts (the store's bucket keys) allocates nothing per call.
Sha256Digest sha256(std::string_view bytes);
// The same as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of input given in pieces. Once finished (or reset) it starts
// afresh, so one hasher serves many inputs in turn without a new context.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  Sha256Digest finish();
  std::string finish_hex();
  // Forgets what was given since the last finish.
  void reset() { started_ = false; }

 private:
  void start();

  void* algorithm_;  // EVP_MD*, looked up once per hasher rather than at each start
  void* context_;    // EVP_MD_CTX*
  bool started_ = false;
};

}  // namespace vantorel::digest
