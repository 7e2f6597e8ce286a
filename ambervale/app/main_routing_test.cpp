/*
 * Checks which screen, selection, detail column and notices the main window gets, first through
 * the rules that need no window state and then through MainRouting driven by a fake worker. The
 * stateless rules run over tables whose first field usually names the case, so a failure says
 * which row broke. The stateful tests publish a status, let the event loop carry the sidebar's
 * answer back, and compare the place before and after that answer. One settings file lasts for a
 * whole test, so a second MainRouting made over it stands for the next start of the program.
 * Calling settle() or not is therefore part of what a test says: checks made before it cover what
 * shows while the sidebar is still on its way.
 */
#include "ambervale/app/main_routing.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "testing/app/sidebar_fixture.h"

namespace ambervale::app {
namespace {

using mail::Place;
using mail::Scope;
using mail::Tab;
namespace fx = mail::fixture;

// Runs several rounds because handling one event can queue another, such as an answer whose
// arrival emits a further signal. The number of rounds is fixed, so a longer chain of queued steps
// would need more of them.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Sets only the key and the name, which is enough for comparisons: two mailbox places are equal
// when they mean the same mailbox, whatever their unread count or actions. Tests that care about
// those fields compare them separately.
api::Mailbox inbox() {
  api::Mailbox m;
  m.key = "inbox";
  m.name = "Inbox";
  return m;
}

// The order of the members matters: settings opens a file inside dir, so dir has to be constructed
// first and destroyed last. The "mailboxes" answer set here is the default, and a test that needs
// another sidebar or a failure replaces it before its first publish.
class Routing : public ::testing::Test {
 protected:
  Routing() : settings(dir.filePath("defaults.ini"), QSettings::IniFormat) {
    model.answerWith("mailboxes", [](const nlohmann::json&) { return fx::sidebar(); });
  }
  // Each call gives a fresh MainRouting over the same model and settings. A second call in one
  // test acts as a restart: the selection in memory is new, while the user defaults and the
  // worker's last status carry over.
  std::unique_ptr<MainRouting> make() {
    return std::make_unique<MainRouting>(model, settings, [this] { ++activated; });
  }
  QTemporaryDir dir;
  QSettings settings;
  client::FakeWorkerModel<api::Status> model;
  // Counts the requests to bring the program to the front, so a test can tell one request from a
  // repeated one.
  int activated = 0;
};

TEST(Screen, FollowsTheStatus) {
  struct Case { std::optional<api::Status> s; Screen screen; };
  // The setup row has an account and still gives setup, so an unfinished set-up outranks the
  // account list. In the last row the only account is still choosing its folder, and that is
  // already enough for the split view.
  for (const auto& c : std::vector<Case>{{std::nullopt, Screen::progress},
                                         {fx::status({fx::account("a@x")}, false), Screen::setup},
                                         {fx::status({}, true), Screen::firstAccount},
                                         {fx::status({fx::account("a@x", "", "choosing")}), Screen::split}}) {
    EXPECT_EQ(screenFor(c.s), c.screen);
  }
}

// A sidebar cache holding the fixture's sidebar for a@x, b@y and both, and an empty one.
struct Caches {
  // The answers come back through the event loop, so settle() has to follow loadAll() before a
  // test reads the store. The store named empty is never asked to load and plays the sidebar that
  // has not arrived.
  Caches() {
    model.answerWith("mailboxes", [](const nlohmann::json&) { return fx::sidebar(); });
    cached.loadAll({"a@x", "b@y"}, model);
    settle();
  }
  client::FakeWorkerModel<api::Status> model;
  mail::LabelStore cached, empty;
};

// A mailbox can be the start only when the sidebar for its scope is cached; until then the Mail
// tab starts on an account page. Contacts and Calendar need no sidebar.
TEST(Start, TheFirstSelectionOfEachTab) {
  Caches caches;
  const mail::LabelStore &cached = caches.cached, &empty = caches.empty;
  const auto one = fx::status({fx::account("a@x")});
  // The third account is still choosing its folder and does not count as ready. Two ready accounts
  // are what makes Mail start on the scope of all and Calendar on the empty address, which means
  // every calendar.
  const auto two = fx::status({fx::account("a@x"), fx::account("b@y"), fx::account("c@z", "", "choosing")});
  const auto choosing = fx::status({fx::account("n@x", "", "choosing")});
  // The store is held by pointer so that one row can use the filled cache and the next the empty
  // one with the same status.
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
  // The counts differ per account so that each sum shows who was included. The mailbox of all
  // gives 10 + 2 + 100 = 112 and the mailbox of a@x alone 10 + 2 = 12. The calendar gives 5 + 1 =
  // 6 even for b@y alone, because its change number covers the events of all accounts.
  auto a = fx::account("a@x"), b = fx::account("b@y"), n = fx::account("n@x", "", "choosing");
  a.counts.messages = 10, a.counts.deleted = 2, a.counts.contacts = 7, a.counts.events = 5;
  b.counts.messages = 100, b.counts.events = 1;
  auto s = fx::status({a, b, n});
  s.archive = "/data";
  using K = Detail::Kind;
  struct Case { const char* what; std::optional<Place> p; K kind; QString account; QStringList emails; qint64 arrived, changed; };
  // A page of an account that is gone falls back to the first account, while contacts of such an
  // account show nothing. n@x is still choosing its folder, so it is missing from the e-mails of
  // the mailbox and calendar of all.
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
  // Without accounts there is no first account to fall back to, so an empty selection shows
  // nothing.
  EXPECT_EQ(MainRouting::detail(std::nullopt, fx::status({})).kind, K::nothing);
  // The calendar of all keeps its kind but lists no e-mail when the only account is still choosing
  // its folder.
  EXPECT_TRUE(MainRouting::detail(Place::calendar(""), fx::status({n})).emails.isEmpty());
}

TEST(Frame, NoticesAboveTheScreen) {
  auto waiting = fx::status({});
  // The error is set together with the waiting address on purpose: both are present in the status,
  // and only the waiting strip may come through.
  waiting.signIn = {true, "https://accounts.example/o", "earlier failure"};
  auto failed = fx::status({});
  failed.signIn.error = "access denied";
  const auto one = fx::status({fx::account("a@x")});
  struct Case { const char* what; std::optional<QString> problem; std::optional<api::Status> s; bool login, dismissed; FrameParts parts; };
  // The login note needs three things at once: an account, opening at login switched off, and no
  // earlier dismissal. The waiting and failed rows have no account, so they expect no note
  // although the other two conditions hold.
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
  // The worker's own Inbox record: its label is "INBOX".
  nlohmann::json bar = fx::sidebar();
  bar["mailboxes"][0]["label"] = "INBOX";
  model.answerWith("mailboxes", [bar](const nlohmann::json&) { return bar; });
  // Parsed from the same JSON the worker will answer with, so the full record can be compared with
  // the one the selection ends up holding.
  const api::Mailbox box = api::Sidebar::fromJson(bar)->mailboxes[0];
  auto r = make();
  std::vector<std::optional<Place>> shown;
  // Collects the place at every placeChanged, so a short detour over another place would show up
  // as an extra entry.
  QObject::connect(r.get(), &MainRouting::placeChanged, [&] { shown.push_back(r->place()); });
  model.publish(fx::status({fx::account("a@x")}));
  r->select(std::nullopt);  // the sidebar taking the focus, with no row selected
  // Before its sidebar is here the Inbox shows at once, as a kept place would: no blank detail
  // and no account page on the way.
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), box));
  EXPECT_EQ(r->detail().kind, Detail::Kind::mailbox);
  EXPECT_FALSE(r->detail().accountPage);
  // Empty actions show that this is still the stand-by Inbox record and not the sidebar's,
  // although the two places compare equal.
  EXPECT_TRUE(r->place()->box.actions.isEmpty());
  ASSERT_EQ(model.sent("mailboxes").size(), 1u);
  settle();
  // The sidebar confirms it and brings its full record; the place itself never moved.
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), box));
  EXPECT_EQ(r->place()->box.actions, box.actions);
  EXPECT_EQ(r->place()->box.unread, 3);
  // One entry only: swapping in the fuller record for the same mailbox does not emit placeChanged.
  // The outer parentheses are needed because the macro would otherwise split its argument at the
  // commas of the template and initializer list.
  EXPECT_EQ(shown, (std::vector<std::optional<Place>>{Place::mailbox(Scope::of("a@x"), box)}));
  EXPECT_TRUE(r->openedMail());

  r->select(Place::status("a@x"));
  auto more = fx::status({fx::account("a@x")});
  more.accounts[0].counts.messages = 5;  // the totals moved: sidebars load again
  model.publish(more);
  EXPECT_EQ(model.sent("mailboxes").size(), 2u);
  settle();
  // The second sidebar must not pull the selection back to the Inbox. The automatic first
  // selection happens once, and the account page was chosen by the user after it.
  EXPECT_EQ(r->place(), Place::status("a@x"));
}

