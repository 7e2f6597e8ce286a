// The message page in a real web engine, offscreen: hostile HTML runs nothing, loads nothing from
// the web and goes nowhere; a local server stands in for the sender's host and counts requests.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QTemporaryDir>
#include <QFile>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QHBoxLayout>
#include <QDialog>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>

#include "testing/app/fake_worker_model.h"
#include "testing/app/png.h"
#include "ambervale/common/fitted_text_widgets.h"
#include "testing/app/recording_ports.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/compose.h"
#include "ambervale/mail/mail_page.h"
#include "ambervale/mail/mail_web_view_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"

namespace ambervale::mail {
namespace {

void wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Records the path of every request that reaches it, and answers nothing.
struct SenderHost {
  QTcpServer server;
  QStringList paths;
  int connections = 0;
  SenderHost() {
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        ++connections;
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
          const QList<QByteArray> line = s->readLine().split(' ');
          if (line.size() > 1) paths << QString::fromLatin1(line[1]);
          if (line.size() > 1 && line[1].endsWith(".png")) {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                     QByteArray::number(picture().size()) + "\r\nConnection: close\r\n\r\n" + picture());
          } else {
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          }
          s->disconnectFromHost();
        });
      }
    });
  }
  // A banner the sender's server would send.
  static QByteArray picture() {
    static const QByteArray png = [] {
      QImage img(480, 120, QImage::Format_RGB32);
      img.fill(QColor(0x2e, 0x7d, 0x32));
      QPainter p(&img);
      p.setPen(Qt::white);
      QFont f = p.font();
      f.setPixelSize(36);
      p.setFont(f);
      p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("Winter Sale"));
      p.end();
      return ::ambervale::testing::PngBytes(img);
    }();
    return png;
  }
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
  }
};

// Three links stacked at known places (the page pads 20 px at the top, 28 px at the left), then
// everything else a message could try.
QString hostile(const SenderHost& host) {
  return QStringLiteral(
             "<a href=\"https://example.com/x\" style=\"display:block;height:40px\">web</a>"
             "<a href=\"javascript:document.title='link ran'\" style=\"display:block;height:40px\">js</a>"
             "<a href=\"file:///etc/passwd\" style=\"display:block;height:40px\">file</a>"
             "<a href=\"https://example.com/tab\" target=\"_blank\" style=\"display:block;height:40px\">tab</a>"
             "<form action=\"%5\" method=\"post\"><input type=\"submit\" value=\"send\" "
             "style=\"display:block;height:40px;width:200px\"></form>"
             "<script>document.title='script ran'</script>"
             "<img src=\"x\" onerror=\"document.title='handler ran'\">"
             "<img src=\"%1\"><link rel=\"stylesheet\" href=\"%2\">"
             "<meta http-equiv=\"refresh\" content=\"0;url=%3\">"
             "<iframe src=\"%4\"></iframe>")
      .arg(host.url("/picture.gif"), host.url("/style.css"), host.url("/refresh"), host.url("/frame"),
           host.url("/form"));
}

struct WebView : ::testing::Test {
  common::RecordingWorkspace workspace;
  SenderHost host;
  std::unique_ptr<MailWebView> view = std::make_unique<MailWebView>(workspace);
  WebView() {
    view->resize(600, 400);
    view->show();
  }
  bool load(const QString& html, bool remote) {
    QSignalSpy finished(view.get(), &QWebEngineView::loadFinished);
    view->showHtml(html, remote);
    if (!finished.wait(20000)) return false;
    return finished.first().first().toBool();
  }
  void click(int y) {
    QWidget* target = view->focusProxy() ? view->focusProxy() : view.get();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(60, y));
    wait(300);
  }
};

TEST_F(WebView, HostileHtmlRunsLoadsAndNavigatesNothing) {
  EXPECT_TRUE(view->ownProfile()->isOffTheRecord());
  ASSERT_TRUE(load(hostile(host), false));
  const QUrl own = view->url();
  EXPECT_EQ(own.scheme(), kPageScheme);
  wait(1500);  // time for the refresh, the frame and the pictures to try
  EXPECT_FALSE(view->title().contains("ran")) << view->title().toStdString();
  EXPECT_EQ(view->url(), own);
  EXPECT_EQ(host.connections, 0) << host.paths.join(",").toStdString();

  click(40);   // the web link: handed to the desktop
  click(80);   // javascript: — nothing
  click(120);  // file: — nothing
  click(160);  // a link for a new tab: handed to the desktop as well
  click(200);  // a form's submit button: nothing is sent
  EXPECT_EQ(workspace.opened, (std::vector<QString>{"https://example.com/x", "https://example.com/tab"}));
  EXPECT_FALSE(view->title().contains("ran"));
  EXPECT_EQ(view->url(), own);
  EXPECT_EQ(view->loads(), 1);
  wait(500);
  EXPECT_EQ(host.connections, 0) << host.paths.join(",").toStdString();
}

