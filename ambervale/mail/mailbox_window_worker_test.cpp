// The mailbox screen over the real ambervale-worker against the fake Google, with real keys and
// clicks: after Delete the list shows the next message, and Gmail keeps it unread, as the person
// never opened it; a message the person chooses is marked read there; a header click keeps the
// choice, and Select All reaches only the run of rows on screen, as Delete then shows at Gmail.
#include <filesystem>
#include <set>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QDialog>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTimeZone>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "ambervale/api/api.h"
#include "testing/app/signed_in_worker.h"
#include "ambervale/client/zumbrel_model.h"
#include "testing/app/recording_ports.h"
#include "testing/app/scroll_bar.h"
#include "ambervale/mail/action_bar_widgets.h"
#include "ambervale/mail/mailbox_view_widgets.h"
#include "ambervale/common/fitted_text_widgets.h"
#include "ambervale/mail/message_viewer_widgets.h"
#include "testing/budget.h"
#include "testing/app/huge_mail.h"
#include "testing/app/mail_over_the_worker.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::mail {
namespace {

using api::testing::until;
using testing::has;

constexpr const char* kEmail = "me@example.com";

std::string message(int n) { return testing::note(n, kEmail, 'w'); }

void stay(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Messages opened in the list show in a viewer of their own over the worker.
void showMessagesIn(MailboxView& view, client::ZumbrelModel<api::Status>& model, LabelStore& labels,
                    common::RecordingWorkspace& workspace) {
  view.setMakeViewer([&](const ViewerArgs& a) -> QWidget* {
    return new MessageViewer(model, a.row, a.mailbox, a.perform, a.marksRead,
                             [&labels](const QString& e) { return labels.folders(e); }, {&workspace, nullptr, nullptr, {}});
  });
}

// The view at a usual size, shown and active, so that keys reach it.
bool shownActive(MailboxView& view) {
  view.resize(1100, 640);
  view.show();
  view.activateWindow();
  return QTest::qWaitForWindowActive(&view);
}

// The fake Google's account, the worker signed in to it, and the mailbox view over its Inbox.
struct Ground {
  fakegoogle::FakeGoogle google;
  fakegoogle::Account account = fakegoogle::ServeAccount(google, kEmail);
  testing::WorkerOver worker{google};
  LabelStore labels;
  common::RecordingWorkspace workspace;
  std::optional<MailboxView> view;

  // Signs in, waiting at most limit ms for the first sync, and makes the view over the Inbox; a
  // test failure when it cannot.
  void open(int limit = 120000) {
    const auto inbox = worker.signedInInbox(kEmail, limit);
    ASSERT_TRUE(inbox);
    view.emplace(worker.model, labels, QStringList{kEmail}, *inbox, 0);
  }
  // Messages opened in the list show in a viewer of their own.
  void withViewers() { showMessagesIn(*view, worker.model, labels, workspace); }
  // The view shown and active, with its rows listed.
  void show(int rows) {
    ASSERT_TRUE(shownActive(*view));
    ASSERT_TRUE(until([&] { return view->list().rowCount() == rows && !view->list().loading(); }));
  }
  // The place of the message in the list's loaded rows, -1 when it is not there.
  int rowOf(const std::string& id) {
    for (int i = 0; i < view->list().rowCount(); ++i) {
      if (const auto* r = view->list().rowAt(i); r && r->messageID.toStdString() == id) return i;
    }
    return -1;
  }
  // A click in the middle of the message's row.
  void clickRow(const std::string& id) {
    const QRect r = view->table()->visualRect(view->list().index(rowOf(id), 1));
    QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, r.center());
  }
  void stop() {
    worker.model.stop();
    // A while for it to go before the next test starts its own, which would otherwise reach this one.
    until([&] { return worker.model.workerState() == client::WorkerState::stopped; }, 20000);
  }
};

TEST(MailboxWindowOverTheWorker, AfterDeleteTheNextMessageStaysUnreadAtGmail) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Ground g;
  const fakegoogle::Account& account = g.account;
  // The newest is read; the two before it are not.
  const std::string oldest = account.mail->add(message(1), {"INBOX", "UNREAD"});
  const std::string next = account.mail->add(message(2), {"INBOX", "UNREAD"});
  const std::string read = account.mail->add(message(3), {"INBOX"});

