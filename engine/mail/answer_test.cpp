// Sending through the fake Gmail until the message is in the archive, and the drafts of replies,
// replies to all and forwards of archived messages.
#include <stdlib.h>
#include <time.h>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "archive/mime/mime.h"
#include "base/file.h"
#include "testing/corpora.h"
#include "testing/sync_rig.h"
#include "testing/fakegoogle/mailbox.h"

namespace ambervale::engine {
namespace {

using testing::kEmail;
using testing::SyncRig;

// The engine's local zone: one hour east of UTC.
class LocalZone {
 public:
  LocalZone() {
    ::setenv("TZ", "XYZ-1", 1);
    ::tzset();
  }
  ~LocalZone() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

const char* kPlans =
    "From: Sam Sender <sam@example.org>\r\n"
    "To: me@example.com, Rita <r2@example.org>\r\n"
    "Cc: r3@example.org, R2@Example.ORG, ME@example.com\r\n"
    "Subject: Plans\r\n"
    "Date: Tue, 05 Mar 2024 08:07:03 +0000\r\n"
    "Message-ID: <p1@example.org>\r\n"
    "References: <p0@example.org>\r\n"
    "\r\n"
    "line one\r\n\r\nline three\r\n";

const char* kListMail =
    "From: Poster <poster@example.org>\r\n"
    "Reply-To: The List <list@example.org>\r\n"
    "To: list@example.org\r\n"
    "Subject: RE: Meeting\r\n"
    "Date: Wed, 06 Mar 2024 10:00:00 +0000\r\n"
    "Message-ID: <l1@example.org>\r\n"
    "\r\n"
    "see you\r\n";

const char* kOldMail =
    "From: bbb@ddd.com (John X. Doe)\r\n"
    "To: me@example.com\r\n"
    "Cc: Old List (the list) <list@example.org>, obs . user @ example . org\r\n"
    "Subject: This is a test message\r\n"
    "Date: Fri, 04 May 2001 18:05:44 +0000\r\n"
    "Message-ID: <15090@aaa.zzz.org>\r\n"
    "\r\n"
    "Hi,\r\n\r\nDo you like this message?\r-Me\r\n";

// Names whose encoded words hold a comma: decoded, the fields no longer read as lists.
const char* kEncodedNames =
    "From: =?utf-8?q?M=C3=BCller=2C_Hans?= <hans@example.org>\r\n"
    "To: me@example.com, =?utf-8?q?Doe=2C_Jane?= <jane@example.org>\r\n"
    "Subject: Names with commas\r\n"
    "Date: Fri, 04 May 2001 18:05:44 +0000\r\n"
    "Message-ID: <n1@example.org>\r\n"
    "\r\n"
    "ok\r\n";

const char* kPhotos =
    "From: Ann <ann@example.org>\r\n"
    "To: me@example.com\r\n"
    "Subject: Fw: photos\r\n"
    "Date: Thu, 07 Mar 2024 23:30:00 +0000\r\n"
    "Message-ID: <f1@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
    "\r\n"
    "--B\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "two files\r\n"
    "--B\r\n"
    "Content-Type: image/png\r\n"
    "Content-Disposition: inline\r\n"
    "Content-ID: <logo>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--B\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
    "\r\n"
    "PDF-A\r\n"
    "--B\r\n"
    "Content-Type: text/plain; name=\"b.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"b.txt\"\r\n"
    "\r\n"
    "text b\r\n"
    "--B--\r\n";

// What a forward must carry along: a PDF marked inline, a picture with a Content-ID that no HTML
// shows, two nameless parts of one name (as in every delivery report), a name that the disk
// cannot take, enclosed messages, and the logo that the HTML shows, as the forward's text is plain.
const char* kFiles =
    "From: Ann <ann@example.org>\r\n"
    "To: me@example.com\r\n"
    "Subject: files\r\n"
    "Date: Thu, 07 Mar 2024 23:30:00 +0000\r\n"
    "Message-ID: <fw1@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
    "\r\n"
    "--B\r\n"
    "Content-Type: multipart/related; boundary=\"R\"\r\n"
    "\r\n"
    "--R\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>see <img src=\"cid:logo\"></p>\r\n"
    "--R\r\n"
    "Content-Type: image/png\r\n"
    "Content-ID: <logo>\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--R--\r\n"
    "--B\r\n"
    "Content-Type: application/pdf; name=\"invoice.pdf\"\r\n"
    "Content-Disposition: inline; filename=\"invoice.pdf\"\r\n"
    "\r\n"
    "%PDF-inline\r\n"
    "--B\r\n"
    "Content-Type: image/gif\r\n"
    "Content-ID: <unused>\r\n"
    "\r\n"
    "GIF89a\r\n"
    "--B\r\n"
    "Content-Type: message/delivery-status\r\n"
    "\r\n"
    "Reporting-MTA: dns; a.example.org\r\n"
    "--B\r\n"
    "Content-Type: message/delivery-status\r\n"
    "\r\n"
    "Reporting-MTA: dns; b.example.org\r\n"
    "--B\r\n"
    "Content-Type: text/plain; charset=iso-8859-1; name=\"a:b.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"a:b.txt\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9\r\n"
    "--B\r\n"
    "Content-Type: message/rfc822\r\n"
    "Content-Disposition: attachment; filename=\"orig.eml\"\r\n"
    "\r\n"
    "From: Bob <bob@example.org>\r\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\r\n"
    "--B\r\n"
    "Content-Type: message/rfc822\r\n"
    "Content-Disposition: attachment\r\n"
    "\r\n"
    "Subject: plain ascii\r\n"
    "\r\n"
    "ascii only\r\n"
    "--B--\r\n";

// A sender field without its comma, and a text that holds a NUL.
const char* kNoComma =
    "From: Bob <bob@example.org> Bobby <bobby@example.org>\r\n"
    "To: me@example.com\r\n"
    "Subject: no comma\r\n"
    "Date: Fri, 04 May 2001 18:05:44 +0000\r\n"
    "Message-ID: <nc1@example.org>\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "before=00after\r\n";

// A From of a name alone, a To with a name alone beside an address, and a list footer in two
// forms after the body in two forms.
const char* kNameOnly =
    "From: John Smith\r\n"
    "To: me@example.com, Friends, ann@example.org\r\n"
    "Subject: footer\r\n"
    "Date: Fri, 04 May 2001 18:05:44 +0000\r\n"
    "Message-ID: <no1@example.org>\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: multipart/alternative; boundary=\"a1\"\r\n"
    "\r\n"
    "--a1\r\nContent-Type: text/plain\r\n\r\nThe body\r\n"
    "--a1\r\nContent-Type: text/html\r\n\r\n<p>The body</p>\r\n"
    "--a1--\r\n"
    "--b\r\n"
    "Content-Type: multipart/alternative; boundary=\"a2\"\r\n"
    "\r\n"
    "--a2\r\nContent-Type: text/plain\r\n\r\nThe footer\r\n"
    "--a2\r\nContent-Type: text/html\r\n\r\n<p>The footer</p>\r\n"
    "--a2--\r\n"
    "--b--\r\n";

// A message of the MIME reader's test data.
std::string mimeFixture(const char* name) {
  auto r = ReadFile(std::filesystem::path(AMBERVALE_SOURCE_DIR) / "archive/testdata/mime" / name);
  EXPECT_TRUE(r) << name;
  return r.value_or("");
}

class Answers : public ::testing::Test {
 protected:
  void SetUp() override {
    plans = rig.mail().add(kPlans, {"INBOX"});
    list = rig.mail().add(kListMail, {"INBOX"});
    photos = rig.mail().add(kPhotos, {"INBOX"});
    old = rig.mail().add(kOldMail, {"INBOX"});
    encoded = rig.mail().add(kEncodedNames, {"INBOX"});
    files = rig.mail().add(kFiles, {"INBOX"});
    noComma = rig.mail().add(kNoComma, {"INBOX"});
    nameOnly = rig.mail().add(kNameOnly, {"INBOX"});
    names8 = rig.mail().add(mimeFixture("names-8bit.eml"), {"INBOX"});
    bounce = rig.mail().add(mimeFixture("bounce.eml"), {"INBOX"});
    header8 = rig.mail().add(mimeFixture("header-8bit.eml"), {"INBOX"});
    ::setenv("TMPDIR", rig.root().c_str(), 1);
    rig.start();
    ASSERT_TRUE(rig.waitSynced());
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  LocalZone zone;
  SyncRig rig;
  std::string plans, list, photos, old, encoded, files, noComma, nameOnly, names8, bounce, header8;
};

// Lines are quoted at each line end, CRLF and lone CR as well as a line feed, without the CR.
TEST_F(Answers, ReplyAndReplyAll) {
  auto thread = rig.mail().message(plans)->threadId;
  struct Case {
    std::string id, kind, to, cc, subject, text, inReplyTo, references, thread;
  } cases[] = {
      {plans, "reply", "Sam Sender <sam@example.org>", "", "Re: Plans",
       "\n\nOn 5 March 2024 at 09:07, Sam Sender wrote:\n> line one\n> \n> line three\n> ", "<p1@example.org>",
       "<p0@example.org> <p1@example.org>", thread},
      // Each other recipient once, whatever its case; never the account itself nor the one answered.
      {plans, "replyAll", "Sam Sender <sam@example.org>", "\"Rita\" <r2@example.org>, <r3@example.org>", "Re: Plans",
       "\n\nOn 5 March 2024 at 09:07, Sam Sender wrote:\n> line one\n> \n> line three\n> ", "<p1@example.org>",
       "<p0@example.org> <p1@example.org>", thread},
      // The Reply-To is answered, and a subject with the prefix in another case keeps it.
      {list, "replyAll", "The List <list@example.org>", "", "RE: Meeting",
       "\n\nOn 6 March 2024 at 11:00, Poster wrote:\n> see you\n> ", "<l1@example.org>", "<l1@example.org>",
       rig.mail().message(list)->threadId},
  };
  for (const auto& c : cases) {
    auto a = rig.engine().Answer({kEmail, c.id, c.kind});
    ASSERT_TRUE(a) << c.kind << ": " << a.error().text();
    const Draft& d = a->draft;
    EXPECT_EQ(d.To, c.to) << c.kind;
    EXPECT_EQ(d.Cc, c.cc) << c.kind;
    EXPECT_EQ(d.Bcc, "");
    EXPECT_EQ(d.Subject, c.subject);
    EXPECT_EQ(d.Text, c.text) << c.kind;
    EXPECT_EQ(d.InReplyTo, c.inReplyTo);
    EXPECT_EQ(d.References, c.references);
    EXPECT_EQ(d.Thread, c.thread);
    EXPECT_TRUE(d.Files.empty());
    EXPECT_TRUE(a->names.empty());
    nlohmann::ordered_json j = *a;
    EXPECT_TRUE(j["files"].is_null());
  }
}

// No HTML shows the inline image: it goes along with the files.
TEST_F(Answers, ForwardWritesOutTheAttachmentsAndTheInlineImageNoHTMLShows) {
  auto a = rig.engine().Answer({kEmail, photos, "forward"});
  ASSERT_TRUE(a) << a.error().text();
  const Draft& d = a->draft;
  EXPECT_EQ(d.Subject, "Fwd: Fw: photos");
  EXPECT_EQ(d.Text,
            "\n\n---------- Forwarded message ----------\nFrom: Ann <ann@example.org>\nDate: 8 March 2024 at 00:30\n"
            "Subject: Fw: photos\nTo: me@example.com\n\ntwo files");
  EXPECT_EQ(d.To, "");
  EXPECT_EQ(d.InReplyTo, "");
  EXPECT_EQ(d.Thread, "");
  ASSERT_EQ(d.Files.size(), 3u);
  EXPECT_EQ(a->names.size(), 3u);
  EXPECT_EQ(a->names.at(d.Files[0]), "attachment.png");
  EXPECT_EQ(a->names.at(d.Files[1]), "a.pdf");
  EXPECT_EQ(a->names.at(d.Files[2]), "b.txt");
  EXPECT_EQ(*ReadFile(d.Files[1]), "PDF-A");
  EXPECT_EQ(*ReadFile(d.Files[2]), "text b");
  EXPECT_TRUE(d.Files[0].starts_with((rig.root() / "ambervale-attachments").string())) << d.Files[0];
}

// The bytes Gmail receives for a forward: every attachment once, each with its own file, sent
// with the type, parameters and name it came with; enclosed messages in 7bit or 8bit.
TEST_F(Answers, AForwardSendsEveryFileAsItCame) {
  auto a = rig.engine().Answer({kEmail, files, "forward"});
  ASSERT_TRUE(a) << a.error().text();
  Draft d = a->draft;
  std::vector<std::string> names;
  for (const auto& f : d.Files) names.push_back(a->names.at(f));
  EXPECT_EQ(names, (std::vector<std::string>{"attachment.png", "invoice.pdf", "attachment.gif", "attachment", "attachment", "a:b.txt",
                                             "orig.eml", "attachment.art"}));
  EXPECT_EQ(std::set<std::string>(d.Files.begin(), d.Files.end()).size(), d.Files.size()) << "one file each";
  EXPECT_EQ(*ReadFile(d.Files[3]), "Reporting-MTA: dns; a.example.org");
  EXPECT_EQ(*ReadFile(d.Files[4]), "Reporting-MTA: dns; b.example.org");

  d.To = "friend@example.org";
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  auto sent = rig.mail().message(*id);
  ASSERT_TRUE(sent);
  const std::string& raw = sent->raw;
  for (const char* part : {
           "Content-Type: application/pdf; name=invoice.pdf\r\n"
           "Content-Disposition: attachment; filename=invoice.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi1pbmxpbmU=\r\n",
           "Content-Type: message/delivery-status; name=attachment\r\n",
           "Content-Type: text/plain; charset=iso-8859-1; name=\"a:b.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"a:b.txt\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nY2Fm6Q==\r\n",
           "Content-Type: message/rfc822; name=orig.eml\r\n"
           "Content-Disposition: attachment; filename=orig.eml\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n"
           "From: Bob <bob@example.org>\r\n",
           "Content-Type: message/rfc822; name=attachment.art\r\n"
           "Content-Disposition: attachment; filename=attachment.art\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\n"
           "Subject: plain ascii\r\n\r\nascii only\r\n",
       }) {
    EXPECT_NE(raw.find(part), std::string::npos) << part << "\nin\n" << raw;
  }
  EXPECT_NE(raw.find("Content-Type: image/png; name=attachment.png\r\n"), std::string::npos)
      << "the logo the HTML shows goes along: the forward's text shows no picture";

  // Read back, every file is there once with its bytes.
  auto p = archive::Parse(raw);
  ASSERT_TRUE(p);
  std::vector<std::string> got;
  for (const auto& att : p->Attachments) got.push_back(att.Name + "|" + att.Type + "|" + att.data);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "attachment.png|image/png|\x89PNG\r\n\x1a\n",
                     "invoice.pdf|application/pdf|%PDF-inline", "attachment.gif|image/gif|GIF89a",
                     "attachment|message/delivery-status|Reporting-MTA: dns; a.example.org",
                     "attachment|message/delivery-status|Reporting-MTA: dns; b.example.org",
                     "a:b.txt|text/plain|caf\xE9",
                     "orig.eml|message/rfc822|From: Bob <bob@example.org>\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                     "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
                     "attachment.art|message/rfc822|Subject: plain ascii\r\n\r\nascii only",
                 }));
}

// A name of 8-bit bytes that are not UTF-8 is read in its charset, else windows-1252: the file is
// written under that name, opened by the path answered, and forwarded under it.
TEST_F(Answers, AnEightBitNameIsOpenedAndForwardedByItsName) {
  auto v = rig.engine().Message({kEmail, names8});
  ASSERT_TRUE(v) << v.error().text();
  std::vector<std::string> listed;
  for (const auto& att : v->AttachmentList) listed.push_back(att.Name);
  const std::vector<std::string> want = {"résumé.pdf", "Привет.txt", "naïve.bin"};
  EXPECT_EQ(listed, want);
  auto path = rig.engine().AttachmentFile({kEmail, names8, 0});
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(path->filename().string(), "résumé.pdf");
  EXPECT_EQ(ReadFile(*path).value_or("not there"), "%PDF-1.4\n");

  auto a = rig.engine().Answer({kEmail, names8, "forward"});
  ASSERT_TRUE(a) << a.error().text();
  Draft d = a->draft;
  std::vector<std::string> names;
  for (const auto& f : d.Files) {
    names.push_back(a->names.at(f));
    EXPECT_EQ(std::filesystem::path(f).filename().string(), a->names.at(f));
    EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
  EXPECT_EQ(names, want);
  d.To = "friend@example.org";
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  const std::string raw = rig.mail().message(*id)->raw;
  EXPECT_NE(raw.find("Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n"), std::string::npos)
      << raw;
  auto p = archive::Parse(raw);
  ASSERT_TRUE(p);
  std::vector<std::string> got;
  for (const auto& att : p->Attachments) got.push_back(att.Name + "|" + att.data);
  EXPECT_EQ(got, (std::vector<std::string>{"résumé.pdf|%PDF-1.4\n", "Привет.txt|koi8", "naïve.bin|utf8"}));
}

// A bounce forwarded: its status and returned header go as they came, in 7bit or 8bit, which
// readers show as text; never Base64.
TEST_F(Answers, AForwardedBounceSendsItsMessagePartsAsTheyCame) {
  auto a = rig.engine().Answer({kEmail, bounce, "forward"});
  ASSERT_TRUE(a) << a.error().text();
  Draft d = a->draft;
  ASSERT_EQ(d.Files.size(), 2u);
  d.To = "friend@example.org";
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  const std::string raw = rig.mail().message(*id)->raw;
  for (const char* part : {
           "Content-Type: message/delivery-status; name=attachment\r\n"
           "Content-Disposition: attachment; filename=attachment\r\n"
           "Content-Transfer-Encoding: 7bit\r\n\r\n"
           "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: rfc822; gone@example.net\r\n"
           "Action: failed\r\nStatus: 5.1.1\r\n",
           "Content-Type: message/global-headers; name=attachment.u8hdr\r\n"
           "Content-Disposition: attachment; filename=attachment.u8hdr\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n"
           "From: me@example.com\r\nSubject: gr\xc3\xbc\xc3\x9f" "e\r\n",
       }) {
    EXPECT_NE(raw.find(part), std::string::npos) << part << "\nin\n" << raw;
  }
  EXPECT_EQ(raw.find("base64"), std::string::npos) << raw;
}

// Raw 8-bit header bytes that are not UTF-8 are windows-1252 in the view and in the answers.
TEST_F(Answers, EightBitHeaderBytesAreReadInTheViewAndTheAnswers) {
  auto v = rig.engine().Message({kEmail, header8});
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->row.Subject, "Café crème brûlée");
  EXPECT_EQ(v->row.Sender, "René François");
  auto a = rig.engine().Answer({kEmail, header8, "replyAll"});
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->draft.Subject, "Re: Café crème brûlée");
  EXPECT_EQ(a->draft.To, "René François <rene@example.org>");
  // The other recipients in the canonical form: their names in encoded words.
  EXPECT_EQ(a->draft.Cc, "=?utf-8?q?Z=C3=BCrich?= <z@example.org>, =?utf-8?q?J=C3=BCrgen?= <j@example.org>");
  Draft d = a->draft;
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  auto h = archive::ReadHeader(rig.mail().message(*id)->raw);
  ASSERT_TRUE(h);
  EXPECT_EQ(archive::DecodeWords(h->get("Subject")), "Re: Café crème brûlée");
  EXPECT_EQ(archive::DecodeWords(h->get("To")), "René François <rene@example.org>");
}