// Every way a page may reach the sender's host beside its pictures: a style sheet, an @import, a
// font, preloads, and a srcdoc frame (whose picture would come after Load Pictures). Its text
// says whether the frame was drawn.
QString beyondPictures(const SenderHost& host) {
  return QStringLiteral(
             "<img src=\"%1\" width=\"40\" height=\"40\">"
             "<link rel=\"stylesheet\" href=\"%2\">"
             "<style>@import url(\"%3\"); @font-face{font-family:F;src:url(\"%4\")} p{font-family:F}</style>"
             "<p>text in the font</p>"
             "<link rel=\"preload\" as=\"style\" href=\"%5\">"
             "<link rel=\"preload\" as=\"font\" href=\"%6\" crossorigin>"
             "<link rel=\"preload\" as=\"fetch\" href=\"%7\" crossorigin>"
             "<link rel=\"prefetch\" href=\"%8\">"
             "<iframe srcdoc=\"<img src='%9'><p style='font-size:60px;background:#f00'>FRAME DRAWN</p>\" "
             "width=\"400\" height=\"200\"></iframe>")
      .arg(host.url("/picture.png"), host.url("/style.css"), host.url("/import.css"), host.url("/font.woff"),
           host.url("/preload-style.css"), host.url("/preload-font.woff"), host.url("/preload-fetch"),
           host.url("/prefetch"), host.url("/frame-picture.png"));
}

// Whether anything red (the frame's own background) is drawn in the view.
bool showsRed(QWidget& w) {
  const QImage img = w.grab().toImage();
  for (int y = 0; y < img.height(); y += 2) {
    for (int x = 0; x < img.width(); x += 2) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
    }
  }
  return false;
}


using Fake = client::FakeWorkerModel<api::Status>;
using nlohmann::json;

void keep(QWidget& w, const char* name) {
  QDir().mkpath(AMBERVALE_SCREENS);
  w.grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
}

json message(json changes) {
  json m = {{"id", "m1"}, {"thread", "t1"}, {"date", 1765843200000}, {"from", "Winterfield Outfitters <news@winterfield.example>"},
            {"to", "ada@example.com"}, {"cc", ""}, {"replyTo", ""}, {"subject", "Our winter sale starts today"},
            {"labels", {"INBOX"}}, {"unread", true}, {"deleted", false}, {"messageId", "<m1@winterfield.example>"},
            {"references", ""}, {"html", ""}, {"text", ""}, {"remote", false}, {"path", "/a/m1.eml"},
            {"attachmentList", json::array()}};
  m.merge_patch(changes);
  return m;
}

api::Mailbox inbox() {
  api::Mailbox m;
  m.key = "inbox";
  m.name = "Inbox";
  m.label = "INBOX";
  m.actions = {"archive", "trash", "read", "star"};
  return m;
}

MessageRow row() {
  MessageRow r;
  r.account = "ada@example.com";
  r.messageID = "m1";
  r.unread = true;
  return r;
}

struct ViewerScreens : ::testing::Test {
  Fake zumbrel;
  common::RecordingWorkspace workspace;
  client::FakeTimers timers;
  SenderHost host;
  std::vector<QString> acts;
  std::vector<QString> answered;
  std::unique_ptr<MessageViewer> make(json m) {
    zumbrel.answer("message", m);
    ViewerPorts ports{&workspace, nullptr, &timers,
                      [this](const QString&, const api::Answer::Reply& r) { answered.push_back(r.subject); }};
    auto v = std::make_unique<MessageViewer>(
        zumbrel, row(), inbox(), [this](const std::vector<MessageRow>&, const QString& a, const QString&) { acts.push_back(a); },
        true, [](const QString&) { return std::vector<LabelCount>{}; }, ports);
    v->resize(900, 620);
    v->show();
    return v;
  }
  bool loaded(MessageViewer& v) {
    QElapsedTimer t;
    t.start();
    while (!v.webView() && t.elapsed() < 5000) QCoreApplication::processEvents();
    if (!v.webView()) return false;
    QSignalSpy finished(v.webView(), &QWebEngineView::loadFinished);
    return finished.wait(20000);
  }
};