  ASSERT_NO_FATAL_FAILURE(g.open());
  g.withViewers();
  ASSERT_NO_FATAL_FAILURE(g.show(3));
  MailboxView& view = *g.view;
  auto clickRow = [&](const std::string& id) { g.clickRow(id); };

  // The person clicks the read message and presses Delete.
  clickRow(read);
  ASSERT_TRUE(until([&] { return view.list().chosen().size() == 1; }));
  ASSERT_EQ(view.list().chosen()[0].messageID.toStdString(), read);
  QTest::keyClick(view.table(), Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return has(account, read, "TRASH"); })) << "the delete never reached Gmail";
  ASSERT_TRUE(until([&] { return view.list().rowCount() == 2 && view.list().chosen().size() == 1; }));
  EXPECT_EQ(view.list().chosen()[0].messageID.toStdString(), next);
  ASSERT_TRUE(until([&] { return qobject_cast<MessageViewer*>(view.detailContent()) &&
                                 qobject_cast<MessageViewer*>(view.detailContent())->model().message(); }));
  // Well past the second after which a chosen message is marked read.
  stay(3000);
  EXPECT_TRUE(has(account, next, "UNREAD")) << "the row the list moved to was marked read at Gmail";
  EXPECT_TRUE(has(account, oldest, "UNREAD"));

  // A message the person chooses is marked read there.
  clickRow(oldest);
  ASSERT_TRUE(until([&] { return !has(account, oldest, "UNREAD"); })) << "a chosen message is marked read";
  EXPECT_TRUE(has(account, next, "UNREAD"));
  g.stop();
}

// n messages a minute apart, "Note 0" the oldest.
std::string dated(int n) {
  const QDateTime at = QDateTime(QDate(2014, 3, 1), QTime(8, 0), QTimeZone::utc()).addSecs(60LL * n);
  return "From: Sender <s@example.org>\r\nTo: " + std::string(kEmail) + "\r\nSubject: Note " + std::to_string(n) +
         "\r\nDate: " + at.toString(Qt::RFC2822Date).toStdString() + "\r\nMessage-ID: <d" + std::to_string(n) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nNote.\r\n";
}

constexpr int kThousands = 2000;

// kThousands dated messages in the Inbox (their ids oldest first), signed in with a budget for
// them and synced, and the view over them shown.
std::vector<std::string> showThousands(Ground& g) {
  std::vector<std::string> ids;
  for (int i = 0; i < kThousands; ++i) ids.push_back(g.account.mail->add(dated(i), {"INBOX"}));
  // A budget for the thousands, so that the first sync is not paced as a real account's.
  ::ambervale::testing::HighBudget(std::filesystem::path(g.worker.home.archive.toStdString()) / kEmail);
  if (::testing::Test::HasFatalFailure()) return ids;
  // Thousands of messages take a while in a sanitized build on a busy machine.
  g.open(900000);
  if (::testing::Test::HasFatalFailure()) return ids;
  g.show(kThousands);
  return ids;
}

// End, then Home, by their keys: the newest chosen at the top, the oldest page still kept.
void keepTheOldestPage(MailboxView& view) {
  QTableView* table = view.table();
  table->setFocus();
  QTest::keyClick(table, Qt::Key_End);
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].subject == "Note 0";
  })) << "End did not reach the oldest";
  QTest::keyClick(table, Qt::Key_Home);
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].subject == QString("Note %1").arg(kThousands - 1) && table->rowAt(0) == 0;
  })) << "Home did not reach the newest";
  stay(300);
  const auto held = view.list().pagesHeld();
  ASSERT_EQ(held.front(), 0);
  ASSERT_GE(held.back(), kThousands - kPage) << "the oldest page is kept";
}

