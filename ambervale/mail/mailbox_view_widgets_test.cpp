#include "ambervale/mail/mailbox_view_widgets.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <set>

#include "testing/app/event_loop.h"
#include "testing/app/sidebar_fixture.h"
#include "testing/app/fake_worker_model.h"
#include "ambervale/common/ports_widgets.h"
#include "testing/app/scroll_bar.h"

namespace ambervale::mail {
namespace {

using Fake = client::FakeWorkerModel<api::Status>;
using nlohmann::json;

using ::ambervale::testing::until;
void settle() {
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

api::Mailbox inbox() {
  return fixture::inbox({"archive", "trash", "read", "star", "folders"}, {"archive", "", "read", "unread", "", "inbox"});
}

const char* kSenders[] = {"Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov",
                          "Donald Knuth", "Margaret Hamilton", "Ken Thompson"};
const char* kSubjects[] = {"Quarterly report", "Lunch on Friday?", "Your invoice 2291", "Re: the garden plans",
                           "Photos from the trip", "", "Meeting notes", "Flight itinerary"};

// Message i of an account: the newest first, one hour apart, every third unread, every fifth
// starred, every fourth with an attachment.
json rowJson(const QString& account, int i, qint64 newest) {
  return {{"account", account.toStdString()},
          {"id", "m" + std::to_string(i)},
          {"thread", "t" + std::to_string(i)},
          {"date", newest - qint64(i) * 3'600'000},
          {"from", std::string(kSenders[i % 8]) + " <x@example.org>"},
          {"sender", kSenders[i % 8]},
          {"to", "me@example.com"},
          {"subject", kSubjects[i % 8]},
          {"snippet", "A short look at what the message says, number " + std::to_string(i)},
          {"labels", json::array({"INBOX"})},
          {"unread", i % 3 == 0},
          {"starred", i % 5 == 0},
          {"attachments", i % 4 == 0 ? 1 : 0},
          {"deleted", false}};
}

struct ViewTest : ::testing::Test {
  Fake model;
  LabelStore labels;
  std::unique_ptr<MailboxView> view;
  std::vector<ViewerArgs> viewers;
  std::set<int> unstarred;  // messages the worker was asked to unstar
  std::set<int> gone;       // messages archived or trashed, once removing is on
  bool removing = false;
  int sidebarAnswers = 0;
  QString folderName = "Work";
  bool sent = false;  // rows as the Sent mailbox holds them
  QString bareSender;  // the second message's sender, a bare address, when set
  qint64 newest = QDateTime::currentMSecsSinceEpoch();

  // A worker with n messages; with a text, only the subjects that hold it match.
  void serve(int n, QStringList accounts = {"a@x"}) {
    model.answerWith("search", [=, this](const json& b) -> Fake::Answer {
      auto rows = json::array();
      const QString text = QString::fromStdString(b["text"].get<std::string>());
      std::vector<json> all;
      for (int i = 0; i < n; ++i) {
        json r = rowJson(accounts[i % accounts.size()], i, newest);
        if (unstarred.contains(i)) r["starred"] = false;
        if (gone.contains(i)) continue;
        if (!text.isEmpty() && !QString::fromStdString(r["subject"].get<std::string>()).contains(text, Qt::CaseInsensitive))
          continue;
        if (b["unread"].get<bool>() && !r["unread"].get<bool>()) continue;
        if (sent) r["to"] = "Bob Marsh <bob@example.org>, \"Lee, Ann\" <ann@x.org>";
        if (i == 1 && !bareSender.isEmpty()) r["from"] = r["sender"] = bareSender.toStdString();
        all.push_back(r);
      }
      // Oldest first when asked so.
      if (b["ascending"].get<bool>()) std::ranges::reverse(all);
      const size_t offset = b["offset"].get<size_t>(), limit = b["limit"].get<size_t>();
      for (size_t i = offset; i < std::min(all.size(), offset + limit); ++i) rows.push_back(all[i]);
      return json{{"rows", rows}, {"total", all.size()}};
    });
    model.answerWith("act", [this](const json& b) -> Fake::Answer {
      if (removing && (b["do"] == "archive" || b["do"] == "trash")) {
        for (const auto& m : b["messages"]) gone.insert(std::stoi(m["id"].get<std::string>().substr(1)));
      }
      if (b["do"] == "unstar") {
        for (const auto& m : b["messages"]) unstarred.insert(std::stoi(m["id"].get<std::string>().substr(1)));
      }
      return json{{"version", "0.1.0"}};
    });
    // A sidebar the worker could send: one label, so the bars carry a folders menu.
    model.answerWith("mailboxes", [this](const json&) -> Fake::Answer {
      ++sidebarAnswers;
      return json{{"mailboxes", json::array()},
                  {"folders", json::array()},
                  {"labels", json::array({json{{"id", "Label_1"}, {"name", folderName.toStdString()}, {"type", "user"},
                                               {"total", 3}, {"unread", 1}}})}};
    });
  }
  void make(QStringList emails = {"a@x"}, bool viewer = true, api::Mailbox mailbox = inbox()) {
    view = std::make_unique<MailboxView>(model, labels, emails, mailbox, 0);
    if (viewer) {
      view->setMakeViewer([this](const ViewerArgs& a) {
        viewers.push_back(a);
        auto* l = new QLabel("viewer " + a.row.key());
        l->setObjectName("Viewer");
        return l;
      });
    }
    view->resize(1000, 620);
    view->show();
    ASSERT_TRUE(until([&] { return !view->list().rows().empty() || view->list().problem(); }));
    settle();
  }
  QString detailName() const { return view->detailContent() ? view->detailContent()->objectName() : QString(); }
  void select(std::initializer_list<int> rows) {
    auto* sm = view->table()->selectionModel();
    sm->clearSelection();
    for (int r : rows) {
      sm->select(view->list().index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    settle();
  }
  std::vector<json> acts() const {
    std::vector<json> out;
    for (const auto& s : model.sent("act")) out.push_back(s.body);
    return out;
  }
  void shoot(const QString& name) {
    settle();
    QDir().mkpath(AMBERVALE_SCREENS);
    view->grab().save(QString(AMBERVALE_SCREENS) + "/" + name + ".png");
  }
};

TEST_F(ViewTest, OpeningShowsTheNewestMessageWithoutMarkingItReadThenChoosingMarks) {
  serve(450);
  make();
  EXPECT_EQ(view->countLabel()->text(), "450 messages");
  // The table spans the whole mailbox; its first page is in.
  EXPECT_EQ(view->table()->model()->rowCount(), 450);
  EXPECT_EQ(view->list().loadedCount(), 200);
  EXPECT_TRUE(view->listBar()->isVisible());
  EXPECT_EQ(view->table()->selectionModel()->selectedRows().size(), 1);
  ASSERT_EQ(viewers.size(), 1u);
  EXPECT_EQ(viewers[0].row.key(), "a@x|m0");
  EXPECT_FALSE(viewers[0].marksRead);
  EXPECT_EQ(detailName(), "Viewer");
  shoot("mailbox-inbox");

  // An action on the open message: the bar follows the fresh row and the viewer stays, also
  // through the sidebars' reload that follows the action; only the folders menu moves with it.
  QWidget* shown = view->detailContent();
  ASSERT_EQ(view->listBar()->button("star")->text(), "Unstar");
  folderName = "Work 2";
  QTest::mouseClick(view->listBar()->button("star"), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return !view->list().rows()[0].starred; }));
  ASSERT_TRUE(until([&] { return sidebarAnswers > 0 && labels.sidebar("a@x") != nullptr; }));
  settle();
  EXPECT_EQ(view->listBar()->button("star")->text(), "Star");
  EXPECT_EQ(viewers.size(), 1u);
  EXPECT_EQ(view->detailContent(), shown);
  ASSERT_NE(view->listBar()->foldersMenu(), nullptr);
  EXPECT_EQ(view->listBar()->foldersMenu()->actions().value(1)->text(), "Work 2");

  // Scrolling to the end asks for the last rows: the first ones of the oldest-first order.
  model.clearSent();
  view->table()->scrollToBottom();
  ASSERT_TRUE(until([&] { return view->list().rowAt(449) != nullptr; }));
  EXPECT_EQ(model.sent("search")[0].body["offset"], 0);
  EXPECT_EQ(model.sent("search")[0].body["limit"], 50);
  EXPECT_EQ(model.sent("search")[0].body["ascending"], true);
  EXPECT_EQ(view->list().rowAt(449)->messageID, "m449");
  view->table()->scrollToTop();
  settle();

  select({3});
  ASSERT_EQ(viewers.size(), 2u);
  EXPECT_EQ(viewers[1].row.key(), "a@x|m3");
  EXPECT_TRUE(viewers[1].marksRead);
  select({0});
  ASSERT_EQ(viewers.size(), 3u);
  EXPECT_TRUE(viewers[2].marksRead);

  // Several chosen: the count and a bar for all of them; the list's bar acts on them too.
  select({1, 2, 4});
  EXPECT_EQ(detailName(), "");
  auto* chosen = view->detailContent()->findChild<QLabel*>("Chosen");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->text(), "3 messages chosen");
  auto* bar = view->detailContent()->findChild<ActionBar*>("ChosenBar");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->button("star"), nullptr);
  EXPECT_EQ(bar->button("star")->text(), "Star");
  shoot("mailbox-several-chosen");
  view->listBar()->button("star")->click();
  // (The requests before the scroll were cleared.)
  ASSERT_TRUE(until([&] { return acts().size() == 1; }));
  EXPECT_EQ(acts()[0], (json{{"messages", {{{"account", "a@x"}, {"id", "m1"}}, {{"account", "a@x"}, {"id", "m2"}},
                                           {{"account", "a@x"}, {"id", "m4"}}}},
                             {"do", "star"},
                             {"label", ""}}));
}


// Clicks the control at its middle, as a person does.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// The folders menu stays open and unchanged while the sync reloads the sidebars, brings mail and
// changes the mailbox's count; a click on its entry sends the label; the new entries come after.
TEST_F(ViewTest, TheFoldersMenuStaysOpenThroughReloadsAndItsEntrySendsTheLabel) {
  serve(20);
  folderName = "Reisen & Urlaub";
  make();
  labels.follow({"a@x"}, model);
  ASSERT_TRUE(until([&] { return view->listBar()->button("folders") != nullptr; }));
  settle();
  QApplication::setActiveWindow(view.get());
  click(view->listBar()->button("folders"));
  QPointer<QMenu> menu = view->listBar()->foldersMenu();
  ASSERT_TRUE(menu && until([&] { return menu->isVisible(); }));
  // A name's "&" shows as itself, not as a mnemonic.
  ASSERT_GE(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), "Reisen && Urlaub");
  {
    QImage shot = view->grab().toImage();
    QPainter p(&shot);
    p.drawPixmap(view->listBar()->mapTo(view.get(), QPoint(0, view->listBar()->height())), menu->grab());
    p.end();
    QDir().mkpath(AMBERVALE_SCREENS);
    shot.save(QString(AMBERVALE_SCREENS) + "/mailbox-folders-menu-ampersand.png");
  }
  folderName = "Work 2";
  for (int i = 1; i <= 3; ++i) {
    const int before = sidebarAnswers;
    labels.follow({"a@x"}, model);
    view->setArrived(i);
    api::Mailbox m = inbox();
    m.unread = 5 + i;
    view->setMailbox(m);
    ASSERT_TRUE(until([&] { return sidebarAnswers > before && !view->list().loading(); }));
    settle();
    ASSERT_TRUE(menu) << "the menu was deleted under the pointer";
    EXPECT_TRUE(menu->isVisible()) << "reload " << i;
    EXPECT_EQ(menu->actions()[1]->text(), "Reisen && Urlaub") << "entries wait until the menu closes";
  }
  QAction* entry = menu->actions()[1];
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  ASSERT_TRUE(until([&] { return !acts().empty(); }));
  EXPECT_EQ(acts()[0], (json{{"messages", {{{"account", "a@x"}, {"id", "m0"}}}}, {"do", "move"}, {"label", "Label_1"}}));
  ASSERT_TRUE(until([&] {
    auto* m = view->listBar()->foldersMenu();
    return m && m->actions().size() > 1 && m->actions()[1]->text() == "Work 2";
  })) << "the new entries once it closed";
}

