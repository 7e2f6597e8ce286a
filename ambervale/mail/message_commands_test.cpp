/*
 * Checks the pure functions that turn rows and command words into the bar's controls, the folders
 * menu and the context menu. The tests build rows with row(), stand in for the label cache with a
 * small lambda, call a function and compare the returned values with literals, so a changed title,
 * symbol, help text or key fails here. They share only the constant label list, so they can run in
 * any order. Sizes and optionals are asserted before they are indexed or dereferenced.
 */
#include "ambervale/mail/message_commands.h"

#include <gtest/gtest.h>

namespace ambervale::mail {
namespace {

MessageRow row(QString account, QString id, bool unread, bool starred, QStringList labels = {}) {
  MessageRow r;
  r.account = std::move(account);
  r.messageID = std::move(id);
  r.unread = unread;
  r.starred = starred;
  r.labels = std::move(labels);
  return r;
}

const std::vector<LabelCount> kWork = {{"Label_1", "Work", "user", 3, 1}, {"Label_2", "Trips", "user", 2, 0}};

// Gives an empty list for every other account, which stands for nothing cached. Both arguments are
// captured by value, so the lookup can outlive the call that made it.
FoldersOf cached(QString email, std::vector<LabelCount> labels) {
  return [email, labels](const QString& e) { return e == email ? labels : std::vector<LabelCount>{}; };
}

// The pointer reaches into cs, so it holds only while that vector lives unchanged; null means the
// word made no control.
const BarControl* find(const std::vector<BarControl>& cs, const QString& word) {
  for (const auto& c : cs) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

// A single unread row is enough for Mark Read, while Unstar needs every row starred: one starred
// of two still gives Star.
TEST(BarControls, ReadAndStarFollowTheRows) {
  struct Case {
    const char* name;
    std::vector<MessageRow> rows;
    const char *readTitle, *readSymbol, *readHelp, *readSends;
    const char *starTitle, *starSymbol, *starHelp, *starSends;
  };
  const std::vector<Case> cases = {
      {"one of two unread, one starred", {row("a", "1", true, true), row("a", "2", false, false)}, "Mark Read",
       "envelope.open", "Mark read (Shift+Ctrl+U)", "read", "Star", "star", "Star (Shift+Ctrl+L)", "star"},
      {"none unread, both starred", {row("a", "1", false, true), row("a", "2", false, true)}, "Mark Unread",
       "envelope.badge", "Mark unread (Shift+Ctrl+U)", "unread", "Unstar", "star.fill", "Unstar (Shift+Ctrl+L)",
       "unstar"},
      {"three with the last unread", {row("a", "1", false, true), row("a", "2", false, true), row("a", "3", true, false)},
       "Mark Read", "envelope.open", "Mark read (Shift+Ctrl+U)", "read", "Star", "star", "Star (Shift+Ctrl+L)", "star"},
      // No rows: none unread and every one starred.
      {"no rows", {}, "Mark Unread", "envelope.badge", "Mark unread (Shift+Ctrl+U)", "unread", "Unstar", "star.fill",
       "Unstar (Shift+Ctrl+L)", "unstar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders lookup is an empty std::function, which throws if called, so neither word may
    // ask for it.
    auto cs = barControls(c.rows, {"read", "star"}, {});
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0].title, c.readTitle);
    EXPECT_EQ(cs[0].symbol, c.readSymbol);
    EXPECT_EQ(cs[0].help, c.readHelp);
    EXPECT_EQ(cs[0].sends, c.readSends);
    // The help text names the keys as Shift+Ctrl+U and the portable text as Ctrl+Shift+U, so the
    // two are checked apart.
    EXPECT_EQ(cs[0].shortcut, "Ctrl+Shift+U");
    EXPECT_EQ(cs[1].title, c.starTitle);
    EXPECT_EQ(cs[1].symbol, c.starSymbol);
    EXPECT_EQ(cs[1].help, c.starHelp);
    EXPECT_EQ(cs[1].sends, c.starSends);
    EXPECT_EQ(cs[1].shortcut, "Ctrl+Shift+L");
  }
}

// Seven words go in and six controls come out: frobnicate leaves no gap, so untrash lands at index
// 4.
TEST(BarControls, EachWordInListOrderUnknownWordsGiveNothing) {
  auto cs = barControls({row("a", "1", false, false)},
                        {"spam", "archive", "inbox", "trash", "frobnicate", "untrash", "notspam"}, {});
  struct Want {
    const char *word, *title, *symbol, *help, *shortcut, *sends;
  };
  const std::vector<Want> want = {
      {"spam", "Spam", "exclamationmark.octagon", "Report spam", "", "spam"},
      {"archive", "Archive", "archivebox", "Archive (Super+Ctrl+A)", "Ctrl+Meta+A", "archive"},
      // Archived offers the way back, where Archive would do nothing.
      {"inbox", "Move to Inbox", "tray.and.arrow.down", "Move to the Inbox", "", "inbox"},
      {"trash", "Delete", "trash", "Move to the trash (⌫)", "", "trash"},
      {"untrash", "Restore", "arrow.uturn.backward", "Take out of the trash", "", "untrash"},
      {"notspam", "Not Spam", "checkmark.shield", "Not spam", "", "notspam"},
  };
  ASSERT_EQ(cs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].word);
    // Compares the whole control at once; the nullopt says that these plain commands carry no
    // folders menu.
    EXPECT_EQ(cs[i], (BarControl{want[i].word, want[i].title, want[i].symbol, want[i].help, want[i].shortcut,
                                 want[i].sends, std::nullopt}));
  }
  EXPECT_TRUE(barControls({row("a", "1", false, false)}, {}, {}).empty());
}

