/*
 * Runs Parse over fixture files and generated messages and compares the texts and attachments it
 * gives, with htmlText and DisplayName checked on short strings. Fixture bytes come through
 * fixture, and describe turns an attachment into one string, so a table row can hold a whole
 * expected result. Nested messages are built in code to reach the depth and budget limits. The
 * last test sends the corpus's .eml files through both Parse and a Store in a temporary directory,
 * and skips when the corpus is absent.
 */
#include "archive/mime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/store.h"
#include "archive/test_util.h"
#include "base/file.h"
#include <set>

namespace ambervale::archive {
namespace {

namespace fs = std::filesystem;

const fs::path kHere = fs::path(AMBERVALE_SOURCE_DIR) / "archive";

// A file that cannot be read records a failure under its name but does not stop the test: the
// caller gets an empty string, which Parse then refuses.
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
      {"texts-and-files.eml",
       "first",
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
    // An empty expectation needs its own branch, since find("") matches at 0 in any string and
    // would let unexpected HTML pass.
    if (c.html.empty()) {
      EXPECT_EQ(p->HTML, "");
    } else {
      EXPECT_NE(p->HTML.find(c.html), std::string::npos) << p->HTML;
    }
    EXPECT_EQ(describe(*p), c.attachments);
  }
}

TEST(Parse, HeaderBlockThatCannotBeRead) {
  for (std::string raw : {"", " starts with a blank\n\nbody", "no colon here\n\nbody"}) {
    SCOPED_TRACE(raw);
    EXPECT_FALSE(Parse(raw));
  }
}

// Builds one multipart inside another, with boundaries b0, b1 and so on from the outside in. For
// two levels the order is --b0, --b1, the leaf, --b1--, --b0--. The Subject line has no blank line
// after it, so it shares a header block with the first Content-Type.
std::string nested(int levels, const std::string& leaf) {
  std::string head = "Subject: deep\n";
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" +
            std::to_string(i) + "\n";
    // Prepending puts the innermost closing boundary first, the reverse of the opening order.
    close = "\n--b" + std::to_string(i) + "--\n" + close;
  }
  return head + open + "Content-Type: text/plain\n\n" + leaf + close;
}

TEST(Parse, DepthLimit) {
  // The top body is depth 0; each multipart level adds one.
  EXPECT_EQ(Parse(nested(20, "leaf")).value().Text, "leaf");
  // One level more puts the leaf at depth 21: its text is dropped, yet Parse still succeeds.
  EXPECT_EQ(Parse(nested(21, "leaf")).value().Text, "");
}

TEST(Parse, DeepEnclosedMessagesShareTheBudget) {
  std::string m = "Subject: core\n\ncore text";
  // Each pass wraps the message so far, so the core text ends up innermost, below 5000 enclosing
  // messages. Parse must still return a result, only without that text.
  for (int i = 0; i < 5000; ++i) m = "Subject: wrap\nContent-Type: message/rfc822\n\n" + m;
  auto p = Parse(m);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Text.find("core text"), std::string::npos);
  // Within the budget, the enclosed text is kept.
  std::string shallow = "Subject: core\n\ncore text";
  for (int i = 0; i < 3; ++i) shallow = "Subject: wrap\nContent-Type: message/rfc822\n\n" + shallow;
  // Each of the three wrappers has an empty text of its own, and joining it to the enclosed text
  // leaves one newline, hence three before the core.
  EXPECT_EQ(Parse(shallow).value().Text, "\n\n\ncore text");
}

TEST(Parse, AttachmentData) {
  auto p = Parse(fixture("texts-and-files.eml"));
  ASSERT_TRUE(p);
  auto a = p->AttachmentData(1);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->data, "%PDF-1.4\n");
  // The fixture has attachments 0 and 1 only, so an index past the end must come back as an error.
  auto none = p->AttachmentData(5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no attachment 5");
}

TEST(HtmlText, Replacements) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Tag names match in either case, and head and style go with their contents. In the fourth case
  // the opening div after "x" gives a blank, and the long run of newlines shrinks to two. In the
  // last, "&lt;" becomes text and does not open a tag.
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
  // An address without its closing ">" is still split, and a comma inside quotes does not end the
  // name.
  for (auto c : {Case{"\"N\" <a@b>", "N"}, Case{"a@b", "a@b"}, Case{"N <a@b", "N"},
                 Case{"<a@b", "a@b"}, Case{"Ann Lee <ann@x.org>", "Ann Lee"},
                 Case{"<ann@x.org>", "ann@x.org"}, Case{"Jörg <j@x>", "Jörg"},
                 Case{"\"Lee, Ann\" <a@x>", "Lee, Ann"}, Case{"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DisplayName(c.in), c.want);
  }
}

TEST(Parse, EveryCorpusMessage) {
  // Two parents up from kHere is the directory that holds the source tree, so the corpus lies
  // beside the tree.
  fs::path corpus = kHere.parent_path().parent_path() / "shared/corpora/mime";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  testing::TempDir t;
  auto s = Store::Open(t.path());
  ASSERT_TRUE(s);
  // Messages that, read by the rules, hold no text to show: an empty text part beside
  // attachments, a boundary that never appears (or one in a charset parameters are not decoded
  // from), a part without header ending the split, a type without subtype, or a lone attachment.
  const std::set<std::string> kNoText = {
      "hunny-m3004.eml",          "cpython-msg_31.eml",
      "enmime-multipart-wo-boundary.eml", "flanker-mailformed-headers.eml",
      "cpython-msg_33.eml",       "cpython-msg_37.eml",
      "mimekit-missing-subtype.eml", "rubymail-japanese_attachment_long_name.eml"};
  int n = 0;
  // Directory order is unspecified, so failures are gathered in a set and compared after the loop.
  std::set<std::string> unreadable;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() != ".eml") continue;
    std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    auto raw = ReadFile(e.path());
    ASSERT_TRUE(raw);
    // A parse failure is only noted here: the same bytes must still save and read back through the
    // store.
    if (!Parse(*raw)) unreadable.insert(name);
    std::string id = fmt::format("c{}", n++);
    ASSERT_TRUE((*s)->SaveMessage(*raw, {.ID = id}));
    auto v = (*s)->Message(id);
    ASSERT_TRUE(v) << v.error().text();
    if (!kNoText.contains(name)) EXPECT_TRUE(!v->Text.empty() || !v->HTML.empty());
  }
  EXPECT_GT(n, 0);
  // No header block to read: an mbox "From " line first, a blank before a colon, or body text
  // straight after the header. The view then shows the raw file as its text.
  EXPECT_EQ(unreadable, (std::set<std::string>{
                            "rubymail-example14-iso2022jp.eml", "rubymail-raw_email-euckr.eml",
                            "phpmimemailparser-issue149.eml",
                            "rubymail-attachment_with_encoded_name.eml", "mime4j-obsolete.eml",
                            "cpython-msg_35.eml"}));
}

}  // namespace
}  // namespace ambervale::archive
