// The message commands on screen: the action bar (icon-only buttons and the folders menu), the
// list's context menu and the window's shortcuts for the bar. They only render message_commands.h;
// every click ends in the host's Perform.
#pragma once

#include <optional>
#include <vector>

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "ambervale/mail/message_commands.h"

class QGridLayout;
class QMenu;
class QShortcut;
class QToolButton;

namespace ambervale::mail {

class ActionBar : public QWidget {
  Q_OBJECT
 public:
  explicit ActionBar(QWidget* parent = nullptr);

  // Shows the controls for these rows from the mailbox's actions list. The same controls are kept
  // and only retitled (the focus and the view under them stay); while the folders menu is open,
  // nothing changes under the person: the new rows and entries wait until it closes.
  void show(std::vector<MessageRow> rows, const QStringList& actions, const FoldersOf& folders, Perform perform);
  // Runs the control the word made (a shortcut's target); false when the bar has none.
  bool trigger(const QString& word);
  const std::vector<BarControl>& controls() const { return controls_; }
  QToolButton* button(const QString& word) const;
  // The folders control's menu, shown by its click; none when the bar has no folders control.
  QMenu* foldersMenu() const { return foldersMenu_; }
  // The buttons in rows of n (all on one row until set); a narrow viewer wraps its bar.
  void setColumns(int n);
  int columns() const { return columns_; }
  // The width of one button and of the whole bar on one row; 0 without buttons.
  int buttonWidth() const;
  int lineWidth() const;
  int gap() const;
  int margins() const;

 private:
  struct Pending {
    std::vector<MessageRow> rows;
    QStringList actions;
    FoldersOf folders;
    Perform perform;
  };
  void clear();
  void apply(Pending p);
  void fillFolders(QMenu& menu, const FoldersMenu& folders);

  void arrange();
  QGridLayout* layout_;
  int columns_ = 1 << 20;
  std::vector<MessageRow> rows_;
  std::vector<BarControl> controls_;
  Perform perform_;
  QPointer<QMenu> foldersMenu_;
  std::optional<Pending> pending_;  // what to show once the open folders menu closes
};

// The context menu's entries for these rows, added to menu.
void fillActionMenu(QMenu& menu, const std::vector<MessageRow>& rows, const QStringList& words, Perform perform);

// The bar's shortcuts, made once per window: several bars on screen would each make them
// ambiguous, so they act on the one bar set active.
class BarShortcuts : public QObject {
  Q_OBJECT
 public:
  explicit BarShortcuts(QWidget* window);
  void setActive(ActionBar* bar) { active_ = bar; }
  ActionBar* active() const { return active_; }
  const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

 private:
  QPointer<ActionBar> active_;
  std::vector<QShortcut*> shortcuts_;
};

}  // namespace ambervale::mail
