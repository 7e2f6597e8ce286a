#include "ambervale/mail/message_viewer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"

namespace ambervale::mail {
namespace {

using Fake = client::FakeWorkerModel<api::Status>;
using nlohmann::json;
using namespace std::chrono_literals;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

json message(json changes = json::object()) {
  json m = {{"id", "m1"},        {"thread", "t1"},     {"date", 1765843200000}, {"from", "Bob <bob@example.org>"},
            {"to", "ada@example.com"}, {"cc", ""},     {"replyTo", ""},         {"subject", "Invoice"},
            {"labels", {"INBOX"}}, {"unread", true},   {"deleted", false},      {"messageId", "<m1@example.org>"},
            {"references", ""},   {"html", ""},        {"text", "Hi"},          {"remote", false},
            {"path", "/a/m1.eml"},
            {"attachmentList", json::array({{{"index", 0}, {"name", "invoice.pdf"}, {"type", "application/pdf"},
                                              {"size", 48213}, {"inline", false}},
                                             {{"index", 1}, {"name", "logo.png"}, {"type", "image/png"},
                                              {"size", 912}, {"inline", true}}})}};
  m.merge_patch(changes);
  return m;
}

MessageRow row(bool unread = true) {
  MessageRow r;
  r.account = "ada@example.com";
  r.messageID = "m1";
  r.unread = unread;
  return r;
}

struct FileWorkspace : common::Workspace {
  std::vector<QString> files;
  bool openFile(const QString& path) override {
    files.push_back(path);
    return true;
  }
  void reveal(const QString&) override {}