// A file changed after the forward wrote it is sent as any other file.
TEST_F(Answers, AForwardedFileChangedOnDiskIsSentAsAFile) {
  auto a = rig.engine().Answer({kEmail, files, "forward"});
  ASSERT_TRUE(a) << a.error().text();
  Draft d = a->draft;
  d.To = "friend@example.org";
  d.Files = {d.Files[6]};
  ASSERT_TRUE(WriteFileAtomic(d.Files[0], "changed"));
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  const std::string raw = rig.mail().message(*id)->raw;
  EXPECT_NE(raw.find("Content-Type: message/rfc822; name=orig.eml\r\nContent-Disposition: attachment; "
                     "filename=orig.eml\r\nContent-Transfer-Encoding: base64\r\n\r\nY2hhbmdlZA==\r\n"),
            std::string::npos)
      << raw;
}

// A name without an address is no recipient: To is left for the person to fill, and Cc holds
// only the mailboxes. A footer in two forms is quoted and forwarded once.
TEST_F(Answers, ANameAloneIsNoRecipientAndAFooterInTwoFormsComesOnce) {
  struct Case {
    std::string kind, to, cc, text;
  } cases[] = {
      {"reply", "", "", "\n\nOn 4 May 2001 at 19:05, John Smith wrote:\n> The body\n> The footer"},
      {"replyAll", "", "<ann@example.org>", "\n\nOn 4 May 2001 at 19:05, John Smith wrote:\n> The body\n> The footer"},
      {"forward", "", "",
       "\n\n---------- Forwarded message ----------\nFrom: John Smith\nDate: 4 May 2001 at 19:05\nSubject: footer\n"
       "To: me@example.com, Friends, ann@example.org\n\nThe body\nThe footer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto a = rig.engine().Answer({kEmail, nameOnly, c.kind});
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->draft.To, c.to);
    EXPECT_EQ(a->draft.Cc, c.cc);
    EXPECT_EQ(a->draft.Text, c.text);
  }
}

