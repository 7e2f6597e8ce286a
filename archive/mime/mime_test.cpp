#include "archive/mime/mime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cctype>
#include <filesystem>
#include <functional>

#include "archive/mime/mediatype.h"
#include "archive/store.h"
#include "testing/archive_support.h"
#include "testing/corpora.h"
#include "base/file.h"
#include <fmt/ranges.h>

#include <set>

namespace ambervale::archive {
namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(AMBERVALE_SOURCE_DIR) / "archive";

// The shared corpus of real messages.
fs::path corpus() { return ambervale::testing::SharedCorpus("mime"); }

std::string fixture(const std::string& name) {
  auto r = ReadFile(kHere / "testdata/mime" / name);
  EXPECT_TRUE(r) << name;
  return r.value_or("");
}

// index:name:type:size:inline-or-file[:contentId]
std::vector<std::string> describe(const Parsed& p) {
  std::vector<std::string> out;
  for (const auto& a : p.Attachments) {
    out.push_back(fmt::format("{}:{}:{}:{}:{}{}", a.Index, a.Name, a.Type, a.Size,
                              a.Inline ? "inline" : "file",
                              a.ContentID.empty() ? "" : ":" + a.ContentID));
  }
  return out;
}

TEST(Parse, Fixtures) {
  struct Case {
    const char* file;
    std::string text;
    std::string html;  // a part of the HTML ("" : none)
    std::vector<std::string> attachments;
  };
  const Case cases[] = {
      {"no-content-type.eml", "plain \xEF\xBF\xBD text\n", "", {}},
      {"alternative.eml", "the text", "<p>the html</p>", {}},
      {"html-only.eml", "café & more\nb", "<p>café &amp; more</p>", {}},
      // A later text part without a name follows the first.
      {"texts-and-files.eml",
       "first\nsecond",
       "",
       {"0:notes.txt:text/plain:13:file", "1:attachment.pdf:application/pdf:9:file"}},
      {"related.eml", "", "cid:img1@x", {"0:attachment.png:image/png:8:inline:img1@x"}},
      {"enclosed.eml",
       "outer\ninner",
       "",
       {"0:a.bin:application/octet-stream:3:file", "1:b.gif:image/gif:3:file",
        "2:c.zip:application/zip:3:file", "3:d.zip:application/zip:3:file",
        "4:fwd.eml:message/rfc822:29:file"}},
      {"names.eml",
       "bad parameters fall back",
       "",
       {"0:été.txt:application/octet-stream:1:file",
        "1:résumé.doc:application/octet-stream:1:file", "2:pic.png:image/png:1:inline"}},
      {"base64-unpadded.eml", "no padding hereé", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = Parse(fixture(c.file));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->Text, c.text);
    if (c.html.empty()) {
      EXPECT_EQ(p->HTML, "");
    } else {
      EXPECT_NE(p->HTML.find(c.html), std::string::npos) << p->HTML;
    }
    EXPECT_EQ(describe(*p), c.attachments);
  }
}

// The page of a message with HTML holds the enclosed messages after it, each as its own HTML or
// its text, as the text does: none is only in a text that the viewer does not show.
TEST(Parse, EnclosedMessagesFollowOnThePage) {
  auto p = Parse(fixture("enclosed-beside-html.eml"));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Text, "outer text\ninner text\nplain <inner>");
  size_t at = 0;
  for (std::string_view want : {"<p>outer html</p>", "<p>inner html</p>", "<pre>plain &lt;inner&gt;</pre>"}) {
    SCOPED_TRACE(want);
    at = p->HTML.find(want, at);
    EXPECT_NE(at, std::string::npos) << p->HTML;
  }
  EXPECT_EQ(p->HTML.find("inner text"), std::string::npos) << "an alternative's text stays off the page";
}

// Every inline part is shown once, in its place: on the page (when there is HTML) plain parts
// are preformatted blocks where they come, an alternative shows one of its forms, and pieces
// are joined by a line end so that no two parts' words run together.
TEST(Parse, EveryInlinePartOnceInItsPlace) {
  struct Case {
    const char* file;
    std::string text, page;
    std::vector<std::string> attachments = {};
  };
  const Case cases[] = {
      {"plain-before-html-footer.eml", "the body <text>\nthe list footer",
       "<pre>the body &lt;text&gt;</pre>\n<p>the list footer</p>"},
      {"plain-around-html.eml", "see the report below\nReport\n-- \nAnn",
       "<pre>see the report below</pre>\n<h1>Report</h1>\n<pre>-- \nAnn</pre>"},
      // An inline page is the page, and the body before it is on it too.
      {"plain-before-inline-page.eml", "the body of the mail\nthe page",
       "<pre>the body of the mail</pre>\n<p>the page</p>"},
      {"two-alternatives.eml", "The body\nThe footer", "<p>The body</p>\n<p>The footer</p>"},
      {"html-parts-joined.eml", "An attachment was scrubbed\nHTML follows",
       "An attachment was scrubbed\nHTML follows"},
      {"only-closing-delimiter.eml", "the text", ""},
      // A form in pieces around a picture: every piece of the form shown.
      {"alternative-forms-in-pieces.eml", "before the picture\nafter the picture",
       "<p>before the picture</p>\n<p>after the picture</p>",
       {"0:dot.gif:image/gif:6:inline", "1:dot.gif:image/gif:6:inline"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string raw = fixture(c.file);
    auto p = Parse(raw);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->Text, c.text);
    EXPECT_EQ(p->HTML, c.page);
    EXPECT_EQ(describe(*p), c.attachments);
    auto index = Parse(raw, ParseFor::Index);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Text, c.text) << "the index reads the text the view shows";
  }
}