// A click in the middle of a column's header.
void clickHeader(QTableView* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

// Over thousands of messages, with the mouse and the keys: the thumb dragged to the end shows the
// oldest message; Home and End choose the newest and the oldest, fetched where they are.
TEST(MailboxWindowOverTheWorker, TheScrollBarSpansTheMailboxAndHomeAndEndReachItsEnds) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  constexpr int kMessages = kThousands;
  Ground g;
  showThousands(g);
  if (HasFatalFailure()) return;
  MailboxView& view = *g.view;
  QTableView* table = view.table();
  auto subjectAt = [&](int y) {
    const int row = table->rowAt(y);
    return row < 0 ? QString() : view.list().data(view.list().index(row, MailboxList::subjectColumn)).toString();
  };
  auto top = [&] { return subjectAt(1); };
  auto bottom = [&] { return subjectAt(table->viewport()->height() - 2); };
  EXPECT_EQ(top(), QString("Note %1").arg(kMessages - 1));

  // The thumb taken and pulled to the bottom of its bar, once the bar is on screen: the table
  // lays it out on the turn after its rows came.
  QScrollBar* bar = table->verticalScrollBar();
  ASSERT_TRUE(until([&] { return bar->isVisible() && bar->height() > table->viewport()->height() / 2; }))
      << "the bar is " << bar->width() << "x" << bar->height();
  ASSERT_TRUE(dragThumbTo(bar, bar->height() - 1, 8)) << "the press missed the thumb";
  // What the table shows, for a failure's message.
  auto shown = [&] {
    std::string pages;
    for (int p : view.list().pagesHeld()) pages += " " + std::to_string(p);
    return "the bottom row " + std::to_string(table->rowAt(table->viewport()->height() - 2)) + " shows " +
           bottom().toStdString() + "; bar " + std::to_string(bar->value()) + " of " + std::to_string(bar->maximum()) +
           ", " + std::to_string(view.list().rowCount()) + " rows, pages held at" + pages + ", problem " +
           view.list().problem().value_or("none").toStdString();
  };
  ASSERT_TRUE(until([&] { return bottom() == "Note 0"; })) << shown();
  EXPECT_EQ(bar->value(), bar->maximum());
  const QString firstShown = top();
  EXPECT_TRUE(firstShown.startsWith("Note ")) << firstShown.toStdString();
  EXPECT_LT(firstShown.mid(5).toInt(), 60);
  EXPECT_LE(view.list().loadedCount(), kKeptPages * kPage);
  QDir().mkpath(AMBERVALE_SCREENS);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-dragged-to-the-end.png");

  // Home: the newest, chosen and in view.
  table->setFocus();
  QTest::keyClick(table, Qt::Key_Home);
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].subject == QString("Note %1").arg(kMessages - 1) && top() == c[0].subject;
  })) << "Home did not reach the newest: " << top().toStdString();
  // End: the oldest, fetched where it is.
  QTest::keyClick(table, Qt::Key_End);
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].subject == "Note 0" && bottom() == "Note 0";
  })) << "End did not reach the oldest: " << bottom().toStdString();
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-end.png");
  g.stop();
}

// The ids at the fake that Gmail has in Trash.
std::set<std::string> trashed(const fakegoogle::Account& a, const std::vector<std::string>& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) {
    if (has(a, id, "TRASH")) out.insert(id);
  }
  return out;
}

// Message n of eight, a minute after n - 1, under a subject out of the date order's.
std::string lettered(int n) {
  static const char* kSubjects[] = {"", "Delta", "Hotel", "Alpha", "Bravo", "Golf", "Charlie", "Echo", "Foxtrot"};
  return "From: Sender <s" + std::to_string(n) + "@example.org>\r\nTo: " + kEmail + "\r\nSubject: " + kSubjects[n] +
         "\r\nDate: Tue, 01 Dec 2026 10:0" + std::to_string(n) + ":00 +0000\r\nMessage-ID: <l" + std::to_string(n) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nNote " + std::to_string(n) + ".\r\n";
}