// A sender field without its comma: the reply goes to its first mailbox and is sent. A NUL in the
// text never reaches a draft.
TEST_F(Answers, ANoCommaSenderAndANulInTheText) {
  for (const char* kind : {"reply", "forward"}) {
    SCOPED_TRACE(kind);
    auto a = rig.engine().Answer({kEmail, noComma, kind});
    ASSERT_TRUE(a) << a.error().text();
    Draft d = a->draft;
    EXPECT_EQ(d.Text.find('\0'), std::string::npos);
    EXPECT_NE(d.Text.find("beforeafter"), std::string::npos) << d.Text;
    if (std::string_view(kind) == "reply") {
      EXPECT_EQ(d.To, "\"Bob\" <bob@example.org>");
    } else {
      d.To = "friend@example.org";
    }
    auto id = rig.engine().Send({kEmail, d});
    ASSERT_TRUE(id) << id.error().text();
  }
}

// Every message of the real-mail corpora, answered: a reply to a sender that names a mailbox goes
// to it and is sent; a forward is sent with the text and every file the view lists (the pictures
// its HTML shows too), each once with its own bytes, whatever the message's oddities.
TEST(AnswersCorpus, EveryRealMessageIsRepliedToAndForwardedWhole) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const fs::path& dir : {ambervale::testing::SharedCorpus("mime"), ambervale::testing::EnmimeCorpus("")}) {
    AMBERVALE_NEED_CORPUS(dir);
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.path().extension() == ".eml" || e.path().extension() == ".raw") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  LocalZone zone;
  SyncRig rig;
  std::vector<std::pair<fs::path, std::string>> ids;
  for (const auto& f : files) ids.emplace_back(f, rig.mail().add(ReadFile(f).value(), {"INBOX"}));
  ::setenv("TMPDIR", rig.root().c_str(), 1);
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
  for (const auto& [file, id] : ids) {
    SCOPED_TRACE(file.string());
    auto st = archive::Store::Open(rig.dir());
    ASSERT_TRUE(st);
    auto v = (*st)->Message(id);
    ASSERT_TRUE(v) << v.error().text();
    auto original = archive::Parse(ReadFile(file).value());
    (void)(*st)->Close();

    auto reply = rig.engine().Answer({kEmail, id, "reply"});
    ASSERT_TRUE(reply) << reply.error().text();
    auto from = archive::ParseAddressList(v->ReplyTo.empty() ? v->row.From : v->ReplyTo);
    if (from && !from->empty()) {
      EXPECT_NE(reply->draft.To, "") << v->row.From;
    }
    if (!reply->draft.To.empty()) {
      auto sent = rig.engine().Send({kEmail, reply->draft});
      EXPECT_TRUE(sent) << sent.error().text();
    }

    auto fwd = rig.engine().Answer({kEmail, id, "forward"});
    ASSERT_TRUE(fwd) << fwd.error().text();
    Draft d = fwd->draft;
    EXPECT_EQ(d.Text.find('\0'), std::string::npos);
    d.To = "friend@example.org";
    auto sent = rig.engine().Send({kEmail, d});
    ASSERT_TRUE(sent) << sent.error().text();
    auto raw = rig.mail().message(*sent);
    ASSERT_TRUE(raw);
    auto out = archive::Parse(raw->raw);
    ASSERT_TRUE(out);
    if (!original) {
      // No header at all ("// Not an RFC-822 Document"): the view shows the file as text.
      EXPECT_TRUE(v->AttachmentListNull);
      EXPECT_NE(d.Text.find(v->Text), std::string::npos);
      continue;
    }
    // Name, type and bytes; an enclosed message goes out with CRLF line ends.
    auto bytes = [](const archive::Attachment& a) {
      std::string b = a.data;
      if (a.Type.starts_with("message/")) {
        std::erase(b, '\r');
        while (b.ends_with('\n')) b.pop_back();
      }
      return a.Name + "|" + a.Type + "|" + b;
    };
    std::multiset<std::string> want, got;
    for (const auto& a : v->AttachmentList) {
      want.insert(bytes(original->Attachments[a.Index]));
    }
    for (const auto& a : out->Attachments) got.insert(bytes(a));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the files forwarded are not the files listed";
  }
  ::unsetenv("TMPDIR");
}

