/*
 * Checks the toolbar against a fake worker model, scripted panels and a workspace that records the
 * addresses it is asked to open. The enablement and the switch's place are plain functions and run
 * through tables of cases; the actions run on a fixture with a real MainRouting over the fakes.
 * The sign-in test turns the event loop after each call, before it looks at what was opened.
 */
#include "ambervale/app/toolbar.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"
#include "testing/app/sidebar_fixture.h"

namespace ambervale::app {
namespace {

using mail::Place;
using mail::Scope;
namespace fx = mail::fixture;

// Handling one event may queue another, so a single pass could stop halfway. Five passes are a
// fixed number, not a wait for a condition.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(ToolbarState, EnablementSpeedAndSender) {
  auto clientOnly = fx::status({});
  // The false leaves the status without a client: the account still enables the tabs, while Add
  // Account stays off.
  auto noClient = fx::status({fx::account("a@x")}, false);
  auto choosing = fx::status({fx::account("n@x", "", "choosing")});
  // The choosing account stands first on purpose: a@x as the sender then shows that accounts not
  // ready are skipped, not just that the first one is taken.
  auto two = fx::status({fx::account("n@x", "", "choosing"), fx::account("a@x"), fx::account("b@y")});
  two.speed = "gentle";
  api::Mailbox inbox;
  inbox.key = "inbox";
  struct Case {
    const char* what;
    std::optional<api::Status> s;
    std::optional<Place> p;
    bool tabs, newMessage, addAccount;
    QString speed;
    std::optional<QString> sender;
  };
  // The first four cases have no place, so the sender can come only from the ready accounts; the
  // last four share one status and differ in the place alone. The speed falls back to "fastest"
  // wherever the status names none.
  const std::vector<Case> cases = {
      {"no status", std::nullopt, std::nullopt, false, false, false, "fastest", {}},
      {"a client, no accounts", clientOnly, std::nullopt, false, false, true, "fastest", {}},
      {"no client", noClient, std::nullopt, true, true, false, "fastest", QString("a@x")},
      {"none ready, nothing selected", choosing, std::nullopt, true, true, true, "fastest", {}},
      {"mailbox of all", two, Place::mailbox(Scope::all(), inbox), true, true, true, "gentle", QString("a@x")},
      {"calendar of all", two, Place::calendar(""), true, true, true, "gentle", QString("a@x")},
      {"a choosing account's page", two, Place::status("n@x"), true, true, true, "gentle", QString("n@x")},
      {"one account's mailbox", two, Place::mailbox(Scope::of("b@y"), inbox), true, true, true, "gentle", QString("b@y")},
  };
  for (const auto& c : cases) {
    auto t = ToolbarState::of(c.s, c.p, false, false);
    EXPECT_EQ(t.tabs, c.tabs) << c.what;
    EXPECT_EQ(t.newMessage, c.newMessage) << c.what;
    // Compared with the newMessage column because of() gives both fields the same value.
    EXPECT_EQ(t.syncNow, c.newMessage) << c.what;
    EXPECT_EQ(t.addAccount, c.addAccount) << c.what;
    EXPECT_EQ(t.speed, c.speed) << c.what;
    EXPECT_EQ(t.sender, c.sender) << c.what;
  }
}

class ToolbarTest : public ::testing::Test {
 protected:
  ToolbarTest()
      : settings(dir.filePath("d.ini"), QSettings::IniFormat), routing(model, settings), toolbar(routing, panels, workspace) {
    // The four requests that are fired get a standing empty answer. "signIn" is left out, since
    // its test queues a different reply for each call.
    for (const char* n : {"syncNow", "setSpeed", "setClient", "setArchive"}) model.answer(n, nullptr);
  }
  // The order of these members matters: they are built from the top and destroyed from the bottom.
  // The settings file lies in dir, routing takes model and settings, and toolbar keeps references
  // to routing, panels and workspace.
  QTemporaryDir dir;
  QSettings settings;
  client::FakeWorkerModel<api::Status> model;
  MainRouting routing;
  common::ScriptedPanels panels;
  common::RecordingWorkspace workspace;
  Toolbar toolbar;
};

TEST_F(ToolbarTest, RequestsOfTheControls) {
  model.publish(fx::status({fx::account("a@x")}));
  routing.select(Place::status("a@x"));
  // Drops whatever the publishing and selecting may have sent, so the list below holds the
  // controls' requests alone.
  model.clearSent();
  // One answer for each panel call below, in order; nullopt is a cancelled panel.
  panels.answers = {QStringList{"/home/u/Downloads/client_secret.json"}, std::nullopt, QStringList{"/mnt/mail"},
                    std::nullopt};
  toolbar.syncNow();
  toolbar.setSpeed("balanced");
  toolbar.chooseClient();
  toolbar.chooseClient();  // cancelled
  toolbar.chooseArchive();
  toolbar.chooseArchive();  // cancelled
  std::vector<std::pair<QString, nlohmann::json>> sent;
  for (const auto& s : model.sent()) {
    EXPECT_TRUE(s.showsBusy) << s.name.toStdString();
    sent.emplace_back(s.name, s.body);
  }
  // Six calls, two of them cancelled, leave four requests. The email of "syncNow" is empty
  // although a@x is selected, which is how it means every account.
  EXPECT_EQ(sent, (std::vector<std::pair<QString, nlohmann::json>>{
                      {"syncNow", {{"email", ""}}},
                      {"setSpeed", {{"speed", "balanced"}}},
                      {"setClient", {{"path", "/home/u/Downloads/client_secret.json"}}},
                      {"setArchive", {{"path", "/mnt/mail"}}}}));
  // Cancelled panels count as asked too, so index 0 is the first client panel and index 2 the
  // first archive panel.
  ASSERT_EQ(panels.asked.size(), 4u);
  const auto& client = panels.asked[0];
  EXPECT_EQ(client.message.toStdString(),
            "Choose the client_secret JSON of a Desktop app OAuth client, from the Google Cloud console");
  EXPECT_EQ(client.types, QStringList{"json"});
  EXPECT_EQ(client.directory, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  EXPECT_TRUE(client.files && !client.folders && !client.several);
  const auto& archive = panels.asked[2];
  EXPECT_TRUE(!archive.files && archive.folders && archive.canCreateFolders && archive.directory.isEmpty());
}

TEST_F(ToolbarTest, NewMessageWritesFromTheChosenAccount) {
  toolbar.newMessage();  // disabled without a status
  EXPECT_FALSE(routing.composer().current());
  model.publish(fx::status({fx::account("n@x", "", "choosing")}));
  // Clears the place, so that the choosing account cannot become the sender by being selected.
  routing.select(std::nullopt);
  toolbar.newMessage();  // enabled, but no account to write from
  EXPECT_FALSE(routing.composer().current());
  routing.select(Place::status("n@x"));
  toolbar.newMessage();
  ASSERT_TRUE(routing.composer().current());
  EXPECT_EQ(routing.composer().current()->mail.email, "n@x");
}

TEST_F(ToolbarTest, SignInOpensOnlyAWebAddress) {
  struct Case { const char* url; std::vector<QString> opened; };
  for (const auto& c : std::vector<Case>{{"https://accounts.example/o?x=1", {"https://accounts.example/o?x=1"}},
                                         {"http://127.0.0.1:8080/auth", {"http://127.0.0.1:8080/auth"}},
                                         {"not a url", {}},
                                         {"file:///etc/passwd", {}},
                                         {"mailto:a@b", {}}}) {
    // Emptied for each case; otherwise a refused address would be compared with the one opened
    // before it.
    workspace.opened.clear();
    model.answerOnce("signIn", nlohmann::json{{"url", c.url}});
    toolbar.signIn();
    settle();
    EXPECT_EQ(workspace.opened, c.opened) << c.url;
  }
  model.answerOnce("signIn", std::unexpected(client::ZumbrelError::Failed("no")));
  toolbar.signIn();
  settle();
  auto s = model.sent("signIn");
  // Five addresses and the failed call make six requests: a refused address or an error stops the
  // opening, not the sending.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s.back().body, (nlohmann::json{{"hint", ""}, {"dir", ""}}));
  EXPECT_TRUE(s.back().showsBusy);
}

// The switch's place hangs on the bar's width alone: centred while the widest trailing controls
// fit beside it, else as far right as they allow, never before the bar's start.
TEST(TabsPlace, CentredUnlessTheWidestTrailingControlsNeedTheRoom) {
  struct Case {
    int bar, tabs, trailing, left;
  };
  // At 1600 both limits meet: the centre is (1600 - 200) / 2 = 700 and the room ends at 1600 - 700
  // - 200 = 700. The two cases at 820 differ only in the trailing width: -80 is raised to 0, while
  // with nothing trailing the centre, 310, stands.
  for (const auto& c : {Case{2000, 200, 700, 900}, Case{1600, 200, 700, 700}, Case{1200, 200, 700, 300},
                        Case{820, 200, 700, 0}, Case{820, 200, 0, 310}}) {
    SCOPED_TRACE(c.bar);
    EXPECT_EQ(tabsLeft(c.bar, c.tabs, c.trailing), c.left);
  }
}

}  // namespace
}  // namespace ambervale::app