// The fifth row chosen with the mouse, the Subject header clicked: that message stays chosen where
// the new order puts it and stays in the viewer, and Delete trashes it at Gmail and no other.
TEST(MailboxWindowOverTheWorker, AHeaderClickKeepsTheChoiceAndDeleteTrashesItAlone) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Ground g;
  const fakegoogle::Account& account = g.account;
  std::vector<std::string> ids;
  for (int n = 1; n <= 8; ++n) ids.push_back(account.mail->add(lettered(n), {"INBOX"}));
  ASSERT_NO_FATAL_FAILURE(g.open());
  g.withViewers();
  ASSERT_NO_FATAL_FAILURE(g.show(8));
  MailboxView& view = *g.view;
  QTableView* table = view.table();
  // Newest first: the fifth row is message 4, "Bravo".
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(view.list().index(4, 1)).center());
  ASSERT_TRUE(until([&] { return view.list().chosen().size() == 1; }));
  const std::string chosen = view.list().chosen()[0].messageID.toStdString();
  ASSERT_EQ(chosen, ids[3]);

  const int loads = view.list().topLoads();
  clickHeader(table, MailboxList::subjectColumn);
  ASSERT_TRUE(until([&] { return view.list().topLoads() == loads + 1 && !view.list().loading(); }));
  ASSERT_EQ(view.list().sortKey(), "subject");
  // Second in A to Z, seventh in Z to A: elsewhere than the fifth row either way.
  const int at = view.list().ascending() ? 1 : 6;
  EXPECT_EQ(view.list().rowAt(at)->messageID.toStdString(), chosen);
  ASSERT_EQ(view.list().chosen().size(), 1u);
  EXPECT_EQ(view.list().chosen()[0].messageID.toStdString(), chosen);
  const QModelIndexList shown = table->selectionModel()->selectedRows();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].row(), at) << "the table shows the choice where the new order put it";
  ASSERT_TRUE(until([&] {
    auto* viewer = qobject_cast<MessageViewer*>(view.detailContent());
    return viewer && viewer->model().message() && viewer->model().message()->subject == "Bravo";
  })) << "the viewer shows the chosen message";
  stay(300);
  QDir().mkpath(AMBERVALE_SCREENS);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-sorted-choice-kept.png");

  table->setFocus();
  QTest::keyClick(table, Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return has(account, chosen, "TRASH"); })) << "the delete never reached Gmail";
  ASSERT_TRUE(until([&] { return view.list().rowCount() == 7 && !view.list().loading(); }));
  EXPECT_EQ(trashed(account, ids), std::set<std::string>{chosen}) << "a message nobody chose went to Trash";
  g.stop();
}

// In Archived nothing is in the Inbox, so the bar offers Move to Inbox where Archive would do
// nothing: a click on it puts the chosen message back in the Inbox at Gmail and out of the list.
TEST(MailboxWindowOverTheWorker, ArchivedOffersMoveToInbox) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Ground g;
  const fakegoogle::Account& account = g.account;
  account.mail->add(message(1), {"INBOX"});
  const std::string kept = account.mail->add(message(2), {});
  const std::string other = account.mail->add(message(3), {});
  ASSERT_TRUE(g.worker.signedInInbox(kEmail));
  const auto archived = testing::mailboxOf(g.worker.model, kEmail, "archived");
  ASSERT_TRUE(archived);
  g.view.emplace(g.worker.model, g.labels, QStringList{kEmail}, *archived, 0);
  g.withViewers();
  ASSERT_NO_FATAL_FAILURE(g.show(2));
  MailboxView& view = *g.view;
  int at = -1;
  for (int i = 0; i < view.list().rowCount(); ++i) {
    if (view.list().rowAt(i)->messageID.toStdString() == kept) at = i;
  }
  ASSERT_GE(at, 0);
  QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, view.table()->visualRect(view.list().index(at, 1)).center());
  ASSERT_TRUE(until([&] { return view.list().chosen().size() == 1; }));
  ASSERT_TRUE(until([&] { return view.listBar() && view.listBar()->isVisible() && view.listBar()->button("inbox"); }));
  EXPECT_EQ(view.listBar()->button("archive"), nullptr);
  // The viewer of the chosen message in place, as the person sees it before the click.
  ASSERT_TRUE(until([&] {
    auto* viewer = qobject_cast<MessageViewer*>(view.detailContent());
    return viewer && viewer->model().message() && viewer->model().row().messageID.toStdString() == kept;
  }));
  stay(300);
  QToolButton* back = view.listBar()->button("inbox");
  ASSERT_TRUE(back && back->isVisible());
  EXPECT_EQ(back->toolTip(), "Move to the Inbox");
  QDir().mkpath(AMBERVALE_SCREENS);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/archived-move-to-inbox.png");
  QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
  ASSERT_TRUE(until([&] { return has(account, kept, "INBOX"); }))
      << "the move never reached Gmail: " << view.list().problem().value_or("no problem shown").toStdString();
  EXPECT_FALSE(has(account, other, "INBOX"));
  ASSERT_TRUE(until([&] { return view.list().rowCount() == 1 && !view.list().loading(); }));
  g.stop();
}