TEST_F(ViewerScreens, HtmlWithPicturesHeldBackThenLoaded) {
  const QString html = QStringLiteral(
      "<h2 style=\"color:#2e7d32\">Winter sale</h2><p>Dear Ada, everything warm is a third off until Sunday.</p>"
      "<p><img src=\"%1\" alt=\"[banner]\" width=\"480\" height=\"120\"></p>"
      "<p><a href=\"https://winterfield.example/sale\">See the sale</a></p>").arg(host.url("/banner.png"));
  auto v = make(message({{"html", html.toStdString()}, {"remote", true}}));
  ASSERT_TRUE(loaded(*v));
  wait(500);
  ASSERT_TRUE(v->picturesNotice()->isVisible());
  EXPECT_EQ(host.connections, 0);
  EXPECT_EQ(v->webView()->loaded().left(6), "false|");
  keep(*v, "viewer_html_pictures_held");

  // Ctrl+R answers while the message page has the focus.
  zumbrel.answer("answer", json{{"to", "news@winterfield.example"}, {"cc", ""}, {"subject", "Re: Our winter sale"},
                                {"text", ""}, {"inReplyTo", ""}, {"references", ""}, {"thread", "t1"}});
  v->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  QWidget* page = v->webView()->focusProxy() ? v->webView()->focusProxy() : v->webView();
  page->setFocus();
  QTest::keyClick(page, Qt::Key_R, Qt::ControlModifier);
  wait(200);
  ASSERT_EQ(zumbrel.sent("answer").size(), 1u);
  EXPECT_EQ(zumbrel.sent("answer")[0].body["kind"], "reply");
  EXPECT_EQ(answered, std::vector<QString>{"Re: Our winter sale"});

  QPushButton* load = nullptr;
  for (auto* b : v->picturesNotice()->findChildren<QPushButton*>()) load = b;
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->text(), "Load Pictures");
  QSignalSpy finished(v->webView(), &QWebEngineView::loadFinished);
  load->click();
  ASSERT_TRUE(finished.wait(20000));
  QElapsedTimer t;
  t.start();
  while (host.paths.isEmpty() && t.elapsed() < 5000) wait(50);
  wait(800);
  EXPECT_FALSE(v->picturesNotice()->isVisible());
  EXPECT_EQ(host.paths, QStringList{"/banner.png"});
  EXPECT_EQ(v->webView()->loads(), 2);
  keep(*v, "viewer_html_pictures_loaded");

  // A second on screen marks the unread message read.
  timers.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(acts, std::vector<QString>{"read"});
}

// Load Pictures, clicked, lets in the pictures alone: no style sheet, @import, font, preload or
// prefetch reaches the sender's host, before or after, and the srcdoc frame is drawn neither time.
TEST_F(ViewerScreens, LoadPicturesLetsOnlyPicturesThroughAndNoFrameIsDrawn) {
  auto v = make(message({{"html", beyondPictures(host).toStdString()}, {"remote", true}}));
  ASSERT_TRUE(loaded(*v));
  wait(1500);  // time for everything to try
  EXPECT_EQ(host.connections, 0) << host.paths.join(",").toStdString();
  EXPECT_FALSE(showsRed(*v->webView())) << "a srcdoc frame was drawn";
  QPushButton* load = nullptr;
  for (auto* b : v->picturesNotice()->findChildren<QPushButton*>()) load = b;
  ASSERT_NE(load, nullptr);
  QSignalSpy finished(v->webView(), &QWebEngineView::loadFinished);
  QTest::mouseClick(load, Qt::LeftButton, {}, load->rect().center());
  ASSERT_TRUE(finished.wait(20000));
  QElapsedTimer t;
  t.start();
  while (host.paths.isEmpty() && t.elapsed() < 10000) wait(50);
  wait(1500);  // time for the rest to try
  host.paths.sort();
  EXPECT_EQ(host.paths, (QStringList{"/picture.png"}));
  EXPECT_FALSE(showsRed(*v->webView())) << "a srcdoc frame was drawn";
  EXPECT_EQ(v->webView()->url().scheme(), kPageScheme);
  keep(*v, "viewer_html_only_pictures_loaded");
}

