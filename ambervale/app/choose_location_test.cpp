// The choose-location page per account state, and its folder, room and request chain.
#include "ambervale/app/choose_location.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "ambervale/common/format.h"
#include "testing/app/recording_ports.h"

namespace ambervale::app {
namespace {

// A fixed locale keeps the expected "1,200" and "12.4 GB" independent of the machine's settings.
const QLocale en(QLocale::English, QLocale::UnitedStates);

// The tests start from an account still being measured and set just the figures they need.
api::Account choosing() {
  api::Account a;
  a.email = "ada@example.com";
  a.state = "choosing";
  return a;
}

TEST(ChooseLocationView, MeasuringWithoutATotalShowsTheTextAndASpinnerAndStaysRemovable) {
  const auto v = chooseLocationView(choosing(), en);
  EXPECT_EQ(v.email, "ada@example.com");
  EXPECT_FALSE(v.measured);
  EXPECT_EQ(v.measuringText,
            "Measuring the mailbox, so that you can choose where to keep it knowing how much room it needs.");
  EXPECT_FALSE(v.bar);
  EXPECT_FALSE(v.chooseFolder);
  EXPECT_TRUE(v.remove);  // a survey that never ends must not trap the account
  EXPECT_TRUE(v.sizeLine.isEmpty());
}

TEST(ChooseLocationView, MeasuringWithATotalShowsTheBarAndItsLabel) {
  auto a = choosing();
  a.phase = "Counting messages";
  a.total = 5000;
  a.done = 1200;
  const auto v = chooseLocationView(a, en);
  ASSERT_TRUE(v.bar);
  // 1200 * 1000 / 5000 = 240.
  EXPECT_EQ(v.bar->permille, 240);
  EXPECT_EQ(v.bar->label, "Counting messages 1,200 of 5,000");
  a.done = 9000;  // a count past its total fills the bar, no more
  EXPECT_EQ(chooseLocationView(a, en).bar->permille, 1000);
}

TEST(ChooseLocationView, MeasuredStatesTheCountTheSizeAndOffersTheChoice) {
  auto a = choosing();
  a.measured = true;
  a.inGmail = 48210;
  // Sizes count in powers of ten here: 12,400,000,000 bytes read as 12.4 GB.
  a.needed = 12'400'000'000;
  const auto v = chooseLocationView(a, en);
  EXPECT_EQ(v.sizeLine, "48,210 messages in Gmail, about 12.4 GB with their attachments.");
  EXPECT_EQ(v.choiceText,
            "Choose where to keep them: on this computer, or on an external disk. A folder named ada@example.com is "
            "made inside the one you choose. Nothing is downloaded until you do.");
  EXPECT_TRUE(v.chooseFolder);
  EXPECT_TRUE(v.remove);
  EXPECT_TRUE(v.measuringText.isEmpty());
  EXPECT_FALSE(v.bar);
}

// A measured account may lack both figures; each then falls back to 0. The expected size comes
// from byteCount itself, so this test does not fix how zero bytes are worded.
TEST(ChooseLocationView, MeasuredWithoutFiguresReadsZero) {
  auto a = choosing();
  a.measured = true;
  EXPECT_EQ(chooseLocationView(a, en).sizeLine,
            "0 messages in Gmail, about " + common::byteCount(0, en) + " with their attachments.");
}

// The view copies the error before it branches on measured, so one account is checked on both
// sides of that branch.
TEST(ChooseLocationView, TheErrorShowsInBothStates) {
  auto a = choosing();
  a.error = "Gmail refused the count: 403";
  EXPECT_EQ(chooseLocationView(a, en).error, "Gmail refused the count: 403");
  a.measured = true;
  EXPECT_EQ(chooseLocationView(a, en).error, "Gmail refused the count: 403");
}

TEST(ChooseLocationView, TheRemovalQuestionNamesTheAccount) {
  EXPECT_EQ(removeQuestion("ada@example.com"), "Remove ada@example.com?");
}

// Sets up a measured account and a model that holds its answers until deliver(), so a test can act
// between a request and its answer. The room answer is a refusal unless a test replaces it, which
// brings the alert into play. The actions object keeps references to the model, panels and alerts,
// so it is declared after them.
struct Choose : ::testing::Test {
  Choose() {
    model.hold(true);
    account.measured = true;
    account.needed = 2'500'000'000;
    model.answer("room", nlohmann::json{{"ok", false}, {"title", "Too small"}, {"message", "Needs 2.5 GB."}});
  }
  QTemporaryDir dir;
  // Neither "home" nor "Ambervale" exists yet, so choose() has to create the parent as well.
  QString archive = dir.filePath("home/Ambervale");
  client::FakeWorkerModel<api::Status> model;
  common::ScriptedPanels panels;
  common::ScriptedAlerts alerts;
  QObject lifetime;
  ChooseLocationActions actions{model, panels, alerts, &lifetime};
  api::Account account = choosing();
};

// No panel answer is scripted, which counts as a cancel: the folder is made and the panel asked,
// but no room request follows.
TEST_F(Choose, ThePanelStartsInTheDefaultFolderItMade) {
  actions.choose(account, archive, en);
  ASSERT_EQ(panels.asked.size(), 1u);
  const auto& o = panels.asked[0];
  EXPECT_EQ(o.message,
            "Choose where to keep ada@example.com's mail: about 2.5 GB. A folder named ada@example.com is made inside "
            "the one you choose.");
  EXPECT_EQ(o.prompt, "Keep It Here");
  EXPECT_EQ(o.directory, archive);
  EXPECT_FALSE(o.files);
  EXPECT_TRUE(o.folders);
  EXPECT_TRUE(o.canCreateFolders);
  EXPECT_TRUE(QFileInfo(archive).isDir());
  // Group and others must not be able to read the new folder, whatever the umask of the test run.
  EXPECT_EQ(QFileInfo(archive).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
  EXPECT_TRUE(model.sent().empty());  // cancelled: nothing sent
}

TEST_F(Choose, AFolderThatCannotBeMadeStillOpensThePanel) {
  // A plain file stands where the parent folder would be, so creating the directory fails on any
  // account, even one with full rights.
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  actions.choose(account, dir.filePath("file/Ambervale"), en);
  EXPECT_EQ(panels.asked.size(), 1u);
}

// With the room refused, the alert's button decides: 1 stops the chain, and 0 goes on to
// setLocation.
TEST_F(Choose, TheRoomAnswerDecidesWhetherSetLocationGoes) {
  struct Case {
    std::optional<int> pressed;
    bool sent;
  };
  for (auto [pressed, sent] : {Case{1, false}, Case{0, true}}) {
    // Both cases share one model, so requests of the first must not count in the second.
    model.clearSent();
    panels.answers = {QStringList{"/media/ada/Disk"}};
    alerts.answers = {pressed};
    actions.choose(account, archive, en);
    // Releases the held room answer; the alert and the callback that may send setLocation come
    // after it.
    model.deliver();
    // Stops the test here if nothing was sent, as the next lines index the first request.
    ASSERT_GE(model.sent().size(), 1u);
    EXPECT_EQ(model.sent()[0].name, "room");
    EXPECT_EQ(model.sent()[0].body["what"], "location");
    EXPECT_EQ(model.sent()[0].body["folder"], "/media/ada/Disk");
    const auto set = model.sent("setLocation");
    // Prints the pressed button on failure, to tell which case broke; -1 stands for no button.
    ASSERT_EQ(set.size(), sent ? 1u : 0u) << pressed.value_or(-1);
    if (sent) {
      EXPECT_EQ(set[0].body, (nlohmann::json{{"email", "ada@example.com"}, {"path", "/media/ada/Disk"}}));
      EXPECT_TRUE(set[0].showsBusy);
    }
  }
}

TEST_F(Choose, SetLocationStillGoesWhenThePageWentBeforeTheAnswer) {
  // Room is granted, so no alert answer is needed and the callback alone decides.
  model.answer("room", nlohmann::json{{"ok", true}});
  panels.answers = {QStringList{"/media/ada/Disk"}};
  {
    // The page's actions end with it; the chain they started does not.
    ChooseLocationActions page(model, panels, alerts, &lifetime);
    page.choose(account, archive, en);
  }
  // The page object is already destroyed when the answer arrives. The request still goes because
  // the callback uses its own copies of email and folder, and the lifetime object and model belong
  // to the fixture.
  model.deliver();
  EXPECT_EQ(model.sent("setLocation").size(), 1u);
}

// The request goes at once, with no deliver() and no alert: the question is asked before remove()
// is called.
TEST_F(Choose, RemoveSendsRemoveAccount) {
  actions.remove("ada@example.com");
  ASSERT_EQ(model.sent().size(), 1u);
  EXPECT_EQ(model.sent()[0].name, "removeAccount");
  EXPECT_EQ(model.sent()[0].body, (nlohmann::json{{"email", "ada@example.com"}}));
}

}  // namespace
}  // namespace ambervale::app
