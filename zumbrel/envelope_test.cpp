/*
 * Tests the codec, the JSON scanner and the line reader behind the protocol. The codec and scanner
 * tests run tables of input and expected result, with SCOPED_TRACE naming the failing row. The
 * reader tests send bytes through a real pipe from a second thread, so LineReader works on a
 * descriptor that ends when its writer closes it. Their loops tell three outcomes of next() apart:
 * an error, an empty optional for the end of input, and a line, which may itself be empty.
 */
#include "zumbrel/envelope.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"

namespace zumbrel {
namespace {

TEST(DecodeEnvelope, ReadsRequestLines) {
  struct Case {
    std::string_view line;
    bool ok;
    Envelope want;
  };
  // A null n or id leaves the default, while a null p is kept as the text null. p holds the
  // payload's own bytes, so 2.50 and the inner spaces must come back unchanged.
  // 18446744073709551615 is the largest uint64_t; a sign, a fraction or quotes make an id
  // unreadable.
  Case cases[] = {
      {R"({"n":"status","id":1})", true, {.id = 1, .n = "status"}},
      {R"({"n":"x"})", true, {.n = "x"}},
      {R"({"id":2})", true, {.id = 2}},
      {"null", true, {}},
      {R"({"n":null,"id":null,"p":null})", true, {.p = "null"}},
      {R"({"t":"reply","id":3,"n":"a"})", true, {.t = "reply", .id = 3, .n = "a"}},
      {R"({"n":"a","p":{ "k" : [1, 2.50, "x"] },"extra":{"deep":[]}})", true,
       {.n = "a", .p = R"({ "k" : [1, 2.50, "x"] })"}},
      {R"({"n":"a","p":"text"})", true, {.n = "a", .p = R"("text")"}},
      {R"(  {"e":"bad","c":"failed"}  )", true, {.e = "bad", .c = "failed"}},
      {R"({"id":18446744073709551615})", true, {.id = 18446744073709551615ULL}},
      {"", false, {}},
      {"[1,2]", false, {}},
      {R"("text")", false, {}},
      {"42", false, {}},
      {"true", false, {}},
      {"{}{}", false, {}},
      {R"({"n":5})", false, {}},
      {R"({"id":-1})", false, {}},
      {R"({"id":1.5})", false, {}},
      {R"({"id":"3"})", false, {}},
      {R"({"n":"a",})", false, {}},
      {R"({"n":"a","p":{"x":}})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = DecodeEnvelope(c.line);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().text());
    if (!c.ok) continue;
    EXPECT_EQ(got->t, c.want.t);
    EXPECT_EQ(got->id, c.want.id);
    EXPECT_EQ(got->n, c.want.n);
    EXPECT_EQ(got->p, c.want.p);
    EXPECT_EQ(got->e, c.want.e);
    EXPECT_EQ(got->c, c.want.c);
  }
}

TEST(EncodeEnvelope, LeavesEmptyMembersOutAndKeepsLinesWhole) {
  struct Case {
    Envelope env;
    std::string_view want;
  };
  // A payload without a line feed goes out byte for byte, so {"a": 1.50} keeps its space. One with
  // line feeds is compacted, since a raw feed would split the line. The byte FF cannot occur in
  // UTF-8 and becomes EF BF BD, which is U+FFFD.
  Case cases[] = {
      {{}, "{}\n"},
      {{.t = "reply", .id = 7}, "{\"t\":\"reply\",\"id\":7}\n"},
      {{.t = "reply", .id = 1, .p = R"({"a": 1.50})"}, "{\"t\":\"reply\",\"id\":1,\"p\":{\"a\": 1.50}}\n"},
      {{.t = "event", .p = "{\n  \"a\" : \"x y\\n\",\n  \"b\": 1e3\n}"},
       "{\"t\":\"event\",\"p\":{\"a\":\"x y\\n\",\"b\":1e3}}\n"},
      {{.t = "reply", .e = "bad \xFF byte", .c = "failed"},
       "{\"t\":\"reply\",\"e\":\"bad \xEF\xBF\xBD byte\",\"c\":\"failed\"}\n"},
      {{.id = 2, .n = "say \"hi\""}, "{\"id\":2,\"n\":\"say \\\"hi\\\"\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeEnvelope(c.env), c.want);
  }
}

TEST(EncodeEnvelope, RoundTripsThroughDecode) {
  Envelope env{.t = "reply", .id = 99, .n = "n", .p = R"([1,{"x":null}])", .e = "e", .c = "c"};
  std::string line = EncodeEnvelope(env);
  ASSERT_EQ(line.back(), '\n');
  auto back = DecodeEnvelope(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  // Comparing encoded lines covers the six members set above at once: one lost in decoding would
  // be missing from the second line.
  EXPECT_EQ(EncodeEnvelope(*back), line);
}

TEST(IsOneJSONValue, AcceptsExactlyOneValue) {
  struct Case {
    std::string_view text;
    bool want;
  };
  for (auto [text, want] : {Case{"{}", true}, Case{" [1, 2] ", true}, Case{"null", true},
                            Case{"\"s\"", true}, Case{"-0.5e+2", true}, Case{"", false},
                            Case{"  ", false}, Case{"{}{}", false}, Case{"01", false},
                            Case{"[1,]", false}, Case{"{\"a\"}", false}, Case{"nul", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsOneJSONValue(text), want);
  }
}

// Feeds data into a pipe from another thread and collects the reader's lines.
std::vector<std::string> readAll(std::string data, size_t start, size_t max, std::string* err) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The thread closes its copy of the write end; without that the reader would see no end of input
  // and the loop below would wait forever.
  std::jthread writer([&, fd = fds[1]] {
    (void)ambervale::WriteAll(fd, data);
    ::close(fd);
  });
  LineReader r(fds[0], start, max);
  std::vector<std::string> lines;
  for (;;) {
    auto line = r.next();
    // The first error ends the collection, even where the reader could go on.
    if (!line) {
      *err = line.error().text();
      break;
    }
    if (!*line) break;
    lines.push_back(**line);
  }
  // The read end stays open until the writer has finished, since writing to a pipe without a
  // reader raises SIGPIPE.
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReader, SplitsAtLineFeeds) {
  struct Case {
    std::string data;
    std::vector<std::string> want;
  };
  // One carriage return before the feed is dropped, so a\r\r\n gives a\r. The 100-byte line is far
  // longer than the start value of 4 and must still come back whole.
  Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"last without end", {"last without end"}},
      {"\n\nx", {"", "", "x"}},
      {"", {}},
      {std::string(100, 'x') + "\n" + std::string(37, 'y'),
       {std::string(100, 'x'), std::string(37, 'y')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    std::string err;
    EXPECT_EQ(readAll(c.data, 4, 1024, &err), c.want);
    EXPECT_EQ(err, "");
  }
}

TEST(LineReader, EndsAtALineOverTheLimit) {
  std::string err;
  auto lines = readAll("ok\n" + std::string(200, 'x') + "\nnever\n", 8, 64, &err);
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
  EXPECT_NE(err.find("longer than 64 bytes"), std::string::npos) << err;
}

// After a line over the limit the reader goes on at the next line, however the rest of the long
// line arrives; the error carries the line's first bytes.
TEST(LineReader, GoesOnAfterALineOverTheLimit) {
  struct Case {
    std::string data;
    size_t start;
    std::vector<std::string> want;  // "!" for each long line
    std::string head;               // the first long line's head
  };
  // Eight bytes of opening JSON and 300 x's make 308 bytes. The expected head is one byte more
  // than the limit of 64: those eight bytes and 57 x's.
  const std::string big = "{\"id\":3," + std::string(300, 'x');
  Case cases[] = {
      {"ok\n" + big + "\nnext\n", 8, {"ok", "!", "next"}, big.substr(0, 65)},
      {big + "\n" + big + "\nlast", 1024, {"!", "!", "last"}, big.substr(0, 65)},
      {big + "\r\n\n", 4, {"!", ""}, big.substr(0, 65)},
      {big, 8, {"!"}, big.substr(0, 65)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::jthread writer([&, fd = fds[1]] {
      // A byte at a time for the long lines' rests: the skip spans many reads.
      (void)ambervale::WriteAll(fd, c.data.substr(0, 100));
      for (size_t i = 100; i < c.data.size(); ++i) (void)ambervale::WriteAll(fd, c.data.substr(i, 1));
      ::close(fd);
    });
    LineReader r(fds[0], c.start, 64);
    std::vector<std::string> got;
    std::string head;
    // Bounded, so a reader that repeated its error would fail the comparison below instead of
    // looping; the longest cases need four calls.
    for (int i = 0; i < 10; ++i) {
      auto line = r.next();
      if (!line) {
        const auto* l = ambervale::As<LongLine>(line.error());
        ASSERT_NE(l, nullptr) << line.error().text();
        EXPECT_EQ(line.error().text(), "a line is longer than 64 bytes");
        if (head.empty()) head = l->head;
        got.push_back("!");
        continue;
      }
      if (!*line) break;
      got.push_back(**line);
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(got, c.want);
    // A head longer than 65 bytes passes too.
    EXPECT_EQ(head.substr(0, 65), c.head);
    // The head is an object cut short, yet its id must be found, because the host refuses an
    // overlong request under that id.
    EXPECT_EQ(SalvageID(head), std::optional<uint64_t>(3));
  }
}

}  // namespace
}  // namespace zumbrel
