// What each message command offers and sends: the action bar's controls, its folders menu and the
// list's context menu, worked out afresh from the rows on screen. Pure values; the bar, the context
// menu and the viewer header all render these, and every control ends in one Perform call.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "ambervale/api/mailboxes.h"
#include "ambervale/api/messages.h"

namespace ambervale::mail {

using api::LabelCount;
using api::MessageRow;

// The host's action: the rows, the action word and a label id ("" unless the word names a label).
// Returns at once; the host sends "act" and shows failures itself.
using Perform = std::function<void(const std::vector<MessageRow>& rows, const QString& action, const QString& label)>;
// The labels cached for one account alone; [] when none are cached.
using FoldersOf = std::function<std::vector<LabelCount>(const QString& email)>;

// The scans stop early; an empty list counts as none unread, all starred and carrying every label.
bool anyUnread(const std::vector<MessageRow>& rows);
bool allStarred(const std::vector<MessageRow>& rows);
bool allCarry(const std::vector<MessageRow>& rows, const QString& labelId);

// One choice: what it is titled and what it passes to Perform.
struct Choice {
  QString title, action, label;
  bool operator==(const Choice&) const = default;
};

// The folders menu: "Move to" and "Also in", each listing every label in the cache's order.
struct FoldersMenu {
  std::vector<Choice> moveTo, alsoIn;
  bool operator==(const FoldersMenu&) const = default;
};

// One control of the bar. shortcut is the key sequence's portable text ("Ctrl+Meta+A"), or "".
struct BarControl {
  QString word;  // the word of the mailbox's list that made it
  QString title, symbol, help, shortcut;
  QString sends;                       // the action word; "" for the folders menu
  std::optional<FoldersMenu> folders;  // only for "folders"
  bool operator==(const BarControl&) const = default;
};

// One control per known word of actions, in order; unknown words and a folders menu that cannot be
// offered (rows of several accounts, no cached labels) give nothing.
std::vector<BarControl> barControls(const std::vector<MessageRow>& rows, const QStringList& actions,
                                    const FoldersOf& folders);
// The folders menu for these rows, or none when it is not offered.
std::optional<FoldersMenu> foldersMenu(const std::vector<MessageRow>& rows, const FoldersOf& folders);

// One entry of the context menu: a divider, or an item sending word unchanged with an empty label.
struct MenuEntry {
  bool divider = false;
  QString title, word;
  bool operator==(const MenuEntry&) const = default;
};
std::vector<MenuEntry> menuEntries(const QStringList& menu);
// The context menu's title for a word; the word itself when it has none.
QString menuTitle(const QString& word);

// The bar's shortcuts, registered once per window: the bar word and its key sequence's portable text.
struct Shortcut {
  QString word, keys;
};
const std::vector<Shortcut>& barShortcuts();

}  // namespace ambervale::mail