// Charsets that the web's table does not decode, one message each, its subject an encoded word
// of the same charset: what iconv knows by the name (ICU for HZ), byte-order marks dropped.
TEST(Parse, CharsetsBeyondTheWebsTable) {
  struct Case {
    const char* file;
    std::string subject, text;
  };
  const Case cases[] = {
      {"utf-7.eml", "Grüße aus Köln", "> On 3/1/19, Jörg wrote:\r\n> hello\r\n"},
      {"iso-2022-kr.eml", "한국어 제목", "한국어 텍스트입니다\r\n"},
      {"hz-gb-2312.eml", "中文标题", "这是中文文本\r\n"},
      {"utf-32.eml", "Grüße 😀", "Grüße aus Köln 日本 😀\r\n"},
      {"cp437.eml", "Grüße ½", "Grüße ░▒▓ ½ ╔═╗\r\n"},
      {"cp850.eml", "Æsop Øre", "Æsop Øre Grüße ÿ\r\n"},
      {"cp932.eml", "日本語①", "日本語①㈱の本文\r\n"},
      {"utf-16-le-bom.eml", "Grüße", "Grüße aus Köln\r\n"},
      {"utf-16-be-bom.eml", "Grüße", "Grüße aus Köln\r\n"},
      {"utf-8-bom.eml", "Grüße", "Grüße aus Köln\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto p = Parse(fixture(std::string("charsets/") + c.file));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(DecodeWords(p->header.get("Subject")), c.subject);
    EXPECT_EQ(p->Text, c.text);
  }
}

TEST(ParseMediaType, ExtendedValuesInTheirCharsets) {
  struct Case {
    std::string field, param, want;
  };
  const Case cases[] = {
      // Plain ASCII is kept whatever its label.
      {"multipart/signed; boundary*=\"ansi-x3.4-1968''EeQfGwPcQSOJBaQU\"", "boundary", "EeQfGwPcQSOJBaQU"},
      {"attachment; filename*=iso-8859-1''r%E9sum%E9.pdf", "filename", "résumé.pdf"},
      {"image/gif; name*0*=windows-1252''caf%E9; name*1=\".gif\"", "name", "café.gif"},
      {"a/b; title*0*=us-ascii'en'This%20is%20; title*1=\"it\"", "title", "This is it"},
      {"a/b; name*=shift_jis''%82%A0.txt", "name", "あ.txt"},
      {"a/b; name*=x-no-such''%C3%A9%FF", "name", "é\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto mt = ParseMediaType(c.field);
    ASSERT_TRUE(mt) << mt.error().text();
    EXPECT_EQ(mt->params[c.param], c.want);
  }
}

TEST(Parse, AHeaderBlockWithoutItsEmptyLine) {
  struct Case {
    std::string raw, subject, text;
  };
  const Case cases[] = {
      {"Subject: s\r\nFrom: a@b\r\nno blank line\r\n", "s", "no blank line\r\n"},
      {"Subject: folded\n  on\nX-Bad Name: v\nbody", "folded on", "X-Bad Name: v\nbody"},
      {"Subject  :  obsolete\n\nbody", "obsolete", "body"},
      {"Subject: only", "only", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto p = Parse(c.raw);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->header.get("Subject"), c.subject);
    EXPECT_EQ(p->Text, c.text);
  }
}

TEST(Parse, HeaderBlockThatCannotBeRead) {
  for (std::string raw : {"", "no colon here\n\nbody", " a broken fold before text\nat all"}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(Parse(raw));
  }
}

// Runs fn on a thread with a stack of this many bytes.
void onStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t t;
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// A leaf inside levels of one kind: multiparts, alternatives, enclosed messages, or multiparts
// and enclosed messages in turn.
enum class Nesting { Multipart, Alternative, Enclosed, Both };
std::string nested(Nesting kind, int levels, const std::string& leaf) {
  std::vector<std::string> opens, closes;
  for (int i = 0; i < levels; ++i) {
    bool multipart = kind != Nesting::Enclosed && (kind != Nesting::Both || i % 2 == 0);
    if (multipart) {
      std::string b = "b" + std::to_string(i);
      std::string type = kind == Nesting::Alternative ? "alternative" : "mixed";
      opens.push_back("Content-Type: multipart/" + type + "; boundary=\"" + b + "\"\n\n--" + b + "\n");
      closes.push_back("\n--" + b + "--\n");
    } else {
      opens.push_back("Content-Type: message/rfc822\n\nSubject: wrap " + std::to_string(i) + "\n");
      closes.push_back("");
    }
  }
  std::string m = "Subject: deep\n";
  for (const auto& o : opens) m += o;
  m += "Content-Type: text/plain\n\n" + leaf;
  for (auto c = closes.rbegin(); c != closes.rend(); ++c) m += *c;
  return m;
}

// Nesting is read 128 levels deep, each kind; what lies deeper is one enclosed message as a file,
// which, opened, reads on: however deep, the leaf is never lost. The stack stays bounded: the
// deepest message is read on a thread of 2 MB.
TEST(Parse, DeepNestingIsReadOrKeptAsAFile) {
  struct Case {
    Nesting kind;
    int levels;
    int files;  // files opened one inside the other before the leaf shows
  } cases[] = {
      {Nesting::Multipart, 2, 0},   {Nesting::Multipart, 100, 0}, {Nesting::Multipart, 128, 0},
      {Nesting::Multipart, 129, 1}, {Nesting::Multipart, 1000, 7}, {Nesting::Multipart, 10000, 78},
      {Nesting::Enclosed, 2, 0},    {Nesting::Enclosed, 100, 0},  {Nesting::Enclosed, 128, 0},
      {Nesting::Enclosed, 129, 1},  {Nesting::Enclosed, 1000, 7}, {Nesting::Enclosed, 10000, 77},
      {Nesting::Alternative, 128, 0}, {Nesting::Alternative, 10000, 78},
      {Nesting::Both, 256, 0},      {Nesting::Both, 10000, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} levels of kind {}", c.levels, static_cast<int>(c.kind)));
    std::string raw = nested(c.kind, c.levels, "the leaf");
    int files = 0;
    bool shown = false;
    // Of the deepest, three files are followed and the last only searched for the leaf: following
    // every file would take long under the sanitizers.
    const int most = c.levels > 1000 ? 3 : c.files + 1;
    for (; files < most; ++files) {
      std::optional<Result<Parsed>> p;
      onStack(2 << 20, [&] { p = Parse(raw); });
      ASSERT_TRUE(*p);
      const Parsed& got = **p;
      if (got.Text.find("the leaf") != std::string::npos) {
        EXPECT_TRUE(got.Attachments.empty());
        shown = true;
        break;
      }
      ASSERT_EQ(describe(got), std::vector<std::string>{fmt::format("0:attachment.eml:message/rfc822:{}:file",
                                                                    got.Attachments[0].data.size())});
      ASSERT_LT(files, c.files);
      raw = got.Attachments[0].data;
    }
    if (shown) {
      EXPECT_EQ(files, c.files);
    } else {
      EXPECT_GT(c.files, most);
      EXPECT_NE(raw.find("the leaf"), std::string::npos);
    }
  }
  // Enclosed messages keep their place in the text.
  EXPECT_EQ(Parse(nested(Nesting::Enclosed, 3, "core text")).value().Text, "\n\n\ncore text");
}

// A window of the attachment list builds the entries it names as the whole parse has them (their
// numbers across enclosed messages, names read in the message's charset, sizes) and counts the
// rest; outside it only the first part of a content id, which the HTML may show, is kept. A page
// parse has the same entries, the HTML, and no text.
TEST(Parse, AWindowOfTheAttachmentsBuildsOnlyItsEntries) {
  size_t tried = 0;
  for (const auto& entry : fs::directory_iterator(kHere / "testdata/mime")) {
    if (entry.path().extension() != ".eml") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string raw = fixture(entry.path().filename().string());
    auto whole = Parse(raw);
    if (!whole) continue;
    const std::vector<std::string> all = describe(*whole);
    EXPECT_EQ(whole->AttachmentTotal, static_cast<int64_t>(all.size()));
    tried += all.size() > 1;
    for (int64_t first = 0; first <= static_cast<int64_t>(all.size()); ++first) {
      for (int64_t count : {1, 2}) {
        SCOPED_TRACE(fmt::format("{}+{}", first, count));
        const AttachmentWindow w{first, count};
        std::vector<std::string> want;
        for (int64_t i = first; i < std::min<int64_t>(first + count, all.size()); ++i) want.push_back(all[i]);
        for (ParseFor use : {ParseFor::View, ParseFor::Page}) {
          auto p = Parse(raw, use, w);
          ASSERT_TRUE(p);
          EXPECT_EQ(p->AttachmentTotal, whole->AttachmentTotal);
          EXPECT_EQ(p->HTML, whole->HTML);
          EXPECT_EQ(p->Text, use == ParseFor::View ? whole->Text : "");
          Parsed listed;
          for (auto& a : p->Attachments) {
            if (w.holds(a.Index)) {
              listed.Attachments.push_back(a);
            } else {
              EXPECT_FALSE(a.ContentID.empty()) << a.Name << " built outside the window";
            }
          }
          EXPECT_EQ(describe(listed), want);
        }
      }
    }
  }
  EXPECT_GT(tried, 3u) << "too few fixtures of several attachments";
}

TEST(Parse, AttachmentData) {
  auto p = Parse(fixture("texts-and-files.eml"));
  ASSERT_TRUE(p);
  auto a = p->AttachmentData(1);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->data, "%PDF-1.4\n");
  auto none = p->AttachmentData(5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no attachment 5");
}

TEST(HtmlText, Replacements) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {Case{"<p>a</p><p>b</p>", "a\nb"},
                 Case{"<HEAD><title>x</title></HEAD><STYLE>p{}</STYLE>body", "body"},
                 Case{"a<br>b<BR/>c", "a\nb\nc"},
                 Case{"x<div>1</div>\n\n\n\n<div>2</div>", "x 1\n\n2"},
                 Case{"&nbsp; a &amp;   b\t&lt;", "a & b <"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(htmlText(c.in), c.want);
  }
}

TEST(DisplayName, Forms) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {Case{"\"N\" <a@b>", "N"}, Case{"a@b", "a@b"}, Case{"N <a@b", "N"},
                 Case{"<a@b", "a@b"}, Case{"Ann Lee <ann@x.org>", "Ann Lee"},
                 Case{"<ann@x.org>", "ann@x.org"}, Case{"Jörg <j@x>", "Jörg"},
                 Case{"\"Lee, Ann\" <a@x>", "Lee, Ann"}, Case{"", ""},
                 // A bare address's comment is its name; a display name wins over comments.
                 Case{"bbb@ddd.com (John X. Doe)", "John X. Doe"},
                 Case{"\"Old\" (since 1996) <o@x>", "Old"}, Case{"a@b ()", "a@b"},
                 Case{"a@b (=?iso-8859-1?q?M=FCller?=)", "Müller"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DisplayName(c.in), c.want);
  }
}

// name|address of each mailbox, "; " between them; "none" when the list does not parse.
std::string mailboxes(std::string_view list) {
  auto l = ParseAddressList(list);
  if (!l) return "none";
  std::string out;
  for (const auto& a : *l) out += (out.empty() ? "" : "; ") + a.Name + "|" + a.Addr;
  return out;
}

TEST(ParseAddressList, CommentsObsoleteFormsAndGroups) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto c : {
           Case{"bbb@ddd.com (John X. Doe)", "John X. Doe|bbb@ddd.com"},
           // Comments nest and take quoted-pairs; on a bare address they all make its name.
           Case{"(lead) a@b (tail (nested \\) paren))", "lead tail (nested ) paren)|a@b"},
           Case{"\"Doe, J\" (work) <j@x> (home)", "Doe, J|j@x"},
           Case{"John Q. Public <jqp@x>, Mary.Smith <m@x>", "John Q. Public|jqp@x; Mary.Smith|m@x"},
           Case{"\"say \\\"hi\\\"\" <q@x>", "say \"hi\"|q@x"},
           // Obsolete forms: a route, blanks and comments around dots and the at sign.
           Case{"<@r1.example,@r2.example:x@y>", "|x@y"},
           Case{"a . b (c) @ example (d) . com", "c d|a.b@example.com"},
           Case{"\"a b\".c@x", "|a b.c@x"},
           Case{"a@[127.0.0.1]", "|a@[127.0.0.1]"},
           Case{", , a@x,,", "|a@x"},
           // Groups give their members; an empty group gives none.
           Case{"team: a@x, B <b@y>;, c@z", "|a@x; B|b@y; |c@z"},
           Case{"undisclosed-recipients:;", ""},
           Case{"=?utf-8?q?J=C3=BC?= =?utf-8?q?rgen?= <j@x>", "Jürgen|j@x"},
           Case{"a@x (unclosed", "none"},
           Case{"a@", "none"},
           Case{"a@x b@y", "none"},
           Case{"<a@x", "none"},
           Case{"team: a@x; b@y", "none"},
           Case{"a..b@x", "none"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mailboxes(c.in), c.want);
  }
  ASSERT_TRUE(ParseAddress("bbb@ddd.com (John X. Doe)"));
  EXPECT_FALSE(ParseAddress("team: a@x;"));
}

