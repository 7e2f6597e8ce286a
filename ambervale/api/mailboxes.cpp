#include "ambervale/api/mailboxes.h"

namespace ambervale::api {

QString Mailbox::systemImage() const {
  static const std::pair<const char*, const char*> kinds[] = {
      {"inbox", "tray"},       {"starred", "star"},         {"important", "flag"},  {"sent", "paperplane"},
      {"drafts", "doc"},       {"archived", "archivebox"},  {"all", "tray.full"},   {"spam", "xmark.octagon"},
      {"trash", "trash"},      {"deleted", "xmark.bin"},
  };
  for (const auto& [k, symbol] : kinds) {
    if (kind == QLatin1String(k)) return QString::fromLatin1(symbol);
  }
  return QStringLiteral("folder");
}

std::optional<std::vector<Folder>> Folder::kids() const {
  if (children && !children->empty()) return children;
  return std::nullopt;
}

Decoded<Sidebar> Sidebar::fromJson(const Json& j) { return decode<Sidebar>(j); }

Json Mailboxes::toJson() const { return Writer().put("emails", emails).json(); }

void read(Reader& r, Mailbox& m) {
  r.req("key", m.key);
  r.req("name", m.name);
  r.req("kind", m.kind);
  r.req("label", m.label);
  r.req("labelName", m.labelName);
  r.opt("without", m.without);
  r.req("deleted", m.deleted);
  r.req("unread", m.unread);
  r.req("actions", m.actions);
  r.req("menu", m.menu);
  r.req("leaves", m.leaves);
}

void read(Reader& r, Folder& f) {
  r.req("path", f.path);
  r.req("name", f.name);
  r.req("unread", f.unread);
  r.opt("mailbox", f.mailbox);
  r.opt("children", f.children);
}

void read(Reader& r, LabelCount& l) {
  r.req("id", l.id);
  r.req("name", l.name);
  r.req("type", l.type);
  r.req("total", l.total);
  r.req("unread", l.unread);
}

void read(Reader& r, Sidebar& s) {
  r.req("mailboxes", s.mailboxes);
  r.req("folders", s.folders);
  r.req("labels", s.labels);
}

size_t qHash(const Mailbox& m, size_t seed) { return Hasher(seed)(m.key).value(); }
size_t qHash(const Folder& f, size_t seed) {
  return Hasher(seed)(f.path)(f.name)(f.unread)(f.mailbox)(f.children).value();
}
size_t qHash(const LabelCount& l, size_t seed) {
  return Hasher(seed)(l.id)(l.name)(l.type)(l.total)(l.unread).value();
}

}  // namespace ambervale::api
