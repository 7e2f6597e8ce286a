/*
 * Checks the sidebar built from label counts and the merging of search results from several
 * accounts. The Mailboxes tests feed buildSidebar hand-made counts and look at the structs or at
 * their JSON form. The SearchMerge tests run mergePage and searchDepth on made-up rows, and
 * compare mergePlaces with mergePage on messages saved in two temporary stores. The small helpers
 * at the top of each group build inputs and reduce results to lists of keys or IDs, so that an
 * order can be compared in one step.
 */
#include "engine/mail/mailboxes.h"

#include <gtest/gtest.h>

#include "engine/mail/search_merge.h"
#include "testing/archive_support.h"

namespace ambervale::engine {
namespace {

using Json = nlohmann::ordered_json;

// The field before Unread gets unread + 1, so the two numbers always differ and reading the wrong
// one would fail a check.
archive::LabelCount label(std::string id, std::string name, int64_t unread, std::string type = "user") {
  return {std::move(id), std::move(name), std::move(type), unread + 1, unread};
}

std::vector<std::string> keys(const Sidebar& s) {
  std::vector<std::string> out;
  for (const auto& m : s.mailboxes) out.push_back(m.key);
  return out;
}

TEST(Mailboxes, SpamShownOnlyForOneAccountThatKeepsIt) {
  // The same account is used alone and doubled below, so the difference in Spam comes from single
  // and not from keepsSpam.
  AccountLabels a{{label("INBOX", "INBOX", 3, "system"), label("SPAM", "SPAM", 2, "system")}, true};
  Sidebar one = buildSidebar({a}, true);
  EXPECT_EQ(keys(one), (std::vector<std::string>{"inbox", "starred", "important", "sent", "drafts", "archived",
                                                 "all", "spam", "trash", "deleted"}));
  // Position 7 is Spam, right before Trash, and its count comes from the SPAM label.
  EXPECT_EQ(one.mailboxes[7].unread, 2);
  Sidebar two = buildSidebar({a, a}, false);
  EXPECT_EQ(two.mailboxes.size(), 9u);
  EXPECT_EQ(two.mailboxes[0].unread, 6);  // inbox unread summed over the accounts
  // No accounts at all still gives the nine system mailboxes.
  EXPECT_EQ(buildSidebar({}, false).mailboxes.size(), 9u);
}

TEST(Mailboxes, TrashNeverCounts) {
  // TRASH is the only label given, so a total of 5 showing up in any mailbox would mean that Trash
  // had been counted.
  Sidebar s = buildSidebar({{{label("TRASH", "TRASH", 5, "system")}, false}}, true);
  for (const auto& m : s.mailboxes) EXPECT_EQ(m.unread, 0) << m.key;
}

TEST(Mailboxes, ActionsMenuAndLeavesByMailbox) {
  struct Case {
    std::string key;
    std::vector<std::string> actions, menu, leaves;
  };
  // What a mailbox offers when it is neither Spam, Trash nor Archived.
  const std::vector<std::string> common = {"archive", "trash", "read", "star", "spam", "folders"};
  // The menu of an ordinary mailbox other than the Inbox: it has "inbox" as its third entry, which
  // the Inbox itself lacks.
  const std::vector<std::string> menuIn = {"archive", "trash", "inbox", "", "read", "unread", "star", "unstar", "", "spam"};
  // One account that keeps spam, so the Spam mailbox exists for its case below.
  Sidebar s = buildSidebar({{{label("L1", "Work", 1)}, true}}, true);
  std::map<std::string, Mailbox> byKey;
  for (const auto& m : s.mailboxes) byKey[m.key] = m;
  // Folder mailboxes are not in s.mailboxes, so the one for Work is taken from the tree and put
  // under its own key.
  byKey["label:L1"] = *s.folders.at(0).mailbox;
  for (const auto& c : {
           Case{"inbox", common, {"archive", "trash", "", "read", "unread", "star", "unstar", "", "spam"},
                {"archive", "move", "trash", "spam"}},
           Case{"starred", common, menuIn, {"unstar", "trash", "spam"}},
           Case{"sent", common, menuIn, {"trash", "spam"}},
           // Nothing there is in the Inbox: the way back instead of Archive.
           Case{"archived", {"inbox", "trash", "read", "star", "spam", "folders"},
                {"inbox", "trash", "", "read", "unread", "star", "unstar", "", "spam"}, {"trash", "spam", "inbox"}},
           Case{"spam", {"notspam", "read", "star", "folders"},
                {"archive", "trash", "inbox", "", "read", "unread", "star", "unstar", "", "notspam"}, {"notspam"}},
           Case{"trash", {"untrash", "read", "star", "spam", "folders"},
                {"untrash", "", "read", "unread", "star", "unstar", "", "spam"}, {"untrash"}},
           Case{"label:L1", common, menuIn, {"trash", "spam", "unlabel"}},
       }) {
    SCOPED_TRACE(c.key);
    const Mailbox& m = byKey.at(c.key);
    EXPECT_EQ(m.actions, c.actions);
    EXPECT_EQ(m.menu, c.menu);
    EXPECT_EQ(m.leaves, c.leaves);
  }
}

TEST(Mailboxes, FolderTreeSortedWithIntermediateLevels) {
  // Given out of order on purpose, with "Home/Bills" but no label called "Home", and with one
  // lower-case name.
  Sidebar s = buildSidebar({{{label("L3", "Home/Bills", 4), label("L1", "Work", 1), label("L2", "Work/2024", 2),
                              label("L4", "beta", 0), label("L5", "Alpha", 0)}, false}},
                           true);
  // Converted through the to_json overloads, so this test covers the written form as well as the
  // tree.
  Json j = s;
  ASSERT_EQ(j["folders"].size(), 4u);
  std::vector<std::string> top;
  for (const auto& f : j["folders"]) top.push_back(f["name"]);
  // Plain byte order would put "beta" last, after "Work"; sorting by lower-cased name puts it
  // second.
  EXPECT_EQ(top, (std::vector<std::string>{"Alpha", "beta", "Home", "Work"}));
  const Json& home = j["folders"][2];
  // Home exists only as the parent of Bills: it has no mailbox, and the 4 unread of Bills are not
  // added to it.
  EXPECT_TRUE(home["mailbox"].is_null());
  EXPECT_EQ(home["unread"], 0);
  EXPECT_EQ(home["children"][0]["path"], "Home/Bills");
  EXPECT_EQ(home["children"][0]["mailbox"]["key"], "label:L3");
  EXPECT_EQ(home["children"][0]["unread"], 4);
  EXPECT_TRUE(home["children"][0]["children"].is_array());
  EXPECT_TRUE(home["children"][0]["children"].empty());
  EXPECT_EQ(j["folders"][3]["mailbox"]["label"], "L1");
  // With a single account the folder is tied to a label ID, so labelName stays empty.
  EXPECT_EQ(j["folders"][3]["mailbox"]["labelName"], "");
  EXPECT_EQ(j["folders"][3]["children"][0]["name"], "2024");
  EXPECT_EQ(j["labels"].size(), 5u);
  EXPECT_TRUE(j["mailboxes"][0]["without"].is_null());
  EXPECT_EQ(j["mailboxes"][5]["without"], Json({"INBOX", "SENT", "DRAFT", "TRASH", "SPAM", "CHAT"}));
  // Key order of a mailbox is fixed.
  std::vector<std::string> order;
  // Iterating an ordered_json gives the keys in the order they were inserted.
  for (auto it = j["mailboxes"][0].begin(); it != j["mailboxes"][0].end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"key", "name", "kind", "label", "labelName", "without", "deleted",
                                             "unread", "actions", "menu", "leaves"}));
}

