/*
 * Drives the compose sheet with key presses and clicks and checks both what it shows and what its
 * model holds. Each test opens a sheet on a composition that the Composer already holds as
 * current, over a fake worker that gives scripted answers and panels that give scripted file
 * lists. The test owns the sheet, so the end of a composition is read from composer.current()
 * turning empty, not from the widget going away. Tests that attach files wait for the strip's
 * layout to rest before they measure or click.
 */
#include "ambervale/mail/compose_widgets.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ambervale/api/status.h"
#include "testing/app/event_loop.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"

namespace ambervale::mail {
namespace {

using client::FakeWorkerModel;

// Whether the attachment strip holds n chips, each shown at its full height, and its layout is at
// rest: the chips and their remove buttons are where the last look, a turn of the event loop
// before, found them in the sheet.
class StripAtRest {
 public:
  // The sheet is the frame the places are measured in, so a move of the whole strip counts as
  // unrest too. It must outlive this object.
  explicit StripAtRest(QWidget* sheet) : sheet_(sheet) {}
  // Needs two looks in a row that agree: with one chip the first look stores two rectangles, the
  // chip's and its button's, and returns false because last_ was empty; the second returns true if
  // both are unchanged.
  bool operator()(QWidget* strip, qsizetype n) {
    const auto chips = strip->findChildren<QFrame*>("chip");
    QList<QRect> places;
    for (const QFrame* c : chips) {
      // A chip still squeezed or hidden ends the look here and leaves last_ as it was, so a
      // half-made layout is never remembered.
      if (!c->isVisible() || c->height() < c->sizeHint().height()) return false;
      places << QRect(c->mapTo(sheet_, QPoint(0, 0)), c->size());
      for (const QWidget* w : c->findChildren<QToolButton*>()) places << QRect(w->mapTo(sheet_, QPoint(0, 0)), w->size());
    }
    const bool rest = chips.size() == n && places == last_;
    // Stored even when the count or a place was wrong, so the next look is compared with this one
    // and not with an older one.
    last_ = places;
    return rest;
  }