// A subject of 1 MB and 100,000 recipients: the header shows their start, and a click on "Show
// Whole Subject" or "and 99,990 others" opens the whole; 120 attachments show a page at a time.
TEST_F(ViewerScreens, HugeHeadersShowTheirStartAndTheWholeAClickAway) {
  std::string subject = "A huge subject";
  while (subject.size() < 1'000'000) subject += " and more words in it";
  std::string cc;
  for (int i = 0; i < 100'000; ++i) cc += (i ? ", " : "") + ("Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>");
  json list = json::array();
  for (int i = 0; i < 120; ++i) {
    list.push_back({{"index", i}, {"name", "part" + std::to_string(i) + ".txt"}, {"type", "text/plain"}, {"size", 3}, {"inline", false}});
  }
  auto v = make(message({{"subject", subject}, {"cc", cc}, {"text", "Hello all."}, {"attachmentList", list}}));
  QElapsedTimer t;
  t.start();
  while (!v->model().message() && t.elapsed() < 5000) QCoreApplication::processEvents();
  ASSERT_TRUE(v->model().message());
  wait(300);
  EXPECT_EQ(v->subjectText()->text().size(), kSubjectShown + 1);
  ASSERT_TRUE(v->ccOthers()->isVisible());
  EXPECT_EQ(v->ccOthers()->text(), "and 99,990 others");
  EXPECT_FALSE(v->toOthers()->isVisible());
  EXPECT_EQ(v->attachmentButtons().size(), static_cast<size_t>(kAttachmentPage));
  keep(*v, "viewer_huge_headers");

  QTest::mouseClick(v->ccOthers(), Qt::LeftButton, {}, v->ccOthers()->rect().center());
  wait(300);
  auto* recipients = v->findChild<QDialog*>("Recipients");
  ASSERT_TRUE(recipients);
  auto* listed = recipients->findChild<QListView*>("RecipientList");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->model()->rowCount(), 100'000);
  EXPECT_EQ(listed->model()->index(99'999, 0).data().toString(), "Person 99999 <p99999@example.org>");
  EXPECT_EQ(recipients->windowTitle(), "Cc: 100,000 recipients");
  keep(*recipients, "viewer_huge_recipients_opened");
  recipients->close();

  QTest::mouseClick(v->wholeSubject(), Qt::LeftButton, {}, v->wholeSubject()->rect().center());
  wait(300);
  auto* whole = v->findChild<QDialog*>("WholeText");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->findChild<QPlainTextEdit*>("WholeTextView")->toPlainText().endsWith("and more words in it"));
  keep(*whole, "viewer_huge_subject_whole");
  whole->close();

  // The next page of attachments, and the last: every one reachable.
  for (int page = 0; page < 2; ++page) {
    QTest::mouseClick(v->nextAttachments(), Qt::LeftButton, {}, v->nextAttachments()->rect().center());
    wait(100);
  }
  ASSERT_EQ(v->attachmentButtons().size(), 20u);
  EXPECT_TRUE(v->attachmentButtons().back()->text().startsWith("part119.txt"));
  EXPECT_FALSE(v->nextAttachments()->isEnabled());
  keep(*v, "viewer_huge_attachments_last_page");
}

// As root with the engine's sandbox on, the engine would end the program: the message shows as its
// text under a line that says why, and no web engine is started.
TEST_F(ViewerScreens, AsRootWithTheSandboxOnTheHtmlShowsAsText) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root meets the engine's refusal";
  const QByteArray setting = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  auto v = make(message({{"html", "<p>Dear Ada, the <b>figures</b> are in.</p>"}, {"text", ""}}));
  wait(300);
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", setting);
  EXPECT_FALSE(v->webView());
  auto* why = v->findChild<QLabel*>("PlainTextReason");
  ASSERT_TRUE(why);
  EXPECT_TRUE(why->isVisible());
  EXPECT_EQ(why->text(), "Shown as plain text: the web view does not start while ambervale runs as root.");
  auto* text = v->findChild<QPlainTextEdit*>("PlainPane");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->toPlainText().contains("Dear Ada, the figures are in."));
  keep(*v, "viewer_html_as_root");
}