 protected:
  bool openAllowed(const QUrl&) override { return true; }
};

struct SavePanels : common::Panels {
  struct Asked {
    QString directory, name;
  };
  std::vector<Asked> asked;
  std::deque<std::optional<QString>> answers;  // none left: cancelled
  std::optional<QStringList> open(const Open&) override { return std::nullopt; }
  std::optional<QString> save(const QString&, const QString& directory, const QString& name) override {
    asked.push_back({directory, name});
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

struct Viewer : ::testing::Test {
  Fake zumbrel;
  client::FakeTimers timers;
  FileWorkspace workspace;
  SavePanels panels;
  QTemporaryDir dir;
  std::vector<std::pair<QString, QString>> acted;  // ids joined, action
  std::vector<std::pair<QString, api::Answer::Reply>> answers;
  Perform perform = [this](const std::vector<MessageRow>& rows, const QString& action, const QString& label) {
    EXPECT_EQ(label, "");
    QStringList ids;
    for (const auto& r : rows) ids << r.messageID;
    acted.emplace_back(ids.join(","), action);
  };
  ViewerPorts ports() {
    return {&workspace, &panels, &timers,
            [this](const QString& account, const api::Answer::Reply& r) { answers.emplace_back(account, r); },
            dir.path()};
  }
  std::unique_ptr<MessageViewerModel> make(MessageRow r = row(), bool marksRead = true) {
    auto m = std::make_unique<MessageViewerModel>(zumbrel, std::move(r), marksRead, perform, ports());
    m->start();
    settle();
    return m;
  }
  QString fileOfWorker(const QByteArray& bytes, const QString& name = "worker-file") {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
};

TEST_F(Viewer, ShowsTheFetchedMessagesHeader) {
  zumbrel.answer("message", message({{"subject", ""}, {"cc", "Cy <cy@example.net>"}, {"deleted", true}}));
  auto v = std::make_unique<MessageViewerModel>(zumbrel, row(), true, perform, ports());
  EXPECT_TRUE(v->loading());
  v->start();
  v->start();  // once per viewer
  settle();
  ASSERT_EQ(zumbrel.sent("message").size(), 1u);
  EXPECT_EQ(zumbrel.sent("message")[0].body, (json{{"email", "ada@example.com"},
                                                    {"id", "m1"},
                                                    {"attachmentOffset", 0},
                                                    {"attachmentLimit", kAttachmentPage}}));
  EXPECT_FALSE(zumbrel.sent("message")[0].showsBusy);
  ASSERT_TRUE(v->message());
  EXPECT_EQ(v->subject(), "(no subject)");
  EXPECT_EQ(v->toLine(), "To: ada@example.com");
  EXPECT_EQ(v->ccLine(), "Cc: Cy <cy@example.net>");
  EXPECT_TRUE(v->showsDeleted());
  EXPECT_EQ(v->dateText(QLocale(QLocale::English, QLocale::UnitedStates)), "Dec 16, 2025, 12:00\u202fAM");
  // Without HTML every attachment is listed, the inline one too.
  EXPECT_EQ(v->attachments().size(), 2u);
}

TEST_F(Viewer, LeavesOutEmptyLinesAndInlineAttachmentsOfHtml) {
  zumbrel.answer("message", message({{"to", ""}, {"html", "<p>Hi</p>"}}));
  auto v = make();
  EXPECT_EQ(v->subject(), "Invoice");
  EXPECT_FALSE(v->toLine());
  EXPECT_FALSE(v->ccLine());
  EXPECT_FALSE(v->showsDeleted());
  ASSERT_EQ(v->attachments().size(), 1u);
  EXPECT_EQ(v->attachments()[0].name, "invoice.pdf");
}

// What anyone may send: a subject and a sender of megabytes show by their start, the whole a
// click away; an address list of 100,000 by its first ten and the count of the rest.
TEST_F(Viewer, CutsHugeHeadersAndCountsTheOtherRecipients) {
  const std::string subject(10'000'000, 's');
  const std::string from = std::string(300, 'n') + " <bob@example.org>";
  std::string to;
  for (int i = 0; i < 100'000; ++i) to += (i ? ", " : "") + ("\"Last, First " + std::to_string(i) + "\" <p" + std::to_string(i) + "@example.org>");
  zumbrel.answer("message", message({{"subject", subject}, {"from", from}, {"to", to}, {"cc", "Cy <cy@example.net>, , Di <di@example.net>"}}));
  auto v = make();
  ASSERT_TRUE(v->message());
  EXPECT_EQ(v->subject().size(), kSubjectShown + 1);
  EXPECT_TRUE(v->subject().endsWith(QStringLiteral("\u2026")));
  EXPECT_TRUE(v->subjectCut());
  EXPECT_EQ(v->wholeSubject().size(), 10'000'000);
  EXPECT_EQ(v->sender().size(), kSenderShown + 1);
  EXPECT_TRUE(v->senderCut());
  EXPECT_EQ(v->wholeSender().toStdString(), from);
  ASSERT_TRUE(v->toLine());
  EXPECT_TRUE(v->toLine()->startsWith("To: \"Last, First 0\" <p0@example.org>, \"Last, First 1\""));
  EXPECT_TRUE(v->toLine()->endsWith("\"Last, First 9\" <p9@example.org>"));
  EXPECT_EQ(v->toOthers(), 99'990);
  EXPECT_EQ(v->ccLine(), "Cc: Cy <cy@example.net>, Di <di@example.net>");
  EXPECT_EQ(v->ccOthers(), 0);
  const QStringList all = v->recipients("to");
  ASSERT_EQ(all.size(), 100'000);
  EXPECT_EQ(all.back(), "\"Last, First 99999\" <p99999@example.org>");
  EXPECT_EQ(othersText(99'990, QLocale(QLocale::English, QLocale::UnitedStates)), "and 99,990 others");
  EXPECT_EQ(othersText(99'990, QLocale(QLocale::German, QLocale::Germany)), "and 99.990 others");
  EXPECT_EQ(othersText(1, QLocale(QLocale::English, QLocale::UnitedStates)), "and 1 other");
  EXPECT_EQ(othersText(1200, QLocale(QLocale::Persian, QLocale::Iran)), "and \u06F1\u066C\u06F2\u06F0\u06F0 others");
}

TEST_F(Viewer, ShortHeadersStayWhole) {
  zumbrel.answer("message", message({{"subject", std::string(kSubjectShown, 'a')}}));
  auto v = make();
  EXPECT_EQ(v->subject(), QString(kSubjectShown, 'a'));
  EXPECT_FALSE(v->subjectCut());
  EXPECT_EQ(v->sender(), "Bob <bob@example.org>");
  EXPECT_FALSE(v->senderCut());
  EXPECT_EQ(v->toOthers(), 0);
}

TEST(AttachmentPages, APageAtATimeWithItsPlaceInWords) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  struct Case {
    qsizetype total;
    int page;
    AttachmentPage want;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, {0, 0, "", false, false}},
           {kAttachmentPage, 0, {0, kAttachmentPage, "", false, false}},
           {200'000, 0, {0, 50, "Attachments 1\u201350 of 200,000", false, true}},
           {200'000, 1, {50, 50, "Attachments 51\u2013100 of 200,000", true, true}},
           {120, 2, {100, 20, "Attachments 101\u2013120 of 120", true, false}},
           {120, 9, {100, 20, "Attachments 101\u2013120 of 120", true, false}},  // past the end: the last
       }) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.page));
    EXPECT_EQ(attachmentPage(c.total, c.page, en), c.want);
  }
}

TEST_F(Viewer, PagesThroughItsAttachmentsEveryOneReachable) {
  json list = json::array();
  for (int i = 0; i < 120; ++i) {
    list.push_back({{"index", i}, {"name", "part" + std::to_string(i) + ".txt"}, {"type", "text/plain"}, {"size", 3}, {"inline", false}});
  }
  zumbrel.answer("message", message({{"attachmentList", list}}));
  auto v = make();
  int changes = 0;
  QObject::connect(v.get(), &MessageViewerModel::changed, [&] { ++changes; });
  EXPECT_EQ(v->attachments().size(), 120u);
  ASSERT_EQ(v->pageAttachments().size(), 50u);
  EXPECT_EQ(v->pageAttachments()[0].index, 0);
  v->previousPage();  // nothing before the first
  EXPECT_EQ(changes, 0);
  v->nextPage();
  v->nextPage();
  v->nextPage();  // nothing after the last
  EXPECT_EQ(changes, 2);
  ASSERT_EQ(v->pageAttachments().size(), 20u);
  EXPECT_EQ(v->pageAttachments().back().index, 119);  // every one reachable
  v->previousPage();
  EXPECT_EQ(v->pageAttachments()[0].index, 50);
}

// A mail of megabytes as the worker sends it: the subject and the Cc cut, the text in slices of
// seven bytes ("line N\n" each) from where the last one ended; each field whole when asked.
Fake::Answer cutMessage(const json& body) {
  constexpr int kLines = 4;
  QStringList people;
  for (int i = 0; i < 12; ++i) people << QStringLiteral("P%1 <p%1@x.org>").arg(i);
  const std::string whole = body.value("whole", "");
  if (whole == "cc") return message({{"cc", people.join(", ").toStdString()}, {"text", ""}, {"html", ""}});
  if (whole == "subject") return message({{"subject", std::string(100000, 'S')}, {"text", ""}});
  const int from = body.value("textFrom", 0);
  json cut = {{"textSize", 7 * kLines}, {"textFrom", from}, {"textEnd", from + 7}};
  if (from == 0) {
    cut["subject"] = 100000;
    cut["cc"] = 200000;
    cut["ccCount"] = 12;
  }
  return message({{"subject", std::string(50, 'S')},
                  {"cc", people.mid(0, 3).join(", ").toStdString()},
                  {"text", "line " + std::to_string(from / 7) + "\n"},
                  {"cut", cut}});
}

// The header shows a cut field's start and counts the others of the whole list; its whole is
// fetched once, on asking. The text comes on slice after slice once it is wanted, each told once
// and in its order; a slice that fails is said.
TEST_F(Viewer, AMailOfMegabytesComesCutAndTheRestOnAsking) {
  zumbrel.answerWith("message", cutMessage);
  auto v = make();
  EXPECT_EQ(zumbrel.sent("message").size(), 1u);
  EXPECT_TRUE(v->subjectCut());  // 50 characters, but the start of 100,000
  EXPECT_EQ(v->ccOthers(), 9);   // 12, of whom the line shows the 3 that came
  EXPECT_EQ(v->message()->text, "line 0\n");

  QStringList came;
  QObject::connect(v.get(), &MessageViewerModel::textCame, [&](const QString& t) { came << t; });
  v->wantText();
  settle();
  const auto& sent = zumbrel.sent("message");
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].body.value("textFrom", -1), int(7 * i));
  EXPECT_EQ(came, (QStringList{"line 1\n", "line 2\n", "line 3\n"}));
  EXPECT_EQ(v->message()->text, "line 0\nline 1\nline 2\nline 3\n");
  v->wantText();  // all came
  EXPECT_EQ(zumbrel.sent("message").size(), 4u);

  int shown = 0;
  zumbrel.hold(true);
  v->whole("cc", [&] { ++shown; });
  v->whole("cc", [&] { ++shown; });  // a second click while it comes
  zumbrel.deliver();
  zumbrel.hold(false);
  settle();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(zumbrel.sent("message").back().body.value("whole", ""), "cc");
  EXPECT_EQ(v->recipients("cc").size(), 12);
  EXPECT_EQ(v->ccOthers(), 2);  // beyond the first 10
  v->whole("cc", [&] { ++shown; });  // held whole now
  v->whole("to", [&] { ++shown; });  // never cut
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(zumbrel.sent("message").size(), 5u);  // the one whole Cc
  v->whole("subject", [&] { ++shown; });
  settle();
  EXPECT_EQ(v->wholeSubject().size(), 100000);
  EXPECT_EQ(v->message()->text, "line 0\nline 1\nline 2\nline 3\n");  // the whole field alone changed
  EXPECT_FALSE(v->problem());

  // A new viewer whose second slice does not come.
  zumbrel.answerOnce("message", cutMessage(json::object()));
  zumbrel.answerOnce("message", std::unexpected(client::ZumbrelError::Failed("the message file is gone")));
  auto w = make();
  w->wantText();
  settle();
  EXPECT_EQ(w->problem(), "The rest of the text could not be shown: the message file is gone");
  EXPECT_EQ(w->message()->text, "line 0\n");
}

// A message of 120 parts as the worker sends it, a page of the list at a time with the whole
// count; asked for the attachments only, without its bodies.
Fake::Answer pagedMessage(const json& body) {
  const int from = body.value("attachmentOffset", 0), limit = body.value("attachmentLimit", 1000);
  json list = json::array();
  for (int i = from; i < std::min(from + limit, 120); ++i) {
    list.push_back({{"index", i},
                    {"name", "part" + std::to_string(i) + ".txt"},
                    {"type", "text/plain"},
                    {"size", 3},
                    {"inline", i == 60}});
  }
  const bool only = body.value("attachmentsOnly", false);
  return message({{"html", only ? "" : "<p>Hi</p>"},
                  {"text", only ? "" : "Hi"},
                  {"attachmentList", list},
                  {"attachmentCount", 120}});
}

// The worker sends a page of the list at a time, as its whole count says: Next and Previous ask
// for the page they show, and show it when it comes; the HTML's inline parts stay out of the strip.
// A later page is asked without the bodies, and the message stays as it came.
TEST_F(Viewer, FetchesThePageOfAttachmentsItShows) {
  zumbrel.answerWith("message", pagedMessage);
  auto v = make();
  auto asked = [&] {
    const json b = zumbrel.sent("message").back().body;
    EXPECT_EQ(b.value("attachmentsOnly", false), zumbrel.sent("message").size() > 1) << b.dump();
    return std::pair{b.value("attachmentOffset", -1), b.value("attachmentLimit", -1)};
  };
  EXPECT_EQ(asked(), (std::pair{0, kAttachmentPage}));
  EXPECT_TRUE(v->hasAttachments());
  EXPECT_EQ(v->page().text, "Attachments 1\u201350 of 120");
  ASSERT_EQ(v->pageAttachments().size(), 50u);
  int changes = 0;
  QObject::connect(v.get(), &MessageViewerModel::changed, [&] { ++changes; });
  zumbrel.hold(true);
  v->nextPage();
  EXPECT_EQ(asked(), (std::pair{50, kAttachmentPage}));
  EXPECT_EQ(v->page().first, 0);  // until the page comes
  zumbrel.deliver();
  settle();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(v->page().text, "Attachments 51\u2013100 of 120");
  const auto second = v->pageAttachments();
  ASSERT_EQ(second.size(), 49u);  // part 60 is inline in the HTML
  EXPECT_EQ(second[0].index, 50);
  EXPECT_EQ(second[10].index, 61);
  // A second click before the page comes goes on from the page asked for.
  v->nextPage();
  v->nextPage();  // nothing after the last
  EXPECT_EQ(zumbrel.sent("message").size(), 3u);
  EXPECT_EQ(asked(), (std::pair{100, kAttachmentPage}));
  zumbrel.deliver();
  settle();
  ASSERT_EQ(v->pageAttachments().size(), 20u);
  EXPECT_EQ(v->pageAttachments().back().index, 119);  // every one reachable
  v->previousPage();
  zumbrel.deliver();
  settle();
  EXPECT_EQ(asked(), (std::pair{50, kAttachmentPage}));
  EXPECT_EQ(v->pageAttachments()[0].index, 50);
  EXPECT_EQ(v->subject(), "Invoice");  // the header stays the message's
  EXPECT_EQ(v->message()->html, "<p>Hi</p>");
  EXPECT_EQ(v->message()->text, "Hi");
  EXPECT_FALSE(v->pageProblem());
}

// A page the worker cannot give leaves the strip at the page it showed and says why; the next
// page that comes clears it.
TEST_F(Viewer, APageThatDoesNotComeIsSaidAndTheStripStays) {
  zumbrel.answerWith("message", pagedMessage);
  auto v = make();
  zumbrel.answerOnce("message", std::unexpected(client::ZumbrelError::Failed("the message file is gone")));
  v->nextPage();
  settle();
  EXPECT_EQ(v->page().first, 0);
  EXPECT_EQ(v->pageAttachments().front().index, 0);
  EXPECT_EQ(v->pageProblem(), "Attachments 51\u2013100 could not be shown: the message file is gone");
  v->nextPage();
  settle();
  EXPECT_EQ(v->page().first, 50);
  EXPECT_FALSE(v->pageProblem());
}

TEST_F(Viewer, PicturesWaitForLoadPictures) {
  zumbrel.answer("message", message({{"html", "<img src=\"https://t.example/p.gif\">"}, {"remote", true}}));
  auto v = make();
  EXPECT_TRUE(v->showsPicturesNotice());
  EXPECT_FALSE(v->loadImages());
  int changes = 0;
  QObject::connect(v.get(), &MessageViewerModel::changed, [&] { ++changes; });
  v->loadPictures();
  v->loadPictures();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(v->loadImages());
  EXPECT_FALSE(v->showsPicturesNotice());
  // The next viewer starts blocked again.
  EXPECT_TRUE(make()->showsPicturesNotice());
}

TEST_F(Viewer, MarksAnUnreadMessageReadAfterASecondOnScreen) {
  struct Case {
    const char* what;
    bool unread, marksRead, fails;
    std::chrono::milliseconds liveFor;
    size_t acts;
  } cases[] = {
      {"unread, shown a second", true, true, false, 2000ms, 1},
      {"left within the second", true, true, false, 999ms, 0},
      {"already read", false, true, false, 2000ms, 0},
      {"the list says no", true, false, false, 2000ms, 0},
      {"the fetch failed", true, true, true, 2000ms, 0},
  };
  for (const auto& c : cases) {
    acted.clear();
    if (c.fails) zumbrel.answerOnce("message", std::unexpected(client::ZumbrelError::Refused("no such message")));
    else zumbrel.answer("message", message());
    {
      auto v = make(row(c.unread), c.marksRead);
      timers.advance(c.liveFor);
      if (c.fails) {
        EXPECT_FALSE(v->message()) << c.what;
        EXPECT_EQ(v->problem(), "no such message") << c.what;
      }
      // An updated copy of the row changes nothing that was fetched or marked.
      v->setRow(row(false));
    }
    timers.advance(5000ms);
    ASSERT_EQ(acted.size(), c.acts) << c.what;
    if (c.acts) {
      EXPECT_EQ(acted[0], (std::pair<QString, QString>{"m1", "read"})) << c.what;
    }
  }
  EXPECT_EQ(zumbrel.sent("message").size(), 5u);
}

TEST_F(Viewer, AnswersOpenTheComposeSheetInTheOrderTheyArrive) {
  zumbrel.answer("message", message());
  auto v = make();
  zumbrel.hold(true);
  zumbrel.answerOnce("answer", json{{"to", "bob@example.org"}, {"cc", ""}, {"subject", "Re: Invoice"}, {"text", "> Hi"},
                                    {"inReplyTo", "<m1@example.org>"}, {"references", ""}, {"thread", "t1"}});
  zumbrel.answerOnce("answer", json{{"to", ""}, {"cc", ""}, {"subject", "Fwd: Invoice"}, {"text", ""},
                                    {"inReplyTo", ""}, {"references", ""}, {"thread", ""},
                                    {"files", {"/tmp/att/0"}}, {"names", {{"/tmp/att/0", "invoice.pdf"}}}});
  v->answer("reply");
  v->answer("forward");
  std::vector<std::string> kinds;
  for (const auto& s : zumbrel.sent("answer")) {
    EXPECT_TRUE(s.showsBusy);
    EXPECT_EQ(s.body["email"], "ada@example.com");
    EXPECT_EQ(s.body["id"], "m1");
    kinds.push_back(s.body["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"reply", "forward"}));
  v.reset();  // the answers run on without the viewer
  zumbrel.deliver();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, "ada@example.com");
  EXPECT_EQ(answers[0].second.subject, "Re: Invoice");
  EXPECT_EQ(answers[1].second.files, (QStringList{"/tmp/att/0"}));
  EXPECT_EQ(answers[1].second.names->value("/tmp/att/0"), "invoice.pdf");
}

TEST_F(Viewer, AFailedAnswerIsTheViewersProblem) {
  zumbrel.answer("message", message());
  auto v = make();
  zumbrel.answerOnce("answer", std::unexpected(client::ZumbrelError::Refused("cannot answer")));
  v->answer("replyAll");
  settle();
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(v->problem(), "cannot answer");
  EXPECT_TRUE(v->message());
}

TEST_F(Viewer, OpensSafeAttachmentsAndOnlySavesRunnableOnes) {
  zumbrel.answer("message", message());
  auto v = make();
  const QString pdf = fileOfWorker("%PDF-1.4\n", "w-pdf");
  const QString entry = fileOfWorker("[Desktop Entry]\nType=Application\nExec=sh -c evil\n", "w-desktop");
  zumbrel.answerWith("attachment", [&](const json& b) -> Fake::Answer {
    return json{{"path", (b["index"] == 0 ? pdf : entry).toStdString()}};
  });
  v->open({0, "invoice.pdf", "application/pdf", 9, false});
  settle();
  EXPECT_EQ(workspace.files, (std::vector<QString>{pdf}));
  ASSERT_EQ(zumbrel.sent("attachment").size(), 1u);
  EXPECT_EQ(zumbrel.sent("attachment")[0].body, (json{{"email", "ada@example.com"}, {"id", "m1"}, {"index", 0}}));
  EXPECT_FALSE(zumbrel.sent("attachment")[0].showsBusy);

  // A desktop entry goes to the save panel instead, under a safe name.
  panels.answers.push_back(dir.filePath("saved.desktop"));
  v->open({1, "../.launch.desktop", "application/x-desktop", 40, false});
  settle();
  EXPECT_EQ(workspace.files.size(), 1u);
  ASSERT_EQ(panels.asked.size(), 1u);
  EXPECT_EQ(panels.asked[0].name, "launch.desktop");
  EXPECT_EQ(panels.asked[0].directory, dir.path());
  EXPECT_TRUE(QFile::exists(dir.filePath("saved.desktop")));
  EXPECT_TRUE(QFile::exists(entry));
}

TEST_F(Viewer, SaveAsReplacesTheChosenFileAndCancelWritesNothing) {
  zumbrel.answer("message", message());
  auto v = make();
  const QString file = fileOfWorker("attachment bytes");
  zumbrel.answer("attachment", json{{"path", file.toStdString()}});
  const QString target = dir.filePath("invoice.pdf");
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  panels.answers.push_back(target);
  v->saveAs({0, "invoice.pdf", "application/pdf", 16, false});
  settle();
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "attachment bytes");
  EXPECT_EQ(panels.asked.back().name, "invoice.pdf");

  // Cancelled: nothing written, the worker's file stays.
  const auto before = QDir(dir.path()).entryList();
  v->saveAs({0, "other.pdf", "application/pdf", 16, false});
  settle();
  EXPECT_EQ(panels.asked.size(), 2u);
  EXPECT_EQ(QDir(dir.path()).entryList(), before);
  EXPECT_TRUE(QFile::exists(file));
}

TEST_F(Viewer, AnAttachmentTheWorkerCannotDeliverDoesNothing) {
  zumbrel.answer("message", message());
  auto v = make();
  zumbrel.answer("attachment", std::unexpected(client::ZumbrelError::Refused("gone")));
  v->open({0, "invoice.pdf", "application/pdf", 16, false});
  v->saveAs({0, "invoice.pdf", "application/pdf", 16, false});
  settle();
  EXPECT_EQ(zumbrel.sent("attachment").size(), 2u);
  EXPECT_TRUE(workspace.files.empty());
  EXPECT_TRUE(panels.asked.empty());
  EXPECT_FALSE(v->problem());
}

// The account name in the row of answer buttons, as a narrowing pane meets it.
TEST(ViewerHeader, TheAccountGoesBelowTheAnswersWhenTheRowIsShortAndIsCutOnlyWhenThatLineIs) {
  struct Case {
    int room, buttons, name;
    AccountPlace want;
  } cases[] = {
      {600, 260, 300, {false, false}},  // room to spare
      {560, 260, 300, {false, false}},  // exactly fits beside
      {559, 260, 300, {true, false}},   // a pixel short: a line of its own
      {300, 260, 300, {true, false}},   // that line holds it exactly
      {272, 260, 300, {true, true}},    // the smallest pane: cut in the middle
      {0, 0, 0, {false, false}},        // nothing to place
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeAccount(c.room, c.buttons, c.name), c.want) << c.room << " " << c.buttons << " " << c.name;
  }
}

// The action bar beside the subject, or above it once the subject's widest word would not fit
// beside the bar ("Party on Saturd/ay" in a narrow pane).
TEST(ViewerHeader, TheBarMakesRoomForTheSubjectsWidestWord) {
  struct Case {
    int room, bar, word;
    bool beside;
  } cases[] = {
      {600, 200, 120, true},   // room to spare
      {320, 200, 120, true},   // the word fits exactly beside the bar
      {319, 200, 120, false},  // a pixel short: the bar goes above
      {150, 200, 120, false},  // the bar alone is wider than the line
      {100, 0, 400, true},     // no bar: nothing to move, a word wider than the line breaks
      {100, 40, 400, false},   // a word wider than the line: the subject takes the whole line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(barBesideSubject(c.room, c.bar, c.word), c.beside) << c.room << " " << c.bar << " " << c.word;
  }
}

// On a line of its own the bar wraps into rows the pane holds; the answers keep their titles
// while all three fit, else show their icons.
TEST(ViewerHeader, TheBarWrapsAndTheAnswersShrinkToFitANarrowPane) {
  struct Case {
    int room, count;
    int columns;
  } cases[] = {
      {600, 8, 8},  // all on one row
      {282, 8, 7},  // 24 margins, 30-wide buttons 6 apart: seven fit
      {100, 8, 2},  // two a row, four rows
      {20, 8, 1},   // never fewer than one
      {282, 0, 1},  // no buttons
  };
  for (const Case& c : cases) {
    EXPECT_EQ(barColumns(c.room, c.count, 30, 6, 24), c.columns) << c.room << " " << c.count;
  }
  EXPECT_TRUE(answersWithTitles(282, 260));
  EXPECT_TRUE(answersWithTitles(260, 260));
  EXPECT_FALSE(answersWithTitles(259, 260));
}

TEST(PlainBody, EveryLineEndIsOneLineFeedAndLongLinesBreakAtABlank) {
  struct Case { QString in, body; };
  const QString word(kLongestLine - 10, QLatin1Char('w'));
  const QString solid(kLongestLine + 5, QLatin1Char('s'));
  for (const auto& c : std::vector<Case>{
           {"Hi Ada,\nthe invoice\n\nBob", "Hi Ada,\nthe invoice\n\nBob"},
           {"one\r\ntwo\r\n", "one\ntwo\n"},
           {"old\rMac", "old\nMac"},
           {"<b>a & b</b>  two spaces", "<b>a & b</b>  two spaces"},
           {"", ""},
           // A line past the longest breaks at its last blank; a line without one at the length.
           {word + " and more words", word + " and more\nwords"},
           {solid, solid.left(kLongestLine) + "\nsssss"},
       }) {
    SCOPED_TRACE(c.in.left(40).toStdString());
    EXPECT_EQ(plainBody(c.in), c.body);
  }
  // Never between the halves of a pair.
  const QString pairs = QString(kLongestLine - 1, QLatin1Char('x')) + QStringLiteral("\U0001F600\U0001F600");
  EXPECT_EQ(plainBody(pairs), QString(kLongestLine - 1, QLatin1Char('x')) + "\n" + QStringLiteral("\U0001F600\U0001F600"));
}


}  // namespace
}  // namespace ambervale::mail
