#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive/store.h"
#include "testing/archive_support.h"
#include "base/crypto.h"
#include "base/file.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;

const fs::path kHere = fs::path(AMBERVALE_SOURCE_DIR) / "archive";

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { s_ = *Store::Open(dir_.path()); }
  void save(const std::string& id, const std::string& raw, std::vector<std::string> labels = {}) {
    ASSERT_TRUE(s_->SaveMessage(raw, {.ID = id, .Thread = "t", .Labels = labels, .Date = 0}));
  }
  TempDir dir_;
  std::shared_ptr<Store> s_;
};

TEST_F(ViewTest, InlineImagesAndRemoteContent) {
  save("r1", *ReadFile(kHere / "testdata/mime/related.eml"), {"INBOX", "STARRED"});
  auto v = s_->Message("r1");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_NE(v->HTML.find("src=\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos) << v->HTML;
  EXPECT_NE(v->HTML.find("cid:unknown@x"), std::string::npos);
  EXPECT_TRUE(v->Remote);
  EXPECT_TRUE(v->row.Starred);
  EXPECT_FALSE(v->row.Unread);
  EXPECT_EQ(v->Path, (dir_ / "mail/1970/01/r1.eml").string());
  nlohmann::json j = *v;
  EXPECT_EQ(j["attachmentList"][0]["contentId"], "img1@x");
  EXPECT_EQ(j["attachments"], 0);  // the row's count: inline parts are not counted

  save("r2", "Subject: x\nContent-Type: text/html\n\n<img src=\"data:image/png;base64,AA\">");
  EXPECT_FALSE(s_->Message("r2")->Remote);
}

// Beside HTML, a part is inline only when the page shows it: an inline PDF and a picture that no
// cid: names are listed as files. Without HTML every part is listed anyway.
TEST_F(ViewTest, InlinePartsThePageDoesNotShowAreFiles) {
  save("i1", *ReadFile(kHere / "testdata/mime/inline-parts-beside-html.eml"));
  auto v = s_->Message("i1");
  ASSERT_TRUE(v) << v.error().text();
  std::vector<std::string> got;
  const nlohmann::json j = *v;
  for (const auto& a : j["attachmentList"]) {
    got.push_back(a["name"].get<std::string>() + (a["inline"].get<bool>() ? " inline" : " file"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"attachment.png inline", "invoice.pdf file", "attachment.gif file"}));
  EXPECT_EQ(j["attachments"], 0) << "the row's count is the index's, as stored";

  save("i2", "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nt\n"
             "--b\nContent-Type: image/gif\nContent-ID: <g>\n\nGIF89a\n--b--\n");
  auto t = s_->Message("i2");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->AttachmentList.size(), 1u);
  EXPECT_TRUE(t->AttachmentList[0].Inline) << "without HTML the viewer lists inline parts too";
}

// A mail of three large photos shown in its HTML: the page holds the first two and stays small
// enough for a reply; the third keeps its cid: and is listed as a file, on the first open and on
// a later page of the list alike.
TEST_F(ViewTest, PicturesPastThePagesShareAreFiles) {
  std::string raw = "Subject: photos\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n"
                    "--b\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:p0\"><img src=\"cid:p1\"><img src=\"cid:p2\">\r\n";
  for (int i = 0; i < 3; ++i) {
    raw += "--b\r\nContent-Type: image/jpeg\r\nContent-ID: <p" + std::to_string(i) +
           ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Std(std::string(2'500'000, char('a' + i))) + "\r\n";
  }
  raw += "--b--\r\n";
  save("p1", raw);
  auto first = s_->MessagePage("p1", {0, 50}, true);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_NE(first->HTML.find("<img src=\"data:image/jpeg;base64,"), std::string::npos);
  EXPECT_NE(first->HTML.find("<img src=\"cid:p2\">"), std::string::npos);
  EXPECT_EQ(first->HTML.find("cid:p1"), std::string::npos);
  EXPECT_LT(nlohmann::json(*first).dump().size(), size_t(9) << 20);
  auto later = s_->MessagePage("p1", {0, 50}, false);
  ASSERT_TRUE(later) << later.error().text();
  for (const auto* v : {&*first, &*later}) {
    ASSERT_EQ(v->AttachmentList.size(), 3u);
    EXPECT_TRUE(v->AttachmentList[0].Inline);
    EXPECT_TRUE(v->AttachmentList[1].Inline);
    EXPECT_FALSE(v->AttachmentList[2].Inline) << "a picture the page does not show is a file";
  }
}

TEST_F(ViewTest, HeaderFieldsAndUnreadableMessages) {
  save("h1",
       "From: \"Ann\" <a@x>\nTo: b@x\nCc: =?utf-8?q?C=C3=A9?= <c@x>\nReply-To: r@x\n"
       "Message-ID:  <m@x> \nReferences: <p@x> \nSubject: s\n\nhello\n",
       {"UNREAD"});
  auto v = s_->Message("h1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->row.Sender, "Ann");
  EXPECT_EQ(v->Cc, "Cé <c@x>");
  // The row's recipients hold To and Cc together; the message's To is the To header alone.
  EXPECT_EQ(v->row.To, "b@x");
  EXPECT_EQ(v->ReplyTo, "r@x");
  EXPECT_EQ(v->MessageID, "<m@x>");
  EXPECT_EQ(v->References, "<p@x>");
  EXPECT_EQ(v->Text, "hello\n");
  EXPECT_TRUE(v->row.Unread);
  EXPECT_TRUE(nlohmann::json(*v)["attachmentList"].is_array());

  save("bad", " no header\nat all");
  auto b = s_->Message("bad");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Text, " no header\nat all");
  EXPECT_TRUE(nlohmann::json(*b)["attachmentList"].is_null());

  auto none = s_->Message("nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no message nope");
}

TEST_F(ViewTest, AttachmentFile) {
  save("a1",
       "Subject: f\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
       "t\n--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
       "filename=\"x/y:z.bin\"\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n--b--\n");
  TempDir out;
  auto p = s_->AttachmentFile("a1", 0, out.path());
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, out / "a1/x-y-z.bin");
  EXPECT_EQ(ReadFile(*p).value_or(""), "hello");

  auto missing = s_->AttachmentFile("a1", 5, out.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no attachment 5");
  EXPECT_EQ(s_->AttachmentFile("zz", 0, out.path()).error().text(), "no message zz");
}

}  // namespace
}  // namespace ambervale::archive
