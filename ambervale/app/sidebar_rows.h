// The sidebar's rows for a tab: sections, account rows, mailboxes and the "Folders" outline with
// their badges and the place each selectable row stands for, and the sets of accounts whose
// sidebars the shown sections ask the cache to load.
#pragma once

#include <optional>
#include <vector>

#include "ambervale/api/status.h"
#include "ambervale/app/account_page.h"
#include "ambervale/mail/navigation.h"
#include "ambervale/mail/sidebar_cache.h"

namespace ambervale::app {

struct SidebarRow {
  enum class Kind { section, account, mailbox, folders, folder, contacts, calendar };
  Kind kind = Kind::section;
  QString id;        // stable within its parent: the account's e-mail, the mailbox key, the folder path
  QString text;      // shown verbatim
  QString subtitle;  // the account row's state line
  QString symbol;
  qint64 badge = 0;  // shown when not 0
  std::optional<mail::Place> place;  // none: not selectable
  std::vector<SidebarRow> children;
  AccountDot dot = AccountDot::none;  // the account row's dot
  bool operator==(const SidebarRow&) const = default;
  // The sidebar cuts long texts with "…": a row that shows an address or a folder's name has it
  // whole in its tooltip (an account row with its state line below); our own titles have none.
  QString toolTip() const;
  // What a screen reader says beside the row's text: the account row's state line whole.
  QString accessibleDescription() const { return kind == Kind::account ? subtitle : QString(); }
  // The same rows in the same places; only texts, counts and places' records may differ.
  bool sameShape(const SidebarRow& o) const;
};

struct SidebarContent {
  std::vector<SidebarRow> sections;
  std::vector<QStringList> loads;  // in the order the sections ask
};

// A state line's forms from whole to shortest, each still saying what happens and how far it is:
// "Downloading messages 275 of 19,423 (1%), about 2 hours left" gives up the time left, then the
// percentage, then the words after the first, then those after the counts, so the counts stay
// readable where the line is cut.
// The row shows the first that fits, and past the last cuts it at the end.
QStringList lineForms(const QString& line);

SidebarContent sidebarRows(const api::Status& status, mail::Tab tab, const mail::LabelStore& labels);
// The outline of folders, every selectable row tagged with scope.
std::vector<SidebarRow> folderGroup(const std::vector<api::Folder>& folders, const mail::Scope& scope);

}  // namespace ambervale::app