// Real mail of the kinds old readers got wrong, read through the message view: the corpus's
// messages where it has them, small fixtures of our own for the rest. Each is a case of its own,
// so a missing corpus file skips its case by name.
struct RealMail {
  std::string file;  // "corpus/x.eml" or a fixture of testdata/mime
  std::string subject, sender;
  std::vector<std::string> recipients;  // name|address of the To and Cc mailboxes
  std::string text;                     // the whole text, unless textHas is given
  std::vector<std::string> textHas = {}, textLacks = {};
  std::string html = {};  // a part of the HTML ("": none)
  std::vector<std::string> attachments = {};
};

std::vector<RealMail> realMail() {
  using Case = RealMail;
  const Case cases[] = {
      // An address with a comment; an RFC 2231 title in pieces, some encoded.
      {.file = "corpus/cpython-msg_29.eml", .subject = "This is a test message", .sender = "John X. Doe",
       .recipients = {"|bbb@zzz.org"}, .text = "\nHi,\n\nDo you like this message?\n\n-Me\n"},
      // A digest: its parts without Content-Type are enclosed messages, whose texts follow.
      {.file = "corpus/cpython-msg_02.eml", .subject = "Ppp digest, Vol 1 #2 - 5 msgs",
       .sender = "ppp-request@zzz.org", .recipients = {"|ppp@zzz.org"}, .text = "",
       .textHas = {"Send Ppp mailing list submissions to", "\n\nhello\n\n\n\nhello\n\n\n\nhello\n\n\n\nhello\n\n\n\nhello\n\n",
                   "Today's Topics", "_______________________________________________\nPpp mailing list"},
       .textLacks = {"Message: 1", "Precedence"}},
      // A boundary given as an RFC 2231 value labelled with a name of US-ASCII.
      {.file = "corpus/cpython-msg_33.eml", .subject = "Re: Limiting Perl CPU Utilization...",
       .sender = "Anne Person", .recipients = {"Barney Dude|bdude@example.com"}, .text = "part 1\n\npart 2\n"},
      // No empty line after the header block.
      {.file = "corpus/cpython-msg_35.eml", .subject = "here's something interesting", .sender = "aperson@dom.ain",
       .recipients = {"|bperson@dom.ain"}, .text = "counter to RFC 5322, there's no separating newline here\n"},
      // Delimiters in a row: empty parts, and the split goes on to the last part.
      {.file = "corpus/cpython-msg_37.eml", .subject = "", .sender = "", .recipients = {}, .text = "",
       .attachments = {"0:attachment:text/x-one:5:file", "1:attachment:text/x-two:5:file",
                       "2:attachment:text/x-two:5:file"}},
      // A type without a subtype is no media type: the text/plain fallback.
      {.file = "corpus/mimekit-missing-subtype.eml", .subject = "Test of an invalid mime-type", .sender = "someone",
       .recipients = {"someone else|someone.else@somewhere.else.com"}, .text = "blah blah blah\n"},
      {.file = "text-without-subtype.eml", .subject = "a type without subtype", .sender = "Old Reader",
       .recipients = {"Ann|ann@example.org", "Bob (the builder) (B)|bob@example.org", "|carol@example.net",
                      "|dave.smith@example.com"},
       .text = "plain words in us-ascii\n"},
      // Obsolete header syntax: blanks before the colon, a fold line of blanks; a field name with an
      // 8-bit byte is no field: passed over, and the fields after it read.
      {.file = "corpus/mime4j-obsolete.eml",
       .subject = "The obsolete syntax allow spaces before the colon and also empty lines in folding.",
       .sender = "", .recipients = {}, .text = "body\r\n"},
      // A part whose header runs into its text, an empty part, RFC 2231 names in Latin-1 and
      // windows-1252, a group without members and a comment as the sender's name.
      {.file = "run-into-text.eml", .subject = "parts that run into their text", .sender = "Ann Müller",
       .recipients = {}, .text = "the text right after its header",
       .attachments = {"0:résumé.pdf:application/pdf:4:file", "1:café.gif:image/gif:3:file"}},
      {.file = "corpus/hunny-m3004.eml", .subject = "Die Hasen und die Frösche", .sender = "Doug Sauder",
       .recipients = {"Joe Blow|blow@example.com", "Heinz Müller|mueller@example.com"}, .text = "",
       .attachments = {"0:HasenundFrösche.txt:text/plain:755:file:Pine.LNX.4.21.0005191026120.8452@penguin.example.com"}},
      // Text, HTML with an inline image by Content-ID, and two files; an RFC 2231 name in
      // UTF-8 pieces; related parts whose images are inline.
      {.file = "corpus/hunny-m0017.eml", .subject = "Test message from Microsoft Outlook 00",
       .sender = "Doug Sauder", .recipients = {"Joe Blow|jblow@example.com"}, .text = "",
       .textHas = {"\r\n\r\nThe Hare and the Tortoise \r\n \r\nA HARE one day", "Slow but steady wins the race."},
       .html = "hspace=0 src=\"data:image/png;base64,iVBORw0KGgo",
       .attachments = {"0:blueball.png:image/png:1325:inline:938014623@17052000-0f9b",
                       "1:greenball.png:image/png:1298:file", "2:redball.png:image/png:1453:file"}},
      {.file = "corpus/rubymail-japanese_attachment_long_name.eml",
       .subject = "まみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめも",
       .sender = "Mikel Lindsaar", .recipients = {"Mikel Lindsaar|raasdnil@gmail.com"}, .text = "",
       .attachments = {"0:かきくけこかきくけこかきくけこかきくけこかきくけこ.txt:text/plain:18:file"}},
      // Files that begin with an mbox "From " line.
      {.file = "corpus/rubymail-raw_email-euckr.eml", .subject = "NOTE: 한국말로 하는 것", .sender = "Jamis Buck",
       .recipients = {"|willard15georgina@jamis.backpackit.com"},
       .text = "대부분의 마찬가지로, 우리는 하나님을 믿습니다.\r\n\r\n제 이름은 Jamis입니다."},
      {.file = "corpus/rubymail-example14-iso2022jp.eml", .subject = "Re: TEST テストテスト", .sender = "Atsushi Yoshida",
       .recipients = {"|rudeboyjet@gmail.com"}, .text = "Hello\r\n"},
      // Names of 8-bit bytes: UTF-8 when they are, else the part's charset, else the message's
      // (the first a part names), else windows-1252.
      {.file = "names-8bit.eml", .subject = "names of 8-bit bytes", .sender = "Ann", .recipients = {"|me@example.com"},
       .text = "three files",
       .attachments = {"0:résumé.pdf:application/pdf:9:file", "1:Привет.txt:text/plain:4:file",
                       "2:naïve.bin:application/octet-stream:4:file"}},
      {.file = "names-8bit-message-charset.eml", .subject = "a name in the message's charset", .sender = "Ann",
       .recipients = {"|me@example.com"}, .text = "Привет", .attachments = {"0:Привет.pdf:application/pdf:4:file"}},
      // Encoded words as mature readers decode them: each that decodes, the one that cannot as
      // written; Base64 without padding; a Q word's stray "=".
      {.file = "words-lenient.eml", .subject = "caféx tail", .sender = "Hello World",
       .recipients = {"100=ZZ sure|s@example.org", "=?utf-8?B?!!!?=|bad@example.org"}, .text = "words\r\n"},
      // Raw 8-bit header bytes: UTF-8 when they are, else windows-1252; an unknown-8bit word likewise.
      {.file = "header-8bit.eml", .subject = "Café crème brûlée", .sender = "René François",
       .recipients = {"Zürich|z@example.org", "Jürgen|j@example.org"}, .text = "dessert\r\n"},
      // A bounce: its status and the returned header are files of their own types.
      {.file = "bounce.eml", .subject = "Undelivered Mail Returned to Sender", .sender = "Mail Delivery System",
       .recipients = {"|me@example.com"}, .text = "The mail could not be delivered.",
       .attachments = {"0:attachment:message/delivery-status:110:file",
                       "1:attachment.u8hdr:message/global-headers:38:file"}},
      {.file = "corpus/enmime-other-multi-related.eml", .subject = "MIME test 1", .sender = "James Hillyerd",
       .recipients = {"|greg@nobody.com"}, .text = "Plain text.\r\n", .html = "<i>HTML text.</i>",
       // No cid: of the HTML names the pictures: the view offers them as files.
       .attachments = {"0:image001.png:image/png:687:file:image001.png@01D3BA12.F6C6AEB0",
                       "1:image002.png:image/png:687:file:image002.png@01D3BA12.F6C6AEB0"}},
  };
  return {std::begin(cases), std::end(cases)};
}