// Over thousands of messages with the oldest page kept (End, then Home), Select All chooses the
// run of rows on screen and says so, and Delete trashes those alone at Gmail.
TEST(MailboxWindowOverTheWorker, SelectAllWithAFarPageKeptReachesOnlyTheRunOnScreen) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  constexpr int kMessages = kThousands;
  Ground g;
  const fakegoogle::Account& account = g.account;
  const std::vector<std::string> ids = showThousands(g);  // oldest first
  if (HasFatalFailure()) return;
  MailboxView& view = *g.view;
  QTableView* table = view.table();
  ASSERT_NO_FATAL_FAILURE(keepTheOldestPage(view));

  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return view.list().selection().size() == static_cast<size_t>(kPage); }))
      << view.list().selection().size() << " chosen";
  // The newest 200, and the table shows them chosen.
  const std::set<std::string> newest(ids.end() - kPage, ids.end());
  std::set<std::string> chosen;
  for (const auto& r : view.list().chosen()) chosen.insert(r.messageID.toStdString());
  EXPECT_EQ(chosen, newest);
  EXPECT_EQ(table->selectionModel()->selectedRows().size(), kPage);
  ASSERT_TRUE(until([&] { return view.detailContent()->findChild<QLabel*>("ChosenNote") != nullptr; }));
  EXPECT_EQ(view.detailContent()->findChild<QLabel*>("Chosen")->text(), "200 messages chosen");
  EXPECT_EQ(view.detailContent()->findChild<QLabel*>("ChosenNote")->text(),
            "These are the 200 loaded messages of 2,000: an action acts on these 200 only. Scroll down to load and "
            "choose more.");
  stay(300);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-select-all-with-a-far-page-kept.png");

  QTest::keyClick(table, Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return trashed(account, ids).size() >= newest.size(); }, 60000))
      << trashed(account, ids).size() << " trashed at Gmail";
  ASSERT_TRUE(until([&] { return view.list().rowCount() == kMessages - kPage && !view.list().loading(); }));
  EXPECT_EQ(trashed(account, ids), newest) << "Delete reached messages never on screen";
  g.stop();
}

// Over thousands of messages, a row chosen with the mouse, then the Subject header clicked: the new
// order puts it beyond the first page; the list fetches its page, shows it chosen there and in
// view, and Delete trashes it alone at Gmail.
TEST(MailboxWindowOverTheWorker, AHeaderClickBringsAChoiceItPutsFarDownIntoView) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  // The third row, Note 1997, is the one chosen.
  const int mine = kThousands - 3;
  Ground g;
  const std::vector<std::string> ids = showThousands(g);  // oldest first
  if (HasFatalFailure()) return;
  MailboxView& view = *g.view;
  QTableView* table = view.table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(view.list().index(2, 1)).center());
  ASSERT_TRUE(until([&] {
    const auto c = view.list().chosen();
    return c.size() == 1 && c[0].messageID.toStdString() == ids[mine];
  }));
  const QString key = view.list().chosen()[0].key();

  const int loads = view.list().topLoads();
  clickHeader(table, MailboxList::subjectColumn);
  ASSERT_TRUE(until([&] { return view.list().topLoads() == loads + 1; }));
  ASSERT_EQ(view.list().sortKey(), "subject");
  // Where the subjects' order puts it: "Note 1997" among "Note 0" … "Note 1999" by their text.
  std::vector<std::string> subjects;
  for (int i = 0; i < kThousands; ++i) subjects.push_back("note " + std::to_string(i));
  std::ranges::sort(subjects);
  int place = static_cast<int>(std::ranges::find(subjects, "note " + std::to_string(mine)) - subjects.begin());
  if (!view.list().ascending()) place = kThousands - 1 - place;
  ASSERT_GE(place, kPage) << "the new order keeps it on the first page";
  auto shownAt = [&] {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows[0].row() : -1;
  };
  auto inView = [&] { return table->viewport()->rect().contains(table->visualRect(view.list().index(place, 0))); };
  ASSERT_TRUE(until([&] { return view.list().placesOf({key}) == std::vector<int>{place} && shownAt() == place && inView(); }))
      << "the table shows row " << shownAt() << ", the row is held at "
      << (view.list().placesOf({key}).empty() ? -1 : view.list().placesOf({key})[0]) << ", in view " << inView();
  EXPECT_EQ(view.list().data(view.list().index(place, MailboxList::subjectColumn)).toString(),
            QString("Note %1").arg(mine));
  const auto detail = view.list().detail();
  ASSERT_EQ(detail.kind, MailboxList::Detail::message);
  EXPECT_EQ(detail.row->key(), key);
  stay(300);
  QDir().mkpath(AMBERVALE_SCREENS);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-sorted-choice-far-down.png");

  table->setFocus();
  QTest::keyClick(table, Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return has(g.account, ids[mine], "TRASH"); })) << "the delete never reached Gmail";
  ASSERT_TRUE(until([&] { return view.list().rowCount() == kThousands - 1 && !view.list().loading(); }));
  EXPECT_EQ(trashed(g.account, ids), std::set<std::string>{ids[mine]}) << "a message nobody chose went to Trash";
  g.stop();
}