TEST(FoldersMenuTest, OfferedOnlyForOneAccountWithCachedLabels) {
  const auto folders = cached("a", kWork);
  struct Case {
    const char* name;
    std::vector<MessageRow> rows;
    FoldersOf folders;
    bool offered;
  };
  // Each refusal has its own cause. In the two-account case the lookup has labels for both, so
  // only the mix of accounts can hide the menu; in the next, a lookup that knows a is asked about
  // b.
  const std::vector<Case> cases = {
      {"one account with labels", {row("a", "1", false, false), row("a", "2", false, false)}, folders, true},
      {"two accounts, both with labels", {row("a", "1", false, false), row("b", "2", false, false)},
       [](const QString&) { return kWork; }, false},
      {"an account without a cached sidebar", {row("b", "1", false, false)}, folders, false},
      {"a cached sidebar without labels", {row("a", "1", false, false)}, cached("a", {}), false},
      {"no rows", {}, folders, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cs = barControls(c.rows, {"archive", "folders"}, c.folders);
    const BarControl* f = find(cs, "folders");
    EXPECT_EQ(f != nullptr, c.offered);
    if (f) {
      EXPECT_EQ(f->title, "Folders");
      EXPECT_EQ(f->symbol, "folder");
      EXPECT_EQ(f->help, "Move to a folder, or put in another as well: in Gmail a message can be in several");
      EXPECT_EQ(f->sends, "");
    }
    EXPECT_NE(find(cs, "archive"), nullptr);
  }
}

TEST(FoldersMenuTest, MoveToAndAlsoInWithTheCheckMarkOnlyWhenEveryRowCarriesTheLabel) {
  // Work is carried by both rows, Trips by one.
  auto m = foldersMenu({row("a", "1", false, false, {"INBOX", "Label_1", "Label_2"}),
                        row("a", "2", false, false, {"Label_1"})},
                       cached("a", kWork));
  ASSERT_TRUE(m);
  // Every cached label is listed here, carried or not. INBOX, which a row carries but the cache
  // does not hold, is not.
  EXPECT_EQ(m->moveTo, (std::vector<Choice>{{"Work", "move", "Label_1"}, {"Trips", "move", "Label_2"}}));
  // Work is on both rows, so it is marked and sends unlabel; Trips is on the first row alone, so
  // it is unmarked and sends label.
  EXPECT_EQ(m->alsoIn, (std::vector<Choice>{{"✓ Work", "unlabel", "Label_1"}, {"Trips", "label", "Label_2"}}));

  // Exact ids: "Label_10" is not "Label_1".
  auto exact = foldersMenu({row("a", "1", false, false, {"Label_10"})}, cached("a", kWork));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->alsoIn[0], (Choice{"Work", "label", "Label_1"}));
}

TEST(MenuEntriesTest, WordsTitledDividersKeptUnknownWordsVerbatim) {
  // Eight words give eight entries: the two empty words in a row stay two dividers, and nothing is
  // merged or dropped.
  auto e = menuEntries({"archive", "", "read", "", "", "frobnicate", "inbox", "unstar"});
  const std::vector<MenuEntry> want = {
      {false, "Archive", "archive"}, {true, "", ""}, {false, "Mark Read", "read"}, {true, "", ""},
      {true, "", ""},                {false, "frobnicate", "frobnicate"},       {false, "Move to Inbox", "inbox"},
      {false, "Unstar", "unstar"},
  };
  EXPECT_EQ(e, want);
  // The bar knows "inbox" too, with the menu's title: Archived offers it there.
  ASSERT_EQ(barControls({}, {"inbox"}, {}).size(), 1u);
  EXPECT_EQ(barControls({}, {"inbox"}, {})[0].title, menuTitle("inbox"));
  const std::vector<std::pair<const char*, const char*>> titles = {
      {"trash", "Delete"}, {"untrash", "Restore"}, {"unread", "Mark Unread"}, {"star", "Star"},
      {"spam", "Spam"},    {"notspam", "Not Spam"}, {"Archive", "Archive"}};
  for (const auto& [w, t] : titles) EXPECT_EQ(menuTitle(w), t) << w;
}

}  // namespace
}  // namespace ambervale::mail
