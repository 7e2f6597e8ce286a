/*
 * Checks when BufferedWriter passes data on, using a string as the sink, and how it keeps an
 * error, using a device that refuses all data.
 */
#include "base/writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace ambervale {
namespace {

TEST(BufferedWriter, HoldsSmallWritesUntilFullOrFlushed) {
  StringWriter sink;
  BufferedWriter w(sink, 8);
  ASSERT_TRUE(w.write("abc"));
  ASSERT_TRUE(w.write("def"));
  EXPECT_EQ(sink.out, "");  // still fits
  // 6 + 3 bytes exceed the 8 allowed, so the buffer is drained first.
  ASSERT_TRUE(w.write("ghi"));
  EXPECT_EQ(sink.out, "abcdef");  // the full buffer went first, "ghi" waits
  ASSERT_TRUE(w.write(std::string(20, 'x')));
  EXPECT_EQ(sink.out, "abcdefghi" + std::string(20, 'x'));  // large writes pass straight through
  ASSERT_TRUE(w.write("z"));
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(sink.out, "abcdefghi" + std::string(20, 'x') + "z");
}

TEST(BufferedWriter, KeepsTheFirstErrorOfTheSink) {
  // On Linux, writes to this device fail with ENOSPC, as on a full disk.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  FdWriter sink(fd);
  BufferedWriter w(sink, 16);
  EXPECT_TRUE(w.write("fits"));  // buffered: the failure shows later
  auto f = w.flush();
  ASSERT_FALSE(f);
  const Errno* e = As<Errno>(f.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, ENOSPC);
  // Four bytes would fit in the buffer, so only the remembered error can make this fail.
  auto again = w.write("more");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), f.error().text());
  EXPECT_FALSE(w.flush());
  ::close(fd);
}

}  // namespace
}  // namespace ambervale