// The page's process ending under the view leaves the message's text, not a blank pane.
TEST_F(ViewerScreens, AWebViewThatFailsGivesWayToTheText) {
  auto v = make(message({{"html", "<p>Dear Ada, the figures are in.</p>"}, {"text", "Dear Ada, the figures are in."}}));
  ASSERT_TRUE(loaded(*v));
  const qint64 pid = v->webView()->page()->renderProcessPid();
  ASSERT_GT(pid, 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  QElapsedTimer t;
  t.start();
  while (!v->findChild<QLabel*>("PlainTextReason") && t.elapsed() < 10000) QCoreApplication::processEvents();
  auto* why = v->findChild<QLabel*>("PlainTextReason");
  ASSERT_TRUE(why);
  EXPECT_EQ(why->text(), "Shown as plain text: the web view could not show this message.");
  wait(100);
  EXPECT_FALSE(v->webView());
  keep(*v, "viewer_html_failed");
}

TEST_F(ViewerScreens, PlainTextWithAnAttachment) {
  auto v = make(message({{"subject", ""}, {"from", "Bob Marsh <bob@example.org>"}, {"cc", "Cy <cy@example.net>"},
                         {"deleted", true},
                         {"text", "Hi Ada,\n\nthe invoice for November is attached.\n\nBest,\nBob"},
                         {"attachmentList", json::array({{{"index", 0}, {"name", "invoice-2026-11.pdf"},
                                                          {"type", "application/pdf"}, {"size", 48213},
                                                          {"inline", false}},
                                                         {{"index", 1}, {"name", "logo.png"}, {"type", "image/png"},
                                                          {"size", 912}, {"inline", true}}})}}));
  QElapsedTimer t;
  t.start();
  while (v->attachmentButtons().empty() && t.elapsed() < 5000) wait(20);
  EXPECT_EQ(v->webView(), nullptr);
  ASSERT_EQ(v->attachmentButtons().size(), 2u);
  EXPECT_EQ(v->attachmentButtons()[0]->toolTip(), "Open invoice-2026-11.pdf");
  EXPECT_EQ(v->attachmentButtons()[0]->text(), "invoice-2026-11.pdf  48.2 kB");
  EXPECT_FALSE(v->picturesNotice()->isVisible());
  ASSERT_NE(v->answerButton("replyAll"), nullptr);
  EXPECT_EQ(v->answerButton("replyAll")->text(), "Reply All");
  EXPECT_EQ(v->answerButton("forward")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  keep(*v, "viewer_plain_attachment");

  zumbrel.answer("answer", json{{"to", "bob@example.org"}, {"cc", ""}, {"subject", "Re: (no subject)"}, {"text", ""},
                                {"inReplyTo", ""}, {"references", ""}, {"thread", "t1"}});
  v->answerButton("reply")->click();
  wait(100);
  ASSERT_EQ(zumbrel.sent("answer").size(), 1u);
  EXPECT_EQ(zumbrel.sent("answer")[0].body["kind"], "reply");
  EXPECT_EQ(answered, std::vector<QString>{"Re: (no subject)"});
}


// A long bare address in a narrow pane keeps its domain whole: it breaks after its "@" while both
// sides fit, else loses the middle of its user part, never a piece of each side.
TEST_F(ViewerScreens, ALongSenderKeepsItsDomainWhole) {
  auto v = make(message({{"from", "extraordinarily.long.mailbox.s.19507@subdomain.international.org"},
                         {"text", "Hello."}}));
  v->resize(400, 520);
  QElapsedTimer t;
  t.start();
  while (!v->senderText() && t.elapsed() < 5000) wait(20);
  ASSERT_TRUE(v->senderText());
  wait(100);
  // The pane's width in a window of 820 by 520 beside the list, and a wider one.
  for (const int width : {400, 600}) {
    SCOPED_TRACE(width);
    v->resize(width, 520);
    wait(100);
    const QString shown = v->senderText()->shown().remove(QChar(0x2060)).remove(QChar(0x200B));
    EXPECT_TRUE(shown.endsWith("@subdomain.international.org")) << shown.toStdString();
    EXPECT_LE(shown.count(QChar(0x2026)), 1) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("extr")) << shown.toStdString();
    if (width == 400) keep(*v, "viewer_long_sender_narrow");
  }
}

// A save panel that answers one path, and records the name it proposed.
struct OnePathPanels : common::Panels {
  QString answer, proposed;
  std::optional<QStringList> open(const Open&) override { return std::nullopt; }
  std::optional<QString> save(const QString&, const QString&, const QString& name) override {
    proposed = name;
    return answer;
  }
};

// A file named to hide its extension behind a right-to-left override shows the override as a mark
// and its real extension, in its button and in the name the save panel proposes; a save that
// cannot be written is told in words. By the mouse: a right click on the button, then "Save As…".
TEST_F(ViewerScreens, AHiddenExtensionShowsAndAFailedSaveIsTold) {
  const QString hiding = QString("invoice") + QChar(0x202E) + "fdp.exe";
  zumbrel.answer("message", message({{"text", "Please pay."},
                                     {"attachmentList", json::array({{{"index", 0}, {"name", hiding.toStdString()},
                                                                      {"type", "application/pdf"}, {"size", 48213},
                                                                      {"inline", false}}})}}));
  QTemporaryDir dir;
  const QString worker = dir.filePath("worker-file");
  {
    QFile f(worker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("MZ");
  }
  zumbrel.answer("attachment", json{{"path", worker.toStdString()}});
  OnePathPanels panels;
  panels.answer = dir.filePath("no such folder/invoice.exe");
  common::ScriptedAlerts alerts;
  ViewerPorts ports{&workspace, &panels, &timers, {}};
  ports.downloads = dir.path();
  ports.alerts = &alerts;
  auto v = std::make_unique<MessageViewer>(
      zumbrel, row(), inbox(), [](const std::vector<MessageRow>&, const QString&, const QString&) {}, false,
      [](const QString&) { return std::vector<LabelCount>{}; }, ports);
  v->resize(900, 620);
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  QElapsedTimer t;
  t.start();
  while (v->attachmentButtons().empty() && t.elapsed() < 5000) wait(20);
  ASSERT_EQ(v->attachmentButtons().size(), 1u);
  QToolButton* b = v->attachmentButtons()[0];
  EXPECT_EQ(b->text(), "invoice[U+202E]fdp.exe  48.2 kB");
  EXPECT_EQ(b->toolTip(), "Open invoice[U+202E]fdp.exe");
  keep(*v, "viewer_attachment_hidden_extension");

  // Through the window, as the desktop delivers a click: the press asks for the context menu.
  QTest::mouseClick(v->windowHandle(), Qt::RightButton, {}, b->mapTo(v.get(), b->rect().center()));
  t.restart();
  QMenu* menu = nullptr;
  while (!menu && t.elapsed() < 5000) {
    wait(20);
    menu = b->findChild<QMenu*>(QStringLiteral("AttachmentMenu"));
  }
  ASSERT_TRUE(menu) << "no menu at the right click";
  QAction* save = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == QString::fromUtf8("Save As\u2026")) save = a;
  }
  ASSERT_TRUE(save);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
  t.restart();
  while (alerts.asked.empty() && t.elapsed() < 5000) wait(20);
  EXPECT_EQ(panels.proposed, "invoice[U+202E]fdp.exe");
  ASSERT_EQ(alerts.asked.size(), 1u);
  EXPECT_EQ(alerts.asked[0].title, "The attachment was not saved");
  EXPECT_TRUE(alerts.asked[0].message.startsWith(QString::fromUtf8("\u201cinvoice[U+202E]fdp.exe\u201d could not be saved as ") +
                                                 panels.answer + " (writing: "))
      << alerts.asked[0].message.toStdString();
  EXPECT_TRUE(workspace.files.empty());
}