void PrintTo(const RealMail& m, std::ostream* os) { *os << m.file; }

class View : public ::testing::TestWithParam<RealMail> {};

TEST_P(View, RealMailAsTheRFCsReadIt) {
  const RealMail& c = GetParam();
  testing::TempDir t;
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s);
  {
    SCOPED_TRACE(c.file);
    std::string raw;
    if (c.file.starts_with("corpus/")) {
      AMBERVALE_NEED_CORPUS(corpus() / c.file.substr(7));
      auto r = ReadFile(corpus() / c.file.substr(7));
      ASSERT_TRUE(r);
      raw = *r;
    } else {
      raw = fixture(c.file);
    }
    std::string id = "r0";
    ASSERT_TRUE((*s)->SaveMessage(raw, {.ID = id}));
    auto v = (*s)->Message(id);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_FALSE(v->AttachmentListNull) << "the header block was read";
    EXPECT_EQ(v->row.Subject, c.subject);
    EXPECT_EQ(v->row.Sender, c.sender);
    // To, then Cc: the view keeps them apart.
    const std::string both = v->Cc.empty() || v->row.To.empty() ? v->row.To + v->Cc : v->row.To + ", " + v->Cc;
    auto rcpt = ParseAddressList(both);
    ASSERT_TRUE(rcpt) << both;
    std::vector<std::string> got;
    for (const auto& a : *rcpt) got.push_back(a.Name + "|" + a.Addr);
    EXPECT_EQ(got, c.recipients) << both;
    if (c.textHas.empty()) {
      EXPECT_EQ(v->Text, c.text);
    }
    for (const auto& want : c.textHas) EXPECT_NE(v->Text.find(want), std::string::npos) << want << " in\n" << v->Text;
    for (const auto& not_ : c.textLacks) EXPECT_EQ(v->Text.find(not_), std::string::npos) << not_;
    if (c.html.empty()) {
      EXPECT_EQ(v->HTML, "");
    } else {
      EXPECT_NE(v->HTML.find(c.html), std::string::npos) << v->HTML;
    }
    Parsed p;
    p.Attachments = v->AttachmentList;
    EXPECT_EQ(describe(p), c.attachments);
  }
}

