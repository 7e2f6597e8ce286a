#include "ambervale/app/sidebar_rows.h"

#include <QCoreApplication>
#include <functional>
#include <gtest/gtest.h>

#include "testing/app/fake_worker_model.h"
#include "testing/app/sidebar_fixture.h"

namespace ambervale::app {
namespace {

using mail::Place;
using mail::Scope;
using mail::Tab;
using Kind = SidebarRow::Kind;
namespace fx = mail::fixture;

// One line per row: depth, kind letter, text, badge and whether it can be selected.
QStringList outline(const std::vector<SidebarRow>& rows, int depth = 0) {
  QStringList out;
  for (const auto& r : rows) {
    static const char* kinds = "SAMFfcC";
    QString line = QString(depth * 2, ' ') + kinds[static_cast<int>(r.kind)] + " " + r.text;
    if (r.badge) line += " (" + QString::number(r.badge) + ")";
    if (r.place) line += " *";
    out << line;
    out << outline(r.children, depth + 1);
  }
  return out;
}

class SidebarRowsTest : public ::testing::Test {
 protected:
  void cache(const std::vector<QStringList>& sets, nlohmann::json reply = fx::sidebar()) {
    model.answer("mailboxes", reply);
    for (const auto& s : sets) store.load(s, model);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  client::FakeWorkerModel<api::Status> model;
  mail::LabelStore store;
};

TEST_F(SidebarRowsTest, OneReadyAccount) {
  cache({{"a@x"}});
  auto s = fx::status({fx::account("a@x")});
  auto c = sidebarRows(s, Tab::mail, store);
  EXPECT_EQ(outline(c.sections), (QStringList{
      "S a@x", "  A a@x *", "  M Inbox (3) *", "  M Starred *", "  F Folders",
      "    f Work *", "      f Clients (12)", "        f Acme (12) *"}));
  EXPECT_EQ(c.loads, (std::vector<QStringList>{{"a@x"}}));
  EXPECT_EQ(c.sections[0].children[0].place, Place::status("a@x"));
  EXPECT_EQ(c.sections[0].children[1].place->scope, Scope::of("a@x"));
  EXPECT_EQ(c.sections[0].children[3].children[0].children[0].children[0].place->box.label, "Work/Clients/Acme");
  EXPECT_EQ(outline(sidebarRows(s, Tab::calendar, store).sections), (QStringList{"S Calendars", "  C a@x *"}));
  EXPECT_EQ(outline(sidebarRows(s, Tab::contacts, store).sections), (QStringList{"S Contacts", "  c a@x *"}));
}

// The sidebar cuts long texts; addresses and folder names are whole in the tooltips.
TEST_F(SidebarRowsTest, RowsNamedByAnAddressOrAFolderHaveItWholeInTheirTooltip) {
  cache({{"a@x"}, {"b@y"}, {"a@x", "b@y"}});
  auto a = fx::account("a@x");
  a.line = "Downloading 1,200 of 48,000 messages";
  auto s = fx::status({a, fx::account("b@y")});
  QStringList tips;
  std::function<void(const std::vector<SidebarRow>&)> collect = [&](const std::vector<SidebarRow>& rows) {
    for (const auto& r : rows) {
      tips << r.text + " = " + r.toolTip();
      collect(r.children);
    }
  };
  for (Tab tab : {Tab::mail, Tab::calendar, Tab::contacts}) collect(sidebarRows(s, tab, store).sections);
  EXPECT_EQ(tips, (QStringList{
      "All Accounts = ", "Inbox = ", "Starred = ", "Folders = ", "Work = Work", "Clients = Clients", "Acme = Acme",
      "a@x = a@x", "a@x = a@x\nDownloading 1,200 of 48,000 messages", "Inbox = ", "Starred = ", "Folders = ",
      "Work = Work", "Clients = Clients", "Acme = Acme",
      "b@y = b@y", "b@y = b@y", "Inbox = ", "Starred = ", "Folders = ", "Work = Work", "Clients = Clients", "Acme = Acme",
      "Calendars = ", "All Accounts = ", "a@x = a@x", "b@y = b@y",
      "Contacts = ", "a@x = a@x", "b@y = b@y"}));
}

TEST(SidebarLine, ShorterFormsKeepTheCounts) {
  struct Case {
    const char* line;
    QStringList forms;
  };
  for (const auto& c : std::vector<Case>{
           {"Downloading messages 275 of 19,423 (1%), about 2 hours left",
            {"Downloading messages 275 of 19,423 (1%), about 2 hours left", "Downloading messages 275 of 19,423 (1%)",
             "Downloading messages 275 of 19,423", "Downloading 275 of 19,423", "275 of 19,423"}},
           {"Downloading messages 275 of 19,423 (1%)",
            {"Downloading messages 275 of 19,423 (1%)", "Downloading messages 275 of 19,423",
             "Downloading 275 of 19,423", "275 of 19,423"}},
           {"Measuring the mailbox 1,000 of 20,000",
            {"Measuring the mailbox 1,000 of 20,000", "Measuring 1,000 of 20,000", "1,000 of 20,000"}},
           {"Importing from Takeout: 12 of 640 MB",
            {"Importing from Takeout: 12 of 640 MB", "Importing 12 of 640 MB", "12 of 640 MB"}},
           {"Downloading 12,345 of 48,000 messages, about 7 hours left",
            {"Downloading 12,345 of 48,000 messages, about 7 hours left", "Downloading 12,345 of 48,000 messages",
             "Downloading 12,345 of 48,000", "12,345 of 48,000"}},
           {"Up to date", {"Up to date"}},
           {"Paused: the disk is nearly full", {"Paused: the disk is nearly full"}},
           {"", {""}},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lineForms(QString::fromUtf8(c.line)), c.forms);
  }
  SidebarRow account{SidebarRow::Kind::account, "a@x", "a@x", "Downloading 1 of 2"};
  EXPECT_EQ(account.accessibleDescription(), "Downloading 1 of 2");
  SidebarRow section{SidebarRow::Kind::section, "a@x", "a@x", ""};
  EXPECT_EQ(section.accessibleDescription(), "");
}

TEST_F(SidebarRowsTest, SeveralAccountsWithOneStillChoosing) {
  cache({{"a@x"}, {"b@y"}, {"a@x", "b@y"}, {"n@x"}}, fx::sidebar(5, /*withFolders=*/false));
  auto s = fx::status({fx::account("a@x"), fx::account("n@x", "/d/n", "choosing"), fx::account("b@y")});
  auto c = sidebarRows(s, Tab::mail, store);
  EXPECT_EQ(outline(c.sections), (QStringList{
      "S All Accounts", "  M Inbox (5) *", "  M Starred *",
      "S a@x", "  A a@x *", "  M Inbox (5) *", "  M Starred *",
      "S n@x", "  A n@x *",
      "S b@y", "  A b@y *", "  M Inbox (5) *", "  M Starred *"}));
  EXPECT_EQ(c.loads, (std::vector<QStringList>{{"a@x", "b@y"}, {"a@x"}, {"n@x"}, {"b@y"}}));
  EXPECT_EQ(c.sections[0].children[0].place, Place::mailbox(Scope::all(), api::Sidebar::fromJson(fx::sidebar())->mailboxes[0]));
  EXPECT_EQ(outline(sidebarRows(s, Tab::calendar, store).sections),
            (QStringList{"S Calendars", "  C All Accounts *", "  C a@x *", "  C b@y *"}));
  EXPECT_EQ(sidebarRows(s, Tab::calendar, store).sections[0].children[0].place, Place::calendar(""));
  EXPECT_EQ(outline(sidebarRows(s, Tab::contacts, store).sections), (QStringList{"S Contacts", "  c a@x *", "  c b@y *"}));
  EXPECT_TRUE(sidebarRows(s, Tab::contacts, store).loads.empty());
}

TEST_F(SidebarRowsTest, UncachedSectionsShowTheirHeadOnlyAndCountsKeepTheShape) {
  auto s = fx::status({fx::account("a@x"), fx::account("b@y")});
  auto bare = sidebarRows(s, Tab::mail, store);
  EXPECT_EQ(outline(bare.sections), (QStringList{"S All Accounts", "S a@x", "  A a@x *", "S b@y", "  A b@y *"}));
  cache({{"a@x"}});
  auto before = sidebarRows(s, Tab::mail, store);
  cache({{"a@x"}}, fx::sidebar(9));
  auto after = sidebarRows(s, Tab::mail, store);
  EXPECT_NE(before.sections, after.sections);
  for (size_t i = 0; i < after.sections.size(); ++i) EXPECT_TRUE(after.sections[i].sameShape(before.sections[i]));
  EXPECT_FALSE(bare.sections[1].sameShape(after.sections[1]));
}

}  // namespace
}  // namespace ambervale::app