TEST_F(Routing, ARowTheUserChoseBeforeTheFirstSidebarStaysChosen) {
  auto r = make();
  // Holds the worker's answers back until deliver(), which gives the click a definite place
  // between the request and the sidebar.
  model.hold(true);
  model.publish(fx::status({fx::account("a@x")}));
  r->select(Place::status("a@x"));  // the account row, clicked while the sidebar is still on its way
  model.deliver();
  settle();
  // A row chosen by the user ends the wait for the first sidebar, so its arrival confirms or
  // replaces nothing.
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
  // The record comes from a different sidebar answer but names the mailbox already selected.
  // Selecting it again must not count as a move, or each reload would make the window rebuild its
  // content.
  r->select(Place::mailbox(Scope::of("a@x"), box));
  EXPECT_EQ(moves, 0);
}

TEST_F(Routing, TabSwitchesComeBackToWhereEachTabWasLeft) {
  auto r = make();
  model.publish(fx::status({fx::account("a@x"), fx::account("b@y")}));
  settle();
  // With two ready accounts the start is the Inbox of all, so the later return to b@y's own
  // mailbox cannot be mistaken for the tab's start.
  EXPECT_EQ(r->place(), Place::mailbox(Scope::all(), inbox()));
  // The person chooses b@y's Starred, goes to Contacts and Calendar, and comes back to it.
  const auto sidebar = *api::Sidebar::fromJson(fx::sidebar());
  const api::Mailbox starred = sidebar.mailboxes.at(1);
  r->select(Place::mailbox(Scope::of("b@y"), starred));
  r->setTab(Tab::contacts);
  // Contacts has not been shown in this run, so it takes its start, the first account. Once b@y is
  // selected there, that place is what a later switch brings back.
  EXPECT_EQ(r->place(), Place::contacts("a@x"));
  r->select(Place::contacts("b@y"));
  r->setTab(Tab::calendar);
  EXPECT_EQ(r->place(), Place::calendar(""));
  r->setTab(Tab::mail);
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("b@y"), starred));
  EXPECT_EQ(r->detail().emails, QStringList{"b@y"});
  r->setTab(Tab::contacts);
  EXPECT_EQ(r->place(), Place::contacts("b@y"));
  r->setTab(Tab::mail);
  r->select(Place::status("b@y"));
  r->setTab(Tab::mail);  // no change of tab: nothing moves
  EXPECT_EQ(r->place(), Place::status("b@y"));

  // The next run: quit on Contacts, back to Mail lands on the mailbox left, not on all accounts.
  r->select(Place::mailbox(Scope::of("b@y"), starred));
  r->setTab(Tab::contacts);
  // The first object goes before the next is made, so only one MainRouting answers the model, as
  // in a real restart.
  r.reset();
  auto again = make();
  // Called by hand because the model already holds its status from the first run, and no new
  // publish comes to bring the split view up.
  again->splitShown();
  settle();
  EXPECT_EQ(again->place(), Place::contacts("b@y"));
  again->setTab(Tab::mail);
  // Two separate defaults are at work here: the last place brought back Contacts, and the last
  // mailbox of the Mail tab brings back b@y's. With the last place alone, Mail would open on its
  // start.
  EXPECT_EQ(again->place(), Place::mailbox(Scope::of("b@y"), starred));

  // An account gone since: its tab's start instead.
  again->setTab(Tab::contacts);
  model.publish(fx::status({fx::account("a@x")}));
  settle();
  again->setTab(Tab::mail);
  // The place left belonged to b@y, which the status no longer has. The start is now a@x's own
  // Inbox and not the Inbox of all, because one ready account remains.
  EXPECT_EQ(again->place(), Place::mailbox(Scope::of("a@x"), inbox()));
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
  // The same account now stands last in the list, and that position is what triggers the move: the
  // tab changes from Calendar to Mail, its page is selected and the program comes to the front.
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
  // Forgets the requests made so far, so the checks below count only what is sent after the
  // accounts went away.
  model.clearSent();
  model.publish(fx::status({}));  // the last account removed: first-account screen
  auto back = fx::status({fx::account("z@x")});
  back.accounts[0].counts.messages = 3;
  model.publish(fx::status({}));
  EXPECT_TRUE(model.sent("mailboxes").empty());
  model.publish(back);  // the split view returns: its appear handler keeps the old selection
  EXPECT_EQ(r->place(), Place::contacts("a@x"));
  // The kept selection is the contacts of a@x, which the new status does not have, so the place
  // stays while the detail column has nothing to show for it.
  EXPECT_EQ(r->detail().kind, Detail::Kind::nothing);
  // The return of the split view asks once for the one account's sidebar; the two statuses without
  // accounts asked for nothing.
  EXPECT_EQ(model.sent("mailboxes").size(), 1u);
}