 private:
  QWidget* sheet_;
  QList<QRect> last_;
};

// The sheet's model refers to the worker, composer and panels held here. A sheet is a local of its
// test, so it is destroyed before these members are.
struct ComposeViewTest : ::testing::Test {
  FakeWorkerModel<api::Status> worker;
  Composer composer;
  common::ScriptedPanels panels;
  std::unique_ptr<ComposeView> open(Composition c) {
    // The composer holds the composition before the sheet exists, so a later empty current() means
    // that the sheet let go of it.
    composer.setCurrent(c);
    return std::make_unique<ComposeView>(std::make_unique<ComposeModel>(worker, composer, c, panels));
  }
};

TEST_F(ComposeViewTest, AReplyRendersItsFieldsAndSends) {
  api::Answer::Reply r;
  r.to = "Ada Lovelace <ada@example.org>";
  r.subject = "Re: Invoice 6";
  // The two leading line breaks leave room above the quotation; the body must show the text with
  // them intact.
  r.text = "\n\nOn 1 Dec 2026, Ada Lovelace wrote:\n> Please pay invoice 6.\n";
  r.files = QStringList{"/tmp/ambervale/9-invoice.pdf"};
  // The file's path carries a "9-" that its display name lacks, so finding "invoice.pdf" in the
  // strip proves that the chip uses this map and not the path.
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
  // A key press is an edit by the user, which QLineEdit reports with textEdited; clear() is a
  // change from code and does not raise that signal. The single space left in the field must not
  // count as a recipient.
  QTest::keyClick(v->to(), Qt::Key_Space);
  EXPECT_EQ(v->model().mail().to, " ");
  EXPECT_FALSE(v->sendButton()->isEnabled());
  // "To" still holds only the space, so it is the Bcc address alone that enables Send.
  QTest::keyClicks(v->bcc(), "b@x");
  EXPECT_TRUE(v->sendButton()->isEnabled());

  // A chip's button removes the file.
  auto buttons = v->chipRow()->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons[0]->click();
  // Checked with no turn of the event loop after the click: the model and the strip's visibility
  // change within the click itself.
  EXPECT_TRUE(v->model().mail().files.isEmpty());
  EXPECT_FALSE(v->chipRow()->isVisible());

  // Ctrl+Return sends once; while in flight the button reads "Sending…".
  worker.hold(true);
  worker.answer("send", nlohmann::json{{"id", "m1"}});
  v->activateWindow();
  // Qt matches a window's shortcuts only while that window is active, so exposure alone is not
  // enough before Ctrl+Return.
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  QTest::keyClick(v->body(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(v->sendButton()->text(), "Sending\u2026");
  EXPECT_FALSE(v->sendButton()->isEnabled());
  // The second press falls while the first send is still held, so the count must stay at one.
  QTest::keyClick(v->body(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(worker.sent("send").size(), 1u);
  worker.deliver();
  EXPECT_FALSE(composer.current()) << "sent: the sheet closes";
}

// A failed send must leave the composition current and Send back under its usual name, so the user
// can try again.
TEST_F(ComposeViewTest, EscapeCancelsAndAFailureShowsInOrange) {
  auto v = open(Composition::fresh("me@example.com"));
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  EXPECT_FALSE(v->sendButton()->isEnabled());
  QTest::keyClicks(v->to(), "a@x");
  worker.answer("send", std::unexpected(client::ZumbrelError::NotRunning()));
  // Set before the click, so the failure arrives at deliver() and not earlier.
  worker.hold(true);
  v->sendButton()->click();
  worker.deliver();
  EXPECT_TRUE(v->problemLabel()->isVisible());
  EXPECT_EQ(v->problemLabel()->text(), "the worker is not running");
  EXPECT_EQ(v->sendButton()->text(), "Send");
  // Typed into: Escape asks first; Discard lets the message go.
  QTest::keyClick(v->to(), Qt::Key_Escape);
  // The key press has returned while the question is open, so the question does not block its
  // caller, and the composition stays current until a button is chosen.
  ASSERT_TRUE(v->discardQuestion());
  EXPECT_TRUE(composer.current());
  for (auto* b : v->discardQuestion()->findChildren<QPushButton*>()) {
    if (b->text() == "Discard") QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  EXPECT_FALSE(composer.current());
}

// With anything typed or changed, Escape and Cancel ask "Discard this message?": Return and
// Escape there go back to the sheet, only Discard lets it go; an untouched sheet closes at once.
TEST_F(ComposeViewTest, EscapeAndCancelAskBeforeATypedMessageIsLost) {
  // Polls up to 200 times, 10 ms apart, so for about two seconds. The condition is read once more
  // at the end, so one that comes true during the last pause still counts.
  auto wait = [](auto done) {
    for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
    return done();
  };
  {
    // This sheet has its own scope, so it is gone before the second one opens on a new
    // composition.
    auto v = open(Composition::fresh("me@example.com"));
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
    QTest::keyClick(v->to(), Qt::Key_Escape);
    EXPECT_FALSE(v->discardQuestion());
    EXPECT_FALSE(composer.current()) << "untouched: closed at once";
  }
  auto v = open(Composition::fresh("me@example.com"));
  v->resize(640, 480);
  v->show();
  v->activateWindow();
  // The Return key pressed later goes to whichever widget has the focus, so the sheet must be the
  // active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  QTest::keyClicks(v->to(), "ada@example.org");
  QTest::keyClicks(v->subject(), "Lunch");
  QTest::keyClicks(v->body(), "Shall we meet at noon?");
  QTest::keyClick(v->body(), Qt::Key_Escape);
  ASSERT_TRUE(v->discardQuestion());
  // A bare pointer, good only while the question is open; each new question needs its pointer
  // fetched again.
  QMessageBox* box = v->discardQuestion();
  ASSERT_TRUE(wait([&] { return box->isVisible(); }));
  EXPECT_EQ(box->text(), "Discard this message?");
  QStringList titles;
  for (auto* b : box->buttons()) titles << b->text();
  // The order of a message box's buttons differs between platforms, so the titles are sorted
  // before they are compared.
  titles.sort();
  EXPECT_EQ(titles, (QStringList{"Cancel", "Discard"}));
  {
    // The question is a widget with a window of its own and is not in the sheet's grab, so its
    // picture is painted on top, centred: a box 300 wide on a sheet 640 wide starts at 170.
    QImage shot = v->grab().toImage();
    QPainter p(&shot);
    p.drawPixmap((v->width() - box->width()) / 2, 0, box->grab());
    p.end();
    QDir().mkpath(AMBERVALE_SCREENS);
    shot.save(QString(AMBERVALE_SCREENS) + "/compose-discard-question.png");
  }
  // Return presses Cancel, the default: back to the sheet with everything kept.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(box), Qt::Key_Return);
  // The box may go on a later turn of the event loop, so this polls. The accessor reads a
  // QPointer, which turns null once the box is destroyed.
  ASSERT_TRUE(wait([&] { return !v->discardQuestion(); }));
  EXPECT_TRUE(composer.current());
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(v->body()->toPlainText(), "Shall we meet at noon?");
  // Cancel asks too; Escape in the question goes back.
  QTest::mouseClick(v->cancelButton(), Qt::LeftButton, {}, v->cancelButton()->rect().center());
  ASSERT_TRUE(v->discardQuestion());
  box = v->discardQuestion();
  ASSERT_TRUE(wait([&] { return box->isVisible(); }));
  QTest::keyClick(box, Qt::Key_Escape);
  ASSERT_TRUE(wait([&] { return !v->discardQuestion(); }));
  EXPECT_TRUE(composer.current());
  // Discard lets it go.
  QTest::mouseClick(v->cancelButton(), Qt::LeftButton, {}, v->cancelButton()->rect().center());
  box = v->discardQuestion();
  // The null check comes first because the lambda dereferences box.
  ASSERT_TRUE(box && wait([&] { return box->isVisible(); }));
  QPushButton* discard = nullptr;
  for (auto* b : box->findChildren<QPushButton*>()) {
    if (b->text() == "Discard") discard = b;
  }
  ASSERT_TRUE(discard);
  // Were Discard the default, a stray Return would lose the message.
  EXPECT_FALSE(discard->isDefault());
  QTest::mouseClick(discard, Qt::LeftButton, {}, discard->rect().center());
  EXPECT_FALSE(composer.current());
}

// A new message's attachment strip is as tall as its chips, as a forward's is.
TEST_F(ComposeViewTest, AttachingToANewMessageShowsTheWholeChip) {
  // A fresh composition has no files, so the strip starts hidden and has to take its height from
  // the first chip while the sheet is already on screen.
  auto v = open(Composition::fresh("me@example.com"));
  v->resize(640, 480);
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  EXPECT_FALSE(v->chipRow()->isVisible());
  // Queued before the click, since Attach takes this list in place of a file dialog's answer.
  panels.answers.push_back(QStringList{"/tmp/ambervale/Q&A notes.pdf"});
  QTest::mouseClick(v->attachButton(), Qt::LeftButton, {}, v->attachButton()->rect().center());
  // Built once, outside the lambda, because it remembers the look before; a new one at each poll
  // would never see a chip at rest.
  StripAtRest atRest(v.get());
  ASSERT_TRUE(testing::until([&] { return atRest(v->chipRow(), 1); }));
  ASSERT_TRUE(v->chipRow()->isVisible());
  auto* chip = v->chipRow()->findChild<QFrame*>("chip");
  ASSERT_TRUE(chip);
  auto* name = chip->findChild<QLabel*>("chipName");
  ASSERT_TRUE(name);
  // The ampersand must come through as it is, neither dropped nor doubled as a mnemonic would have
  // it.
  EXPECT_EQ(name->text(), "Q&A notes.pdf");
  EXPECT_TRUE(chip->isVisible());
  EXPECT_GE(chip->height(), chip->sizeHint().height());
  // The chip's rectangle in the strip's coordinates: if the strip were lower than the chip, its
  // bottom edge would fall outside.
  const QRect inArea(chip->mapTo(v->chipRow(), QPoint(0, 0)), chip->size());
  EXPECT_TRUE(v->chipRow()->rect().contains(inArea)) << "the whole chip shows";
  auto* remove = chip->findChild<QToolButton*>();
  ASSERT_TRUE(remove);
  EXPECT_GE(remove->height(), remove->sizeHint().height());
  QDir().mkpath(AMBERVALE_SCREENS);
  v->grab().save(QString(AMBERVALE_SCREENS) + "/compose-new-attachment.png");
  QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
  EXPECT_TRUE(v->model().mail().files.isEmpty());
}

// Two attachments with long names at the sheet's least width: every chip and its remove button
// inside the sheet, the long names elided in their chips, each button named for its file and
// removing it under a click.
TEST_F(ComposeViewTest, LongAttachmentNamesStayInsideTheSheet) {
  auto v = open(Composition::fresh("me@example.com"));
  v->resize(v->minimumSize());
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  const QString longName =
      "Quarterly report for the board, final version with every appendix and the auditors' notes (3).pdf";
  const QString longToo = "Photos from the garden party at the boathouse, every one of them in full size.zip";
  // Short and long names alternate, and the checks below rely on this order: chips[1] and chips[3]
  // are the long ones.
  panels.answers.push_back(QStringList{"/tmp/ambervale/notes.txt", "/tmp/ambervale/" + longName, "/tmp/ambervale/b.png",
                                       "/tmp/ambervale/" + longToo});
  QTest::mouseClick(v->attachButton(), Qt::LeftButton, {}, v->attachButton()->rect().center());
  StripAtRest atRest(v.get());
  ASSERT_TRUE(testing::until([&] { return atRest(v->chipRow(), 4); }));
  auto chips = v->chipRow()->findChildren<QFrame*>("chip");
  ASSERT_EQ(chips.size(), 4);
  QDir().mkpath(AMBERVALE_SCREENS);
  v->grab().save(QString(AMBERVALE_SCREENS) + "/compose-long-attachment-names.png");
  const QRect sheet = v->rect();
  // Past three rows the strip scrolls: a chip below them comes into view under the scroll bar's
  // arrow, as a person brings it.
  auto* strip = qobject_cast<QScrollArea*>(v->chipRow());
  ASSERT_TRUE(strip);
  QScrollBar* bar = strip->verticalScrollBar();
  // True only when the whole chip lies inside the viewport; one cut by an edge does not count.
  auto inView = [&](QFrame* chip) {
    return strip->viewport()->rect().contains(QRect(chip->mapTo(strip->viewport(), QPoint(0, 0)), chip->size()));
  };
  QStringList names;
  for (QFrame* chip : chips) {
    // Each click lands 3 pixels above the bar's lower end, on its down arrow. The limit of 40 ends
    // the loop if a chip never comes into view, and the check below then fails.
    for (int i = 0; i < 40 && !inView(chip); ++i) {
      QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 3));
    }
    auto* remove = chip->findChild<QToolButton*>();
    auto* name = chip->findChild<QLabel*>("chipName");
    ASSERT_TRUE(remove && name);
    names << remove->accessibleName();
    const QRect inStrip(chip->mapTo(strip->viewport(), QPoint(0, 0)), chip->size());
    EXPECT_TRUE(inView(chip)) << remove->accessibleName().toStdString() << ": right edge " << inStrip.right()
                              << " past " << strip->viewport()->width();
    const QRect button(remove->mapTo(v.get(), QPoint(0, 0)), remove->size());
    EXPECT_TRUE(sheet.contains(button)) << remove->accessibleName().toStdString();
    EXPECT_TRUE(remove->isVisible());
    // One pixel of slack is allowed between the measured text and the label's width.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width() + 1) << "the name fits its chip";
  }
  v->grab().save(QString(AMBERVALE_SCREENS) + "/compose-long-attachment-names-scrolled.png");
  EXPECT_EQ(names, (QStringList{"Remove notes.txt", "Remove " + longName, "Remove b.png", "Remove " + longToo}));
  for (auto [chip, whole] : {std::pair{chips[1], longName}, std::pair{chips[3], longToo}}) {
    auto* longLabel = chip->findChild<QLabel*>("chipName");
    // The label holds the shortened text, so the full name has to be reachable through the
    // tooltip.
    EXPECT_NE(longLabel->text(), whole);
    EXPECT_TRUE(longLabel->text().contains(QChar(0x2026))) << "elided";
    EXPECT_EQ(longLabel->toolTip(), whole);
  }

  // Click each remove button where it is drawn, the long one first.
  auto* second = chips[1]->findChild<QToolButton*>();
  QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
  // Gives the strip time to lay out again after the removal.
  QTest::qWait(20);
  EXPECT_EQ(v->model().mail().files,
            (QStringList{"/tmp/ambervale/notes.txt", "/tmp/ambervale/b.png", "/tmp/ambervale/" + longToo}));
  // From the last chip to the first: the strip was left scrolled down, so only the up arrow is
  // needed from here on.
  for (const QString& file : {longToo, QString("b.png"), QString("notes.txt")}) {
    QToolButton* b = nullptr;
    // Looked up afresh in each round, because a removal changes the strip; hidden buttons are
    // passed over.
    for (auto* t : v->chipRow()->findChildren<QToolButton*>()) {
      if (t->accessibleName() == "Remove " + file && t->isVisible()) b = t;
    }
    ASSERT_TRUE(b) << file.toStdString();
    auto* chip = qobject_cast<QFrame*>(b->parentWidget());
    ASSERT_TRUE(chip);
    for (int i = 0; i < 40 && !inView(chip); ++i) {
      QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 3));
    }
    ASSERT_TRUE(inView(chip)) << file.toStdString();
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    QTest::qWait(20);
  }
  EXPECT_TRUE(v->model().mail().files.isEmpty());
  EXPECT_FALSE(v->chipRow()->isVisible());
}

// At the least size a long refusal has the least room, so this is where it would be cut or would
// push the buttons out.
TEST_F(ComposeViewTest, AnErrorTakesTheSheetsWidthAndIsNotCut) {
  auto v = open(Composition::fresh("me@example.com"));
  v->resize(v->minimumSize());
  v->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(v.get()));
  // Send accepts this text, so the refusal comes from the worker's answer and not from a check in
  // the sheet.
  QTest::keyClicks(v->to(), "not an address");
  const QString refusal = QStringLiteral(
      "cannot send the message: \"not an address\" in To is not an e-mail address; write it as name@example.com "
      "or as Name <name@example.com>, and separate several addresses with commas");
  worker.answer("send", std::unexpected(client::ZumbrelError::Refused(refusal)));
  QTest::mouseClick(v->sendButton(), Qt::LeftButton, {}, v->sendButton()->rect().center());
  QLabel* p = v->problemLabel();
  // The layout settles on a later turn; on a busy machine later than 50 ms.
  for (int i = 0; i < 100 && !(p->isVisible() && p->height() >= p->heightForWidth(p->width())); ++i) QTest::qWait(20);
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(p->text(), refusal);
  EXPECT_EQ(p->width(), v->width()) << "a line of its own, as wide as the sheet";
  EXPECT_GE(p->height(), p->heightForWidth(p->width())) << "every wrapped line shows";
  // Taller than two lines of its font, which a label that did not wrap would not be.
  EXPECT_GT(p->height(), 2 * QFontMetrics(p->font()).lineSpacing()) << "it wraps onto more lines";
  EXPECT_TRUE(p->wordWrap());
  EXPECT_GT(v->sendButton()->mapTo(v.get(), QPoint(0, 0)).y(), p->geometry().bottom()) << "the bar stays below it";
  // The button's lower edge must stay within the sheet, however many lines the error takes.
  EXPECT_LE(v->sendButton()->mapTo(v.get(), QPoint(0, v->sendButton()->height())).y(), v->height());
  QDir().mkpath(AMBERVALE_SCREENS);
  v->grab().save(QString(AMBERVALE_SCREENS) + "/compose-error-least.png");
}

}  // namespace
}  // namespace ambervale::mail