TEST_F(Answers, Refusals) {
  struct Case {
    std::string email, id, kind, err;
  } cases[] = {
      {kEmail, plans, "Reply", "no answer called \"Reply\""},
      {kEmail, plans, "", "no answer called \"\""},
      {kEmail, "nope", "reply", "no message nope"},
      {"else@example.com", plans, "reply", "no account else@example.com"},
  };
  for (const auto& c : cases) {
    auto a = rig.engine().Answer({c.email, c.id, c.kind});
    ASSERT_FALSE(a) << c.kind;
    EXPECT_EQ(a.error().text(), c.err);
  }
}

TEST_F(Answers, ASentReplyJoinsTheThreadAndReachesTheArchive) {
  auto a = rig.engine().Answer({kEmail, plans, "replyAll"});
  ASSERT_TRUE(a);
  Draft d = a->draft;
  d.Text = "Fine with me.\n" + d.Text;
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();

  auto sent = rig.mail().message(*id);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->threadId, rig.mail().message(plans)->threadId);
  EXPECT_NE(std::ranges::find(sent->labels, "SENT"), sent->labels.end());
  EXPECT_EQ(fakegoogle::HeaderValue(sent->raw, "To"), "\"Sam Sender\" <sam@example.org>");
  EXPECT_EQ(fakegoogle::HeaderValue(sent->raw, "In-Reply-To"), "<p1@example.org>");
  EXPECT_TRUE(rig.log().has("me@example.com: sent \"Re: Plans\" to Sam Sender <sam@example.org>"));

  // Sending woke the mail loop: the message arrives without waiting for the next round.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Result<archive::View> v = Fail("not yet");
  while (std::chrono::steady_clock::now() < until) {
    v = rig.engine().Message({kEmail, *id});
    if (v) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->row.Subject, "Re: Plans");
  EXPECT_EQ(v->Text.substr(0, 15), "Fine with me.\r\n");
  EXPECT_EQ(*ReadFile(v->Path), sent->raw);
}