// Equality of places leaves out details such as the actions, so the round trip also compares the
// fields of the record one by one. Otherwise a field lost in the text would go unnoticed until a
// restored mailbox showed without it.
TEST(KeptPlace, ReadsBackWhatItWrote) {
  api::Mailbox acme;
  acme.key = "label:Work/Clients/Acme";
  acme.name = "Acme";
  acme.kind = "label";
  acme.label = "Work/Clients/Acme";
  acme.labelName = "Acme";
  acme.unread = 12;
  acme.actions = {"archive", "star"};
  acme.without = QStringList{"TRASH"};
  for (const auto& p : {Place::status("a@x"), Place::mailbox(Scope::of("a@x"), inbox()),
                        Place::mailbox(Scope::all(), acme), Place::contacts("b@y"), Place::calendar(""),
                        Place::calendar("a@x")}) {
    SCOPED_TRACE(placeText(p).toStdString());
    const auto back = placeFromText(placeText(p));
    // An assert and not an expect, because the lines below read through the optional and must not
    // run when nothing was read back.
    ASSERT_EQ(back, p);
    EXPECT_EQ(back->box.name, p.box.name);
    EXPECT_EQ(back->box.actions, p.box.actions);
    EXPECT_EQ(back->box.without, p.box.without);
    EXPECT_EQ(back->box.unread, p.box.unread);
  }
  // The rows go from no JSON at all to JSON with one thing wrong: an unknown kind, a missing
  // address or box, a box without all its fields. The long row has a complete box and fails only
  // on its account, a number where text is due.
  for (const char* bad : {"", "not json", "[]", "{}", R"({"kind":"folder","address":"a@x"})",
                          R"({"kind":"status"})", R"({"kind":"mailbox","account":"a@x"})",
                          R"({"kind":"mailbox","box":{"key":"inbox","label":""}})",
                          R"({"kind":"mailbox","account":7,"box":{"key":"inbox","name":"Inbox","kind":"inbox","label":"","labelName":"","deleted":false,"unread":0,"actions":[],"menu":[],"leaves":[]}})",
                          R"({"kind":"contacts","address":3})"}) {
    EXPECT_EQ(placeFromText(bad), std::nullopt) << bad;
  }
}

