#include "ambervale/app/main_routing.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ambervale/client/fake_worker_model.h"
#include "ambervale/mail/sidebar_fixture.h"

namespace ambervale::app {
namespace {

using mail::Place;
using mail::Scope;
using mail::Tab;
namespace fx = mail::fixture;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

api::Mailbox inbox() {
  api::Mailbox m;
  m.key = "inbox";
  m.name = "Inbox";
  return m;
}

class Routing : public ::testing::Test {
 protected:
  Routing() : settings(dir.filePath("defaults.ini"), QSettings::IniFormat) {
    model.answerWith("mailboxes", [](const nlohmann::json&) { return fx::sidebar(); });
  }
  std::unique_ptr<MainRouting> make() {
    return std::make_unique<MainRouting>(model, settings, [this] { ++activated; });
  }
  QTemporaryDir dir;
  QSettings settings;
  client::FakeWorkerModel<api::Status> model;
  int activated = 0;
};

TEST(Screen, FollowsTheStatus) {
  struct Case { std::optional<api::Status> s; Screen screen; };
  for (const auto& c : std::vector<Case>{{std::nullopt, Screen::progress},
                                         {fx::status({fx::account("a@x")}, false), Screen::setup},
                                         {fx::status({}, true), Screen::firstAccount},
                                         {fx::status({fx::account("a@x", "", "choosing")}), Screen::split}}) {
    EXPECT_EQ(screenFor(c.s), c.screen);
  }
}

TEST(Start, TheFirstSelectionOfEachTab) {
  client::FakeWorkerModel<api::Status> model;
  model.answerWith("mailboxes", [](const nlohmann::json&) { return fx::sidebar(); });
  mail::LabelStore cached;
  cached.loadAll({"a@x", "b@y"}, model);
  settle();
  mail::LabelStore empty;
  const auto one = fx::status({fx::account("a@x")});
  const auto two = fx::status({fx::account("a@x"), fx::account("b@y"), fx::account("c@z", "", "choosing")});
  const auto choosing = fx::status({fx::account("n@x", "", "choosing")});
  struct Case { const char* what; Tab tab; api::Status s; const mail::LabelStore* labels; std::optional<Place> p; };
  const std::vector<Case> cases = {
      {"none ready", Tab::mail, choosing, &cached, Place::status("n@x")},
      {"no accounts", Tab::calendar, fx::status({}), &cached, std::nullopt},
      {"one, not cached", Tab::mail, one, &empty, Place::status("a@x")},
      {"one, cached", Tab::mail, one, &cached, Place::mailbox(Scope::of("a@x"), inbox())},
      {"two, cached", Tab::mail, two, &cached, Place::mailbox(Scope::all(), inbox())},
      {"contacts", Tab::contacts, two, &cached, Place::contacts("a@x")},
      {"calendar of one", Tab::calendar, one, &cached, Place::calendar("a@x")},
      {"calendar of two", Tab::calendar, two, &cached, Place::calendar("")},
  };
  for (const auto& c : cases) EXPECT_EQ(MainRouting::start(c.tab, c.s, *c.labels), c.p) << c.what;
}

TEST(Detail, RoutesEachPlace) {
  auto a = fx::account("a@x"), b = fx::account("b@y"), n = fx::account("n@x", "", "choosing");
  a.counts.messages = 10, a.counts.deleted = 2, a.counts.contacts = 7, a.counts.events = 5;
  b.counts.messages = 100, b.counts.events = 1;
  auto s = fx::status({a, b, n});
  s.archive = "/data";
  using K = Detail::Kind;
  struct Case { const char* what; std::optional<Place> p; K kind; QString account; QStringList emails; qint64 arrived, changed; };
  const std::vector<Case> cases = {
      {"nothing selected", std::nullopt, K::accountDetail, "a@x", {}, 0, 0},
      {"an account page", Place::status("b@y"), K::accountDetail, "b@y", {}, 0, 0},
      {"a removed account's page", Place::status("gone@x"), K::accountDetail, "a@x", {}, 0, 0},
      {"choosing its folder", Place::status("n@x"), K::chooseLocation, "n@x", {}, 0, 0},
      {"mailbox of all", Place::mailbox(Scope::all(), inbox()), K::mailbox, "", {"a@x", "b@y"}, 112, 0},
      {"mailbox of one", Place::mailbox(Scope::of("a@x"), inbox()), K::mailbox, "", {"a@x"}, 12, 0},
      {"contacts", Place::contacts("a@x"), K::contacts, "", {"a@x"}, 0, 7},
      {"contacts of a removed account", Place::contacts("gone@x"), K::nothing, "", {}, 0, 0},
      {"calendar of all", Place::calendar(""), K::calendar, "", {"a@x", "b@y"}, 0, 6},
      {"calendar of one", Place::calendar("b@y"), K::calendar, "", {"b@y"}, 0, 6},
  };
  for (const auto& c : cases) {
    Detail d = MainRouting::detail(c.p, s);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.account ? d.account->email : QString(), c.account) << c.what;
    EXPECT_EQ(d.emails, c.emails) << c.what;
    EXPECT_EQ(d.arrived, c.arrived) << c.what;
    EXPECT_EQ(d.changed, c.changed) << c.what;
  }
  EXPECT_EQ(MainRouting::detail(Place::status("n@x"), s).archive, "/data");
  EXPECT_EQ(MainRouting::detail(std::nullopt, fx::status({})).kind, K::nothing);
  EXPECT_TRUE(MainRouting::detail(Place::calendar(""), fx::status({n})).emails.isEmpty());
}

TEST(Frame, NoticesAboveTheScreen) {
  auto waiting = fx::status({});
  waiting.signIn = {true, "https://accounts.example/o", "earlier failure"};
  auto failed = fx::status({});
  failed.signIn.error = "access denied";
  const auto one = fx::status({fx::account("a@x")});
  struct Case { const char* what; std::optional<QString> problem; std::optional<api::Status> s; bool login, dismissed; FrameParts parts; };
  const std::vector<Case> cases = {
      {"no status, a problem", QString("the worker is not running"), std::nullopt, false, false, {QString("the worker is not running"), {}, {}, false}},
      {"an empty problem still shows", QString(), one, true, false, {QString(), {}, {}, false}},
      {"waiting hides the old error", {}, waiting, false, false, {{}, QString("https://accounts.example/o"), {}, false}},
      {"an error without accounts", {}, failed, false, false, {{}, {}, QString("access denied"), false}},
      {"the login note", {}, one, false, false, {{}, {}, {}, true}},
      {"dismissed", {}, one, false, true, {}},
      {"already opening at login", {}, one, true, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(frameParts(c.problem, c.s, c.login, c.dismissed), c.parts) << c.what;
}

TEST_F(Routing, FirstSidebarMovesTheSelectionOnceToTheFirstMailbox) {
  auto r = make();
  model.publish(fx::status({fx::account("a@x")}));
  EXPECT_EQ(r->place(), Place::status("a@x"));
  ASSERT_EQ(model.sent("mailboxes").size(), 1u);
  settle();
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), inbox()));
  EXPECT_TRUE(r->openedMail());