// Links clicked in a message: a mailto: link opens a new message to its address with its subject
// and body; a web link the engine would repair is handed over only as the message wrote it, so a
// host-less one goes nowhere; a sound one goes to the browser as written.
TEST_F(ViewerScreens, AMailtoLinkWritesAMessageAndOnlyWrittenLinksGoToTheBrowser) {
  zumbrel.answer(
      "message",
      message({{"html",
                "<a href=\"mailto:bob@example.org?subject=Hi%20Bob&amp;body=Line%201%0D%0ALine%202\" "
                "style=\"display:block;height:40px\">write</a>"
                "<a href=\"http:///etc/passwd\" style=\"display:block;height:40px\">passwd</a>"
                "<a href=\"https://Example.com/a b\" style=\"display:block;height:40px\">web</a>"}}));
  Composer composer;
  ViewerPorts ports{&workspace, nullptr, &timers, {}};
  ports.writeTo = mailtoInto(composer);
  auto v = std::make_unique<MessageViewer>(
      zumbrel, row(), inbox(), [](const std::vector<MessageRow>&, const QString&, const QString&) {}, false,
      [](const QString&) { return std::vector<LabelCount>{}; }, ports);
  v->resize(900, 620);
  v->show();
  ASSERT_TRUE(loaded(*v));
  auto click = [&](int y) {
    QWidget* target = v->webView()->focusProxy() ? v->webView()->focusProxy() : v->webView();
    const QPoint at = target->mapFrom(v->webView(), QPoint(60, y));
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    wait(400);
  };
  click(40);
  ASSERT_TRUE(composer.current());
  EXPECT_EQ(composer.current()->mail.email, "ada@example.com");
  EXPECT_EQ(composer.current()->mail.to, "bob@example.org");
  EXPECT_EQ(composer.current()->mail.subject, "Hi Bob");
  EXPECT_EQ(composer.current()->mail.text, "Line 1\nLine 2");
  click(80);
  click(120);
  // The address as the message wrote it (its host in small letters, as every reader takes it).
  EXPECT_EQ(workspace.opened, (std::vector<QString>{"https://example.com/a b"}));
}

// The text of each line a fitted text shows, as its document breaks them.
QStringList linesOf(common::FittedText* t) {
  QStringList out;
  for (QTextBlock b = t->document()->begin(); b.isValid(); b = b.next()) {
    QTextLayout* l = b.layout();
    for (int i = 0; i < l->lineCount(); ++i) out << b.text().mid(l->lineAt(i).textStart(), l->lineAt(i).textLength());
  }
  return out;
}
// Whether every line but the first begins after a space, a hyphen or an address's "@": no word
// broken inside, an address only between user and domain.
bool breaksBetweenWords(common::FittedText* t) {
  const QString shown = t->shown();
  for (QTextBlock b = t->document()->begin(); b.isValid(); b = b.next()) {
    QTextLayout* l = b.layout();
    const QString text = b.text();
    for (int i = 1; i < l->lineCount(); ++i) {
      const int at = l->lineAt(i).textStart();
      if (at <= 0) continue;
      const QChar before = text.at(at - 1);
      const bool afterAt = before == QChar(0x200B) && at > 1 && text.at(at - 2) == QLatin1Char('@');
      if (!before.isSpace() && before != QLatin1Char('-') && !afterAt) return false;
    }
  }
  return !shown.isEmpty();
}