TEST(FirstPlace, TheKeptPlaceOrTheFirstMailboxWithoutAnythingOnTheWay) {
  Caches caches;
  const mail::LabelStore &cached = caches.cached, &empty = caches.empty;
  const auto one = fx::status({fx::account("a@x")});
  const auto two = fx::status({fx::account("a@x"), fx::account("b@y")});
  const auto choosing = fx::status({fx::account("n@x", "", "choosing")});
  const auto sidebar = *api::Sidebar::fromJson(fx::sidebar());
  // This label sits two levels below a top folder, so finding it takes a search through the nested
  // children and not just the top rows.
  const api::Mailbox acme = *sidebar.folders[0].children->at(0).children->at(0).mailbox;
  api::Mailbox gone = inbox();
  gone.key = "label:Old", gone.label = "Old";
  // What the defaults hold.
  auto kept = [](Place p) { return placeFromText(placeText(p)); };
  using K = FirstPlace::Kind;
  // A default FirstPlace has the kind start and no place, which leaves the choice to the tab's own
  // start.
  const FirstPlace start{};
  auto placed = [](Place p) { return FirstPlace{K::placed, std::move(p)}; };
  struct Case { const char* what; std::optional<Place> kept; api::Status s; const mail::LabelStore* labels; bool ended; FirstPlace want; };
  // A kept mailbox is checked against its sidebar only when that is cached. The missing label
  // gives start with the filled store, while acme is placed unchecked with the empty one. With
  // nothing kept, the Inbox is placed only while a sidebar is still to come: once the load has
  // ended or the sidebar is here, the answer is start.
  const std::vector<Case> cases = {
      {"first start, sidebar coming: the Inbox at once", std::nullopt, one, &empty, false,
       placed(Place::mailbox(Scope::of("a@x"), firstInbox()))},
      {"first start of two, sidebar coming", std::nullopt, two, &empty, false,
       placed(Place::mailbox(Scope::all(), firstInbox()))},
      {"first start, sidebar failed", std::nullopt, one, &empty, true, start},
      {"first start, sidebar here", std::nullopt, one, &cached, false, start},
      {"no account ready", kept(Place::contacts("n@x")), choosing, &empty, false, start},
      {"the Inbox, with the sidebar's record", kept(Place::mailbox(Scope::of("a@x"), inbox())), one, &cached, false,
       placed(Place::mailbox(Scope::of("a@x"), sidebar.mailboxes[0]))},
      {"a label deep in the tree", kept(Place::mailbox(Scope::of("a@x"), acme)), one, &cached, false,
       placed(Place::mailbox(Scope::of("a@x"), acme))},
      {"a mailbox of all", kept(Place::mailbox(Scope::all(), inbox())), two, &cached, false,
       placed(Place::mailbox(Scope::all(), sidebar.mailboxes[0]))},
      {"a mailbox of all with one account left", kept(Place::mailbox(Scope::all(), inbox())), one, &cached, false, start},
      {"a label that is gone", kept(Place::mailbox(Scope::of("a@x"), gone)), one, &cached, false, start},
      {"a mailbox whose sidebar is coming: at once", kept(Place::mailbox(Scope::of("a@x"), acme)), one, &empty, false,
       placed(Place::mailbox(Scope::of("a@x"), acme))},
      {"a removed account's mailbox", kept(Place::mailbox(Scope::of("z@x"), inbox())), one, &cached, false, start},
      {"an account page, at once", kept(Place::status("b@y")), two, &empty, false, placed(Place::status("b@y"))},
      {"a removed account's page", kept(Place::status("z@x")), one, &cached, false, start},
      {"contacts, at once", kept(Place::contacts("b@y")), two, &empty, false, placed(Place::contacts("b@y"))},
      {"a removed account's contacts", kept(Place::contacts("z@x")), one, &cached, false, start},
      {"every calendar", kept(Place::calendar("")), one, &empty, false, placed(Place::calendar(""))},
      {"a removed account's calendar", kept(Place::calendar("z@x")), one, &cached, false, start},
  };
  for (const auto& c : cases) {
    const FirstPlace got = firstPlace(c.kept, c.s, *c.labels, c.ended);
    EXPECT_EQ(got.kind, c.want.kind) << c.what;
    EXPECT_EQ(got.place, c.want.place) << c.what;
    if (got.place && c.want.place) {
      // Compared separately because equal places may differ in their counts. This is what tells
      // the sidebar's newest record from the kept one: inbox() sets no unread count, while the
      // fixture's Inbox has 3.
      EXPECT_EQ(got.place->box.unread, c.want.place->box.unread) << c.what;
    }
  }
}

