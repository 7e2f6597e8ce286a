/*
 * Checks how one account's status becomes the page's look, and what the page's actions send. The
 * look tests start from a healthy account, change a few fields and compare accountPageLook's
 * result at a fixed clock, mostly in US English. The action tests drive an AccountPage over a
 * scripted model and panels: a call asks a panel, then the room check, whose answer the test gives
 * by hand, and only then is a request sent. Replies come when settle() turns the event loop or,
 * with hold(true), at deliver(), so the state before and after a reply can both be tested.
 */
#include "ambervale/app/account_page.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "ambervale/app/sidebar_rows.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"
#include "testing/app/sidebar_fixture.h"

namespace ambervale::app {
namespace {

using Middle = AccountPageLook::Middle;
using nlohmann::json;

// A fixed locale and clock make exact texts comparable: a last sync at 09:55 read at 10:00 gives
// "5 minutes ago" and 12345 gives "12,345".
const QLocale kEn(QLocale::English, QLocale::UnitedStates);
const QDateTime kNow = QDateTime::fromString("2026-12-16T10:00:00Z", Qt::ISODate);

// A healthy account whose folder ends in its own e-mail, which the move test needs when it looks
// for the parent folder. Health is set apart from the state word, so a test wanting a failing
// account must clear it itself.
api::Account account(const QString& state) {
  api::Account a = mail::fixture::account("ada@example.com", "/home/ada/Ambervale/ada@example.com", state);
  a.line = "Up to date";
  a.healthy = true;
  return a;
}

// For the US English texts only; tests of other locales call accountPageLook themselves.
AccountPageLook look(const api::Account& a) { return accountPageLook(a, kNow, kEn); }

// Keeps the order of the rows, so one comparison covers which rows exist and where they stand.
QStringList labels(const AccountPageLook& l) {
  QStringList out;
  for (const auto& [label, value] : l.rows) out << label;
  return out;
}

// Gives the first row with this label. nullopt means that there is no such row, which is different
// from a row with an empty text.
std::optional<QString> value(const AccountPageLook& l, const QString& label) {
  for (const auto& [k, v] : l.rows) {
    if (k == label) return v;
  }
  return std::nullopt;
}

// What each state word gives the row and the page's controls.
TEST(AccountPageLook, PerState) {
  // The bar and the rate have separate expectations because the rate needs more: a state that
  // shows it, a total and a speed.
  struct Case {
    const char* state;
    bool healthy;
    qint64 total;
    double perMinute;
    AccountDot dot;
    Middle middle;
    bool syncNow, change, import, bar, rate;
  };
  // Rows differing in one figure show what decides: syncing with total 0 has neither bar nor rate
  // even at 41.5 a minute, and with speed 0 it keeps the bar but loses the rate. Moving and
  // importing have a bar and no rate, although 12 a minute is given. The last row is syncing but
  // unhealthy: the dot turns orange while bar and rate stay.
  const Case cases[] = {
      {"syncing", true, 1000, 41.5, AccountDot::accent, Middle::pause, true, true, true, true, true},
      {"syncing", true, 0, 41.5, AccountDot::accent, Middle::pause, true, true, true, false, false},
      {"syncing", true, 1000, 0, AccountDot::accent, Middle::pause, true, true, true, true, false},
      {"idle", true, 1000, 41.5, AccountDot::green, Middle::pause, true, true, true, false, false},
      {"paused", true, 1000, 0, AccountDot::green, Middle::resume, false, true, true, false, false},
      {"signed-out", false, 0, 0, AccountDot::orange, Middle::signInAgain, true, true, true, false, false},
      {"unavailable", false, 0, 0, AccountDot::orange, Middle::pause, true, true, true, false, false},
      {"moving", true, 500, 12, AccountDot::green, Middle::pause, true, false, false, true, false},
      {"importing", true, 500, 12, AccountDot::green, Middle::pause, true, true, false, true, false},
      {"choosing", true, 0, 0, AccountDot::green, Middle::pause, true, true, true, false, false},
      {"syncing", false, 1000, 3, AccountDot::orange, Middle::pause, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " total " + std::to_string(c.total));
    api::Account a = account(c.state);
    a.healthy = c.healthy;
    // Stays 250 even where the total is 0, so a missing bar there comes from the total and not
    // from nothing being done yet.
    a.done = 250;
    a.total = c.total;
    a.perMinute = c.perMinute;
    const auto l = look(a);
    EXPECT_EQ(accountDot(a), c.dot);
    EXPECT_EQ(l.middle, c.middle);
    EXPECT_EQ(l.syncNowEnabled, c.syncNow);
    EXPECT_EQ(l.changeEnabled, c.change);
    EXPECT_EQ(l.importEnabled, c.import);
    EXPECT_EQ(l.progress.has_value(), c.bar);
    if (c.bar) {
      EXPECT_EQ(*l.progress, (std::pair<qint64, qint64>{250, c.total}));
    }
    EXPECT_EQ(l.rate.has_value(), c.rate);
    EXPECT_EQ(l.email, "ada@example.com");
    EXPECT_EQ(l.line, "Up to date");
    EXPECT_EQ(l.dir, "/home/ada/Ambervale/ada@example.com");
  }
}

// The progress line's rate reads as the limit row's figure does, in the same words and rounding:
// a measured 295 beside a limit of 300 is one pace, not two.
TEST(AccountPageLook, RateIsRoundedAndWordedAsTheLimit) {
  api::Account a = account("syncing");
  a.total = 10;
  // In these samples, figures under 100 go to whole messages (41.5 to 42) and larger ones to tens
  // (295 to 300, 1234.4 to 1,230). 0.5 rounds up to 1 and takes the singular. 1e30 is beyond any
  // 64-bit integer, so it must be formatted as a double; the odd digits are the exact value of the
  // nearest double.
  for (auto [rate, shown] : {std::pair{41.5, "About 42 messages a minute"}, std::pair{99.4, "About 99 messages a minute"},
                             std::pair{295.0, "About 300 messages a minute"}, std::pair{1234.4, "About 1,230 messages a minute"},
                             std::pair{0.5, "About 1 message a minute"},
                             std::pair{1e30, "About 1,000,000,000,000,000,019,884,624,838,656 messages a minute"}}) {
    a.perMinute = rate;
    EXPECT_EQ(look(a).rate, QString(shown));
  }
  a.perMinute = 295;
  a.limit = 300;
  auto l = look(a);
  EXPECT_EQ(l.rate, "About 300 messages a minute");
  EXPECT_EQ(value(l, "Gmail's limit"), "About 300 messages a minute");
  // Measured speed and limit lie on either side of 1,400 and both round to it, so the two lines
  // agree although the raw figures differ by 8.
  a.perMinute = 1396;
  a.limit = 1404;
  l = look(a);
  EXPECT_EQ(l.rate, "About 1,400 messages a minute");
  EXPECT_EQ(value(l, "Gmail's limit"), "About 1,400 messages a minute");
  EXPECT_TRUE(l.importText.startsWith("Gmail lets this account download about 1,400 messages a minute. ")) << l.importText.toStdString();
}

TEST(AccountPageLook, ErrorBeforeSpaceNote) {
  api::Account a = account("idle");
  // Both texts are set at first: the error must win, and the space note may show only once the
  // error is empty.
  a.error = "the folder is not there";
  a.spaceNote = "Only 1 GB left";
  EXPECT_EQ(look(a).note, "the folder is not there");
  a.error.clear();
  EXPECT_EQ(look(a).note, "Only 1 GB left");
  // An empty note counts as no note, the same as one that is not set; otherwise the page would
  // show a blank orange line.
  a.spaceNote = "";
  EXPECT_EQ(look(a).note, std::nullopt);
  a.spaceNote.reset();
  EXPECT_EQ(look(a).note, std::nullopt);
}

TEST(AccountPageLook, GridRows) {
  api::Account a = account("idle");
  // Filled by position: messages, deleted, bytes, contacts, other contacts, then calendars and
  // events, which are left unset. A deleted count of 0 gives no row, while unset calendars still
  // give a row that reads as zeros.
  a.counts = {12345, 0, 2'500'000'000, 310, 1204, std::nullopt, std::nullopt};
  a.lastSync = "2026-12-16T09:55:00Z";
  a.nextSync = "2026-12-16T10:00:15Z";
  auto l = look(a);
  // The account has no free space figure, limit or settings state here, and those rows are left
  // out rather than shown empty.
  EXPECT_EQ(labels(l), (QStringList{"Messages", "On disk", "Contacts", "Calendars", "Last synced", "Next"}));
  EXPECT_EQ(value(l, "Messages"), "12,345");
  // Sizes use decimal units: 2,500,000,000 bytes is 2.5 GB, where powers of 1024 would give about
  // 2.3.
  EXPECT_EQ(value(l, "On disk"), "2.5 GB of mail, without the index and history");
  EXPECT_EQ(value(l, "Contacts"), "310, and 1,204 others");
  EXPECT_EQ(value(l, "Calendars"), "0, 0 events");
  // Only exactly 1 takes the singular "other"; 0 reads as a plural, like 2.
  for (auto [others, want] : {std::pair{0, "310, and 0 others"}, std::pair{1, "310, and 1 other"},
                              std::pair{2, "310, and 2 others"}}) {
    api::Account one = a;
    one.counts.otherContacts = others;
    EXPECT_EQ(value(look(one), "Contacts"), want);
  }
  EXPECT_EQ(value(l, "Last synced"), "5 minutes ago");
  // The time was 10:00:15; the seconds are cut from the text.
  EXPECT_EQ(value(l, "Next"), "10:00 AM") << value(l, "Next")->toStdString();

  // Every row present, in the page's order.
  a.free = 80'000'000'000;
  a.needed = 3'100'000'000;
  a.counts.deleted = 17;
  a.counts.calendars = 3;
  a.counts.events = 1800;
  a.limit = 1400;
  // The last field is the text shown. After the counts it follows a dash in lower case ("reading
  // contacts"), but the settings row has no counts before it and shows the text as written, "Gmail
  // Said No".
  a.contactsSync = api::Account::Side{"working", "", "", "", QString("Reading Contacts")};
  a.calendarsSync = api::Account::Side{"failed", "", "", "", QString("Calendar API Off")};
  a.settingsSync = api::Account::Side{"failed", "", "", "", QString("Gmail Said No")};
  // A retrying account still has a next time to show, unlike a syncing or a paused one.
  a.state = "retrying";
  l = look(a);
  EXPECT_EQ(labels(l), (QStringList{"Messages", "On disk", "Free on that disk", "Deleted in Gmail, kept here",
                                    "Contacts", "Calendars", "Gmail settings", "Gmail's limit", "Last synced",
                                    "Next"}));
  EXPECT_EQ(value(l, "Free on that disk"), "80.0 GB, about 3.1 GB still to download");
  EXPECT_EQ(value(l, "Deleted in Gmail, kept here"), "17");
  EXPECT_EQ(value(l, "Contacts"), "310, and 1,204 others - reading contacts");
  {
    // The relative time in the line's own English words, not half in the locale's.
    api::Account g = a;
    g.contactsSync = api::Account::Side{"idle", "", kNow.addSecs(-5).toString(Qt::ISODate), "", QString("Up to date")};
    const QLocale de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(value(accountPageLook(g, kNow, de), "Contacts")->endsWith("up to date 5 seconds ago"), true)
        << value(accountPageLook(g, kNow, de), "Contacts")->toStdString();
  }
  EXPECT_EQ(value(l, "Calendars"), "3, 1,800 events - calendar api off");
  EXPECT_EQ(value(l, "Gmail settings"), "Gmail Said No");
  EXPECT_EQ(value(l, "Gmail's limit"), "About 1,400 messages a minute");
  // The Takeout box names the same figure as the limit row, never another.
  EXPECT_TRUE(l.importText.startsWith("Gmail lets this account download about 1,400 messages a minute. A Takeout "))
      << l.importText.toStdString();
  {
    // Without a limit of its own the text falls back to the usual 120 and speaks of "an account",
    // so it does not pass the figure off as this account's.
    api::Account unknown = a;
    unknown.limit.reset();
    EXPECT_TRUE(look(unknown).importText.startsWith("Gmail lets an account download about 120 messages a minute. "));
  }

  // No free figure: no row, even with what is still needed; nothing needed: no tail.
  a.free = 0;
  EXPECT_EQ(value(look(a), "Free on that disk"), std::nullopt);
  a.free.reset();
  EXPECT_EQ(value(look(a), "Free on that disk"), std::nullopt);
  a.free = 80'000'000'000;
  a.needed = 0;
  EXPECT_EQ(value(look(a), "Free on that disk"), "80.0 GB");
  // A limit of 0 is treated as not known and gives no row.
  a.limit = 0;
  EXPECT_EQ(value(look(a), "Gmail's limit"), std::nullopt);
}

// In Persian every figure on the page is in Persian digits, the worker's line and note among them.
TEST(AccountPageLook, OneDigitSystemInPersian) {
  const QLocale fa(QLocale::Persian, QLocale::Iran);
  api::Account a = account("syncing");
  a.line = "Mail 1,234 of 20,000 (6%), about 3 h left";
  a.spaceNote = "About 65.6 MB still to download, and 254.0 kB free";
  a.done = 1234;
  a.total = 20000;
  a.perMinute = 41.5;
  a.counts = {12345, 17, 21'400'000, 310, 1204, 3, 1800};
  a.free = 254'000;
  a.needed = 65'600'000;
  a.limit = 1400;
  a.lastSync = "2026-12-16T09:55:00Z";
  a.contactsSync = api::Account::Side{"working", "", "", "", QString("Contacts 120 of 1,204")};
  const AccountPageLook l = accountPageLook(a, kNow, fa);
  // Gathers the line, note, rate and grid values. The labels and the import text are not part of
  // this check.
  QStringList texts{l.line, l.note.value_or(""), l.rate.value_or("")};
  for (const auto& [label, value] : l.rows) texts << value;
  // Matches ASCII digits only: Persian digits pass, and a figure left unconverted in any of the
  // gathered texts fails.
  const QRegularExpression latin(QStringLiteral("[0-9]"));
  for (const QString& t : texts) EXPECT_FALSE(t.contains(latin)) << t.toStdString();
  // The worker wrote "1,234" in plain digits, so its text is converted afterwards, and the comma
  // between the groups becomes the Arabic thousands separator along with the digits.
  EXPECT_TRUE(l.line.startsWith(QString::fromUtf8("Mail \u06f1\u066c\u06f2\u06f3\u06f4 of "))) << l.line.toStdString();
}

TEST(AccountPageLook, LastAndNext) {
  api::Account a = account("idle");
  // The zero time, an empty text and one that is no date all mean that no sync has happened yet.
  // The row stays and says so.
  for (const char* t : {"0001-01-01T00:00:00Z", "", "soon"}) {
    a.lastSync = t;
    EXPECT_EQ(value(look(a), "Last synced"), "Not yet") << t;
  }
  // 26 hours before the clock, on the previous day.
  a.lastSync = "2026-12-15T08:00:00Z";
  EXPECT_EQ(value(look(a), "Last synced"), "yesterday");
  // For the next sync the zero time removes the row, whereas the last sync keeps its row with "Not
  // yet".
  a.nextSync = "0001-01-01T00:00:00Z";
  EXPECT_EQ(value(look(a), "Next"), std::nullopt);
  a.nextSync = "2026-12-16T14:30:26Z";
  // Hours and minutes in every locale's short form, never the seconds.
  struct Case {
    const char* locale;
    QString want;
  };
  // One time, 14:30:26, in four locales: only the US one takes the 12-hour form, and none may let
  // the 26 seconds through.
  for (const auto& c : {Case{"en_US", "2:30 PM"}, Case{"C", "14:30"}, Case{"de_DE", "14:30"}, Case{"en_GB", "14:30"}}) {
    const auto got = value(accountPageLook(a, kNow, QLocale(c.locale)), "Next");
    EXPECT_EQ(got, c.want) << c.locale << " " << got.value_or("").toStdString();
  }
  // nextSync is still set here; the state alone hides the row, so a time left over from an earlier
  // status cannot show while syncing or paused.
  a.state = "syncing";
  EXPECT_EQ(value(look(a), "Next"), std::nullopt);
  a.state = "paused";
  EXPECT_EQ(value(look(a), "Next"), std::nullopt);
}

TEST(AccountPageLook, SignInStripSpamAndExport) {
  api::Account a = account("signed-out");
  api::Account::Side needs{"needs-sign-in", "", "", "", QString("Needs sign-in")};
  a.contactsSync = needs;
  // Contacts alone needing a sign-in do not raise the strip, even with the account itself signed
  // out. Adding the calendars does, and so do the settings in their place below.
  EXPECT_FALSE(look(a).signInStrip);
  a.calendarsSync = needs;
  EXPECT_TRUE(look(a).signInStrip);
  EXPECT_EQ(look(a).middle, Middle::signInAgain);  // "Sign In Again…" twice
  // The calendars are cleared first, so the strip that follows is owed to the settings and not
  // left over from the step before.
  a.calendarsSync.reset();
  a.settingsSync = needs;
  EXPECT_TRUE(look(a).signInStrip);

  // Spam not yet set by the test reads as off, the same as an explicit false.
  EXPECT_FALSE(look(a).spam);
  a.spam = false;
  EXPECT_FALSE(look(a).spam);
  a.spam = true;
  EXPECT_TRUE(look(a).spam);

  EXPECT_FALSE(look(a).exportEnabled);
  // Export opens up only with fullSync; nothing else about the account changes between the two
  // checks.
  a.fullSync = true;
  EXPECT_TRUE(look(a).exportEnabled);
}

TEST(AccountRow, TheSidebarRowCarriesDotAndLine) {
  mail::LabelStore store;
  api::Account a = account("syncing");
  a.line = "Downloading 1,200 of 48,000 messages";
  api::Account b = account("idle");
  b.email = "bob@example.org";
  b.healthy = false;
  // The second account is idle and unhealthy, so the two rows must come out with different dots:
  // accent for the one, orange for the other.
  auto rows = sidebarRows(mail::fixture::status({a, b}), mail::Tab::mail, store);
  // ASSERT and not EXPECT, because the lines below index into the sections and would read past the
  // end if one were missing.
  ASSERT_EQ(rows.sections.size(), 3u);  // "All Accounts" first
  const SidebarRow& r = rows.sections[1].children[0];
  EXPECT_EQ(r.kind, SidebarRow::Kind::account);
  EXPECT_EQ(r.text, "ada@example.com");
  EXPECT_EQ(r.subtitle, "Downloading 1,200 of 48,000 messages");
  EXPECT_EQ(r.dot, AccountDot::accent);
  EXPECT_EQ(rows.sections[2].children[0].dot, AccountDot::orange);
}

TEST(AccountPageLook, TakeoutLink) {
  EXPECT_EQ(takeoutLink().toString(), "https://takeout.google.com/settings/takeout/custom/gmail");
  EXPECT_EQ(takeoutLinkTitle(), "Make one at takeout.google.com");
}

// The page's actions over a scripted worker, panels and room check.
class AccountPageTest : public ::testing::Test {
 protected:
  // Gives the plain requests a standing null reply. "signIn" and "exportMbox" are left out because
  // their replies carry data, which the tests that use them script themselves.
  AccountPageTest() {
    model.answer("syncNow", json(nullptr));
    model.answer("setPaused", json(nullptr));
    model.answer("removeAccount", json(nullptr));
    model.answer("setSpam", json(nullptr));
    model.answer("setLocation", json(nullptr));
    model.answer("importTakeout", json(nullptr));
    page.setAccount(account("idle"));
  }
  void settle() {
    // Several turns, because handling one event can post the next; a single turn could stop
    // halfway through a chain of replies.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The bodies come in the order sent, so comparing the whole list also checks how often a request
  // went out.
  std::vector<json> bodies(const QString& name) {
    std::vector<json> out;
    for (const auto& s : model.sent(name)) out.push_back(s.body);
    return out;
  }

  client::FakeWorkerModel<api::Status> model;
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  std::vector<api::Room> asked;
  // Filled only once the page reaches the room check, so a test may call it only after a panel
  // answer that was accepted. Keeping it lets a test say yes, say no, or answer when the page no
  // longer exists.
  std::optional<std::function<void(bool)>> pending;  // the room check's answer, given by the test
  // Stands for the application object that outlives the page; work that must go on without the
  // page is bound to it.
  QObject app;
  std::vector<std::pair<QString, QString>> told;
  Tell tell = [this](const QString& title, const QString& message) { told.emplace_back(title, message); };
  // Declared last on purpose. Members are destroyed in reverse order, so the page goes before the
  // model, panels, workspace and app object that it was given.
  AccountPage page{model, panels, workspace,
                   [this](const api::Room& r, std::function<void(bool)> answer) {
                     asked.push_back(r);
                     pending = std::move(answer);
                   },
                   tell, &app};
};

TEST_F(AccountPageTest, PlainRequests) {
  // pauseOrResume sends the opposite of the state shown: idle asks for paused true, and after the
  // switch to a paused account the same call asks for false.
  page.syncNow();
  page.pauseOrResume();
  api::Account paused = account("paused");
  page.setAccount(paused);
  page.pauseOrResume();
  // The toggle shows the status, so turning it twice before a new one sends the same value twice.
  page.setSpam(true);
  page.setSpam(true);
  settle();
  EXPECT_EQ(bodies("syncNow"), (std::vector<json>{{{"email", "ada@example.com"}}}));
  EXPECT_EQ(bodies("setPaused"), (std::vector<json>{{{"email", "ada@example.com"}, {"paused", true}},
                                                    {{"email", "ada@example.com"}, {"paused", false}}}));
  EXPECT_EQ(bodies("setSpam"), (std::vector<json>(2, {{"email", "ada@example.com"}, {"on", true}})));
  // Each of these requests must be marked to show that work is going on.
  for (const auto& s : model.sent()) EXPECT_TRUE(s.showsBusy) << s.name.toStdString();

  page.showInFileManager();
  EXPECT_EQ(workspace.files, std::vector<QString>{"/home/ada/Ambervale/ada@example.com"});
  page.openTakeoutLink();
  EXPECT_EQ(workspace.opened, std::vector<QString>{"https://takeout.google.com/settings/takeout/custom/gmail"});
}

TEST_F(AccountPageTest, RemovalAsksFirst) {
  page.askRemove();
  EXPECT_TRUE(page.confirmingRemove());
  EXPECT_EQ(page.removeTitle(), "Remove ada@example.com?");
  EXPECT_EQ(page.removeMessage(),
            "ambervale stops syncing it and gives its sign-in back to Google. The mail and contacts already downloaded "
            "stay in /home/ada/Ambervale/ada@example.com.");
  // A refusal only closes the question. The check below looks at requests of every name, so
  // nothing at all may have gone out.
  page.answerRemove(false);
  EXPECT_FALSE(page.confirmingRemove());
  settle();
  EXPECT_TRUE(model.sent().empty());

  page.askRemove();
  page.answerRemove(true);
  page.answerRemove(true);  // the question is closed: nothing more
  settle();
  EXPECT_EQ(bodies("removeAccount"), (std::vector<json>{{{"email", "ada@example.com"}}}));
}

TEST_F(AccountPageTest, MoveAsksThePanelThenTheRoomCheck) {
  // Each panel takes the next answer of this list, and nullopt is a cancelled panel.
  panels.answers = {std::nullopt};
  page.move();
  ASSERT_EQ(panels.asked.size(), 1u);
  const auto& o = panels.asked[0];
  EXPECT_EQ(o.message, "Choose where to keep ada@example.com's mail. A folder named ada@example.com is made inside the "
                       "one you choose, and everything already downloaded moves there.");
  EXPECT_EQ(o.prompt, "Move Here");
  EXPECT_FALSE(o.files);
  EXPECT_TRUE(o.folders);
  EXPECT_TRUE(o.canCreateFolders);
  // The panel starts in the parent of the account's folder, since the account's own folder is made
  // inside whatever is chosen.
  EXPECT_EQ(o.directory, "/home/ada/Ambervale");
  EXPECT_TRUE(asked.empty());  // cancelled: no room check

  // A trailing separator does not change where the panel starts.
  api::Account slash = account("idle");
  // Cutting the path at its last separator would now give the account's own folder and not its
  // parent.
  slash.dir += "/";
  page.setAccount(slash);
  panels.answers = {QStringList{"/media/disk"}};
  page.move();
  EXPECT_EQ(panels.asked[1].directory, "/home/ada/Ambervale");
  ASSERT_EQ(asked.size(), 1u);
  // Parsed back from the dumped text so that the comparison does not depend on key order. A move
  // fills "folder" and leaves "paths" empty; an import does the reverse.
  EXPECT_EQ(json::parse(client::DumpJSON(asked[0].toJson())),
            (json{{"email", "ada@example.com"}, {"what", "location"}, {"folder", "/media/disk"}, {"paths", json::array()}}));
  (*pending)(false);
  settle();
  EXPECT_TRUE(model.sent("setLocation").empty());

  // A no from the room check ends the move, so the second try goes through panel and check again
  // from the start.
  panels.answers = {QStringList{"/media/disk"}};
  page.move();
  (*pending)(true);
  settle();
  // The folder goes out as chosen, without the e-mail added to it.
  EXPECT_EQ(bodies("setLocation"), (std::vector<json>{{{"email", "ada@example.com"}, {"path", "/media/disk"}}}));
}

// The worker refuses a move that would not fit: the person reads why, in a warning, even after
// statuses went on; a move that goes tells nothing.
TEST_F(AccountPageTest, ARefusedMoveIsToldInWords) {
  model.answerOnce("setLocation", std::unexpected(client::ZumbrelError::Refused(
                                      "ada@example.com's archive is 1.0 GB, and that disk has 30.0 MB free; ambervale "
                                      "leaves 2.0 GB free on a disk")));
  // The refusal is scripted for one reply only, so the first round is refused and the second gets
  // the standing null reply. That makes two requests but one warning, which shows that a
  // successful move says nothing.
  for (int i = 0; i < 2; ++i) {
    panels.answers = {QStringList{"/media/small"}};
    page.move();
    (*pending)(true);
    settle();
  }
  EXPECT_EQ(model.sent("setLocation").size(), 2u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, "ada@example.com's mail was not moved");
  // The worker's sentence came without a full stop, and the warning adds one.
  EXPECT_EQ(told[0].second,
            "ada@example.com's archive is 1.0 GB, and that disk has 30.0 MB free; ambervale leaves 2.0 GB free on a "
            "disk.");
}

TEST_F(AccountPageTest, ImportByFilesOrByFolder) {
  // A cancelled panel and one closed with nothing chosen are treated alike: neither reaches the
  // room check.
  panels.answers = {std::nullopt, QStringList{}};
  page.importTakeoutFiles();
  page.importTakeoutFolder();
  EXPECT_TRUE(asked.empty());
  ASSERT_EQ(panels.asked.size(), 2u);
  EXPECT_EQ(panels.asked[0].message,
            "Choose ada@example.com's Google Takeout: its .zip or .tgz files, the folder they are in, or an .mbox.");
  EXPECT_EQ(panels.asked[0].prompt, "Import");
  // Files and folders are never offered by the same panel, hence two actions: one takes several
  // files, the other a folder.
  EXPECT_TRUE(panels.asked[0].files && panels.asked[0].several && !panels.asked[0].folders);
  EXPECT_TRUE(panels.asked[0].types.isEmpty());
  EXPECT_TRUE(!panels.asked[1].files && panels.asked[1].folders);

  const QStringList zips{"/dl/takeout-001.zip", "/dl/takeout-002.zip"};
  panels.answers = {zips, QStringList{"/dl/Takeout"}};
  page.importTakeoutFiles();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(json::parse(client::DumpJSON(asked[0].toJson())),
            (json{{"email", "ada@example.com"}, {"what", "takeout"}, {"folder", ""},
                  {"paths", {"/dl/takeout-001.zip", "/dl/takeout-002.zip"}}}));
  (*pending)(true);
  // The folder form ends in the same request as the files, with the folder as its single path.
  page.importTakeoutFolder();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].paths, QStringList{"/dl/Takeout"});
  (*pending)(true);
  settle();
  EXPECT_EQ(bodies("importTakeout"),
            (std::vector<json>{{{"email", "ada@example.com"}, {"paths", {"/dl/takeout-001.zip", "/dl/takeout-002.zip"}}},
                               {{"email", "ada@example.com"}, {"paths", {"/dl/Takeout"}}}}));
}

TEST_F(AccountPageTest, ARoomCheckAnsweredAfterThePageIsGoneStillMoves) {
  // Made with new because the test has to delete it between the question and the answer.
  auto* gone = new AccountPage(model, panels, workspace,
                               [this](const api::Room& r, std::function<void(bool)> answer) {
                                 asked.push_back(r);
                                 pending = std::move(answer);
                               },
                               tell, &app);
  gone->setAccount(account("idle"));
  panels.answers = {QStringList{"/media/disk"}};
  gone->move();
  // The answer comes after the page is deleted, and the move must still be sent. A continuation
  // bound to the page would be lost here, and with it the choice the person had made.
  delete gone;
  (*pending)(true);
  settle();
  EXPECT_EQ(model.sent("setLocation").size(), 1u);
}

TEST_F(AccountPageTest, SignInAgainOpensOnlyWebAddresses) {
  // Four replies, used in order: a web address, an empty one, a file address and a refusal. Only
  // the first may reach the workspace; the file address shows that not every URL from the worker
  // is opened.
  model.answerOnce("signIn", json{{"url", "https://accounts.example/o?x=1"}});
  model.answerOnce("signIn", json{{"url", ""}});
  model.answerOnce("signIn", json{{"url", "file:///etc/passwd"}});
  model.answerOnce("signIn", std::unexpected(client::ZumbrelError::Refused("no client")));
  for (int i = 0; i < 4; ++i) page.signInAgain();
  settle();
  EXPECT_EQ(bodies("signIn"), (std::vector<json>(4, {{"hint", "ada@example.com"}, {"dir", ""}})));
  EXPECT_EQ(workspace.opened, std::vector<QString>{"https://accounts.example/o?x=1"});
}

TEST_F(AccountPageTest, ExportNotes) {
  // The reply is built from the label received, so the path in the note and in the revealed file
  // shows which label was really sent.
  model.answerWith("exportMbox", [](const json& body) -> client::FakeWorkerModel<api::Status>::Answer {
    return json{{"path", "/home/ada/Downloads/" + body["label"].get<std::string>() + ".mbox"}, {"count", 12345}};
  });
  // Blanks are trimmed at both ends but kept between words, and a label of blanks alone is sent as
  // an empty one.
  for (auto [typed, sent] : {std::pair{"  Work\t", "Work"}, std::pair{"   ", ""}, std::pair{" Two words ", "Two words"}}) {
    page.setExportLabel(typed);
    page.exportMbox();
    // Read before settle(): the note is set as soon as the request goes out and the reply replaces
    // it later.
    EXPECT_EQ(page.exportNote(), "Exporting…");
    settle();
    EXPECT_EQ(model.sent("exportMbox").back().body, (json{{"email", "ada@example.com"}, {"label", sent}}));
  }
  EXPECT_EQ(page.exportNote(), "12,345 messages: /home/ada/Downloads/Two words.mbox");
  EXPECT_EQ(workspace.revealed.back(), "/home/ada/Downloads/Two words.mbox");
  // Trimming touches the request only. The field keeps what was typed, so the text does not change
  // under the person's cursor.
  EXPECT_EQ(page.exportLabel(), " Two words ");

  model.answerOnce("exportMbox", std::unexpected(client::ZumbrelError::Refused("no such label: Wrok")));
  page.exportMbox();
  settle();
  // The refusal replaces the note of the export before it and is shown in the worker's words, with
  // no full stop added, unlike the warning about a move.
  EXPECT_EQ(page.exportNote(), "no such label: Wrok");
}

// An export's reply lands on the page of its own account, never on the one shown at that moment.
TEST_F(AccountPageTest, ALateExportReplyGoesToItsOwnAccount) {
  model.answer("exportMbox", json{{"path", "/x/ada.mbox"}, {"count", 3}});
  model.hold(true);
  page.exportMbox();
  api::Account bob = account("idle");
  bob.email = "bob@example.org";
  page.setAccount(bob);
  // The running export's note is kept under the first account's e-mail, so the second account has
  // none, neither now nor after the reply has come.
  EXPECT_EQ(page.exportNote(), std::nullopt);
  model.deliver();
  EXPECT_EQ(page.exportNote(), std::nullopt);
  page.setAccount(account("idle"));
  EXPECT_EQ(page.exportNote(), "3 messages: /x/ada.mbox");
}

// A reply after the page is gone (the detail showed another kind of view) is dropped.
TEST_F(AccountPageTest, AReplyAfterThePageIsGoneIsDropped) {
  model.answer("exportMbox", json{{"path", "/x/ada.mbox"}, {"count", 3}});
  model.hold(true);
  // The room check and Tell can be empty because this test neither moves nor imports.
  auto* gone = new AccountPage(model, panels, workspace, {}, {}, &app);
  gone->setAccount(account("idle"));
  gone->exportMbox();
  delete gone;
  model.deliver();
  // A revealed file is what a handled reply would leave behind. Unlike a confirmed move, which
  // goes on without its page, an export's result has nowhere to appear once the page is gone.
  EXPECT_TRUE(workspace.revealed.empty());
}

}  // namespace
}  // namespace ambervale::app