// A viewer whose bar acts on its own row, as the list does: the action comes back as the row's
// new copy.
struct OwnBar : ViewerScreens {
  std::unique_ptr<MessageViewer> viewer;
  MessageRow shown = row();
  void open(json m, int width, int height) {
    zumbrel.answer("message", m);
    ViewerPorts ports{&workspace, nullptr, &timers, {}};
    viewer = std::make_unique<MessageViewer>(
        zumbrel, shown, inbox(),
        [this](const std::vector<MessageRow>&, const QString& a, const QString&) {
          acts.push_back(a);
          if (a == "star" || a == "unstar") shown.starred = a == "star";
          if (a == "read" || a == "unread") shown.unread = a == "unread";
          QMetaObject::invokeMethod(viewer.get(), [this] { viewer->setRow(shown); }, Qt::QueuedConnection);
        },
        false, [](const QString&) { return std::vector<LabelCount>{}; }, ports);
    viewer->resize(width, height);
    viewer->show();
    QElapsedTimer t;
    t.start();
    while (!viewer->senderText() && t.elapsed() < 5000) wait(20);
    wait(100);
  }
  void clickBar(const QString& word) {
    QToolButton* b = viewer->actionBar()->button(word);
    ASSERT_TRUE(b) << word.toStdString();
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    wait(150);
  }
};

// In the narrow pane of an 820 × 520 window an emoji subject wraps between its words, beside the
// bar or under it, also after the bar changed under a click; an address is never broken inside.
TEST_F(OwnBar, AnEmojiSubjectAndAnAddressWrapOnlyBetweenWords) {
  open(message({{"subject", "Party on Saturday 🎉"},
                {"from", "GitHub Notifications <noreply@github.example.com>"},
                {"text", "See you there."}}),
       330, 520);
  for (const char* step : {"opened", "read", "star", "unstar"}) {
    SCOPED_TRACE(step);
    if (QString(step) != "opened") clickBar(step == QString("read") ? "read" : "star");
    EXPECT_TRUE(breaksBetweenWords(viewer->subjectText())) << linesOf(viewer->subjectText()).join(" / ").toStdString();
    const QStringList from = linesOf(viewer->senderText());
    EXPECT_TRUE(breaksBetweenWords(viewer->senderText())) << from.join(" / ").toStdString();
    const QRect subject(viewer->subjectText()->mapTo(viewer.get(), QPoint(0, 0)), viewer->subjectText()->size());
    const QRect bar(viewer->actionBar()->mapTo(viewer.get(), QPoint(0, 0)), viewer->actionBar()->size());
    EXPECT_FALSE(subject.intersects(bar)) << "the bar never covers the subject";
  }
  EXPECT_EQ(acts, (std::vector<QString>{"read", "star", "unstar"}));
  keep(*viewer, "viewer_emoji_subject_820x520");
}

// Star from the viewer's own bar keeps the body where it was scrolled, and the focus on the button.
TEST_F(OwnBar, AnActionOnTheShownMessageKeepsItsScroll) {
  QString body;
  for (int i = 1; i <= 400; ++i) body += QStringLiteral("Line %1 of a long letter.\n").arg(i);
  open(message({{"subject", "A long letter"}, {"text", body.toStdString()}}), 600, 420);
  // The body's view scrolls by lines.
  auto* pane = viewer->findChild<QPlainTextEdit*>("PlainPane");
  ASSERT_TRUE(pane);
  QScrollBar* bar = pane->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 300);
  bar->setValue(138);
  viewer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
  clickBar("star");
  wait(200);
  ASSERT_EQ(acts, std::vector<QString>{"star"});
  EXPECT_EQ(viewer->actionBar()->button("star")->text(), "Unstar");
  EXPECT_EQ(bar->value(), 138);
  clickBar("star");
  wait(200);
  EXPECT_EQ(viewer->actionBar()->button("star")->text(), "Star");
  EXPECT_EQ(bar->value(), 138);
}

// Tab walks the viewer in screen order: its bar at the top, the answers, the body, the
// attachments at the bottom.
TEST_F(OwnBar, TabGoesInScreenOrder) {
  open(message({{"subject", "Invoice"},
                {"text", "Hi Ada,\nthe invoice is attached."},
                {"attachmentList", json::array({{{"index", 0}, {"name", "Q&A invoice.pdf"}, {"type", "application/pdf"},
                                                  {"size", 48213}, {"inline", false}}})}}),
       700, 520);
  ASSERT_EQ(viewer->attachmentButtons().size(), 1u);
  // A file name's "&" shows as itself on its button.
  EXPECT_EQ(viewer->attachmentButtons()[0]->text(), "Q&&A invoice.pdf  48.2 kB");
  viewer->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
  QToolButton* first = viewer->actionBar()->button("archive");
  ASSERT_TRUE(first);
  first->setFocus(Qt::TabFocusReason);
  QStringList order;
  auto name = [&](QWidget* w) {
    if (!w) return QStringLiteral("none");
    if (auto* b = qobject_cast<QToolButton*>(w)) return b->text();
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
  };
  order << name(QApplication::focusWidget());
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order << name(QApplication::focusWidget());
  }
  EXPECT_EQ(order, (QStringList{"Archive", "Delete", "Mark Read", "Star", "Reply", "Reply All", "Forward",
                                "PlainPane", "Q&&A invoice.pdf  48.2 kB"}));
}