TEST(Mailboxes, SameLabelNameAcrossAccountsIsOneFolder) {
  // The label IDs differ, so the two can only be joined by name: 2 + 3 gives the 5 unread expected
  // below. That also leaves label empty and the flat label list unfilled.
  Sidebar s = buildSidebar({{{label("La", "Receipts", 2)}, false}, {{label("Lb", "Receipts", 3)}, false}}, false);
  ASSERT_EQ(s.folders.size(), 1u);
  const Mailbox& m = *s.folders[0].mailbox;
  EXPECT_EQ(m.key, "name:Receipts");
  EXPECT_EQ(m.labelName, "Receipts");
  EXPECT_EQ(m.label, "");
  EXPECT_EQ(m.unread, 5);
  EXPECT_TRUE(s.labels.empty());
}

archive::Row row(std::string account, std::string id, int64_t date, std::string from = "", std::string subject = "",
                 std::string to = "") {
  archive::Row r;
  r.Account = std::move(account);
  r.ID = std::move(id);
  r.Date = date;
  r.From = std::move(from);
  r.Subject = std::move(subject);
  r.To = std::move(to);
  return r;
}

std::vector<std::string> ids(const archive::Results& r) {
  std::vector<std::string> out;
  for (const auto& x : r.Rows) out.push_back(x.ID);
  return out;
}

