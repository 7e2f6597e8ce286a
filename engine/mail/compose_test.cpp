// Outgoing mail byte for byte: the text part, encoded words, address lists, parameters, whole
// messages with and without attachments, and their refusals.
#include "engine/mail/compose.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "archive/mime/mime.h"
#include "base/file.h"
#include "base/text.h"
#include "testing/engine_support.h"

namespace ambervale::engine {
namespace {

using testing::TempDir;

// Runs a test in a fixed zone one hour east of UTC, without summer time.
class LocalZone {
 public:
  // POSIX writes the offset in TZ as what must be added to local time to reach UTC, so the minus
  // in "XYZ-1" puts the zone east: 08:07 UTC reads 09:07. TZ belongs to the whole process, hence
  // the restore in the destructor.
  LocalZone() {
    // The value is copied into a string because the pointer getenv returns may no longer hold once
    // setenv changes the same variable.
    if (const char* tz = ::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "XYZ-1", 1);
    ::tzset();
  }
  // An unset TZ and an empty one mean different zones to the C library, so a variable that was
  // absent is removed again, not set to "". The second tzset makes the library drop the test's
  // zone at once.
  ~LocalZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which is kept apart from a TZ set to "".
  std::optional<std::string> old_;
};

// 2024-03-05 08:07:03 UTC.
Time march5() { return FromUnixMillis(1709626023000); }

// The random tokens (Message-ID and boundary) as a fixed word, so the rest compares exactly.
std::string tokensOut(const std::string& s) {
  // 24 digits is the length token(12) yields, two per byte. A token of another length would not be
  // replaced whole, and the exact comparisons would fail.
  static const std::regex hex("[0-9a-f]{24}");
  return std::regex_replace(s, hex, "TOKEN");
}

// An encoded line holds at most 76 characters, the "=" of a soft break included: 100 x become 75
// and "=", then 25. After 74 x a "=C3" would reach 77, so the break comes before it. A blank or
// tab is encoded only at a line's end, where transport could strip it. One CRLF closes the text
// whether or not it ended in a line feed, so "\n\n" gives three.
TEST(TextPart, LinesAndQuotedPrintable) {
  const std::string head = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  struct Case {
    std::string text, body;
  } cases[] = {
      {"", "\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb\r\n"},  // pasted CRLF: one line break, not two
      {"a\rb", "a\r\nb\r\n"},
      {std::string(100, 'x'), std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "\r\n"},
      {"\xc3\xa9", "=C3=A9\r\n"},
      {"x = 1", "x =3D 1\r\n"},
      {"a \nb\t\nc ", "a=20\r\nb=09\r\nc=20\r\n"},
      {"\n\n", "\r\n\r\n\r\n"},
      // An encoded byte is never cut by a soft break.
      {std::string(74, 'x') + "\xc3\xa9", std::string(74, 'x') + "=\r\n=C3=A9\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textPart(c.text), head + c.body) << c.text;
  }
}

TEST(EncodedWords, QAndBWithinSeventyFiveCharacters) {
  // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
  // the "e" of "e aus" would be read as part of it. The same split recurs wherever such a letter
  // comes next.
  EXPECT_EQ(encodeWords("Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln", 'q'), "=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=");
  // In the q form "=" starts an escape, "?" ends a field and "_" stands for a blank, so all three
  // must be escaped when they are meant literally.
  EXPECT_EQ(encodeWords("a=b?c_d", 'q'), "=?utf-8?q?a=3Db=3Fc=5Fd?=");
  EXPECT_EQ(encodeWords("O'Brien, Zo\xc3\xab", 'b'), "=?utf-8?b?TydCcmllbiwgWm/Dqw==?=");
  // Long texts are cut between characters into words of at most 75 characters.
  std::string e40;
  // 40 two-byte characters overflow one word in either form. The frame "=?utf-8?q?" and "?=" takes
  // 12 of the 75 characters, leaving 63: at six characters each, q fits ten of them, so it needs
  // at least four words, while b fits 22 and needs at least two.
  for (int i = 0; i < 40; ++i) e40 += "\xc3\xa9";
  for (char enc : {'q', 'b'}) {
    std::string words = encodeWords(e40, enc);
    std::string joined;
    size_t count = 0;
    // Cutting at blanks finds whole words because neither form contains one: q writes it as "_"
    // and base64 has none. After the last word pos lies past the end, which stops the loop.
    for (size_t pos = 0; pos < words.size();) {
      size_t end = words.find(' ', pos);
      if (end == std::string::npos) end = words.size();
      std::string w = words.substr(pos, end - pos);
      EXPECT_LE(w.size(), 75u) << w;
      ++count;
      pos = end + 1;
    }
    EXPECT_GT(count, 1u) << words;
    // A decoder drops the blank between neighbouring encoded words, so the joined words must give
    // the text back with nothing inserted.
    auto decoded = archive::DecodeWords(words);
    EXPECT_EQ(decoded, e40) << words;
  }
}

// A plain name is put in quotes and a non-ASCII one becomes an encoded word: q normally, b when it
// holds characters such as the comma and apostrophe of "O'Brien, Zoë". Names already encoded come
// out in the same form, not encoded twice. In "team: a@x, b@y;" the semicolon closes the group,
// and only the members are kept.
TEST(AddressLists, WrittenCanonically) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  ,; ;, ", ""},
      {"a@x; b@y", "<a@x>, <b@y>"},
      {";a@x,,b@y;", "<a@x>, <b@y>"},
      {"Anna <anna@example.org>", "\"Anna\" <anna@example.org>"},
      {"\"Smith, John\" <john@x>", "\"Smith, John\" <john@x>"},
      {"\"say \\\"hi\\\"\" <q@x>", "\"say \\\"hi\\\"\" <q@x>"},
      {"J\xc3\xbcrgen M\xc3\xbcller <j@x>", "=?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@x>"},
      {"\"O'Brien, Zo\xc3\xab\" <z@x>", "=?utf-8?b?TydCcmllbiwgWm/Dqw==?= <z@x>"},
      {"=?utf-8?q?J=C3=BCrgen?= <j@x>", "=?utf-8?q?J=C3=BCrgen?= <j@x>"},
      {"\"john smith\"@x", "<\"john smith\"@x>"},
      // A bare address with a comment: the comment is its name.
      {"bbb@ddd.com (John X. Doe)", "\"John X. Doe\" <bbb@ddd.com>"},
      {"Old List (the list) <l@x>; obs . user @ example . org", "\"Old List\" <l@x>, <obs.user@example.org>"},
      // A semicolon inside quotes or a comment is the name's own.
      {"\"Doe; Jane\" <j@x>; k@y (see; below)", "\"Doe; Jane\" <j@x>, \"see; below\" <k@y>"},
      {"team: a@x, b@y;", "<a@x>, <b@y>"},
  };
  for (const auto& c : cases) {
    auto got = addresses(c.in);
    // The result must hold a value before the next line dereferences it, so a refusal ends the
    // test here with its reason.
    ASSERT_TRUE(got) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.out) << c.in;
  }
  for (std::string bad : {"a@", "not an address", "a@x b@y", "<a@x", "a@x (unclosed"}) {
    // Each bad entry is wrapped in separators and blanks, and the expected text quotes the entry
    // alone: " ;a@, " must be reported as "a@".
    auto got = addresses(" ;" + bad + ", ");
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), Quote(bad) + " is not a list of addresses");
  }
}