TEST_F(Routing, TheLastPlaceComesBackOnTheNextStart) {
  const auto sidebar = *api::Sidebar::fromJson(fx::sidebar());
  const Place acme = Place::mailbox(Scope::of("a@x"), *sidebar.folders[0].mailbox);
  {
    auto r = make();
    model.publish(fx::status({fx::account("a@x")}));
    settle();
    r->select(acme);
  }
  auto r = make();
  std::vector<std::optional<Place>> shown;
  QObject::connect(r.get(), &MainRouting::placeChanged, [&] { shown.push_back(r->place()); });
  r->splitShown();
  settle();
  // A single entry means that the restored label showed directly, without the Inbox first, and
  // that its sidebar's confirmation did not count as a move.
  EXPECT_EQ(shown, (std::vector<std::optional<Place>>{acme}));
  EXPECT_EQ(r->tab(), Tab::mail);
  // The person's own place: later sidebars leave it.
  auto more = fx::status({fx::account("a@x")});
  // Changed totals make the sidebars load again, which gives a later answer the chance to disturb
  // the restored place.
  more.accounts[0].counts.messages = 9;
  model.publish(more);
  settle();
  EXPECT_EQ(r->place(), acme);

  // Another tab's place comes back with its tab, before any sidebar.
  r->select(Place::contacts("a@x"));
  // No sidebar can arrive while answers are held, so the tab and place checked next come from the
  // user defaults and the status alone.
  model.hold(true);
  auto again = make();
  again->splitShown();
  EXPECT_EQ(again->tab(), Tab::contacts);
  EXPECT_EQ(again->place(), Place::contacts("a@x"));
  model.hold(false);
  model.deliver();
}