// The rows stand as two accounts' results put one after the other. a1 and b1 share date 10, b1 and
// a2 have senders that differ only in case, and a1 and b2 have recipients that differ only in
// case, so the cases reach both the date tie-break and the order of the input.
TEST(SearchMerge, OrderTiesAndWindow) {
  archive::Results all;
  all.Rows = {row("a", "a1", 10, "beta", "Zed", "me@x"), row("a", "a2", 30, "alpha", "yak", "Lee <lee@y>"),
              row("b", "b1", 10, "Alpha", "x", "ann@z"), row("b", "b2", 20, "Gamma", "Xylo", "Me@x")};
  // Larger than the four rows, to show that mergePage passes the total on instead of counting
  // rows.
  all.Total = 9;
  struct Case {
    std::string sort;
    bool ascending;
    int64_t offset, limit;
    std::vector<std::string> want;
  };
  for (const auto& c : {
           Case{"", false, 0, 10, {"a2", "b2", "a1", "b1"}},   // newest first, ties keep account order
           Case{"date", true, 0, 10, {"a1", "b1", "b2", "a2"}},
           Case{"unknown", true, 0, 10, {"a1", "b1", "b2", "a2"}},
           Case{"from", true, 0, 10, {"b1", "a2", "a1", "b2"}},  // compared lower-cased, equal ones by date
           Case{"from", false, 0, 10, {"b2", "a1", "a2", "b1"}},
           Case{"subject", false, 0, 10, {"a1", "a2", "b2", "b1"}},
           Case{"to", true, 0, 10, {"b1", "a2", "a1", "b2"}},  // the recipients, as Sent shows them
           Case{"to", false, 0, 10, {"b2", "a1", "a2", "b1"}},
           Case{"", false, 1, 2, {"b2", "a1"}},
           Case{"", false, 0, 0, {"a2"}},                       // limit 0 gives one row
           Case{"", false, 10, 5, {}},                          // past the end: no rows
           Case{"", false, -3, 1, {"a2"}},                      // a negative offset counts as none
       }) {
    SCOPED_TRACE(c.sort + " " + std::to_string(c.offset) + " " + std::to_string(c.limit));
    archive::Query q;
    q.Sort = c.sort;
    q.Ascending = c.ascending;
    q.Offset = c.offset;
    q.Limit = c.limit;
    // mergePage takes the results by value, so all stays whole for the next case.
    auto page = mergePage(all, q);
    EXPECT_EQ(ids(page), c.want);
    EXPECT_EQ(page.Total, 9);
  }
}

