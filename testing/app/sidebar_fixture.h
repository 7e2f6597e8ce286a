// Tests' worker answers for "mailboxes" and statuses, built the way the worker writes them.
#pragma once

#include <nlohmann/json.hpp>

#include "ambervale/api/mailboxes.h"
#include "ambervale/api/status.h"

namespace ambervale::mail::fixture {

// The Inbox as the sidebar gives it to a list, with the actions of its bar and of its menu.
inline api::Mailbox inbox(QStringList actions, QStringList menu) {
  api::Mailbox m;
  m.key = "inbox";
  m.name = "Inbox";
  m.kind = "inbox";
  m.label = "INBOX";
  m.actions = std::move(actions);
  m.menu = std::move(menu);
  m.leaves = {"archive", "trash", "spam"};
  return m;
}

// One row of a "search" answer: message i of the account, dated `date`.
inline nlohmann::json row(const std::string& account, int i, int64_t date, bool unread = false) {
  return {{"account", account},
          {"id", "m" + std::to_string(i)},
          {"thread", "t" + std::to_string(i)},
          {"date", date},
          {"from", "bob@example.com"},
          {"sender", "Bob"},
          {"to", "me@example.com"},
          {"subject", i == 0 ? "" : "Subject " + std::to_string(i)},
          {"snippet", "snippet"},
          {"labels", nlohmann::json::array({"INBOX"})},
          {"unread", unread},
          {"starred", false},
          {"attachments", 0},
          {"deleted", false}};
}

inline nlohmann::json mailbox(const std::string& key, const std::string& name, const std::string& kind,
                              int64_t unread, const std::string& label = "") {
  return {{"key", key},       {"name", name},    {"kind", kind},
          {"label", label},   {"labelName", ""}, {"deleted", false},
          {"unread", unread}, {"actions", nlohmann::json::array({"archive"})},
          {"menu", nlohmann::json::array()},   {"leaves", nlohmann::json::array()}};
}

inline nlohmann::json folder(const std::string& path, const std::string& name, int64_t unread,
                             bool isLabel, nlohmann::json children = nullptr) {
  nlohmann::json f{{"path", path}, {"name", name}, {"unread", unread}};
  if (isLabel) f["mailbox"] = mailbox("label:" + path, name, "label", unread, path);
  if (!children.is_null()) f["children"] = std::move(children);
  return f;
}

// Inbox (unread as given), Starred (0) and the label tree "Work" > "Clients" > "Acme", where only
// "Work" and "Work/Clients/Acme" are labels.
inline nlohmann::json sidebar(int64_t inboxUnread = 3, bool withFolders = true) {
  nlohmann::json folders = nlohmann::json::array();
  if (withFolders) {
    folders.push_back(folder("Work", "Work", 0, true,
                             {folder("Work/Clients", "Clients", 12, false,
                                     {folder("Work/Clients/Acme", "Acme", 12, true)})}));
  }
  return {{"mailboxes", {mailbox("inbox", "Inbox", "inbox", inboxUnread), mailbox("starred", "Starred", "starred", 0)}},
          {"folders", folders},
          {"labels", nlohmann::json::array({{{"id", "Label_1"}, {"name", "Work"}, {"type", "user"}, {"total", 4}, {"unread", 0}}})}};
}

inline api::Account account(const QString& email, const QString& dir = "/data/a", const QString& state = "idle") {
  api::Account a;
  a.email = email;
  a.dir = dir;
  a.state = state;
  return a;
}

inline api::Status status(std::vector<api::Account> accounts, bool client = true) {
  api::Status s;
  s.client = client;
  s.accounts = std::move(accounts);
  return s;
}

}  // namespace ambervale::mail::fixture