TEST_F(Routing, ARestoredLabelRemovedSinceGivesWayToTheInbox) {
  api::Mailbox old = inbox();
  old.key = "label:Old", old.kind = "label", old.label = "Old", old.labelName = "Old";
  // Writes what an earlier run would have left, for a label that the fixture's sidebar does not
  // contain.
  settings.setValue(kLastPlace, placeText(Place::mailbox(Scope::of("a@x"), old)));
  auto r = make();
  model.publish(fx::status({fx::account("a@x")}));
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), old));  // at once, before its sidebar
  r->select(std::nullopt);  // a sidebar without its row has nothing to take away
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), old));
  settle();
  // Once the sidebar is here without the label, the restored mailbox gives way to the tab's start,
  // now the Inbox because the cache can supply it.
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), inbox()));
}

TEST_F(Routing, ASidebarThatFailsLeavesTheAccountPage) {
  // Takes the place of the fixture's working answer, so each sidebar load in this test fails.
  model.answer("mailboxes", std::unexpected(client::ZumbrelError::Failed("the archive could not be opened")));
  auto r = make();
  model.publish(fx::status({fx::account("a@x", "/data/a", "retrying")}));
  EXPECT_EQ(r->place(), Place::mailbox(Scope::of("a@x"), firstInbox()));
  settle();
  // The Inbox was shown only in expectation of its sidebar. When the load fails, the selection
  // falls to the tab's start, and without a cached sidebar that is the account page.
  EXPECT_EQ(r->place(), Place::status("a@x"));
  EXPECT_EQ(r->detail().kind, Detail::Kind::accountDetail);
}

