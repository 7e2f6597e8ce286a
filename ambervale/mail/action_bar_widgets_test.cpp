/*
 * Tests the action bar, its folders menu, the context menu and the window shortcuts by driving the
 * widgets directly, without showing a window. Each test hands the fixture's perform to the code
 * under test, clicks or triggers something, then compares the recorded calls with what is
 * expected, in order. The rows' unread state and labels decide which controls and folder entries
 * appear.
 */
#include "ambervale/mail/action_bar_widgets.h"

#include <QApplication>
#include <QMenu>
#include <QShortcut>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ambervale::mail {
namespace {

struct Call {
  std::vector<QString> ids;
  QString action, label;
  bool operator==(const Call&) const = default;
};

MessageRow row(QString id, bool unread, QStringList labels = {}) {
  MessageRow r;
  r.account = "a@x";
  r.messageID = std::move(id);
  r.unread = unread;
  r.labels = std::move(labels);
  return r;
}

// gtest builds a new fixture for each test, so calls starts empty. The lambda holds this, so the
// fixture has to outlive the widgets given perform; those are locals of the test body.
struct BarTest : ::testing::Test {
  std::vector<Call> calls;
  Perform perform = [this](const std::vector<MessageRow>& rows, const QString& action, const QString& label) {
    Call c{{}, action, label};
    for (const auto& r : rows) c.ids.push_back(r.messageID);
    calls.push_back(c);
  };
  // Knows only the account that row() fills in; another one gets an empty list.
  FoldersOf folders = [](const QString& e) {
    return e == "a@x" ? std::vector<LabelCount>{{"Label_1", "Work", "user", 1, 0}} : std::vector<LabelCount>{};
  };
};

TEST_F(BarTest, ButtonsShowTheControlsAndSendTheirWords) {
  ActionBar bar;
  bar.show({row("1", true, {"Label_1"}), row("2", false)}, {"archive", "read", "frobnicate", "folders"}, folders,
           perform);
  // The unknown word makes no button: four words in, three buttons out.
  ASSERT_EQ(bar.findChildren<QToolButton*>().size(), 3);
  EXPECT_EQ(bar.button("read")->toolTip(), "Mark read (Shift+Ctrl+U)");
  EXPECT_EQ(bar.button("read")->toolButtonStyle(), Qt::ToolButtonIconOnly);
  bar.button("read")->click();
  bar.button("archive")->click();
  // The folders menu: "Move to" then "Also in"; the label is carried by one row only.
  QMenu* menu = bar.foldersMenu();
  ASSERT_NE(menu, nullptr);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Move to", "Work", "Also in", "Work"}));
  // Section headings count as actions too, so index 3 is "Work" under "Also in". It sends the
  // label's id, not its title.
  menu->actions()[3]->trigger();
  EXPECT_EQ(calls, (std::vector<Call>{{{"1", "2"}, "read", ""}, {{"1", "2"}, "archive", ""}, {{"1", "2"}, "label", "Label_1"}}));
  // Rebuilt for other rows: the controls follow.
  bar.show({row("2", false)}, {"read"}, folders, perform);
  // The words went from three to one, so the bar is rebuilt. The old buttons are deleted at once,
  // and the count holds without an event loop turn.
  ASSERT_EQ(bar.findChildren<QToolButton*>().size(), 1);
  EXPECT_EQ(bar.button("read")->text(), "Mark Unread");
}

TEST_F(BarTest, ContextMenuEntriesAndWindowShortcutsOnTheActiveBar) {
  QMenu menu;
  fillActionMenu(menu, {row("3", false)}, {"archive", "", "", "frobnicate"}, perform);
  // Unlike the bar, the menu keeps an unknown word, with the word itself as its title; each empty
  // word becomes a separator.
  ASSERT_EQ(menu.actions().size(), 4);
  EXPECT_TRUE(menu.actions()[1]->isSeparator());
  EXPECT_TRUE(menu.actions()[2]->isSeparator());
  EXPECT_EQ(menu.actions()[3]->text(), "frobnicate");
  menu.actions()[3]->trigger();
  EXPECT_EQ(calls.back(), (Call{{"3"}, "frobnicate", ""}));

  // Two bars in one window, one set of shortcuts: they act on the active bar alone.
  QWidget window;
  auto* first = new ActionBar(&window);
  auto* second = new ActionBar(&window);
  first->show({row("1", true)}, {"archive", "read", "star"}, folders, perform);
  second->show({row("2", true)}, {"archive", "read", "star"}, folders, perform);
  BarShortcuts shortcuts(&window);
  ASSERT_EQ(shortcuts.shortcuts().size(), 3u);
  EXPECT_EQ(shortcuts.shortcuts()[0]->key(), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_A));
  EXPECT_EQ(shortcuts.shortcuts()[1]->key(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
  EXPECT_EQ(shortcuts.shortcuts()[2]->key(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
  calls.clear();
  // Emitting the signal by hand avoids needing focus or real key presses.
  emit shortcuts.shortcuts()[0]->activated();  // no active bar yet
  shortcuts.setActive(second);
  emit shortcuts.shortcuts()[1]->activated();
  // The shortcuts hold the bar through a QPointer, which turns null here; they don't fall back to
  // the first bar.
  delete second;  // the active bar gone: nothing
  emit shortcuts.shortcuts()[2]->activated();
  EXPECT_EQ(calls, (std::vector<Call>{{{"2"}, "read", ""}}));
  // The shortcuts belong to the window, so deleting a bar leaves all three.
  EXPECT_EQ(window.findChildren<QShortcut*>().size(), 3);
}

}  // namespace
}  // namespace ambervale::mail
