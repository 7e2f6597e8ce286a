#include <gtest/gtest.h>

#include "archive/mime/mime.h"

namespace ambervale::archive {
namespace {

TEST(DecodeWords, CharsetsAndMalformedWords) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"=?utf-8?B?SsO2cmc=?=", "Jörg"},
      {"=?UTF-8?Q?a_b=3Dc?=", "a b=c"},
      // Blanks between two words go; other text between them stays.
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
      {"=?utf-8?q?a?= and =?utf-8?q?b?=", "a and b"},
      {"x =?utf-8?q?a?=", "x a"},
      // iso-8859-1 is read as windows-1252 (0x80 is the euro sign).
      {"=?iso-8859-1?q?caf=E9_=80?=", "café €"},
      {"=?windows-1251?B?z/Do4uXy?=", "Привет"},
      {"=?koi8-r?b?8NLJ18XU?=", "Привет"},
      {"=?shift_jis?B?k/qWe4zq?=", "日本語"},
      {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "日本語"},
      {"=?euc-kr?q?=C7=D1=B1=B9?=", "한국"},
      {"=?gb2312?b?1tDOxA==?=", "中文"},
      {"=?big5?b?pKSk5Q==?=", "中文"},
      // A word of a charset no table knows gives its bytes, as UTF-8 when they are, else as
      // windows-1252 (unknown-8bit); the words beside it are decoded all the same.
      {"=?utf-8?q?ok?= =?x-unknown?q?hi?=", "okhi"},
      {"=?utf-8?Q?caf=C3=A9?= =?bogus-charset?Q?x?= tail", "caféx tail"},
      {"=?unknown-8bit?q?Fran=E7ois?=", "François"},
      {"=?unknown-8bit?q?Z=C3=BCrich?=", "Zürich"},
      // A language after the charset (RFC 2231).
      {"=?utf-8*de?q?Gr=C3=BC=C3=9Fe?=", "Grüße"},
      // Raw 8-bit bytes: UTF-8 when they are (RFC 6532), else windows-1252.
      {"Caf\xe9 cr\xe8me br\xfbl\xe9" "e", "Café crème brûlée"},
      {"Z\xc3\xbcrich", "Zürich"},
      {"\x93quoted\x94 =?utf-8?q?caf=C3=A9?=", "“quoted” café"},
      // Labels the web does not know are read by iconv's names.
      {"=?utf-7?B?K0FPUS0=?=", "ä"},
      {"=?cp850?q?=92?=", "Æ"},
      // Malformed words stay; the rest decodes.
      {"=?utf-8?B?!!!?= =?utf-8?q?ok?=", "=?utf-8?B?!!!?= ok"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      // A stray "=" in a Q word stays as it is, as mature readers leave it.
      {"=?utf-8?q?bad=ZZ?=", "bad=ZZ"},
      {"=?utf-8?q?end=?=", "end="},
      {"=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
      // Base64 without its padding, or with too little of it.
      {"=?utf-8?B?SsO2cmc?=", "Jörg"},
      {"=?utf-8?B?SGVsbG8gV29ybGQ?=", "Hello World"},
      {"=?utf-8?B?SGVsbG8gV29ybGQ=?=", "Hello World"},
      {"=??q?nocharset?=", "=??q?nocharset?="},
      {"=?utf-8?q?=FF=FE?=", "\xEF\xBF\xBD"},
      // Adjacent words of one charset are joined before decoding: a character split between
      // them is whole again. Words apart, or of two charsets, are decoded each alone.
      {"=?utf-8?q?caf=C3?= =?UTF-8?q?=A9?=", "café"},
      {"=?utf-8?b?8J+Y?=\r\n =?utf-8?q?=80?=", "😀"},
      {"=?utf-8?q?=C3?= x =?utf-8?q?=A9?=", "\xEF\xBF\xBD x \xEF\xBF\xBD"},
      {"=?iso-8859-1?q?=E9?= =?utf-8?q?=A9?=", "é\xEF\xBF\xBD"},
      {"=?iso-2022-jp?b?GyRCRnw=?= =?iso-2022-jp?b?S1wbKEI=?=", "日本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeWords(c.in), c.want);
  }
}

// Raw bytes in the charset a caller knows for them (an attachment's part or message), else
// windows-1252.
TEST(DecodeWords, RawBytesInAFallbackCharset) {
  EXPECT_EQ(DecodeWords("\xf0\xd2\xc9\xd7\xc5\xd4.txt", "koi8-r"), "Привет.txt");
  EXPECT_EQ(DecodeWords("\xcf\xf0\xe8 =?utf-8?q?=C3=A9?=", "windows-1251"), "При é");
  EXPECT_EQ(DecodeWords("r\xe9sum\xe9.pdf", "utf-8"), "résumé.pdf");
  EXPECT_EQ(DecodeWords("r\xe9sum\xe9.pdf", "x-no-such"), "résumé.pdf");
  EXPECT_EQ(DecodeWords("na\xc3\xafve", "koi8-r"), "naïve");
}

TEST(ToUTF8, LabelsAndInvalidBytes) {
  struct Case {
    std::string charset, in, want;
  };
  const Case cases[] = {
      {"", "a\xff\xfe b", "a\xEF\xBF\xBD b"},
      {" US-ASCII ", "\x80", "\xEF\xBF\xBD"},
      {"latin1", "\xe9\x9f", "éŸ"},
      {"iso-8859-15", "\xa4", "€"},
      {"iso-8859-2", "\xb1", "ą"},
      {"utf-16le", std::string("h\0i\0", 4), "hi"},
      {"x-no-such", "ok\xc3", "ok\xEF\xBF\xBD"},
      {"shift_jis", "\x82\xa0\xff", "あ\xEF\xBF\xBD"},
      // The web's replacement labels are decoded, as mail readers decode them.
      {"iso-2022-kr", "\x1b$)C\x0eGQ\x0f" "a", "한a"},
      {"replacement", "anything", "\xEF\xBF\xBD"},
      // A byte-order mark goes: UTF-8's for any label, UTF-16's naming the order for a UTF-16 label.
      {"utf-16", std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {"utf-8", "\xEF\xBB\xBFhi", "hi"},
      {"iso-8859-1", "\xEF\xBB\xBFhi", "hi"},
      {"utf-32le", std::string("\xFF\xFE\0\0h\0\0\0", 8), "h"},
      {"UTF-32BE", std::string("\0\0\0h", 4), "h"},
      // Nothing but the characters of charset names reaches iconv.
      {"iso-8859-15//TRANSLIT", "\xA4", "\xEF\xBF\xBD"},
      {"x-no-such", "\xC3\xA9", "é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(ToUTF8(c.charset, c.in), c.want);
  }
}

TEST(UnescapeHTML, References) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"it&#39;s &amp; more", "it's & more"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#x41;&#X42;&#67", "ABC"},
      {"&#128;&#0;&#xD800;", "€\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&notit; &ampx", "¬it; &x"},
      {"&nosuch; & &; &#;", "&nosuch; & &; &#;"},
      {"&NotNestedGreaterGreater;", "\u2AA2\u0338"},
      {"&hellip;&nbsp;", "…\u00a0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UnescapeHTML(c.in), c.want);
  }
}

}  // namespace
}  // namespace ambervale::archive