// Old mail: a sender written as an address with a comment, lines ending in CRLF and a lone CR.
TEST_F(Answers, AReplyToAnAddressWithACommentIsSentSingleSpaced) {
  auto v = rig.engine().Message({kEmail, old});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->row.Sender, "John X. Doe");

  auto a = rig.engine().Answer({kEmail, old, "replyAll"});
  ASSERT_TRUE(a) << a.error().text();
  Draft d = a->draft;
  EXPECT_EQ(d.To, "bbb@ddd.com (John X. Doe)");
  EXPECT_EQ(d.Cc, "\"Old List\" <list@example.org>, <obs.user@example.org>");
  EXPECT_EQ(d.Text,
            "\n\nOn 4 May 2001 at 19:05, John X. Doe wrote:\n> Hi,\n> \n> Do you like this message?\n> -Me\n> ");
  d.Text = "Yes.\n" + d.Text;
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  auto sent = rig.mail().message(*id);
  ASSERT_TRUE(sent);
  EXPECT_EQ(fakegoogle::HeaderValue(sent->raw, "To"), "\"John X. Doe\" <bbb@ddd.com>");
  EXPECT_EQ(fakegoogle::HeaderValue(sent->raw, "Cc"), "\"Old List\" <list@example.org>, <obs.user@example.org>");
  // Each quoted line once, one CRLF after it (a blank at a line end is written "=20").
  EXPECT_NE(sent->raw.find("\r\n\r\nYes.\r\n\r\n\r\nOn 4 May 2001 at 19:05, John X. Doe wrote:\r\n> Hi,\r\n>=20\r\n"
                           "> Do you like this message?\r\n> -Me\r\n>=20\r\n"),
            std::string::npos)
      << sent->raw;
  EXPECT_EQ(sent->raw.find("\r\r"), std::string::npos);
  EXPECT_EQ(sent->raw.find("=0D"), std::string::npos);
}

