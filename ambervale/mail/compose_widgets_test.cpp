#include "ambervale/mail/compose_widgets.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ambervale/api/status.h"
#include "ambervale/client/fake_worker_model.h"
#include "ambervale/common/recording_ports.h"

namespace ambervale::mail {
namespace {

using client::FakeWorkerModel;

struct ComposeViewTest : ::testing::Test {
  FakeWorkerModel<api::Status> worker;
  Composer composer;
  common::ScriptedPanels panels;
  std::unique_ptr<ComposeView> open(Composition c) {
    composer.setCurrent(c);
    return std::make_unique<ComposeView>(std::make_unique<ComposeModel>(worker, composer, c, panels));
  }
};

TEST_F(ComposeViewTest, AReplyRendersItsFieldsAndSends) {
  api::Answer::Reply r;
  r.to = "Ada Lovelace <ada@example.org>";
  r.subject = "Re: Invoice 6";
  r.text = "\n\nOn 1 Dec 2026, Ada Lovelace wrote:\n> Please pay invoice 6.\n";
  r.files = QStringList{"/tmp/ambervale/9-invoice.pdf"};
  r.names = QMap<QString, QString>{{"/tmp/ambervale/9-invoice.pdf", "invoice.pdf"}};
  auto v = open(Composition::answer("me@example.com", r));
  v->resize(640, 480);
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  EXPECT_GE(v->minimumWidth(), 560);
  EXPECT_GE(v->minimumHeight(), 440);
  EXPECT_EQ(v->to()->text(), "Ada Lovelace <ada@example.org>");
  EXPECT_EQ(v->subject()->text(), "Re: Invoice 6");
  EXPECT_EQ(v->body()->toPlainText(), r.text);
  EXPECT_FALSE(v->bcc()->isVisible()) << "no Bcc field until asked";
  EXPECT_EQ(v->fromLabel()->text(), "From me@example.com");
  EXPECT_FALSE(v->problemLabel()->isVisible());
  EXPECT_TRUE(v->chipRow()->isVisible());
  QStringList names;
  for (auto* l : v->chipRow()->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) names << l->text();
  }
  EXPECT_TRUE(names.contains("invoice.pdf")) << names.join(",").toStdString();
  EXPECT_EQ(v->attachButton()->text(), "Attach\u2026");
  EXPECT_EQ(v->sendButton()->text(), "Send");
  EXPECT_TRUE(v->sendButton()->isEnabled());
  QDir().mkpath(AMBERVALE_SCREENS);
  v->grab().save(QString(AMBERVALE_SCREENS) + "/compose-reply.png");

  v->bccButton()->click();
  EXPECT_TRUE(v->bcc()->isVisible());
  EXPECT_FALSE(v->bccButton()->isEnabled());

  // Clearing "To" disables Send; typing into Bcc enables it again.
  v->to()->clear();
  QTest::keyClick(v->to(), Qt::Key_Space);
  EXPECT_EQ(v->model().mail().to, " ");
  EXPECT_FALSE(v->sendButton()->isEnabled());
  QTest::keyClicks(v->bcc(), "b@x");
  EXPECT_TRUE(v->sendButton()->isEnabled());

  // A chip's button removes the file.
  auto buttons = v->chipRow()->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons[0]->click();
  EXPECT_TRUE(v->model().mail().files.isEmpty());
  EXPECT_FALSE(v->chipRow()->isVisible());

  // Ctrl+Return sends once; while in flight the button reads "Sending…".
  worker.hold(true);
  worker.answer("send", nlohmann::json{{"id", "m1"}});
  v->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  QTest::keyClick(v->body(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(v->sendButton()->text(), "Sending\u2026");
  EXPECT_FALSE(v->sendButton()->isEnabled());
  QTest::keyClick(v->body(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(worker.sent("send").size(), 1u);
  worker.deliver();
  EXPECT_FALSE(composer.current()) << "sent: the sheet closes";
}

TEST_F(ComposeViewTest, EscapeCancelsAndAFailureShowsInOrange) {
  auto v = open(Composition::fresh("me@example.com"));
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  EXPECT_FALSE(v->sendButton()->isEnabled());
  QTest::keyClicks(v->to(), "a@x");
  worker.answer("send", std::unexpected(client::ZumbrelError::NotRunning()));
  worker.hold(true);
  v->sendButton()->click();
  worker.deliver();
  EXPECT_TRUE(v->problemLabel()->isVisible());
  EXPECT_EQ(v->problemLabel()->text(), "the worker is not running");
  EXPECT_EQ(v->sendButton()->text(), "Send");
  QTest::keyClick(v->to(), Qt::Key_Escape);
  EXPECT_FALSE(composer.current());
}

TEST_F(ComposeViewTest, AnErrorTakesTheSheetsWidthAndIsNotCut) {
  auto v = open(Composition::fresh("me@example.com"));
  v->resize(v->minimumSize());
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  QTest::keyClicks(v->to(), "not an address");
  const QString refusal = QStringLiteral(
      "cannot send the message: \"not an address\" in To is not an e-mail address; write it as name@example.com "
      "or as Name <name@example.com>, and separate several addresses with commas");
  worker.answer("send", std::unexpected(client::ZumbrelError::Refused(refusal)));
  QTest::mouseClick(v->sendButton(), Qt::LeftButton, {}, v->sendButton()->rect().center());
  QTest::qWait(50);
  QLabel* p = v->problemLabel();
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(p->text(), refusal);
  EXPECT_EQ(p->width(), v->width()) << "a line of its own, as wide as the sheet";
  EXPECT_GE(p->height(), p->heightForWidth(p->width())) << "every wrapped line shows";
  EXPECT_GT(p->height(), 2 * QFontMetrics(p->font()).lineSpacing()) << "it wraps onto more lines";
  EXPECT_TRUE(p->wordWrap());
  EXPECT_GT(v->sendButton()->mapTo(v.get(), QPoint(0, 0)).y(), p->geometry().bottom()) << "the bar stays below it";
  EXPECT_LE(v->sendButton()->mapTo(v.get(), QPoint(0, v->sendButton()->height())).y(), v->height());
  QDir().mkpath(AMBERVALE_SCREENS);
  v->grab().save(QString(AMBERVALE_SCREENS) + "/compose-error-least.png");
}

}  // namespace
}  // namespace ambervale::mail
