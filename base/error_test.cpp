#include "base/error.h"

#include <gtest/gtest.h>

namespace ambervale {
namespace {

const Error ErrTest = Error::Sentinel("test sentinel");

struct Api {
  int status;
};

TEST(Error, WrapKeepsTextAndSentinel) {
  Error inner = Errorf("reading x: {}", ErrTest);
  Error outer = Errorf("opening {}: {}", "/a", inner);
  EXPECT_EQ(outer.text(), "opening /a: reading x: test sentinel");
  EXPECT_TRUE(Is(outer, ErrTest));
  EXPECT_FALSE(Is(Errorf("plain"), ErrTest));
  EXPECT_FALSE(Is(Error("test sentinel"), ErrTest));  // same text, other identity
}

TEST(Error, SentinelBesideAnotherCause) {
  Error other("disk gone");
  Error e = Errorf("{} ({})", ErrTest, other.text());
  EXPECT_EQ(e.text(), "test sentinel (disk gone)");
  EXPECT_TRUE(Is(e, ErrTest));
}

TEST(Error, PayloadFoundThroughChain) {
  Error api = Error::WithPayload("403 Forbidden", Api{403});
  Error e = Errorf("listing: {}", api);
  ASSERT_NE(As<Api>(e), nullptr);
  EXPECT_EQ(As<Api>(e)->status, 403);
  EXPECT_EQ(As<Errno>(e), nullptr);
  Error sys = SystemError("open /x", ENOENT);
  EXPECT_EQ(sys.text(), "open /x: No such file or directory");
  EXPECT_EQ(As<Errno>(sys)->code, ENOENT);
}

}  // namespace
}  // namespace ambervale
