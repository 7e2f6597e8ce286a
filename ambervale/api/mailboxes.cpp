/*
 * Turns the sidebar request into JSON and its reply back into records, with one field list per
 * record behind both, and Sidebar::fromJson starts a decode that returns to the read overloads
 * here for each nested mailbox, folder and label.
 */
#include "ambervale/api/mailboxes.h"

namespace ambervale::api {

QString Mailbox::systemImage() const {
  static const std::pair<const char*, const char*> kinds[] = {
      {"inbox", "tray"},       {"starred", "star"},         {"important", "flag"},  {"sent", "paperplane"},
      {"drafts", "doc"},       {"archived", "archivebox"},  {"all", "tray.full"},   {"spam", "xmark.octagon"},
      {"trash", "trash"},      {"deleted", "xmark.bin"},
  };
  // Case counts: "inbox" gives "tray", while "Inbox" matches no entry and ends as "folder".
  for (const auto& [k, symbol] : kinds) {
    if (kind == QLatin1String(k)) return QString::fromLatin1(symbol);
  }
  return QStringLiteral("folder");
}

// An empty list counts as no children, and the result is a copy of the whole subtree.
std::optional<std::vector<Folder>> Folder::kids() const {
  if (children && !children->empty()) return children;
  return std::nullopt;
}

Decoded<Sidebar> Sidebar::fromJson(const Json& j) { return decode<Sidebar>(j); }

AMBERVALE_API_FIELDS(Mailboxes, emails)
AMBERVALE_API_FIELDS(Mailbox, key, name, kind, label, labelName, without, deleted, unread, actions, menu, leaves)
AMBERVALE_API_FIELDS(Folder, path, name, unread, mailbox, children)
AMBERVALE_API_FIELDS(LabelCount, id, name, type, total, unread)
AMBERVALE_API_FIELDS(Sidebar, mailboxes, folders, labels)

Json Mailboxes::toJson() const { return Writer::fields(*this); }

void read(Reader& r, Mailbox& m) { r.fields(m); }
void read(Reader& r, Folder& f) { r.fields(f); }
void read(Reader& r, LabelCount& l) { r.fields(l); }
void read(Reader& r, Sidebar& s) { r.fields(s); }

// A mailbox is one by its key.
size_t qHash(const Mailbox& m, size_t seed) { return Hasher(seed)(m.key).value(); }
// The nested mailbox adds only its key, which still agrees with Folder's equality, since equal
// mailboxes have equal keys.
size_t qHash(const Folder& f, size_t seed) { return Hasher::fields(f, seed); }
size_t qHash(const LabelCount& l, size_t seed) { return Hasher::fields(l, seed); }

}  // namespace ambervale::api
