/*
 * Pins the exact output of the text helpers with tables of inputs and expected strings. Times are
 * checked in both directions, so formatting and parsing must agree on the same instants. The other
 * tests aim at the borders: bytes that are not UTF-8, cuts inside a character, and bytes next to
 * the ASCII letters.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace ambervale {
namespace {

using namespace std::chrono_literals;

TEST(Quote, GoEscapes) {
  struct Case { std::string_view in, want; };
  for (auto [in, want] : {Case{"abc", "\"abc\""}, Case{"a\"b\\c", "\"a\\\"b\\\\c\""},
                          Case{"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
                          Case{std::string_view("\x01\x7f", 2), "\"\\x01\\x7f\""},
                          Case{"\xff", "\"\\xff\""}, Case{"héllo ✓", "\"héllo ✓\""},
                          Case{"\u00a0", "\"\\u00a0\""}, Case{"\u200b", "\"\\u200b\""}}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Quote(in), want);
  }
}

TEST(FormatDuration, GoTexts) {
  struct Case { std::chrono::nanoseconds in; std::string_view want; };
  // 60s and 1h show that zero units below the largest one are still written.
  for (auto [in, want] : {Case{0s, "0s"}, Case{30s, "30s"}, Case{60s, "1m0s"}, Case{15min, "15m0s"},
                          Case{1h, "1h0m0s"}, Case{1500ms, "1.5s"}, Case{250ms, "250ms"},
                          Case{5us, "5µs"}, Case{90min + 5s, "1h30m5s"}, Case{-2s, "-2s"}}) {
    SCOPED_TRACE(want);
    EXPECT_EQ(FormatDuration(in), want);
  }
}

TEST(RFC3339, FormatAndParse) {
  // Lies long before 1970, so it exercises the rounding for negative counts.
  EXPECT_EQ(FormatRFC3339UTC(kZeroTime), "0001-01-01T00:00:00Z");
  Time t{std::chrono::seconds(1767225600) + 500ms};
  EXPECT_EQ(FormatRFC3339UTC(t), "2026-01-01T00:00:00.5Z");
  EXPECT_EQ(FormatRFC3339(t, 3600), "2026-01-01T01:00:00.5+01:00");
  // The negative offset moves the date back over the year's end.
  EXPECT_EQ(FormatRFC3339(t, -(5 * 3600 + 1800)), "2025-12-31T18:30:00.5-05:30");
  for (auto s : {"2026-01-01T00:00:00.5Z", "2025-12-31T18:30:00.5-05:30", "0001-01-01T00:00:00Z"}) {
    auto p = ParseRFC3339(s);
    ASSERT_TRUE(p) << s;
    EXPECT_EQ(*p, std::string_view(s).starts_with("0001") ? kZeroTime : t);
  }
  // A date alone is shorter than the 20 characters required.
  EXPECT_FALSE(ParseRFC3339("2026-01-01"));
  EXPECT_FALSE(ParseRFC3339("2026-13-01T00:00:00Z"));
}

TEST(Escapes, QueryPathHTML) {
  EXPECT_EQ(QueryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(PathEscape("a#b/c d$&+:=@"), "a%23b%2Fc%20d$&+:=@");
  EXPECT_EQ(HTMLEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(StatusLine(503), "503 Service Unavailable");
  EXPECT_EQ(StatusLine(429), "429 Too Many Requests");
}

TEST(UTF8, ReplaceAndCut) {
  EXPECT_EQ(ValidUTF8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_TRUE(IsValidUTF8("héllo"));
  // A first byte that promises a second one which is missing.
  EXPECT_FALSE(IsValidUTF8("\xc3"));
  // "é" takes bytes 1 and 2, so a limit of 2 would split it and 3 just fits.
  EXPECT_EQ(CutUTF8("héllo", 2), "h");
  EXPECT_EQ(CutUTF8("héllo", 3), "hé");
  EXPECT_EQ(CutUTF8("ab", 5), "ab");
}

// Only ASCII letters fold; other bytes, UTF-8 among them, match only themselves.
TEST(EqualFoldASCII, FoldsASCIILettersAlone) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // "[" and "{", like "@" and "`", differ by 0x20 just as letter pairs do, so folding by that bit
  // alone would wrongly match them.
  for (const auto& c : {Case{"Content-Type", "content-TYPE", true}, Case{"", "", true}, Case{"a", "ab", false},
                        Case{"Content-Id", "Content-Ie", false}, Case{"[", "{", false}, Case{"@", "`", false},
                        Case{"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false}, Case{"X-\xC3\xA9", "x-\xC3\xA9", true}}) {
    SCOPED_TRACE(std::string(c.a) + " " + std::string(c.b));
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace ambervale