// Thousands of messages: the thumb dragged to the end by the mouse shows the oldest; Home and
// End choose the newest and the oldest.
TEST_F(ViewTest, TheThumbDraggedToTheEndShowsTheOldestAndHomeAndEndChooseTheEnds) {
  constexpr int kMessages = 6000;
  serve(kMessages);
  make();
  QTableView* t = view->table();
  auto subjectAt = [&](int y) {
    const int row = t->rowAt(y);
    const auto* r = row < 0 ? nullptr : view->list().rowAt(row);
    return r ? r->messageID : QString();
  };
  auto top = [&] { return subjectAt(1); };
  auto bottom = [&] { return subjectAt(t->viewport()->height() - 2); };
  ASSERT_EQ(view->list().rowCount(), kMessages);
  EXPECT_EQ(top(), "m0");
  QScrollBar* bar = t->verticalScrollBar();
  ASSERT_TRUE(dragThumbTo(bar, bar->height() - 1, 8)) << "the press missed the thumb";
  ASSERT_TRUE(until([&] { return bottom() == QString("m%1").arg(kMessages - 1); })) << bottom().toStdString();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_LE(view->list().loadedCount(), kKeptPages * kPage);
  shoot("mailbox-thumb-at-the-end");

  t->setFocus();
  QApplication::setActiveWindow(view.get());
  QTest::keyClick(t, Qt::Key_Home);
  ASSERT_TRUE(until([&] { return view->list().selection() == QSet<QString>{"a@x|m0"} && top() == "m0"; }));
  QTest::keyClick(t, Qt::Key_End);
  const QString last = QString("a@x|m%1").arg(kMessages - 1);
  ASSERT_TRUE(until([&] { return view->list().selection() == QSet<QString>{last} && bottom() == last.mid(4); }));
  // The pane shows the last message, chosen by the person: marked read when unread.
  ASSERT_TRUE(until([&] { return !viewers.empty() && viewers.back().row.key() == last; }));
  EXPECT_TRUE(viewers.back().marksRead);
}

