// The Takeout export box: its rows per export state and its panel, room and request chain.
#include "ambervale/app/takeout_box.h"

#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"

namespace ambervale::app {
namespace {

// Without an argument the account has no export record at all, which differs from a record whose
// state is empty; the table below covers both.
api::Account account(std::optional<api::Account::Export> e = std::nullopt) {
  api::Account a;
  a.email = "ada@example.com";
  a.exportState = std::move(e);
  return a;
}

TEST(ExportBoxView, RowsPerExportState) {
  using S = ExportBoxView::State;
  struct Case {
    std::optional<api::Account::Export> e;
    S state;
    QString line, path;
    bool enabled;
  };
  // The phase is lowered in the line ("Writing Mail" becomes "writing mail"), while an error
  // passes through unchanged. The error that starts with "exporting:" shows that the state field
  // alone picks the row. Only a running export disables the button.
  const Case cases[] = {
      {std::nullopt, S::none, "", "", true},
      {api::Account::Export{"", "", "", ""}, S::none, "", "", true},
      {api::Account::Export{"exporting", "Writing Mail", "", ""}, S::exporting, "Exporting: writing mail", "", false},
      {api::Account::Export{"done", "", "/x/y.zip", ""}, S::done, "Exported to /x/y.zip", "/x/y.zip", true},
      {api::Account::Export{"failed", "", "", "exporting: disk full"}, S::failed, "exporting: disk full", "", true},
      {api::Account::Export{"failed", "", "", ""}, S::failed, "", "", true},
  };
  for (const auto& c : cases) {
    const auto v = exportBoxView(account(c.e));
    EXPECT_EQ(v.state, c.state) << (c.e ? c.e->state.toStdString() : "absent");
    EXPECT_EQ(v.line, c.line);
    EXPECT_EQ(v.path, c.path);
    EXPECT_EQ(v.exportEnabled, c.enabled);
  }
}

// The model holds its answers until deliver(), which gives a test room to act between choose() and
// the answer of the room check. The box comes last because it is built from references to the
// members above it, and so it is also destroyed first.
struct ExportBoxTest : ::testing::Test {
  ExportBoxTest() { model.hold(true); }
  client::FakeWorkerModel<api::Status> model;
  common::ScriptedPanels panels;
  common::ScriptedAlerts alerts;
  QObject lifetime;
  ExportBoxModel box{model, panels, alerts, &lifetime, account()};
};

TEST_F(ExportBoxTest, ExportsIntoTheChosenFolderAsAZipUnlessTurnedOff) {
  model.answer("room", nlohmann::json{{"ok", true}});
  EXPECT_TRUE(box.zipped());
  panels.answers = {QStringList{"/home/ada/Downloads"}};
  box.choose();
  const auto& o = panels.asked.back();
  EXPECT_EQ(o.message, "Choose where to put ada@example.com's Takeout.");
  EXPECT_EQ(o.prompt, "Export Here");
  // Compared with the function's own result, since the folder depends on the machine and may be
  // empty.
  EXPECT_EQ(o.directory, downloadsFolder());
  EXPECT_TRUE(o.folders && !o.files && o.canCreateFolders);
  model.deliver();
  // The same folder travels as "folder" in this request and as "path" in the export below. The
  // empty "paths" comes from the empty last field of api::Room.
  EXPECT_EQ(model.sent("room").at(0).body, (nlohmann::json{{"email", "ada@example.com"},
                                                          {"what", "export"},
                                                          {"folder", "/home/ada/Downloads"},
                                                          {"paths", nlohmann::json::array()}}));
  ASSERT_EQ(model.sent("exportTakeout").size(), 1u);
  EXPECT_EQ(model.sent("exportTakeout")[0].body,
            (nlohmann::json{{"email", "ada@example.com"}, {"path", "/home/ada/Downloads"}, {"zipped", true}}));
  EXPECT_TRUE(model.sent("exportTakeout")[0].showsBusy);
}

TEST_F(ExportBoxTest, TheZipChoiceIsReadWhenTheRoomCheckHasAnswered) {
  model.answer("room", nlohmann::json{{"ok", true}});
  panels.answers = {QStringList{"/home/ada/Downloads"}};
  box.choose();
  // The flag was true when choose() ran, so false in the request proves that it was read after the
  // answer.
  box.setZipped(false);  // while the check is under way
  model.deliver();
  EXPECT_EQ(model.sent("exportTakeout").at(0).body["zipped"], false);
}

TEST_F(ExportBoxTest, CancellingThePanelOrTheRoomAlertSendsNothing) {
  // No panel answer is scripted yet, so this counts as a cancelled panel, and not even the room
  // request may go out.
  box.choose();
  EXPECT_TRUE(model.sent().empty());
  model.answer("room", nlohmann::json{{"ok", false}, {"title", "t"}, {"message", "m"}});
  panels.answers = {QStringList{"/media/ada/Small"}};
  // The room check now refuses, and this answer to its alert declines, so the chain has to stop
  // before the export.
  alerts.answers = {1};
  box.choose();
  model.deliver();
  EXPECT_TRUE(model.sent("exportTakeout").empty());
}

TEST_F(ExportBoxTest, TheZipChoiceLastsThroughStatusesAndStartsAgainForAnotherAccount) {
  box.setZipped(false);
  auto a = account(api::Account::Export{"exporting", "Writing Mail", "", ""});
  box.setAccount(a);
  EXPECT_FALSE(box.zipped());
  // Only the address differs from the call before, so the reset to true comes from the change of
  // account and not from the export record.
  a.email = "bob@example.org";
  box.setAccount(a);
  EXPECT_TRUE(box.zipped());
}

TEST_F(ExportBoxTest, ExportTakeoutStillGoesWhenTheBoxWentBeforeTheRoomAnswer) {
  model.answer("room", nlohmann::json{{"ok", true}});
  panels.answers = {QStringList{"/tmp"}};
  {
    // This box dies before deliver(), while the model and lifetime live on in the fixture. The
    // fixture's own box still has its flag at true, so false in the request must come from the
    // flag of the box that went.
    ExportBoxModel gone(model, panels, alerts, &lifetime, account());
    gone.setZipped(false);
    gone.choose();
  }
  model.deliver();
  ASSERT_EQ(model.sent("exportTakeout").size(), 1u);
  EXPECT_EQ(model.sent("exportTakeout")[0].body["zipped"], false);
}

}  // namespace
}  // namespace ambervale::app