// The list of the mailbox the Mail tab showed last is kept with that mailbox; at the next start it
// comes back once, to the first mailbox screen, when that is the same mailbox (whatever its counts).
TEST_F(Routing, TheListKeptComesBackOnceToTheFirstScreenOfItsMailbox) {
  const Place a = Place::mailbox(Scope::of("a@x"), inbox());
  api::Mailbox sent = inbox();
  sent.key = "sent", sent.name = "Sent";
  mail::ListPlace list;
  list.chosen = {{"a@x|m7", 7}, {"a@x|m9", 9}};
  list.top = 3;
  list.topKey = "a@x|m3";
  list.total = 40;
  list.unread = true;
  {
    auto r = make();
    r->keepList(Place::contacts("a@x"), list);  // not a mailbox: nothing kept
    EXPECT_FALSE(settings.contains(kLastMailList));
    r->keepList(a, list);
  }
  EXPECT_EQ(keptListFromText(settings.value(kLastMailList).toString()), (std::pair{a, list}));
  // Same mailbox as a, with another unread count: the kept list must still be recognised as
  // belonging to it.
  api::Mailbox counted = inbox();
  counted.unread = 12;
  struct Case {
    const char* what;
    std::vector<Place> opened;  // the mailbox screens made in this run, in order
    std::vector<std::optional<mail::ListPlace>> given;
  };
  // Each row makes its own MainRouting over the same stored text, so taking the list does not
  // remove it from the defaults; the limit of one taking holds per run. In the third row the Sent
  // screen asks first and uses up that one chance, so the Inbox after it gets nothing.
  for (const auto& c : std::vector<Case>{
           {"the same mailbox first", {a, a}, {list, std::nullopt}},
           {"its newer record", {Place::mailbox(Scope::of("a@x"), counted)}, {list}},
           {"another mailbox first", {Place::mailbox(Scope::of("a@x"), sent), a}, {std::nullopt, std::nullopt}},
           {"another account's", {Place::mailbox(Scope::of("b@y"), inbox())}, {std::nullopt}},
       }) {
    SCOPED_TRACE(c.what);
    auto r = make();
    std::vector<std::optional<mail::ListPlace>> given;
    for (const auto& p : c.opened) given.push_back(r->takeList(p));
    EXPECT_EQ(given, c.given);
  }
  // Well-formed on both sides, but the place is a contacts place, so the list belongs to no
  // mailbox.
  const QString contacts = R"({"place":{"kind":"contacts","address":"a@x"},"list":)" + mail::listPlaceText({}) + "}";
  // The last text is valid except that the key "top" is renamed. The quotation marks in the
  // pattern keep "topKey" untouched, so exactly one required field is missing.
  for (const QString& bad : {QString(), QString("{"), contacts, keptListText(a, list).replace("\"top\"", "\"tip\"")}) {
    SCOPED_TRACE(bad.toStdString());
    settings.setValue(kLastMailList, bad);
    EXPECT_EQ(make()->takeList(a), std::nullopt);
  }
}

TEST_F(Routing, UserDefaults) {
  auto r = make();
  EXPECT_FALSE(r->loginNoteDismissed());
  EXPECT_EQ(r->calendarSpan(), "week");
  r->dismissLoginNote();
  // A second QSettings on the same file in the same process sees the change at once, so no sync is
  // needed before reading it.
  QSettings again(dir.filePath("defaults.ini"), QSettings::IniFormat);
  EXPECT_TRUE(again.value(kLoginNoteDismissed).toBool());
  // Another MainRouting finds the dismissal too, so it lives in the settings and not in the object
  // that recorded it.
  EXPECT_TRUE(make()->loginNoteDismissed());
}

}  // namespace
}  // namespace ambervale::app