TEST_F(Answers, AReplyToNamesWithEncodedCommasIsSent) {
  auto a = rig.engine().Answer({kEmail, encoded, "replyAll"});
  ASSERT_TRUE(a) << a.error().text();
  Draft d = a->draft;
  EXPECT_EQ(d.To, "=?utf-8?b?TcO8bGxlciwgSGFucw==?= <hans@example.org>");
  EXPECT_EQ(d.Cc, "\"Doe, Jane\" <jane@example.org>");
  auto id = rig.engine().Send({kEmail, d});
  ASSERT_TRUE(id) << id.error().text();
  auto sent = rig.mail().message(*id);
  ASSERT_TRUE(sent);
  EXPECT_EQ(fakegoogle::HeaderValue(sent->raw, "To"), d.To);
  EXPECT_EQ(fakegoogle::HeaderValue(sent->raw, "Cc"), d.Cc);
  // The log names the recipient as a person reads it.
  EXPECT_TRUE(rig.log().has("me@example.com: sent \"Re: Names with commas\" to M\xc3\xbcller, Hans <hans@example.org>"))
      << fmt::format("{}", fmt::join(rig.log().lines(), "\n"));
}

TEST_F(Answers, SendRefusals) {
  rig.google().inject("POST", ".*/messages/send", fakegoogle::Fault::Status(500));
  struct Case {
    std::string email;
    Draft d;
    std::string err;
  } cases[] = {
      {"else@example.com", {.To = "a@x"}, "else@example.com is not signed in"},
      {kEmail, {.Subject = "x"}, "who is it to?"},
  };
  for (const auto& c : cases) {
    auto id = rig.engine().Send({c.email, c.d});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), c.err);
  }
  // Gmail failing: asked once (never again, it may have sent), the error returned, nothing logged.
  auto before = rig.mail().size();
  auto id = rig.engine().Send({kEmail, {.To = "a@x", .Subject = "once"}});
  ASSERT_FALSE(id);
  EXPECT_EQ(rig.mail().size(), before);
  int sends = 0;
  for (const auto& r : rig.google().log()) sends += r.path.find("/messages/send") != std::string::npos;
  EXPECT_EQ(sends, 1);
  for (const auto& line : rig.log().lines()) EXPECT_EQ(line.find("sent \"once\""), std::string::npos) << line;
}


