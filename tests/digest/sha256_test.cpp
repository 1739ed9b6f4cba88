/*
 * Checks the hex SHA-256 digest of empty input in one call, and of "abc" fed in two pieces.
 */
#include "digest/sha256.hpp"

#include <gtest/gtest.h>

namespace vantorel::digest {
namespace {

TEST(Digest, Sha256) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 h;
  h.update("ab");
  h.update("c");
  EXPECT_EQ(h.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantorel::digest
