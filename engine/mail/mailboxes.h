// The sidebar's mailboxes, label folders and label list, with the actions each mailbox offers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/store.h"

namespace ambervale::engine {

// One virtual mailbox of the sidebar.
struct Mailbox {
  std::string key, name, kind, label, labelName;
  std::vector<std::string> without;  // written as null when empty
  bool deleted = false;
  int64_t unread = 0;
  std::vector<std::string> actions, menu, leaves;
};

// One level of the label tree.
struct Folder {
  std::string path, name;
  int64_t unread = 0;
  std::optional<Mailbox> mailbox;  // none for a level that is no label of its own
  std::vector<Folder> children;
};

struct Sidebar {
  std::vector<Mailbox> mailboxes;
  std::vector<Folder> folders;
  std::vector<archive::LabelCount> labels;
};

// The nine system mailboxes, with Spam before Trash when showSpam.
std::vector<Mailbox> systemMailboxes(bool showSpam);
// m with its actions, menu entries and leaving actions filled from its label and kind.
Mailbox withActions(Mailbox m);
// The label mailboxes as a tree by the "/" in their names, each level sorted by lower-cased name.
std::vector<Folder> folderTree(const std::vector<Mailbox>& mailboxes);

// One account's label counts, as the sidebar takes them.
struct AccountLabels {
  std::vector<archive::LabelCount> counts;
  bool keepsSpam = false;
};
// The sidebar over the accounts asked for; single is true when exactly one address was asked.
Sidebar buildSidebar(const std::vector<AccountLabels>& accounts, bool single);

void to_json(nlohmann::ordered_json& j, const Mailbox& m);
void to_json(nlohmann::ordered_json& j, const Folder& f);
void to_json(nlohmann::ordered_json& j, const Sidebar& s);

}  // namespace ambervale::engine