// Over thousands of messages with the oldest page kept (End, then Home), a star, an archive and a
// delete by their keys: each reaches Gmail and the list never shows an error meanwhile (its own far
// page and the refreshes after each action do not end one another at the worker).
TEST(MailboxWindowOverTheWorker, ActionsWithAFarPageKeptShowNoError) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  // Every error the list shows meanwhile, each once.
  std::vector<std::string> problems;
  Ground g;
  showThousands(g);
  if (HasFatalFailure()) return;
  MailboxView& view = *g.view;
  QTableView* table = view.table();
  QObject::connect(&view.list(), &MailboxList::stateChanged, &view, [&] {
    if (const auto& p = view.list().problem(); p && (problems.empty() || problems.back() != p->toStdString())) {
      problems.push_back(p->toStdString());
    }
  });
  ASSERT_NO_FATAL_FAILURE(keepTheOldestPage(view));

  // Each action on the chosen row, by its key; then the refresh after it is let in.
  auto settled = [&] {
    stay(1000);
    return until([&] { return !view.list().loading(); });
  };
  auto chosenID = [&] { return view.list().chosen().at(0).messageID.toStdString(); };
  const std::string starred = chosenID();
  QTest::keyClick(table, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(until([&] { return has(g.account, starred, "STARRED"); })) << "the star never reached Gmail";
  ASSERT_TRUE(settled());
  const std::string archived = chosenID();
  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier | Qt::MetaModifier);
  ASSERT_TRUE(until([&] { return !has(g.account, archived, "INBOX"); })) << "the archive never reached Gmail";
  ASSERT_TRUE(settled());
  ASSERT_EQ(view.list().chosen().size(), 1u);
  const std::string deleted = chosenID();
  QTest::keyClick(table, Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return has(g.account, deleted, "TRASH"); })) << "the delete never reached Gmail";
  ASSERT_TRUE(settled());
  EXPECT_TRUE(problems.empty()) << "shown: " << problems.front();
  EXPECT_FALSE(view.list().problem());
  EXPECT_GE(view.list().pagesHeld().back(), kThousands - 2 - kPage) << "the oldest page is still kept";
  EXPECT_EQ(view.list().rowCount(), kThousands - 2);
  QDir().mkpath(AMBERVALE_SCREENS);
  view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-actions-with-a-far-page-kept.png");
  g.stop();
}