// Named by file: "corpus/cpython-msg_29.eml" is corpus_cpython_msg_29.
template <class Mail>
std::string mailName(const ::testing::TestParamInfo<Mail>& info) {
  std::string name = std::filesystem::path(info.param.file).replace_extension().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, View, ::testing::ValuesIn(realMail()), mailName<RealMail>);

// Mail that bends the rules, each message showing one way of losing content: everything a mature
// reader shows is there. "enmime/..." names a file of enmime's test data, read in place where
// Debian's package put it; each message is a case of its own.
struct OddMail {
  std::string file;
  std::string subject, sender, to;
  std::vector<std::string> textHas;
  std::vector<std::string> attachments = {};
  std::vector<std::string> data = {};  // decoded bytes of the attachments, in order
  std::vector<std::string> textLacks = {};
};

std::vector<OddMail> oddMail() {
  using Case = OddMail;
  const Case cases[] = {
      // Field names of any printable character but the colon.
      {"odd-field-names.eml", "fields with odd names", "Ann <ann@example.org>", "Bob <bob@example.org>",
       {"the text\n"}},
      // An mbox line copied in among the fields, first or after others; a first line that is a fold.
      {"envelope-in-header.eml", "an envelope line among the fields", "Bob <bob@example.org>",
       "Ann <ann@example.org>", {"the text\n"}},
      {"envelope-first.eml", "a file that starts with its mbox line", "ann@example.org", "bob@example.org",
       {"the text\n"}},
      // Lines among the fields that are none are passed over; the fields after them are read.
      {"stray-line-in-header.eml", "a stray line among the fields", "ann@example.org", "bob@example.org",
       {"the text\n"}, {}, {}, {"no field"}},
      {"broken-first-fold.eml", "a first line that is a fold", "ann@example.org", "bob@example.org",
       {"the text\n"}},
      {"enmime/low-quality/bad-header-start.raw", "plain text", "James Hillyerd <james@makita.skynet>",
       "greg@inbucket", {"A text section"}},
      // Characters outside the Base64 alphabet are ignored.
      {"base64-stray.eml", "stray characters in base64", "ann@example.org", "bob@example.org", {"the text"},
       {"0:page.html:text/html:7:file"}, {"<html>\n"}},
      {"enmime/low-quality/malformed-base64-attach.raw", "Attachment", "James Hillyerd <james@makita.skynet>",
       "greg@inbucket", {"A text section"}, {"0:some.doc:application/msword:7:file"}, {"<html>\n"}},
      // Control bytes in quoted-printable stay.
      {"qp-controls.eml", "control bytes in quoted-printable", "ann@example.org", "bob@example.org",
       {std::string("page one\fpage two \x1b[1mbold\x1b[0m caf\xC3\xA9\0 end\n", 40)}},
      // Raw UTF-8 and unquoted odd characters in parameters; a bad parameter costs nothing else.
      {"raw-utf8-params.eml", "raw UTF-8 and odd characters in parameters", "ann@example.org",
       "bob@example.org", {"the text"},
       {"0:résumé.pdf:application/pdf:6:file", "1:管理.doc:application/msword:3:file",
        "2:Invoice_(302232133150612).pdf:application/pdf:6:file", "3:attachment.ics:text/calendar:15:file"}},
      {"enmime/mail/mime-bad-8bit-filename.raw", "Malformed test", "\"Pavel Bazika\" <pavel.bazika@some.domain>",
       "<test@dome.domain>,", {"Text part"}, {"0:管理.doc:application/msword:7:file"}, {"<html>\n"}},
      {"enmime/mail/mime-unquoted-tspecials-param.raw", "Confirmation of Booking with easyHotel",
       "\"easyHotel Booking\" <bookings@easyHotel.com>", "<deepak.prabhakara@gmail.com>",
       {"Thank you for booking with easyHotel."}, {"0:Invoice_(302232133150612).pdf:application/pdf:524:file"}},
      {"enmime/mail/mime-duplicate-param.raw", "Confirmation of Booking with easyHotel",
       "\"easyHotel Booking\" <bookings@easyHotel.com>", "<deepak.prabhakara@gmail.com>",
       {"Thank you for booking with easyHotel."}, {"0:Invoice_302232133150612.pdf:application/pdf:524:file"}},
      // A later text part with a name is a file; one without follows the text.
      {"later-text-parts.eml", "a patch and a footer after the text", "ann@example.org", "list@example.org",
       {"the text\n-- \nthe list footer"}, {"0:fix.patch:text/plain:15:file"}},
      // Enclosed messages without a readable header: their text still follows.
      {"enclosed-without-header.eml", "Undelivered Mail Returned to Sender", "MAILER-DAEMON@example.org",
       "ann@example.org", {"the report\nMessage removed\nthe original text"}},
      // A fold that lost its blank in a part header.
      {"broken-part-fold.eml", "a fold without its blank in a part header", "ann@example.org", "bob@example.org",
       {"the text"}, {"0:foo.zip:application/x-zip-compressed:7:file"}, {"<html>\n"}},
      {"enmime/low-quality/bad-header-wrap.raw", "Attachment", "James Hillyerd <james@makita.skynet>",
       "greg@inbucket", {"A text section"}, {"0:7DDA4_foo_9E5D72.zip:application/x-zip-compressed:7:file"},
       {"<html>\n"}},
      // One character split across two encoded words of one charset.
      {"split-words.eml", "café au lait\xF0\x9F\x98\x80", "Jürgen <j@example.org>", "bob@example.org",
       {"the text\n"}},
      // A multipart without a boundary, or whose boundary never comes, holds only its text.
      {"multipart-without-boundary.eml", "Delivery Status Notification (Failure)", "mailer-daemon@example.org",
       "ann@example.org", {"The message to bob@example.net could not be delivered.\n"}},
      {"corpus/enmime-multipart-wo-boundary.eml", "Delivery Status Notification (Failure)",
       "Mailer-Daemon@example.com", "user@example.com", {"I'm  multipart message without boundary"}},
      {"boundary-never-met.eml", "a boundary that never comes", "ann@example.org", "bob@example.org",
       {"the text behind the wrong boundary"}},
      // Lines of words declared as Base64 are shown as written, not decoded into noise.
      {"base64-words.eml", "words declared as base64", "ann@example.org", "bob@example.org",
       {"these lines are words, not base64\nand a reader shows them as they are\n"}},
      {"enmime/mail/mime-bad-content-transfer-encoding.raw", "alert", "example <example@demo.com>",
       "example <example@demo.com>", {"ploozdect  nispplul swunkglap zarplontruskdremp fruftsist\n"}},
      // Named text parts beside an alternative's HTML are files, not another form of the text.
      {"alternative-named-texts.eml", "files beside the HTML of an alternative", "ann@example.org",
       "bob@example.org", {"the text"}, {"0:notes.txt:text/plain:12:inline", "1:more.txt:text/plain:10:inline"},
       {"inline notes", "more notes"}, {"notes"}},
      {"enmime/parts/nestedmulti.raw", "", "", "", {"A text section"},
       {"0:attach.txt:text/plain:25:inline", "1:attach2.txt:text/plain:30:inline"},
       {"An inline text attachment", "Another inline text attachment"}},
      // An enclosed message that begins with a quoted mbox line: its header is read, its file listed.
      {"enclosed-quoted-envelope.eml", "Fwd: the report", "ann@example.org", "bob@example.org",
       {"see below\nthe original text"}, {"0:report.pdf:application/pdf:5:file"}, {"%PDF-"},
       {">From", "Subject: the report"}},
  };
  return {std::begin(cases), std::end(cases)};
}