// Messages of two accounts, found each in its own, stand in the merge where the merged order of
// both puts them, in each order and direction, ties of key and date kept in the accounts' order.
TEST(SearchMerge, AFoundMessageStandsWhereTheMergePutsIt) {
  ::ambervale::testing::TempDir dirs[2];
  std::shared_ptr<archive::Store> stores[2];
  const char* subjects[] = {"beta", "Alpha", "gamma", "alpha", "Beta"};
  for (int a = 0; a < 2; ++a) {
    auto opened = archive::Store::Open(dirs[a].path());
    ASSERT_TRUE(opened) << opened.error().text();
    stores[a] = *opened;
    // Six messages share three dates, so under the date order each date is held by four messages,
    // two from each account. Under the subject order, a0 and b3 both have the subject beta in some
    // casing and date 0, which leaves only the account order to place them.
    for (int i = 0; i < 6; ++i) {
      // Senders, subjects and dates shared between the accounts, so that ties are met.
      const std::string raw = fmt::format("From: S{} <s{}@x.org>\nTo: me@x.org\nSubject: {}\n\nbody\n", (i + a) % 3,
                                          i, subjects[(i + a) % 5]);
      ASSERT_TRUE(stores[a]->SaveMessage(
          raw, {.ID = fmt::format("{}{}", "ab"[a], i), .Thread = "t", .Labels = {"INBOX"}, .Date = 1000 * (i % 3)}));
    }
  }
  const std::pair<const char*, bool> orders[] = {{"", false}, {"", true}, {"from", true}, {"subject", false}, {"subject", true}};
  for (const auto& [sort, up] : orders) {
    SCOPED_TRACE(std::string(sort) + (up ? "+" : "-"));
    archive::Query q;
    q.Label = "INBOX";
    q.Sort = sort;
    q.Ascending = up;
    // More than the twelve messages, so the merged page compared against below holds every one.
    q.Limit = 100;
    archive::Results all;
    std::vector<archive::Place> places;
    // Runs parallel to places: in[i] is the account that places[i] was found in.
    std::vector<size_t> in;
    for (size_t a = 0; a < 2; ++a) {
      auto r = stores[a]->Search(q);
      ASSERT_TRUE(r) << r.error().text();
      archive::Query find = q;
      // The page is cut to one row, yet all six places are expected back, so Limit does not bound
      // the places.
      find.Limit = 1;
      for (auto& row : r->Rows) {
        row.Account = "ab"[a];
        find.Find.push_back(row.ID);
        all.Rows.push_back(row);
      }
      all.Total += r->Total;
      auto found = stores[a]->Search(find);
      ASSERT_TRUE(found) << found.error().text();
      ASSERT_EQ(found->Places.size(), 6u);
      for (auto& p : found->Places) {
        places.push_back(p);
        in.push_back(a);
      }
    }
    // At this point each place's At counts within its own account. The callback asks one account
    // how many of its messages stand before each mark, and mergePlaces adds those numbers up.
    ASSERT_TRUE(mergePlaces(places, in, 2, [&](size_t a, const std::vector<archive::Query::Before>& marks)
                                               -> Result<std::vector<int64_t>> {
      archive::Query count = q;
      count.Limit = 1;
      count.Count = marks;
      auto r = stores[a]->Search(count);
      if (!r) return std::unexpected(r.error());
      return r->Before;
    }));
    const auto merged = mergePage(all, q);
    for (const auto& p : places) {
      // The index in the fully merged list is the expected answer, worked out without any of the
      // counting above.
      const auto at = std::ranges::find(merged.Rows, p.ID, &archive::Row::ID) - merged.Rows.begin();
      EXPECT_EQ(p.At, at) << p.ID;
    }
  }
}

TEST(SearchMerge, DepthIsOffsetPlusLimit) {
  archive::Query q;
  q.Offset = 20;
  q.Limit = 20;
  EXPECT_EQ(searchDepth(q), 40);
  q.Limit = 0;
  // A limit of 0 counts as one row, so 20 + 1 gives 21.
  EXPECT_EQ(searchDepth(q), 21);
  // The limit is still 0, so adding its one row would overflow; the depth stops at the largest
  // value instead.
  q.Offset = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(searchDepth(q), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace ambervale::engine