// A subject of 10 MB, a plain body of 5 MB and 100,000 recipients: each opened by a click shows its
// first screen (the subject cut, the body in its text view, "and 99,990 others"), and a click on
// another row then shows that row's message. The mail of 200,000 parts is answered too (its list of
// parts is longer than an answer may be, so the viewer says so), and the next click is answered.
TEST(MailboxWindowOverTheWorker, HugeMailOpensAndAClickOnAnotherRowThenShowsThatOne) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Ground g;
  const fakegoogle::Account& account = g.account;
  const std::string note = account.mail->add(message(1), {"INBOX"});
  std::vector<std::string> ids;
  const auto mails = ::ambervale::testing::hugeMails(kEmail, "Tue, 01 Dec 2026");
  for (const auto& h : mails) ids.push_back(account.mail->add(h.raw, {"INBOX"}));
  ASSERT_NO_FATAL_FAILURE(g.open());
  g.withViewers();
  ASSERT_NO_FATAL_FAILURE(g.show(5));
  MailboxView& view = *g.view;
  auto rowOf = [&](const std::string& id) { return g.rowOf(id); };
  auto clickRow = [&](const std::string& id) { g.clickRow(id); };
  auto viewerOf = [&](const std::string& id) -> MessageViewer* {
    auto* v = qobject_cast<MessageViewer*>(view.detailContent());
    return v && v->model().row().messageID.toStdString() == id && v->model().message() ? v : nullptr;
  };
  // The row of the 10 MB subject shows its start.
  const QString cell = view.list().data(view.list().index(rowOf(ids[0]), MailboxList::subjectColumn)).toString();
  EXPECT_EQ(cell.size(), kSubjectShown + 1);
  // The first screen of the mail opened, the ith of the first three.
  auto firstScreen = [&](size_t i) {
    ASSERT_TRUE(until([&] { return viewerOf(ids[i]) != nullptr; }, 120000)) << "the mail never opened";
    MessageViewer* v = viewerOf(ids[i]);
    stay(200);
    // What a click on a "whole" button opens, once the worker sent the whole.
    auto opened = [&](QToolButton* b, const char* name) -> QDialog* {
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
      QDialog* d = nullptr;
      EXPECT_TRUE(until([&] { return (d = v->findChild<QDialog*>(name)) && d->isVisible(); }, 60000))
          << name << " never opened";
      return d;
    };
    if (i == 0) {
      EXPECT_EQ(v->subjectText()->text().size(), kSubjectShown + 1);
      EXPECT_TRUE(v->wholeSubject()->isVisible());
      QDir().mkpath(AMBERVALE_SCREENS);
      view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-1.png");
      // The whole subject, of which the reply carried the start: every fold of it, unfolded.
      QDialog* d = opened(v->wholeSubject(), "WholeText");
      ASSERT_TRUE(d);
      const size_t at = mails[0].raw.find("Subject: ") + 9;
      QString whole = QString::fromStdString(mails[0].raw.substr(at, mails[0].raw.find("\r\nDate:") - at));
      whole.remove(QStringLiteral("\r\n"));
      // (Its view breaks the one long line at blanks.)
      const QString shown = d->findChild<QPlainTextEdit*>("WholeTextView")->toPlainText().replace('\n', ' ');
      EXPECT_TRUE(shown == whole) << shown.size() << " characters shown of " << whole.size();
      d->grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-1-whole.png");
      QTest::keyClick(d, Qt::Key_Escape);
    } else if (i == 1) {
      auto* body = v->findChild<QPlainTextEdit*>("PlainPane");
      ASSERT_TRUE(body);
      EXPECT_TRUE(body->toPlainText().startsWith("log line 0: all went well\nlog line 1:"));
      QDir().mkpath(AMBERVALE_SCREENS);
      view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-2.png");
      // The rest of the 5 MB comes on, each line once and in its order.
      QString log = QString::fromStdString(mails[1].raw.substr(mails[1].raw.find("log line 0")));
      log.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      log = log.trimmed();
      EXPECT_TRUE(until([&] { return body->document()->characterCount() > log.size(); }, 120000))
          << "the rest of the text never came: " << body->document()->characterCount() << " of " << log.size();
      const QString shown = body->toPlainText().trimmed();
      EXPECT_TRUE(shown == log) << shown.size() << " characters shown of " << log.size();
    } else {
      EXPECT_TRUE(v->ccOthers()->isVisible());
      EXPECT_EQ(v->ccOthers()->text(), "and 99,990 others");
      // The To line is the To header alone, the Cc people on their own line.
      EXPECT_EQ(v->model().toLine().value_or(QString()), "To: " + QString::fromUtf8(kEmail));
      EXPECT_FALSE(v->toOthers()->isVisible());
      QDir().mkpath(AMBERVALE_SCREENS);
      view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-3.png");
      // Every one of the 100,000, of whom the reply carried the first.
      QDialog* d = opened(v->ccOthers(), "Recipients");
      ASSERT_TRUE(d);
      auto* list = d->findChild<QListView*>("RecipientList");
      ASSERT_TRUE(list);
      EXPECT_EQ(list->model()->rowCount(), 100000);
      EXPECT_EQ(list->model()->index(99999, 0).data().toString(), "Person 99999 <p99999@example.org>");
      EXPECT_EQ(d->windowTitle(), "Cc: 100,000 recipients");
      d->grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-3-recipients.png");
      QTest::keyClick(d, Qt::Key_Escape);
    }
  };
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(mails[i].what);
    clickRow(ids[i]);
    if (i == 3) {
      // The worker reads 200,000 parts, slowly under the sanitizers, and sends the first page of them.
      ASSERT_TRUE(until([&] { return viewerOf(ids[i]) != nullptr; }, 300000)) << "the mail never opened";
      MessageViewer* v = viewerOf(ids[i]);
      EXPECT_EQ(v->attachmentButtons().size(), size_t(kAttachmentPage));
      QToolButton* next = v->nextAttachments();
      ASSERT_TRUE(next);
      ASSERT_TRUE(until([&] { return next->isVisible() && next->isEnabled(); }, 10000)) << "no next page";
      EXPECT_EQ(v->model().page().text, "Attachments 1\u201350 of 200,000");
      view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-4.png");
      QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
      auto secondPage = [&] {
        const auto buttons = v->attachmentButtons();
        return v->model().page().first == kAttachmentPage && buttons.size() == size_t(kAttachmentPage) &&
               v->model().pageAttachments().front().index == kAttachmentPage;
      };
      ASSERT_TRUE(until(secondPage, 300000)) << "Next never showed the next page";
      EXPECT_EQ(v->model().page().text, "Attachments 51\u2013100 of 200,000");
      stay(200);  // the pager's line laid out anew
      view.grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-huge-4-next.png");
    } else {
      ASSERT_NO_FATAL_FAILURE(firstScreen(i));
    }
    clickRow(note);
    ASSERT_TRUE(until([&] { return viewerOf(note) != nullptr; }, 120000)) << "a click on the next row did nothing";
    EXPECT_EQ(viewerOf(note)->subjectText()->text(), "Note 1");
  }
  g.stop();
}

