/*
 * Checks the tray menu without drawing it: the rows built from hand-made statuses, the comparison
 * of their shapes, the icon's name, and what the sync, open and quit actions do. The row and icon
 * tests call plain functions on values. The action tests run a menu over a fake model, which
 * records the requests sent and whether it was stopped.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ambervale/app/menu_bar_menu.h"
#include "testing/app/fake_worker_model.h"

namespace ambervale::app {
namespace {

using Kind = MenuBarMenu::Kind;
using Row = MenuBarMenu::Row;

// The state and the phase both bear on the tray icon, while the address and the line make up the
// account's row.
api::Account account(const char* email, const char* state, const char* phase, const char* line = "") {
  api::Account a;
  a.email = email;
  a.state = state;
  a.phase = phase;
  a.line = line;
  return a;
}

api::Status withAccounts(std::vector<api::Account> accounts) {
  api::Status s;
  s.client = true;
  s.accounts = std::move(accounts);
  return s;
}

TEST(MenuBarMenu, RowsFollowTheStatus) {
  const std::vector<Row> tail = {{Kind::divider, "", true}, {Kind::syncNow, "Sync Now", false},
                                 {Kind::open, "Open ambervale", true}, {Kind::divider, "", true},
                                 {Kind::quit, "Quit ambervale", true}};
  // Puts the case's own lines before the five fixed rows. It works on a copy of the tail, where
  // index 1 is the sync row, the only fixed row whose enablement depends on the status.
  auto with = [&](std::vector<Row> head, bool syncEnabled) {
    auto rows = tail;
    rows[1].enabled = syncEnabled;
    head.insert(head.end(), rows.begin(), rows.end());
    return head;
  };
  struct Case {
    const char* what;
    std::optional<api::Status> status;
    std::optional<QString> problem;
    std::vector<Row> want;
  };
  const Case cases[] = {
      {"nothing yet", std::nullopt, std::nullopt, with({}, false)},
      {"a problem before any status", std::nullopt, QString("the worker is not running"),
       with({{Kind::line, "the worker is not running", false}}, false)},
      {"no accounts", withAccounts({}), std::nullopt, with({{Kind::line, "No accounts yet", false}}, false)},
      {"a status hides the problem", withAccounts({}), QString("boom"),
       with({{Kind::line, "No accounts yet", false}}, false)},
      {"two accounts in order",
       withAccounts({account("b@y", "idle", "", "Up to date"), account("a@x", "syncing", "", "Downloading 3 of 9")}),
       std::nullopt,
       with({{Kind::line, "b@y: Up to date", false}, {Kind::line, "a@x: Downloading 3 of 9", false}}, true)},
  };
  // Rows compare by kind, text and enablement, so a changed wording fails here as well as a
  // changed order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MenuBarMenu::rows(c.status, c.problem), c.want);
  }
}

TEST(MenuBarMenu, AStatusChangeKeepsTheShapeUnlessTheAccountsChange) {
  auto rowsOf = [](std::vector<api::Account> accounts) {
    return MenuBarMenu::rows(withAccounts(std::move(accounts)), std::nullopt);
  };
  const auto before = rowsOf({account("a@x", "syncing", "", "Downloading 3 of 9")});
  struct Case {
    const char* what;
    std::vector<Row> after;
    bool same;
  };
  // The rows before are one account line and the five fixed ones, six in all. Two accounts make
  // seven and no status makes five, so the shape differs. No accounts still make six, as the
  // placeholder is a line too.
  const Case cases[] = {
      {"new progress", rowsOf({account("a@x", "syncing", "", "Downloading 4 of 9")}), true},
      {"up to date", rowsOf({account("a@x", "idle", "", "Up to date")}), true},
      {"another account", rowsOf({account("a@x", "idle", ""), account("b@y", "idle", "")}), false},
      {"no accounts", rowsOf({}), true},  // the line says so in the same place
      {"no status", MenuBarMenu::rows(std::nullopt, std::nullopt), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MenuBarMenu::sameShape(before, c.after), c.same);
  }
}

TEST(MenuBarMenu, TrayIconFollowsDownloads) {
  EXPECT_EQ(trayIconName(std::nullopt), "leaf");
  // A syncing account that has a phase is not downloading yet, so the icon rests. In the next
  // check the second account syncs with an empty phase, and that one is enough to change the icon.
  EXPECT_EQ(trayIconName(withAccounts({account("a@x", "syncing", "Looking for changes")})), "leaf");
  EXPECT_EQ(trayIconName(withAccounts({account("a@x", "syncing", "Looking for changes"), account("b@y", "syncing", "")})),
            "arrow.triangle.2.circlepath");
  EXPECT_EQ(trayIconName(withAccounts({account("a@x", "idle", "")})), "leaf");
}

TEST(MenuBarMenu, SyncNowAsksForEveryAccountOnce) {
  client::FakeWorkerModel<api::Status> model;
  model.setHasWorker(true);
  model.answer("syncNow", nlohmann::json(nullptr));
  MenuBarMenu menu(model, {}, {});
  menu.trigger(Kind::syncNow);  // no status: disabled, nothing sent
  EXPECT_TRUE(model.sent().empty());
  model.publish(withAccounts({account("a@x", "idle", ""), account("b@y", "idle", "")}));
  menu.trigger(Kind::syncNow);
  // Two accounts still give a single request, whose empty address covers both.
  ASSERT_EQ(model.sent().size(), 1u);
  EXPECT_EQ(model.sent()[0].name, "syncNow");
  EXPECT_EQ(model.sent()[0].body, nlohmann::json::parse(R"({"email":""})"));
  EXPECT_TRUE(model.sent()[0].showsBusy);
}

TEST(MenuBarMenu, QuitStopsTheWorkerFirst) {
  // Each round has its own model, so a stop noted in the first cannot leak into the second.
  for (bool hasWorker : {true, false}) {
    SCOPED_TRACE(hasWorker);
    client::FakeWorkerModel<api::Status> model;
    model.setHasWorker(hasWorker);
    std::vector<std::string> order;
    QObject::connect(&model, &client::WorkerModelBase::changed, [&] {
      // The model may signal again once stopped, so a stop that directly follows another is not
      // noted twice. The order list then shows whether the stop came before the termination.
      if (model.stopped() && (order.empty() || order.back() != "stop")) order.push_back("stop");
    });
    int opened = 0;
    MenuBarMenu menu(model, [&] { ++opened; }, [&] { order.push_back("terminate"); });
    menu.trigger(Kind::open);
    EXPECT_EQ(opened, 1);
    menu.trigger(Kind::quit);
    if (hasWorker) {
      EXPECT_EQ(order, (std::vector<std::string>{"stop", "terminate"}));
    } else {
      // Without a worker there is nothing to stop, yet the program must still end.
      EXPECT_EQ(order, std::vector<std::string>{"terminate"});
    }
  }
}

}  // namespace
}  // namespace ambervale::app