void PrintTo(const OddMail& m, std::ostream* os) { *os << m.file; }

class OddView : public ::testing::TestWithParam<OddMail> {};

TEST_P(OddView, OddMailLosesNothing) {
  const OddMail& c = GetParam();
  testing::TempDir t;
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s);
  {
    SCOPED_TRACE(c.file);
    std::string raw;
    if (c.file.starts_with("enmime/") || c.file.starts_with("corpus/")) {
      fs::path path = c.file.starts_with("enmime/") ? ambervale::testing::EnmimeCorpus(c.file.substr(7))
                                                    : corpus() / c.file.substr(7);
      AMBERVALE_NEED_CORPUS(path);
      auto r = ReadFile(path);
      ASSERT_TRUE(r);
      raw = *r;
    } else {
      raw = fixture(c.file);
    }
    std::string id = "o0";
    ASSERT_TRUE((*s)->SaveMessage(raw, {.ID = id}));
    auto v = (*s)->Message(id);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_FALSE(v->AttachmentListNull) << "the header block was read";
    EXPECT_EQ(v->row.Subject, c.subject);
    EXPECT_EQ(v->row.From, c.sender);
    EXPECT_EQ(v->row.To, c.to);
    for (const auto& want : c.textHas) EXPECT_NE(v->Text.find(want), std::string::npos) << want << " in\n" << v->Text;
    for (const auto& not_ : c.textLacks) EXPECT_EQ(v->Text.find(not_), std::string::npos) << not_ << " in\n" << v->Text;
    auto p = Parse(raw);
    ASSERT_TRUE(p);
    EXPECT_EQ(describe(*p), c.attachments);
    for (size_t i = 0; i < c.data.size() && i < p->Attachments.size(); ++i) EXPECT_EQ(p->Attachments[i].data, c.data[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OddView, ::testing::ValuesIn(oddMail()), mailName<OddMail>);

TEST(Parse, EveryCorpusMessage) {
  AMBERVALE_NEED_CORPUS(corpus());
  testing::TempDir t;
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s);
  // Messages that, read by the rules, hold no text to show: an empty text part beside
  // attachments, text only in types other than text/plain and text/html, or a lone attachment.
  // A multipart whose boundary is missing or never met shows its body as text.
  const std::set<std::string> kNoText = {"hunny-m3004.eml", "cpython-msg_37.eml",
                                         "rubymail-japanese_attachment_long_name.eml", "mimetools-russian.eml"};
  int n = 0;
  std::set<std::string> unreadable;
  for (const auto& e : fs::directory_iterator(corpus())) {
    if (e.path().extension() != ".eml") continue;
    std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    auto raw = ReadFile(e.path());
    ASSERT_TRUE(raw);
    if (!Parse(*raw)) unreadable.insert(name);
    std::string id = fmt::format("c{}", n++);
    ASSERT_TRUE((*s)->SaveMessage(*raw, {.ID = id}));
    auto v = (*s)->Message(id);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->Text.empty() && v->HTML.empty(), kNoText.contains(name));
  }
  EXPECT_GT(n, 0);
  // Every header block is read, those after an mbox "From " line too.
  EXPECT_EQ(unreadable, std::set<std::string>{});
}

}  // namespace
}  // namespace ambervale::archive