  r->select(Place::status("a@x"));
  auto more = fx::status({fx::account("a@x")});
  more.accounts[0].counts.messages = 5;  // the totals moved: sidebars load again
  model.publish(more);
  EXPECT_EQ(model.sent("mailboxes").size(), 2u);
  settle();
  EXPECT_EQ(r->place(), Place::status("a@x"));
}

TEST_F(Routing, ARowTheUserChoseBeforeTheFirstSidebarStaysChosen) {
  auto r = make();
  model.hold(true);
  model.publish(fx::status({fx::account("a@x")}));
  r->select(Place::status("a@x"));  // the account row, clicked while the sidebar is still on its way
  model.deliver();
  settle();
  EXPECT_EQ(r->place(), Place::status("a@x"));
}

TEST_F(Routing, AReloadedSidebarKeepsTheSelectedMailboxIdentity) {
  auto r = make();
  model.publish(fx::status({fx::account("a@x")}));
  settle();
  int moves = 0;
  QObject::connect(r.get(), &MainRouting::placeChanged, [&] { ++moves; });
  const auto reloaded = fx::sidebar(40);
  auto box = api::Sidebar::fromJson(reloaded)->mailboxes.front();
  r->select(Place::mailbox(Scope::of("a@x"), box));
  EXPECT_EQ(moves, 0);
}

