/*
 * Checks the hashes against a known digest and each other, and Base64 in both alphabets, with line
 * breaks and bad input.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace ambervale {
namespace {

TEST(Crypto, Sha256KnownValues) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256Stream s;
  s.update("ab");
  s.update("c");
  EXPECT_EQ(s.hex(), Sha256Hex("abc"));
}

TEST(Crypto, Base64Forms) {
  // These bytes yield digits 62 and 63, the two on which the alphabets differ.
  EXPECT_EQ(Base64URL("\xfb\xff"), "-_8");
  EXPECT_EQ(Base64Std("\xfb\xff"), "+/8=");
  EXPECT_EQ(*Base64Decode("-_8"), "\xfb\xff");
  EXPECT_EQ(*Base64Decode("+/8=\r\n"), "\xfb\xff");
  EXPECT_FALSE(Base64Decode("ab$c"));
  EXPECT_EQ(Base64Std(std::string(60, 'a'), 76).find("\r\n"), 76u);
  EXPECT_EQ(RandomBytes(32).size(), 32u);
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
}  // namespace ambervale