// A page of attachments the worker cannot give, the message's file gone after it opened: a click on
// Next leaves the strip at the page it shows and says why under the pager.
TEST(MailboxWindowOverTheWorker, APageOfAttachmentsThatDoesNotComeIsSaidAndTheStripStays) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  Ground g;
  std::string raw =
      "From: Ann <ann@example.org>\r\nTo: " + std::string(kEmail) +
      "\r\nSubject: Many files\r\nDate: Tue, 01 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nthe files\r\n";
  for (int i = 0; i < 120; ++i) {
    raw += "--b\r\nContent-Type: text/plain; name=\"file" + std::to_string(i) +
           ".txt\"\r\nContent-Disposition: attachment\r\n\r\nfile\r\n";
  }
  raw += "--b--\r\n";
  const std::string id = g.account.mail->add(raw, {"INBOX"});
  ASSERT_NO_FATAL_FAILURE(g.open());
  g.withViewers();
  ASSERT_NO_FATAL_FAILURE(g.show(1));
  g.clickRow(id);
  MessageViewer* v = nullptr;
  ASSERT_TRUE(until([&] {
    v = qobject_cast<MessageViewer*>(g.view->detailContent());
    return v && v->model().message() && v->nextAttachments() && v->nextAttachments()->isVisible();
  })) << "the message never opened with its pages";
  QToolButton* next = v->nextAttachments();
  ASSERT_TRUE(next->isEnabled());
  ASSERT_TRUE(std::filesystem::remove(v->model().message()->path.toStdString()));
  QTest::mouseClick(next, Qt::LeftButton, {}, next->rect().center());
  ASSERT_TRUE(until([&] { return v->attachmentPageProblem()->isVisible(); }, 60000)) << "nothing was said";
  EXPECT_TRUE(v->attachmentPageProblem()->text().startsWith(
      "Attachments 51\u2013100 could not be shown: the message's file is gone from the archive (mail/"))
      << v->attachmentPageProblem()->text().toStdString();
  EXPECT_EQ(v->model().page().text, "Attachments 1\u201350 of 120");
  const auto buttons = v->attachmentButtons();
  ASSERT_EQ(buttons.size(), size_t(kAttachmentPage));
  EXPECT_EQ(buttons.front()->accessibleName().left(9), "file0.txt");
  stay(200);  // the pager's lines laid out anew
  QDir().mkpath(AMBERVALE_SCREENS);
  g.view->grab().save(QString(AMBERVALE_SCREENS) + "/mailbox-attachment-page-not-shown.png");
  g.stop();
}

}  // namespace
}  // namespace ambervale::mail