// With an HTML message shown, Tab stops once on the page and leaves it for the attachment and the
// controls after the viewer; Shift+Tab comes back the same way.
TEST_F(ViewerScreens, TabLeavesTheWebViewAndGoesOn) {
  zumbrel.answer("message", message({{"html", "<p>Dear Ada, <a href=\"https://example.com/a\">the figures</a> are in.</p>"},
                                     {"attachmentList", json::array({{{"index", 0}, {"name", "figures.pdf"},
                                                                      {"type", "application/pdf"}, {"size", 4821},
                                                                      {"inline", false}}})}}));
  QWidget window;
  auto* h = new QHBoxLayout(&window);
  auto* before = new QPushButton("Before");
  h->addWidget(before);
  ViewerPorts ports{&workspace, nullptr, &timers, {}};
  auto* v = new MessageViewer(zumbrel, row(), inbox(), [](const std::vector<MessageRow>&, const QString&, const QString&) {},
                              false, [](const QString&) { return std::vector<LabelCount>{}; }, ports);
  h->addWidget(v, 1);
  window.resize(1000, 600);
  window.show();
  ASSERT_TRUE(loaded(*v));
  wait(300);
  auto* after = new QPushButton("After");  // after the viewer in the window's chain
  h->addWidget(after);
  after->show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto name = [&](QWidget* w) -> QString {
    if (!w) return QStringLiteral("none");
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (w == v->webView() || v->webView()->isAncestorOf(w)) return QStringLiteral("page");
    return QString::fromLatin1(w->metaObject()->className());
  };
  before->setFocus(Qt::TabFocusReason);
  QStringList walked{name(QApplication::focusWidget())};
  for (int i = 0; i < 12; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    wait(150);
    walked << name(QApplication::focusWidget());
    if (walked.back() == "After") break;
  }
  EXPECT_EQ(walked, (QStringList{"Before", "Archive", "Delete", "Mark Read", "Star", "Reply", "Reply All", "Forward",
                                 "page", "figures.pdf  4.8 kB", "After"}))
      << walked.join(", ").toStdString();
  QStringList back{name(QApplication::focusWidget())};
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    wait(150);
    back << name(QApplication::focusWidget());
    if (back.back() == "Forward") break;
  }
  EXPECT_EQ(back, (QStringList{"After", "figures.pdf  4.8 kB", "page", "Forward"})) << back.join(", ").toStdString();
}

// Whether some installed font has a glyph for every character of text (none drawn as a box).
bool drawsEveryGlyph(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return false;
    }
  }
  return !layout.glyphRuns().isEmpty();
}

TEST(Glyphs, EmojiInSubjectsAndSendersDrawAsPictures) {
  for (const QString& text : {QStringLiteral("Party on Saturday 🎉🥳"), QStringLiteral("Lunch 🍕 at noon"),
                              QStringLiteral("👍 Ada Lovelace")}) {
    EXPECT_TRUE(drawsEveryGlyph(text, QApplication::font())) << text.toStdString();
  }
}

// Chinese, Japanese and Korean mail, its texts taken from messages of the test corpora (a
// Chinese sender, a Japanese subject and body, a Korean body), as plain text and as HTML.
TEST_F(ViewerScreens, ChineseJapaneseAndKoreanShowTheirGlyphs) {
  const QString subject = QStringLiteral("日本語メールテスト (testing Japanese emails)");
  const QString from = QStringLiteral("张先生 <baoguan@hotmail.com>");
  const QString text = QStringLiteral(
      "日本語が\n正常に\n送れているか\nテスト.\n\n대부분의 마찬가지로, 우리는 하나님을 믿습니다.\n\n제 이름은 Jamis입니다.");
  auto v = make(message({{"subject", subject.toStdString()}, {"from", from.toStdString()}, {"text", text.toStdString()}}));
  QElapsedTimer t;
  t.start();
  while (!v->senderText() && t.elapsed() < 5000) wait(20);
  ASSERT_TRUE(v->senderText());
  wait(100);
  EXPECT_EQ(v->subjectText()->shown(), subject);
  EXPECT_EQ(v->senderText()->shown(), from);
  for (const QString& s : {subject, from, text}) {
    EXPECT_TRUE(drawsEveryGlyph(s, v->font())) << s.toStdString() << ": a font with these glyphs is missing";
  }
  keep(*v, "viewer_cjk_plain");

  const QString html = QStringLiteral("<p style=\"font-size:15px\">") + text.toHtmlEscaped().replace("\n", "<br>") +
                       QStringLiteral("</p>");
  auto page = make(message({{"subject", subject.toStdString()}, {"from", from.toStdString()}, {"html", html.toStdString()}}));
  ASSERT_TRUE(loaded(*page));
  wait(500);
  keep(*page, "viewer_cjk_html");
}

}  // namespace
}  // namespace ambervale::mail

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
