// The mail sidebar's one request: the mailboxes of a set of accounts, with each mailbox's actions
// and menu, the tree of user labels and the labels' counts.
#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "ambervale/api/json.h"

namespace ambervale::api {

struct Mailbox {
  QString key, name, kind, label, labelName;
  std::optional<QStringList> without;
  bool deleted = false;
  qint64 unread = 0;
  QStringList actions, menu, leaves;

  // The same selection: key, labelName and label only, so a changed count keeps it.
  bool operator==(const Mailbox& o) const { return key == o.key && labelName == o.labelName && label == o.label; }
  // The symbol shown before it, by kind ("tray", "star", ...; "folder" for anything else).
  QString systemImage() const;
};

struct Folder {
  QString path, name;
  qint64 unread = 0;
  std::optional<Mailbox> mailbox;  // absent for a level that is no label of its own
  std::optional<std::vector<Folder>> children;

  bool operator==(const Folder&) const = default;
  const QString& id() const { return path; }
  // The children of an outline row; absent for a leaf, so it shows no disclosure arrow.
  std::optional<std::vector<Folder>> kids() const;
};

struct LabelCount {
  QString id, name, type;
  qint64 total = 0, unread = 0;
  bool operator==(const LabelCount&) const = default;
};

struct Sidebar {
  std::vector<Mailbox> mailboxes;
  std::vector<Folder> folders;
  std::vector<LabelCount> labels;  // a single account's; empty for several
  static Decoded<Sidebar> fromJson(const Json& j);
};

struct Mailboxes {
  QStringList emails;
  static constexpr std::string_view name = "mailboxes";
  using Reply = Sidebar;
  Json toJson() const;
};

void read(Reader& r, Mailbox& m);
void read(Reader& r, Folder& f);
void read(Reader& r, LabelCount& l);
void read(Reader& r, Sidebar& s);

size_t qHash(const Mailbox& m, size_t seed = 0);  // key only: equal mailboxes have equal keys
size_t qHash(const Folder& f, size_t seed = 0);
size_t qHash(const LabelCount& l, size_t seed = 0);

}  // namespace ambervale::api
