/*
 * Turns per-account label counts into the sidebar's data and writes that as JSON. buildSidebar
 * first totals the unread counts by label ID and by user label name, then fills the system
 * mailboxes from the ID totals and makes a folder mailbox for each user label or label name. Each
 * mailbox passes through withActions, which chooses its actions from label and kind alone. The
 * folder mailboxes then go to folderTree, which splits their names at "/" and leaves the sorting
 * to toList. No state is kept between calls.
 */
#include "engine/mail/mailboxes.h"

#include <algorithm>
#include <map>

#include "base/text.h"

namespace ambervale::engine {
namespace {

Mailbox systemBox(std::string key, std::string name, std::string label,
                  std::vector<std::string> without = {}, bool deleted = false) {
  Mailbox m;
  // Copied before key is moved below; the other way round, kind would be read from a moved-from
  // string.
  m.kind = key;
  m.key = std::move(key);
  m.name = std::move(name);
  m.label = std::move(label);
  m.without = std::move(without);
  m.deleted = deleted;
  return m;
}

// A tree level under construction. Its children are keyed by the exact name part, so "Work" and
// "work" stay separate levels.
struct Node {
  Folder folder;
  std::map<std::string, Node> next;
};

// Works depth first and moves the folders out of the nodes, so the tree is spent afterwards.
// Children must be attached before their parent is moved, as they travel with it. The map yields
// byte order and the stable sort keeps it for names that are equal in lower case: "Work" stays
// before "work".
std::vector<Folder> toList(std::map<std::string, Node>& nodes) {
  std::vector<std::pair<std::string, Folder>> keyed;
  for (auto& [part, node] : nodes) {
    node.folder.children = toList(node.next);
    keyed.emplace_back(ToLowerUnicode(node.folder.name), std::move(node.folder));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Folder> out;
  out.reserve(keyed.size());
  for (auto& [k, f] : keyed) out.push_back(std::move(f));
  return out;
}

}  // namespace

std::vector<Mailbox> systemMailboxes(bool showSpam) {
  std::vector<Mailbox> boxes = {
      systemBox("inbox", "Inbox", "INBOX"),
      systemBox("starred", "Starred", "STARRED"),
      systemBox("important", "Important", "IMPORTANT"),
      systemBox("sent", "Sent", "SENT"),
      systemBox("drafts", "Drafts", "DRAFT"),
      systemBox("archived", "Archived", "", {"INBOX", "SENT", "DRAFT", "TRASH", "SPAM", "CHAT"}),
      systemBox("all", "All Mail", "", {"TRASH", "SPAM"}),
      systemBox("trash", "Trash", "TRASH"),
      systemBox("deleted", "Deleted in Gmail", "", {}, true),
  };
  // Index 7 is Trash in the list above, so Spam lands between All Mail and Trash. Adding or
  // removing a mailbox ahead of Trash means changing this number.
  if (showSpam) boxes.insert(boxes.begin() + 7, systemBox("spam", "Spam", "SPAM"));
  return boxes;
}

Mailbox withActions(Mailbox m) {
  // Both refer into m, so the code below may rewrite the three lists but must not touch label or
  // kind.
  const std::string& L = m.label;
  const std::string& K = m.kind;
  m.actions.clear();
  m.menu.clear();
  m.leaves.clear();

  // Nothing in Archived is in the Inbox, so there is nothing to archive: it offers the way back.
  const bool archived = K == "archived";
  if (L == "SPAM") m.actions = {"notspam"};
  else if (L == "TRASH") m.actions = {"untrash"};
  else if (archived) m.actions = {"inbox", "trash"};
  else m.actions = {"archive", "trash"};
  m.actions.insert(m.actions.end(), {"read", "star"});
  if (L != "SPAM") m.actions.push_back("spam");
  m.actions.push_back("folders");

  if (L == "TRASH") m.menu = {"untrash"};
  else if (archived) m.menu = {"inbox", "trash"};
  else m.menu = {"archive", "trash"};
  if (L != "INBOX" && L != "TRASH" && !archived) m.menu.push_back("inbox");
  m.menu.insert(m.menu.end(), {"", "read", "unread", "star", "unstar", ""});
  m.menu.push_back(L == "SPAM" ? "notspam" : "spam");

  if (L == "SPAM") m.leaves = {"notspam"};
  else if (L == "INBOX") m.leaves = {"archive", "move", "trash", "spam"};
  else if (L == "TRASH") m.leaves = {"untrash"};
  else if (L == "STARRED") m.leaves = {"unstar", "trash", "spam"};
  else {
    // Folders and the system mailboxes not named above, such as Sent and All Mail, end up here;
    // Archived and folders each add one entry of their own.
    m.leaves = {"trash", "spam"};
    if (K == "archived") m.leaves.push_back("inbox");
    if (K == "folder") m.leaves.push_back("unlabel");
  }
  return m;
}

std::vector<Folder> folderTree(const std::vector<Mailbox>& mailboxes) {
  Node root;
  for (const Mailbox& m : mailboxes) {
    Node* cur = &root;
    std::string path;
    size_t start = 0;
    for (;;) {
      size_t slash = m.name.find('/', start);
      std::string part = m.name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      path = path.empty() ? part : path + "/" + part;
      // Finds the level if another name already made it, so "Work" and "Work/2024" share a node in
      // whichever order they come. With "Home/Bills" alone, Home gets a path and name but no
      // mailbox, and its unread stays 0.
      auto [it, fresh] = cur->next.try_emplace(part);
      if (fresh) {
        it->second.folder.path = path;
        it->second.folder.name = part;
      }
      cur = &it->second;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Reached once per name, at its last part. Unread is the label's own number, not a sum over
    // its children.
    cur->folder.mailbox = m;
    cur->folder.unread = m.unread;
  }
  return toList(root.next);
}

Sidebar buildSidebar(const std::vector<AccountLabels>& accounts, bool single) {
  Sidebar s;
  std::map<std::string, int64_t> byID, byName;
  bool showSpam = single && !accounts.empty() && accounts.front().keepsSpam;
  std::vector<archive::LabelCount> userLabels;
  for (const auto& a : accounts) {
    for (const auto& c : a.counts) {
      byID[c.ID] += c.Unread;
      if (c.Type != "user") continue;
      byName[c.Name] += c.Unread;
      if (single) userLabels.push_back(c);
    }
  }
  for (Mailbox m : systemMailboxes(showSpam)) {
    // Trash and the mailboxes without a label, such as All Mail, keep the default of 0.
    if (!m.label.empty() && m.label != "TRASH") {
      auto it = byID.find(m.label);
      m.unread = it == byID.end() ? 0 : it->second;
    }
    s.mailboxes.push_back(withActions(std::move(m)));
  }
  std::vector<Mailbox> labelBoxes;
  if (single) {
    for (const auto& c : userLabels) {
      Mailbox m;
      m.key = "label:" + c.ID;
      m.name = c.Name;
      m.label = c.ID;
      m.unread = c.Unread;
      m.kind = "folder";
      labelBoxes.push_back(withActions(std::move(m)));
    }
    // Moved only once the loop above has read it. In the other branch the list stays empty.
    s.labels = std::move(userLabels);
  } else {
    for (const auto& [name, unread] : byName) {
      Mailbox m;
      // A folder here may stand for labels with different IDs in different accounts, so label
      // stays empty and labelName carries the name.
      m.key = "name:" + name;
      m.name = name;
      m.labelName = name;
      m.unread = unread;
      m.kind = "folder";
      labelBoxes.push_back(withActions(std::move(m)));
    }
  }
  s.folders = folderTree(labelBoxes);
  return s;
}

// The object keeps insertion order, so the order of these assignments is the order of the keys in
// the output.
void to_json(nlohmann::ordered_json& j, const Mailbox& m) {
  j = nlohmann::ordered_json::object();
  j["key"] = m.key;
  j["name"] = m.name;
  j["kind"] = m.kind;
  j["label"] = m.label;
  j["labelName"] = m.labelName;
  j["without"] = m.without.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(m.without);
  j["deleted"] = m.deleted;
  j["unread"] = m.unread;
  j["actions"] = m.actions;
  j["menu"] = m.menu;
  j["leaves"] = m.leaves;
}

void to_json(nlohmann::ordered_json& j, const Folder& f) {
  j = nlohmann::ordered_json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["unread"] = f.unread;
  j["mailbox"] = f.mailbox ? nlohmann::ordered_json(*f.mailbox) : nlohmann::ordered_json(nullptr);
  j["children"] = nlohmann::ordered_json::array();
  // Each child comes back through this function, so the nesting follows the tree; a leaf keeps the
  // empty array made above.
  for (const auto& c : f.children) j["children"].push_back(c);
}

void to_json(nlohmann::ordered_json& j, const Sidebar& s) {
  j = nlohmann::ordered_json::object();
  j["mailboxes"] = nlohmann::ordered_json::array();
  for (const auto& m : s.mailboxes) j["mailboxes"].push_back(m);
  j["folders"] = nlohmann::ordered_json::array();
  for (const auto& f : s.folders) j["folders"].push_back(f);
  j["labels"] = nlohmann::ordered_json::array();
  for (const auto& l : s.labels) j["labels"].push_back(l);
}

}  // namespace ambervale::engine
