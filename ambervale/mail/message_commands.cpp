/*
 * Turns the selected message rows and lists of action words into what a toolbar and a menu show:
 * titles, symbols, help, shortcuts and the word each one sends. Toolbar controls depend on the
 * rows, so read and star flip to their opposites and folders appears only when there is something
 * to offer. Menu entries depend on the words alone. Nothing here performs an action or keeps state
 * between calls, apart from constant tables built on first use.
 */
#include "ambervale/mail/message_commands.h"

#include <algorithm>

#include <QHash>
#include <QSet>

namespace ambervale::mail {
namespace {

// These strings are repeated in readable form in the help texts of barControls, where Meta is
// written as Super, so a changed key must be changed there too.
constexpr auto kArchiveKeys = "Ctrl+Meta+A";
constexpr auto kReadKeys = "Ctrl+Shift+U";
constexpr auto kStarKeys = "Ctrl+Shift+L";

}  // namespace

bool anyUnread(const std::vector<MessageRow>& rows) {
  return std::ranges::any_of(rows, &MessageRow::unread);
}

// True for an empty selection, whereas anyUnread is false for one; with no rows barControls
// therefore picks "unstar" and "unread".
bool allStarred(const std::vector<MessageRow>& rows) {
  return std::ranges::all_of(rows, &MessageRow::starred);
}

bool allCarry(const std::vector<MessageRow>& rows, const QString& labelId) {
  return std::ranges::all_of(rows, [&](const MessageRow& r) { return r.labels.contains(labelId); });
}

// Labels are looked up per account, so rows from two accounts give no menu. An empty selection has
// zero accounts and stops at the same test, which also keeps an empty folders callback from being
// called.
std::optional<FoldersMenu> foldersMenu(const std::vector<MessageRow>& rows, const FoldersOf& folders) {
  QSet<QString> accounts;
  for (const auto& r : rows) accounts.insert(r.account);
  if (accounts.size() != 1 || !folders) return std::nullopt;
  const auto labels = folders(*accounts.begin());
  if (labels.empty()) return std::nullopt;
  FoldersMenu m;
  for (const auto& l : labels) {
    m.moveTo.push_back({l.name, QStringLiteral("move"), l.id});
    // A folder is ticked and offers removal only if every row has it. With two rows of which one
    // carries the label, the entry is "label", which brings the other into line; once both carry
    // it, the entry becomes "unlabel".
    if (allCarry(rows, l.id)) {
      m.alsoIn.push_back({QStringLiteral("✓ ") + l.name, QStringLiteral("unlabel"), l.id});
    } else {
      m.alsoIn.push_back({l.name, QStringLiteral("label"), l.id});
    }
  }
  return m;
}

// Controls come out in the order of actions, and an unknown word is dropped without a gap. The
// word stays as given while sends follows the rows: "read" over one unread and two read rows sends
// "read", and over three read rows sends "unread".
std::vector<BarControl> barControls(const std::vector<MessageRow>& rows, const QStringList& actions,
                                    const FoldersOf& folders) {
  std::vector<BarControl> out;
  for (const QString& w : actions) {
    BarControl c{.word = w};
    if (w == "archive") {
      c.title = "Archive", c.symbol = "archivebox", c.help = "Archive (Super+Ctrl+A)", c.shortcut = kArchiveKeys;
      c.sends = "archive";
    } else if (w == "trash") {
      c.title = "Delete", c.symbol = "trash", c.help = "Move to the trash (⌫)", c.sends = "trash";
    } else if (w == "inbox") {
      c.title = "Move to Inbox", c.symbol = "tray.and.arrow.down", c.help = "Move to the Inbox", c.sends = "inbox";
    } else if (w == "untrash") {
      c.title = "Restore", c.symbol = "arrow.uturn.backward", c.help = "Take out of the trash", c.sends = "untrash";
    } else if (w == "notspam") {
      c.title = "Not Spam", c.symbol = "checkmark.shield", c.help = "Not spam", c.sends = "notspam";
    } else if (w == "read") {
      c.shortcut = kReadKeys;
      if (anyUnread(rows)) {
        c.title = "Mark Read", c.symbol = "envelope.open", c.help = "Mark read (Shift+Ctrl+U)", c.sends = "read";
      } else {
        c.title = "Mark Unread", c.symbol = "envelope.badge", c.help = "Mark unread (Shift+Ctrl+U)";
        c.sends = "unread";
      }
    } else if (w == "star") {
      c.shortcut = kStarKeys;
      if (allStarred(rows)) {
        c.title = "Unstar", c.symbol = "star.fill", c.help = "Unstar (Shift+Ctrl+L)", c.sends = "unstar";
      } else {
        c.title = "Star", c.symbol = "star", c.help = "Star (Shift+Ctrl+L)", c.sends = "star";
      }
    } else if (w == "spam") {
      c.title = "Spam", c.symbol = "exclamationmark.octagon", c.help = "Report spam", c.sends = "spam";
    } else if (w == "folders") {
      c.folders = foldersMenu(rows, folders);
      // Skips the push below, so no button appears without a menu behind it.
      if (!c.folders) continue;
      c.title = "Folders", c.symbol = "folder";
      c.help = "Move to a folder, or put in another as well: in Gmail a message can be in several";
    } else {
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

QString menuTitle(const QString& word) {
  static const QHash<QString, QString> titles = {
      {"archive", "Archive"}, {"trash", "Delete"},      {"untrash", "Restore"},   {"inbox", "Move to Inbox"},
      {"read", "Mark Read"},  {"unread", "Mark Unread"}, {"star", "Star"},         {"unstar", "Unstar"},
      {"spam", "Spam"},       {"notspam", "Not Spam"},
  };
  // A word missing from the table is shown as its own title.
  return titles.value(word, word);
}

std::vector<MenuEntry> menuEntries(const QStringList& menu) {
  std::vector<MenuEntry> out;
  for (const QString& w : menu) {
    // An empty word stands for a divider; each word gives exactly one entry, so neighbouring
    // dividers are not merged.
    if (w.isEmpty()) {
      out.push_back({.divider = true});
    } else {
      out.push_back({.divider = false, .title = menuTitle(w), .word = w});
    }
  }
  return out;
}

// Keyed by the bar's word, not by what is sent, so "read" and "star" each need one shortcut for
// both directions. The list lives until the program ends, so the reference stays valid.
const std::vector<Shortcut>& barShortcuts() {
  static const std::vector<Shortcut> all = {{"archive", kArchiveKeys}, {"read", kReadKeys}, {"star", kStarKeys}};
  return all;
}

}  // namespace ambervale::mail