TEST_F(Routing, TabSwitchesStartAfreshOnlyForAnotherTabsSelection) {
  auto r = make();
  model.publish(fx::status({fx::account("a@x"), fx::account("b@y")}));
  settle();
  EXPECT_EQ(r->place(), Place::mailbox(Scope::all(), inbox()));
  r->setTab(Tab::contacts);
  EXPECT_EQ(r->place(), Place::contacts("a@x"));
  r->select(Place::contacts("b@y"));
  r->setTab(Tab::calendar);
  EXPECT_EQ(r->place(), Place::calendar(""));
  r->setTab(Tab::mail);
  EXPECT_EQ(r->place(), Place::mailbox(Scope::all(), inbox()));
  r->select(Place::status("b@y"));
  r->setTab(Tab::mail);  // no change of tab: nothing moves
  EXPECT_EQ(r->place(), Place::status("b@y"));
}

TEST_F(Routing, ANewLastAccountChoosingItsFolderIsSelectedAndFronted) {
  auto r = make();
  model.publish(fx::status({fx::account("a@x"), fx::account("b@y")}));
  settle();
  r->setTab(Tab::calendar);
  // Not the last account: nothing moves.
  model.publish(fx::status({fx::account("n@x", "", "choosing"), fx::account("a@x"), fx::account("b@y")}));
  EXPECT_EQ(r->place(), Place::calendar(""));
  EXPECT_EQ(activated, 0);
  model.publish(fx::status({fx::account("a@x"), fx::account("b@y"), fx::account("n@x", "", "choosing")}));
  EXPECT_EQ(r->tab(), Tab::mail);
  EXPECT_EQ(r->place(), Place::status("n@x"));
  EXPECT_EQ(activated, 1);
  // Its page already selected: nothing more.
  model.publish(fx::status({fx::account("a@x"), fx::account("n@x", "", "choosing")}));
  model.publish(fx::status({fx::account("a@x"), fx::account("b@y"), fx::account("n@x", "", "choosing")}));
  EXPECT_EQ(activated, 1);
}

TEST_F(Routing, WithoutTheSplitViewNothingLoadsAndTheSelectionStays) {
  auto r = make();
  model.publish(fx::status({fx::account("a@x")}));
  settle();
  r->select(Place::contacts("a@x"));
  model.clearSent();
  model.publish(fx::status({}));  // the last account removed: first-account screen
  auto back = fx::status({fx::account("z@x")});
  back.accounts[0].counts.messages = 3;
  model.publish(fx::status({}));
  EXPECT_TRUE(model.sent("mailboxes").empty());
  model.publish(back);  // the split view returns: its appear handler keeps the old selection
  EXPECT_EQ(r->place(), Place::contacts("a@x"));
  EXPECT_EQ(r->detail().kind, Detail::Kind::nothing);
  EXPECT_EQ(model.sent("mailboxes").size(), 1u);
}

TEST_F(Routing, UserDefaults) {
  auto r = make();
  EXPECT_FALSE(r->loginNoteDismissed());
  EXPECT_EQ(r->calendarSpan(), "week");
  r->dismissLoginNote();
  QSettings again(dir.filePath("defaults.ini"), QSettings::IniFormat);
  EXPECT_TRUE(again.value(kLoginNoteDismissed).toBool());
  EXPECT_TRUE(make()->loginNoteDismissed());
}

}  // namespace
}  // namespace ambervale::app