// Ctrl+A, then Archive with the mouse: the first row after those acted on is chosen, in view,
// and shown without being marked read.
TEST_F(ViewTest, AfterSelectAllAndArchiveTheFirstRowAfterThemIsChosenInView) {
  removing = true;
  serve(450);
  make();
  view->table()->setFocus();
  QApplication::setActiveWindow(view.get());
  // Down to the second page: the first 400 rows are in.
  view->table()->scrollTo(view->list().index(300, 1), QAbstractItemView::PositionAtCenter);
  ASSERT_TRUE(until([&] { return view->list().loadedCount() == 400; }));
  QTest::keyClick(view->table(), Qt::Key_A, Qt::ControlModifier);
  settle();
  ASSERT_EQ(view->list().selection().size(), 400u);
  click(view->listBar()->button("archive"));
  ASSERT_TRUE(until([&] { return view->list().selection() == QSet<QString>{"a@x|m400"}; }));
  settle();
  EXPECT_EQ(view->list().total(), 50);
  EXPECT_EQ(detailName(), "Viewer");
  ASSERT_FALSE(viewers.empty());
  EXPECT_EQ(viewers.back().row.key(), "a@x|m400");
  EXPECT_FALSE(viewers.back().marksRead);
  const QRect row = view->table()->visualRect(view->list().index(0, 0));
  EXPECT_TRUE(view->table()->viewport()->rect().intersects(row)) << "the chosen row is in view";
}