// A synced account whose sends try again for 2.5 s and stall after 1 s without a byte moving.
void startForSends(SyncRig& rig) {
  using namespace std::chrono_literals;
  rig.options().ActWithin = 2500ms;
  rig.options().SendStall = 1s;
  rig.mail().add(testing::TestMessage(0), {"INBOX"});
  rig.start();
  ASSERT_TRUE(rig.waitSynced());
}

// Whatever Gmail does, a send answers before the fault ends, in words, and Gmail has not sent it:
// refusals and failures are tried again only within an action's bound, and an upload in which no
// byte moves ends (here after 1 s; a person's message keeps going while its bytes move).
TEST(SendBounded, AnsweredInWordsBeforeTheFaultEnds) {
  using namespace std::chrono_literals;
  SyncRig rig;
  ASSERT_NO_FATAL_FAILURE(startForSends(rig));
  auto often = [](fakegoogle::Fault f) {
    f.times = 30;
    return f;
  };
  fakegoogle::Fault stalled = fakegoogle::Fault::Status(200);
  stalled.delay = 20s;
  struct Case {
    const char* name;
    std::optional<fakegoogle::Fault> fault;  // none: nothing listens
    std::string want;
    std::chrono::seconds faultEnds;  // the fault would end after this
  };
  const Case cases[] = {
      {"stalled answer", stalled, "Google did not answer in time; the message was not sent", 20s},
      {"429, Retry-After 1", often(fakegoogle::Fault::Status(429, "1")),
       "Gmail is refusing requests for now; the message was not sent; try again in a minute", 30s},
      {"429 without Retry-After", often(fakegoogle::Fault::Status(429)),
       "Gmail is refusing requests for now; the message was not sent; try again in a minute", 30s},
      {"503", often(fakegoogle::Fault::Status(503)),
       "Gmail is refusing requests for now; the message was not sent; try again in a minute", 30s},
      {"500, once", fakegoogle::Fault::Status(500),
       "Gmail is failing for now; the message was not sent; try again in a minute", 1s},
      {"refused connection", std::nullopt, "Google can't be reached; the message was not sent", 30s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.google().clearLog();
    const auto before = rig.mail().size();
    if (c.fault) rig.google().inject("POST", ".*/messages/send", *c.fault);
    else rig.google().refuseConnections(true);
    const auto start = std::chrono::steady_clock::now();
    auto id = rig.engine().Send({kEmail, {.To = "a@example.org", .Subject = c.name, .Text = "kept"}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), c.want);
    if (c.faultEnds > 1s) {
      EXPECT_LT(took, c.faultEnds) << "answered before the fault ends";
    }
    EXPECT_LE(rig.google().count("POST", ".*/messages/send"), 5);
    EXPECT_EQ(rig.mail().size(), before);
    for (const auto& line : rig.log().lines()) EXPECT_EQ(line.find(std::string("sent \"") + c.name), std::string::npos) << line;
    rig.google().clearFaults();
    rig.google().refuseConnections(false);
  }
  auto id = rig.engine().Send({kEmail, {.To = "a@example.org", .Subject = "at last"}});
  ASSERT_TRUE(id) << id.error().text();
}

// Gmail took the upload but its answer was lost (cut midway, or not come before the stall): the
// message is looked up by its Message-ID before answering. Found, it is sent (once); not there,
// it was not sent; when Gmail cannot be asked either, the words say it may have been sent.
TEST(SendAnswerLost, GmailIsAskedByTheMessageID) {
  using namespace std::chrono_literals;
  SyncRig rig;
  ASSERT_NO_FATAL_FAILURE(startForSends(rig));
  fakegoogle::Fault notTaken = fakegoogle::Fault::Status(200);
  notTaken.delay = 20s;
  fakegoogle::Fault lookupFails = fakegoogle::Fault::Status(500);
  lookupFails.times = -1;
  struct Case {
    const char* name;
    fakegoogle::Fault send;
    std::optional<fakegoogle::Fault> lookup;
    bool taken;        // Gmail carried the send out
    std::string want;  // empty: sent
  };
  const Case cases[] = {
      {"taken, answer cut", fakegoogle::Fault::Cut(), std::nullopt, true, ""},
      {"taken, answer never came", fakegoogle::Fault::Late(20s), std::nullopt, true, ""},
      {"not taken, no answer", notTaken, std::nullopt, false,
       "Google did not answer in time; the message was not sent"},
      {"taken, answer cut, lookup failing", fakegoogle::Fault::Cut(), lookupFails, true,
       "Google's answer was cut off midway; the message may have been sent: look in Sent before sending it again"},
  };
  const std::string lookup = "rfc822msgid%3A";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.google().clearLog();
    const auto before = rig.mail().size();
    rig.google().inject("POST", ".*/messages/send", c.send);
    if (c.lookup) rig.google().inject("GET", ".*/messages", *c.lookup);
    const auto start = std::chrono::steady_clock::now();
    auto id = rig.engine().Send({kEmail, {.To = "a@example.org", .Subject = c.name, .Text = "once"}});
    const auto took = std::chrono::steady_clock::now() - start;
    rig.google().clearFaults();
    EXPECT_LT(took, 8s) << "the send's bound: its stall and an action's bound for the lookup";
    EXPECT_EQ(rig.google().count("POST", ".*/messages/send"), 1) << "sent once";
    EXPECT_EQ(rig.mail().size(), before + (c.taken ? 1 : 0));
    int asked = 0;
    for (const auto& r : rig.google().log()) asked += r.target.find(lookup) != std::string::npos;
    EXPECT_GE(asked, 1) << "looked up by its Message-ID";
    if (c.want.empty()) {
      ASSERT_TRUE(id) << id.error().text();
      auto m = rig.mail().message(*id);
      ASSERT_TRUE(m);
      EXPECT_NE(m->raw.find("once"), std::string::npos);
      const auto lines = rig.log().lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.ends_with(fmt::format("; Gmail has it as {}", *id));
      })) << fmt::format("{}", fmt::join(lines, "\n"));
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().text(), c.want);
    }
  }
  // A connection never made sent nothing: no lookup.
  rig.google().clearLog();
  rig.google().refuseConnections(true);
  auto id = rig.engine().Send({kEmail, {.To = "a@example.org", .Subject = "unreachable"}});
  rig.google().refuseConnections(false);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "Google can't be reached; the message was not sent");
}