TEST(AddressLists, TolerantReading) {
  // An entry that cannot be parsed is kept as an address with its raw text and no name, without
  // spoiling its neighbours; the blank entry after the last comma adds nothing. Hence three.
  auto l = parseList("a@x, broken<<, B <b@y>,  ");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].Addr, "a@x");
  EXPECT_EQ(l[1].Name, "");
  EXPECT_EQ(l[1].Addr, "broken<<");
  EXPECT_EQ(l[2].Name, "B");
  EXPECT_EQ(l[2].Addr, "b@y");
  EXPECT_TRUE(parseList("").empty());
}

// The type is lower-cased and parameters follow the map's key order, so charset precedes name
// although it is given second. The extended form also escapes "%", "*" and "'", which have a
// meaning of their own there; without a non-ASCII character the same three stay in a bare token,
// as the last two cases show.
TEST(MediaTypes, ParametersAsTokensQuotedOrExtended) {
  struct Case {
    std::string type;
    std::map<std::string, std::string> params;
    std::string out;
  } cases[] = {
      {"Application/PDF", {{"name", "a.pdf"}}, "application/pdf; name=a.pdf"},
      {"text/plain", {{"name", "my file.txt"}, {"charset", "utf-8"}}, "text/plain; charset=utf-8; name=\"my file.txt\""},
      {"attachment", {{"filename", "say \"x\\y\".txt"}}, "attachment; filename=\"say \\\"x\\\\y\\\".txt\""},
      {"attachment", {{"filename", "\xc3\x9c" "bersicht 1.pdf"}}, "attachment; filename*=utf-8''%C3%9Cbersicht%201.pdf"},
      {"attachment", {{"filename", "100%_\xc3\xa9*'.pdf"}}, "attachment; filename*=utf-8''100%25_%C3%A9%2A%27.pdf"},
      {"attachment", {{"filename", "100%*'.pdf"}}, "attachment; filename=100%*'.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatMediaType(c.type, c.params), c.out);
}

// The whole prefix with its colon has to match: "Report" begins with "Re" but not "Re:", and "Fw:"
// is not "Fwd:", so both gain a prefix. No blank is needed after the colon, so "re:x" stays as it
// is.
TEST(Small, PrefixedDomainTokenDates) {
  struct Case {
    std::string prefix, subject, out;
  } cases[] = {
      {"Re:", "RE: x", "RE: x"}, {"Re:", "re:x", "re:x"},     {"Fwd:", "Fw: x", "Fwd: Fw: x"},
      {"Re:", "", "Re: "},       {"Fwd:", "fwd: y", "fwd: y"}, {"Re:", "Report", "Re: Report"},
  };
  for (const auto& c : cases) EXPECT_EQ(prefixed(c.prefix, c.subject), c.out) << c.subject;
  EXPECT_EQ(domain("me@example.com"), "example.com");
  EXPECT_EQ(domain("me"), "localhost");
  EXPECT_EQ(domain("a@b@c"), "b@c");
  auto t = token(12);
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{24}"))) << t;
  EXPECT_NE(t, token(12));
  // Set only now, as just the two dates depend on the zone. The header date pads the day to two
  // digits, the answer date does not.
  LocalZone zone;
  EXPECT_EQ(messageDate(march5()), "Tue, 05 Mar 2024 09:07:03 +0100");
  EXPECT_EQ(answerDate(march5()), "5 March 2024 at 09:07");
}

TEST(Compose, SingleTextPartWithThreadingHeaders) {
  LocalZone zone;
  Draft d;
  d.To = "Anna <anna@example.org>; bob@example.org";
  d.Subject = "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln";
  d.Text = "Hallo Anna,\nbis bald.\n";
  // A crafted value must not add a header of its own.
  d.InReplyTo = "<m1@example.org>\r\nBcc: evil@example.net";
  // The tab and line feed are dropped and the blanks at both ends trimmed, while a blank inside
  // stays, as after "Bcc:" in the In-Reply-To line expected below.
  d.References = "  <m0@example.org>\t<m1@example.org>\n ";
  auto m = compose("me@example.com", march5(), d);
  ASSERT_TRUE(m) << m.error().text();
  // The sender goes out as given, whereas recipients are rewritten canonically. Empty Cc and Bcc
  // leave no line. The body ends in two CRLFs: the text's own last line feed and the one textPart
  // adds.
  EXPECT_EQ(tokensOut(*m),
            "From: me@example.com\r\n"
            "To: \"Anna\" <anna@example.org>, <bob@example.org>\r\n"
            "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\r\n"
            "Date: Tue, 05 Mar 2024 09:07:03 +0100\r\n"
            "Message-ID: <TOKEN@ambervale.example.com>\r\n"
            "In-Reply-To: <m1@example.org>Bcc: evil@example.net\r\n"
            "References: <m0@example.org><m1@example.org>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Hallo Anna,\r\nbis bald.\r\n\r\n");
}

// A Bcc alone counts as a recipient, and its line is written into the message. An empty subject
// leaves out the Subject line, and a sender without "@" gets "localhost" in its Message-ID.
TEST(Compose, OnlyBccNoSubjectAndASenderWithoutDomain) {
  LocalZone zone;
  Draft d;
  d.Bcc = "hidden@example.org";
  auto m = compose("me", march5(), d);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(tokensOut(*m),
            "From: me\r\n"
            "Bcc: <hidden@example.org>\r\n"
            "Date: Tue, 05 Mar 2024 09:07:03 +0100\r\n"
            "Message-ID: <TOKEN@ambervale.localhost>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "\r\n");
}

TEST(Compose, AttachmentsInAMultipartMessage) {
  LocalZone zone;
  TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "\xc3\x9c" "bersicht.pdf", "%PDF-1.4\n"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "my file.txt", "hello\n"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "empty.bin", ""));
  // 57 bytes make exactly one full base64 line of 76 characters, so no empty line may follow; 60
  // bytes spill three into a second line, "QUFB".
  ASSERT_TRUE(WriteFileAtomic(tmp / "b57.dat", std::string(57, 'A')));
  ASSERT_TRUE(WriteFileAtomic(tmp / "b60.dat", std::string(60, 'A')));
  Draft d;
  d.To = "J\xc3\xbcrgen M\xc3\xbcller <j@example.org>";
  d.Cc = "\"O'Brien, Zo\xc3\xab\" <z@example.org>";
  d.Subject = "Report";
  d.Text = std::string(100, 'z') + " \nx = 1";
  for (const char* f : {"\xc3\x9c" "bersicht.pdf", "my file.txt", "empty.bin", "b57.dat", "b60.dat"}) {
    d.Files.push_back((tmp / f).string());
  }
  auto m = compose("me@example.com", march5(), d);
  ASSERT_TRUE(m) << m.error().text();
  // "AAA" encodes to "QUFB", so 19 of them stand for the 57 bytes of one full line.
  const std::string quad19 = [] {
    std::string s;
    for (int i = 0; i < 19; ++i) s += "QUFB";
    return s;
  }();
  EXPECT_EQ(tokensOut(*m),
            "From: me@example.com\r\n"
            "To: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>\r\n"
            "Cc: =?utf-8?b?TydCcmllbiwgWm/Dqw==?= <z@example.org>\r\n"
            "Subject: Report\r\n"
            "Date: Tue, 05 Mar 2024 09:07:03 +0100\r\n"
            "Message-ID: <TOKEN@ambervale.example.com>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"ambervale-TOKEN\"\r\n"
            "\r\n"
            "--ambervale-TOKEN\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n" +
                std::string(75, 'z') + "=\r\n" + std::string(25, 'z') +
                "=20\r\n"
                "x =3D 1\r\n"
                "--ambervale-TOKEN\r\n"
                "Content-Type: application/pdf; name*=utf-8''%C3%9Cbersicht.pdf\r\n"
                "Content-Disposition: attachment; filename*=utf-8''%C3%9Cbersicht.pdf\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n"
                "JVBERi0xLjQK\r\n"
                "--ambervale-TOKEN\r\n"
                "Content-Type: text/plain; charset=utf-8; name=\"my file.txt\"\r\n"
                "Content-Disposition: attachment; filename=\"my file.txt\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n"
                "aGVsbG8K\r\n"
                "--ambervale-TOKEN\r\n"
                "Content-Type: application/octet-stream; name=empty.bin\r\n"
                "Content-Disposition: attachment; filename=empty.bin\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n"
                "\r\n"
                "--ambervale-TOKEN\r\n"
                "Content-Type: application/octet-stream; name=b57.dat\r\n"
                "Content-Disposition: attachment; filename=b57.dat\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n" +
                quad19 +
                "\r\n"
                "--ambervale-TOKEN\r\n"
                "Content-Type: application/octet-stream; name=b60.dat\r\n"
                "Content-Disposition: attachment; filename=b60.dat\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "\r\n" +
                quad19 + "\r\nQUFB\r\n--ambervale-TOKEN--\r\n");

  // The archive's own reader gets back what was put in.
  auto p = archive::Parse(*m);
  // Reading the message back also shows that the separators match the boundary in the header,
  // which the comparison above cannot, since it turns every token into the same word.
  ASSERT_TRUE(p);
  // No CRLF follows "x = 1": the one that closes the text part belongs to the separator after it.
  EXPECT_EQ(p->Text, d.Text.substr(0, 100) + " \r\nx = 1");
  ASSERT_EQ(p->Attachments.size(), 5u);
  EXPECT_EQ(p->Attachments[0].Name, "\xc3\x9c" "bersicht.pdf");
  EXPECT_EQ(p->Attachments[1].Name, "my file.txt");
  EXPECT_EQ(p->Attachments[4].data, std::string(60, 'A'));
  // Decoding yields the name without quotes, so its comma now looks like a separator; a list has
  // to be split into addresses before its words are decoded.
  EXPECT_EQ(archive::DecodeWords(p->header.get("Cc")), "O'Brien, Zo\xc3\xab <z@example.org>");
}

TEST(Compose, Refusals) {
  TempDir tmp;
  // A plain open of a pipe for reading waits until somebody writes. Nobody does here, so a compose
  // that waited would hang the test instead of refusing.
  ASSERT_EQ(::mkfifo((tmp / "pipe.txt").c_str(), 0600), 0);
  {
    int fd = ::open((tmp / "big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 40 MB is above kMaxAttachment, which is 35 MB.
    ASSERT_EQ(::ftruncate(fd, 40LL << 20), 0);  // sparse: no 40 MB written
    ::close(fd);
  }
  std::filesystem::create_directory(tmp / "folder");
  // /dev is a file system of its own on most systems, a folder of the root's in some containers.
  struct stat devs {}, root {};
  // Where /dev is no mount of its own, /dev/zero is refused for not being a regular file instead,
  // so the expected text depends on this. A failed stat counts as no mount.
  const bool devOwn = ::stat("/dev", &devs) == 0 && ::stat("/", &root) == 0 && devs.st_dev != root.st_dev;
  // The prefix names just the last part of the path, while some reasons give it in full. The /sys
  // file does not exist, yet the file system is what gets reported: that check comes before the
  // one that finds gone.pdf missing.
  struct Case {
    Draft d;
    std::string err;
  } cases[] = {
      {{}, "who is it to?"},
      {{.To = " ,; ", .Cc = ";", .Bcc = ","}, "who is it to?"},
      {{.To = "a@"}, "To: \"a@\" is not a list of addresses"},
      {{.To = "a@x", .Cc = "b@"}, "Cc: \"b@\" is not a list of addresses"},
      {{.To = "a@x", .Bcc = "<c"}, "Bcc: \"<c\" is not a list of addresses"},
      {{.To = "a@x", .Files = {(tmp / "pipe.txt").string()}}, "attaching pipe.txt: not a regular file"},
      {{.To = "a@x", .Files = {(tmp / "folder").string()}}, "attaching folder: not a regular file"},
      {{.To = "a@x", .Files = {"/dev/zero"}},
       devOwn ? "attaching zero: /dev/zero is on the system's devices file system, which holds no files"
              : "attaching zero: not a regular file"},
      {{.To = "a@x", .Files = {"/proc/self/environ"}},
       "attaching environ: /proc/self/environ is on the system's proc file system, which holds no files"},
      {{.To = "a@x", .Files = {"/sys/kernel/no-such-file"}},
       "attaching no-such-file: /sys/kernel/no-such-file is on the system's sysfs file system, which holds no files"},
      {{.To = "a@x", .Files = {"ok.txt"}}, "attaching ok.txt: ok.txt is not a full path"},
      {{.To = "a@x", .Files = {"../x/ok.txt"}}, "attaching ok.txt: ../x/ok.txt is not a full path"},
      {{.To = "a@x", .Files = {(tmp / "big.bin").string()}}, "attaching big.bin: larger than 35 MB"},
      {{.To = "a@x", .Files = {(tmp / "gone.pdf").string()}},
       "attaching gone.pdf: the file or folder is not there any more"},
  };
  for (const auto& c : cases) {
    auto m = compose("me@example.com", march5(), c.d);
    ASSERT_FALSE(m) << c.err;
    EXPECT_EQ(m.error().text(), c.err);
  }
}

// ordered_json keeps keys in the order they were added, so comparing the dumped text fixes the
// order of the keys as well as their values.
TEST(DraftJSON, EveryKeyWithNullForNoList) {
  Answer a;
  a.draft.To = "<a@x>";
  a.draft.FilesNull = true;
  nlohmann::ordered_json j = a;
  EXPECT_EQ(j.dump(),
            R"({"to":"<a@x>","cc":"","bcc":"","subject":"","text":"","files":null,"inReplyTo":"","references":"",)"
            R"("thread":"","names":{}})");
  // With the flag cleared the list itself is written. The names are keyed by the same path that
  // stands in files, which is how a reader matches the two.
  a.draft.FilesNull = false;
  a.draft.Files = {"/t/1"};
  a.names["/t/1"] = "x.pdf";
  j = a;
  EXPECT_EQ(j["files"].dump(), R"(["/t/1"])");
  EXPECT_EQ(j["names"].dump(), R"({"/t/1":"x.pdf"})");
}

}  // namespace
}  // namespace ambervale::engine