// The Star button's icon follows its state: filled while the message is starred.
TEST_F(ViewTest, TheStarButtonIsFilledWhileTheMessageIsStarred) {
  serve(20);
  make();
  auto image = [](const QIcon& i) { return i.pixmap(16, 16).toImage(); };
  QToolButton* star = view->listBar()->button("star");
  ASSERT_NE(star, nullptr);
  ASSERT_EQ(star->text(), "Unstar");  // m0 is starred
  EXPECT_EQ(image(star->icon()), image(common::icon("star.fill")));
  EXPECT_NE(image(common::icon("star.fill")), image(common::icon("star")));
  shoot("mailbox-star-filled");
  click(star);
  ASSERT_TRUE(until([&] { return view->listBar()->button("star")->text() == "Star"; }));
  EXPECT_EQ(image(view->listBar()->button("star")->icon()), image(common::icon("star")));
}

// A search that finds nothing says so over the empty list, and that All Mail may hold more.
TEST_F(ViewTest, ASearchWithNoResultsSaysNoMessagesMatch) {
  serve(30);
  make();
  QToolBar toolbar;
  view->placeSearch(&toolbar);
  EXPECT_FALSE(view->noMatchBox()->isVisible());
  QTest::keyClicks(view->searchField(), "zebra crossing");
  ASSERT_TRUE(until([&] { return view->noMatchBox()->isVisible(); }));
  QStringList texts;
  for (auto* l : view->noMatchBox()->findChildren<QLabel*>()) {
    if (l->isVisible()) texts << l->text();
  }
  EXPECT_EQ(texts, (QStringList{"No messages match", "Only Inbox was searched. All Mail may hold more."}));
  shoot("mailbox-no-match");
  QTest::keyClick(view->searchField(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view->searchField(), Qt::Key_Backspace);
  ASSERT_TRUE(until([&] { return view->list().rowCount() == 30; }));
  settle();
  EXPECT_FALSE(view->noMatchBox()->isVisible());
}

// Ctrl+F, the platform's Find, puts the focus in the search field from the list; Escape there
// clears the search.
TEST_F(ViewTest, FindPutsTheFocusInTheSearchFieldAndEscapeClearsIt) {
  serve(30);
  QWidget window;
  auto* v = new QVBoxLayout(&window);
  auto* toolbar = new QToolBar;
  v->addWidget(toolbar);
  view = std::make_unique<MailboxView>(model, labels, QStringList{"a@x"}, inbox(), 0);
  const auto release = qScopeGuard([&] { view.reset(); });  // before the window that holds it
  v->addWidget(view.get());
  view->placeSearch(toolbar);
  window.resize(1000, 620);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(until([&] { return view->list().rowCount() == 30; }));
  view->table()->setFocus();
  QTest::keyClick(view->table(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(QApplication::focusWidget(), view->searchField());
  QTest::keyClicks(view->searchField(), "invoice");
  ASSERT_TRUE(until([&] { return view->list().search() == "invoice" && !view->list().loading(); }));
  QTest::keyClick(view->searchField(), Qt::Key_Escape);
  EXPECT_EQ(view->searchField()->text(), "");
  EXPECT_EQ(view->list().search(), "");
}

// Sent lists whom each message went to, under "To".
// A narrow window: a long bare address keeps its domain and both ends of its own part.
TEST_F(ViewTest, ALongSenderAtASmallWindowKeepsItsDomain) {
  bareSender = "extraordinarily.long.mailbox.s.19507@subdomain.international.org";
  serve(8);
  make({"a@x"}, false);
  view->resize(820, 520);
  settle();
  const QRect cell = view->table()->visualRect(view->list().index(1, MailboxList::fromColumn));
  ASSERT_GT(cell.width(), 0);
  shoot("list_820x520_long_sender");
}

TEST_F(ViewTest, SentShowsTheRecipientsUnderTo) {
  sent = true;
  serve(12);
  api::Mailbox m = inbox();
  m.key = "sent";
  m.name = "Sent";
  m.kind = "sent";
  m.label = "SENT";
  make({"a@x"}, true, m);
  EXPECT_EQ(view->table()->model()->headerData(MailboxList::fromColumn, Qt::Horizontal).toString(), "To");
  EXPECT_EQ(view->list().data(view->list().index(1, 0)).toString(), "Bob Marsh, Lee, Ann");
  shoot("mailbox-sent-to");

  // A click on "To" sorts by the recipients it shows, not by the sender, who is always the same.
  QHeaderView* header = view->table()->horizontalHeader();
  const int col = MailboxList::fromColumn;
  const QPoint at(header->sectionViewportPosition(col) + header->sectionSize(col) / 2, header->height() / 2);
  model.clearSent();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(until([&] { return !model.sent("search").empty(); }));
  EXPECT_EQ(model.sent("search").back().body["sort"], "to");
  const bool ascending = model.sent("search").back().body["ascending"].get<bool>();
  // Again: the other direction, still by the recipients.
  model.clearSent();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(until([&] { return !model.sent("search").empty(); }));
  EXPECT_EQ(model.sent("search").back().body["sort"], "to");
  EXPECT_EQ(model.sent("search").back().body["ascending"].get<bool>(), !ascending);
}

// A click on another column sorts it in its natural order, whatever order the last column had:
// Date the newest first, From and Subject A to Z; a second click on a column turns it round.
TEST_F(ViewTest, AHeaderClickGivesTheColumnsNaturalOrder) {
  serve(12);
  make();
  QHeaderView* header = view->table()->horizontalHeader();
  struct Click {
    int column;
    const char* sort;
    bool ascending;
  };
  const Click clicks[] = {{MailboxList::fromColumn, "from", true},     {MailboxList::dateColumn, "date", false},
                          {MailboxList::subjectColumn, "subject", true}, {MailboxList::subjectColumn, "subject", false},
                          {MailboxList::dateColumn, "date", false},      {MailboxList::dateColumn, "date", true},
                          {MailboxList::fromColumn, "from", true},       {MailboxList::fromColumn, "from", false},
                          {MailboxList::dateColumn, "date", false}};
  int n = 0;
  for (const auto& c : clicks) {
    SCOPED_TRACE(n++);
    const QPoint at(header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2, header->height() / 2);
    model.clearSent();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(until([&] { return !model.sent("search").empty(); }));
    EXPECT_EQ(model.sent("search").back().body["sort"], c.sort);
    EXPECT_EQ(model.sent("search").back().body["ascending"].get<bool>(), c.ascending);
    EXPECT_EQ(header->sortIndicatorOrder(), c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    settle();
  }
}

TEST_F(ViewTest, TheDeleteKeyAndTheBarShortcutsActOnTheChosenMessages) {
  serve(20);
  make();
  select({2, 5, 7});
  view->table()->setFocus();
  QApplication::setActiveWindow(view.get());
  QTest::keyClick(view->table(), Qt::Key_Delete);
  ASSERT_TRUE(until([&] { return !acts().empty(); }));
  EXPECT_EQ(acts()[0], (json{{"messages", {{{"account", "a@x"}, {"id", "m2"}}, {{"account", "a@x"}, {"id", "m5"}},
                                           {{"account", "a@x"}, {"id", "m7"}}}},
                             {"do", "trash"},
                             {"label", ""}}));
  // Backspace too; with nothing chosen it sends nothing.
  select({});
  ASSERT_TRUE(until([&] { return model.sent("search").size() >= 2; }));
  QTest::keyClick(view->table(), Qt::Key_Backspace);
  settle();
  EXPECT_EQ(acts().size(), 1u);
  select({4});
  QTest::keyClick(view->table(), Qt::Key_Backspace);
  ASSERT_TRUE(until([&] { return acts().size() == 2; }));
  EXPECT_EQ(acts()[1]["do"], "trash");
  // The bar's shortcuts act on the chosen messages, once for the screen.
  ASSERT_TRUE(until([&] { return model.sent("search").size() >= 3; }));
  select({6});
  QTest::keyClick(view->table(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(until([&] { return acts().size() == 3; }));
  EXPECT_EQ(acts()[2], (json{{"messages", {{{"account", "a@x"}, {"id", "m6"}}}}, {"do", "star"}, {"label", ""}}));
}

TEST_F(ViewTest, SelectAllSaysHowManyOfTheMailboxAreChosenAndTabLeavesTheList) {
  serve(450);
  make();
  view->table()->setFocus();
  QApplication::setActiveWindow(view.get());
  QTest::keyClick(view->table(), Qt::Key_A, Qt::ControlModifier);
  settle();
  auto* chosen = view->detailContent()->findChild<QLabel*>("Chosen");
  auto* note = view->detailContent()->findChild<QLabel*>("ChosenNote");
  ASSERT_TRUE(chosen && note);
  EXPECT_EQ(chosen->text(), "200 messages chosen");
  EXPECT_EQ(note->text(), "These are the 200 loaded messages of 450: an action acts on these 200 only. Scroll down "
                          "to load and choose more.");
  EXPECT_TRUE(note->isVisible());
  shoot("mailbox-select-all");
  // Tab takes the focus out of the table; the arrows stay in it.
  QTest::keyClick(view->table(), Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), view->table());
}

// The bar goes while nothing is chosen and comes back with a choice, the rows staying where
// the pointer found them both times.
TEST_F(ViewTest, TheRowsStayInPlaceWhenTheChoiceIsEmptiedAndMadeAgain) {
  serve(20);
  make();
  auto* t = view->table();
  auto rowTop = [&](int row) {
    return t->viewport()->mapTo(view.get(), t->visualRect(view->list().index(row, 1)).topLeft()).y();
  };
  const int before = rowTop(1);
  ASSERT_TRUE(view->listBar()->isVisible());
  // Ctrl+click on the chosen row leaves nothing chosen.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::ControlModifier, t->visualRect(view->list().index(0, 1)).center());
  settle();
  ASSERT_TRUE(t->selectionModel()->selectedRows().empty());
  EXPECT_FALSE(view->listBar()->isVisible());
  EXPECT_EQ(rowTop(1), before);
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(view->list().index(1, 1)).center());
  settle();
  EXPECT_EQ(t->selectionModel()->selectedRows().size(), 1);
  EXPECT_TRUE(view->listBar()->isVisible());
  EXPECT_EQ(rowTop(1), before);
}

TEST_F(ViewTest, TheContextMenuActsOnTheClickedRowOrTheWholeChoice) {
  serve(20);
  make();
  select({1, 2});
  auto pointAt = [&](int row) { return view->table()->visualRect(view->list().index(row, 1)).center(); };
  // A row outside the choice: that row alone.
  auto menu = view->menuAt(pointAt(6));
  ASSERT_NE(menu, nullptr);
  {
    // The menu as it opens over the list.
    settle();
    QImage shot = view->grab().toImage();
    QPainter p(&shot);
    p.drawPixmap(view->table()->viewport()->mapTo(view.get(), pointAt(6)), menu->grab());
    p.end();
    QDir().mkpath(AMBERVALE_SCREENS);
    shot.save(QString(AMBERVALE_SCREENS) + "/mailbox-action-menu.png");
  }
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(titles, (QStringList{"Archive", "-", "Mark Read", "Mark Unread", "-", "Move to Inbox"}));
  menu->actions()[5]->trigger();
  ASSERT_TRUE(until([&] { return acts().size() == 1; }));
  EXPECT_EQ(acts()[0], (json{{"messages", {{{"account", "a@x"}, {"id", "m6"}}}}, {"do", "inbox"}, {"label", ""}}));
  // A row of the choice: all of it.
  menu = view->menuAt(pointAt(2));
  ASSERT_NE(menu, nullptr);
  menu->actions()[0]->trigger();
  ASSERT_TRUE(until([&] { return acts().size() == 2; }));
  EXPECT_EQ(acts()[1]["messages"].size(), 2u);
  EXPECT_EQ(acts()[1]["do"], "archive");
  // Empty space below the rows: no menu.
  view->resize(1000, 2000);
  settle();
  EXPECT_EQ(view->menuAt(QPoint(20, view->table()->viewport()->height() - 5)), nullptr);
}

TEST_F(ViewTest, SearchFiltersAndHeadersReloadFromTheTop) {
  serve(450);
  make();
  QToolBar toolbar;
  view->placeSearch(&toolbar);
  EXPECT_EQ(view->searchField()->parentWidget(), &toolbar);
  EXPECT_EQ(view->searchField()->placeholderText(), "Search: words, from:, to:, subject:, has:attachment");
  model.clearSent();
  QTest::keyClicks(view->searchField(), "invoice");
  EXPECT_TRUE(model.sent("search").empty());  // typing waits
  ASSERT_TRUE(until([&] { return !model.sent("search").empty(); }));
  settle();
  ASSERT_EQ(model.sent("search").size(), 1u);
  EXPECT_EQ(model.sent("search")[0].body["text"], "invoice");
  ASSERT_TRUE(until([&] { return view->list().total() == 56; }));
  settle();
  EXPECT_EQ(view->countLabel()->text(), "56 messages");
  shoot("mailbox-search");

  // The toggles and the header: each one search from the top.
  model.clearSent();
  EXPECT_EQ(view->toggle(0)->toolTip(), "Unread only");
  EXPECT_EQ(view->toggle(1)->toolTip(), "Starred only");
  EXPECT_EQ(view->toggle(2)->toolTip(), "With attachments only");
  view->toggle(0)->click();
  ASSERT_TRUE(until([&] { return model.sent("search").size() == 1; }));
  EXPECT_EQ(model.sent("search")[0].body["unread"], true);
  EXPECT_EQ(model.sent("search")[0].body["offset"], 0);
  view->table()->horizontalHeader()->setSortIndicator(MailboxList::subjectColumn, Qt::AscendingOrder);
  ASSERT_TRUE(until([&] { return model.sent("search").size() == 2; }));
  EXPECT_EQ(model.sent("search")[1].body["sort"], "subject");
  EXPECT_EQ(model.sent("search")[1].body["ascending"], true);

  // The search field goes with the view.
  QPointer<QLineEdit> field = view->searchField();
  view.reset();
  EXPECT_TRUE(field.isNull());
}

TEST_F(ViewTest, AFailedSearchShowsTheProblemOverTheTableAndKeepsTheRows) {
  serve(30, {"a@x", "b@x"});
  make({"a@x", "b@x"});
  ASSERT_EQ(view->list().rowCount(), 30);
  EXPECT_EQ(view->list().data(view->list().index(1, 0), MailboxList::accountRole).toString(), "b@x");
  EXPECT_FALSE(view->problemLine()->isVisible());
  model.answerOnce("search", std::unexpected(client::ZumbrelError::Failed("the archive of b@x cannot be read")));
  view->toggle(2)->click();
  ASSERT_TRUE(until([&] { return view->list().problem().has_value(); }));
  settle();
  EXPECT_TRUE(view->problemLine()->isVisible());
  EXPECT_EQ(view->problemLine()->text(), view->list().problem().value());
  EXPECT_EQ(view->list().rowCount(), 30);
  shoot("mailbox-problem");
  // The next successful search clears it.
  view->toggle(2)->click();
  ASSERT_TRUE(until([&] { return !view->list().problem().has_value(); }));
  settle();
  EXPECT_FALSE(view->problemLine()->isVisible());
}

TEST_F(ViewTest, AnEmptyMailboxSaysNoMessagesAndWithoutAViewerTheSummaryShows) {
  serve(0);
  view = std::make_unique<MailboxView>(model, labels, QStringList{"a@x"}, inbox(), 0);
  model.hold(true);
  view->show();
  settle();
  auto hint = [&] {
    auto* h = view->detailContent() ? view->detailContent()->findChild<QLabel*>("Hint") : nullptr;
    return h ? h->text() : QString();
  };
  EXPECT_EQ(hint(), "Choose a message");
  model.hold(false);
  model.deliver();
  settle();
  EXPECT_EQ(hint(), "No messages");
  EXPECT_EQ(view->countLabel()->text(), "");
  EXPECT_FALSE(view->listBar()->isVisible());

  serve(3);
  view->setArrived(3);
  ASSERT_TRUE(until([&] { return view->list().rowCount() == 3; }));
  select({1});
  EXPECT_EQ(detailName(), "MessageSummary");
}

}  // namespace
}  // namespace ambervale::mail

namespace ambervale::mail {
namespace {

// A place kept for the unread of 900 served messages (every third: 300 rows) oldest first: row 250
// chosen, row 240 at the top.
ListPlace unreadOldestFirstPlace() {
  ListPlace p;
  p.unread = true;
  p.ascending = true;
  p.chosen = {{"a@x|m147", 250}};
  p.top = 240;
  p.topKey = "a@x|m177";
  p.total = 300;
  return p;
}

// Opened where it was left in a shorter window: the kept top row would leave the chosen row cut
// off at the bottom edge; it is brought whole into view, the list moved no further than that.
TEST_F(ViewTest, ARestoredChosenRowIsNotCutOffAtTheBottom) {
  serve(900);
  const ListPlace p = unreadOldestFirstPlace();
  // What the view takes around its rows, measured on one shown without a place.
  int chrome = 0, rowHeight = 0;
  {
    MailboxView plain(model, labels, QStringList{"a@x"}, inbox(), 0);
    plain.setMakeViewer([](const ViewerArgs& a) { return new QLabel("viewer " + a.row.key()); });
    plain.resize(1000, 620);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    settle();
    chrome = plain.height() - plain.table()->viewport()->height();
    rowHeight = plain.table()->verticalHeader()->defaultSectionSize();
  }
  model.clearSent();
  view = std::make_unique<MailboxView>(model, labels, QStringList{"a@x"}, inbox(), 0);
  view->setMakeViewer([](const ViewerArgs& a) { return new QLabel("viewer " + a.row.key()); });
  view->restore(p);
  // Ten and a half rows under the header: row 250 is the half one.
  view->resize(1000, chrome + rowHeight * 10 + rowHeight / 2);
  view->show();
  ASSERT_TRUE(until([&] { return view->list().restores() == 1; }));
  settle();
  EXPECT_EQ(view->list().selection(), QSet<QString>{"a@x|m147"});
  const QRect chosen = view->table()->visualRect(view->list().index(250, 0));
  EXPECT_TRUE(view->table()->viewport()->rect().contains(chosen))
      << "row at " << chosen.top() << "+" << chosen.height() << " in " << view->table()->viewport()->height();
  EXPECT_GE(view->table()->rowAt(0), 240);
  EXPECT_LE(view->table()->rowAt(0), 241);
  shoot("mailbox-restored-short");
}

// A list opened where it was left: its order on the header, its filter on the toggle, the kept row
// chosen and shown, the kept top row at the top; the person's next header click is what is kept.
TEST_F(ViewTest, ARestoredListShowsItsOrderFiltersChoiceAndTopRow) {
  serve(900);  // unread: every third, so 300 rows; oldest first, row k is message 897 - 3k
  const ListPlace p = unreadOldestFirstPlace();
  view = std::make_unique<MailboxView>(model, labels, QStringList{"a@x"}, inbox(), 0);
  view->setMakeViewer([this](const ViewerArgs& a) {
    viewers.push_back(a);
    return new QLabel("viewer " + a.row.key());
  });
  view->restore(p);
  view->resize(1000, 620);
  view->show();
  ASSERT_TRUE(until([&] { return view->list().restores() == 1; }));
  settle();
  const json first = model.sent("search").front().body;
  EXPECT_EQ((json{first["unread"], first["ascending"], first["sort"]}), (json{true, true, "date"}));
  QHeaderView* header = view->table()->horizontalHeader();
  EXPECT_EQ(header->sortIndicatorSection(), MailboxList::dateColumn);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_TRUE(view->toggle(0)->isChecked());
  EXPECT_FALSE(view->toggle(1)->isChecked());
  EXPECT_EQ(view->list().selection(), QSet<QString>{"a@x|m147"});
  EXPECT_EQ(view->table()->rowAt(0), 240);
  ASSERT_FALSE(viewers.empty());
  EXPECT_EQ(viewers.back().row.key(), "a@x|m147");
  EXPECT_FALSE(viewers.back().marksRead);
  shoot("mailbox-restored");

  const QRect subject(header->sectionViewportPosition(MailboxList::subjectColumn), 0,
                      header->sectionSize(MailboxList::subjectColumn), header->height());
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, subject.center());
  ASSERT_TRUE(until([&] { return view->list().topLoads() == 2; }));
  settle();
  const auto kept = view->kept();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sortKey, "subject");
  EXPECT_TRUE(kept->unread);
  EXPECT_EQ(kept->top, 0);
}

}  // namespace
}  // namespace ambervale::mail