// A first sync that takes long (one download at a time, each slow): a message sent meanwhile is
// in Sent and found by search within seconds, long before the sync ends, and is not downloaded
// again by it.
TEST(SendDuringTheFirstSync, TheSentMessageIsThereAtOnce) {
  SyncRig rig;
  std::set<std::string> before;
  for (int i = 0; i < 150; ++i) before.insert(rig.mail().add(testing::TestMessage(i), {"INBOX"}));
  const std::string base = "/gmail/v1/users/me";
  rig.google().route("GET", base + "/messages/[^/]+", 20, [&, base](const fakegoogle::Request& req, fakegoogle::Call&) {
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (before.contains(path.substr(path.rfind('/') + 1))) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return fakegoogle::ToResponse(rig.mail().serve(fakegoogle::ToApi(req, base)));
  });
  rig.options().Fetchers = 1;
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Phase == "Downloading messages" && s.Done >= 2; }));
  auto id = rig.engine().Send({kEmail, {.To = "a@example.org", .Subject = "Sent while syncing", .Text = "quokka"}});
  ASSERT_TRUE(id) << id.error().text();

  archive::Query sent;
  sent.Label = "SENT";
  archive::Query word;
  word.Text = "quokka";
  for (const auto& q : {sent, word}) {
    auto found = rig.engine().SearchAll({{kEmail}, q});
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_EQ(found->Rows.size(), 1u);
    EXPECT_EQ(found->Rows[0].ID, *id);
    EXPECT_EQ(found->Rows[0].Subject, "Sent while syncing");
  }
  EXPECT_FALSE(rig.status().FullSync) << "the first sync ended before the check: make it longer";
  EXPECT_EQ(rig.status().State, "syncing");

  ASSERT_TRUE(rig.waitSynced());
  rig.stop();
  rig.expectArchiveIsMailbox();
  EXPECT_EQ(rig.google().count("GET", base + "/messages/" + *id), 1) << "downloaded again by the sync";
}

}  // namespace
}  // namespace ambervale::engine
