#include "ambervale/api/status.h"

#include "ambervale/common/format.h"
#include "base/text.h"

namespace ambervale::api {

std::optional<QDateTime> Account::date(const QString& text) {
  const std::string s = text.toStdString();
  // Only the internet date-time form: a capital T between date and time, a Z or a signed offset.
  if (s.size() < 20 || s[10] != 'T') return std::nullopt;

  auto t = ParseRFC3339(s);
  if (!t) return std::nullopt;
  const int64_t ms = UnixMillis(*t);
  if (t->time_since_epoch().count() <= 0) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QString Account::Side::display(const QDateTime& now, const QLocale& locale) const {
  QString text = line ? *line : state;
  if (state == QLatin1String("idle")) {
    if (auto at = Account::date(lastSync)) text += QLatin1Char(' ') + common::relativeTime(*at, now, locale);
  }
  return text;
}

Decoded<Status> Status::fromJson(const Json& j) { return decode<Status>(j); }

bool Status::syncing() const {
  for (const auto& a : accounts) {
    if (a.state == QLatin1String("syncing") && a.phase != QLatin1String("Looking for changes")) return true;
  }
  return false;
}

void read(Reader& r, Account::Counts& c) {
  r.req("messages", c.messages);
  r.req("deleted", c.deleted);
  r.req("bytes", c.bytes);
  r.req("contacts", c.contacts);
  r.req("otherContacts", c.otherContacts);
  r.opt("calendars", c.calendars);
  r.opt("events", c.events);
}

void read(Reader& r, Account::Side& s) {
  r.req("state", s.state);
  r.req("phase", s.phase);
  r.req("lastSync", s.lastSync);
  r.req("error", s.error);
  r.opt("line", s.line);
}

void read(Reader& r, Account::Backup& b) {
  r.req("dir", b.dir);
  r.req("every", b.every);
  r.req("state", b.state);
  r.req("phase", b.phase);
  r.req("last", b.last);
  r.req("next", b.next);
  r.req("error", b.error);
}

void read(Reader& r, Account::History& h) {
  r.req("last", h.last);
  r.req("error", h.error);
}

void read(Reader& r, Account::Export& e) {
  r.req("state", e.state);
  r.req("phase", e.phase);
  r.req("path", e.path);
  r.req("error", e.error);
}

void read(Reader& r, Account& a) {
  r.req("email", a.email);
  r.req("dir", a.dir);
  r.req("state", a.state);
  r.req("phase", a.phase);
  r.req("done", a.done);
  r.req("total", a.total);
  r.req("fullSync", a.fullSync);
  r.req("counts", a.counts);
  r.opt("free", a.free);
  r.opt("needed", a.needed);
  r.opt("rate", a.rate);
  r.opt("limit", a.limit);
  r.opt("inGmail", a.inGmail);
  r.opt("measured", a.measured);
  r.opt("spaceNote", a.spaceNote);
  r.req("lastSync", a.lastSync);
  r.req("nextSync", a.nextSync);
  r.req("error", a.error);
  r.opt("contactsSync", a.contactsSync);
  r.opt("calendarsSync", a.calendarsSync);
  r.opt("settingsSync", a.settingsSync);
  r.opt("backup", a.backup);
  r.opt("history", a.history);
  r.opt("spam", a.spam);
  r.opt("export", a.exportState);
  r.req("line", a.line);
  r.req("percent", a.percent);
  r.req("perMinute", a.perMinute);
  r.req("timeLeft", a.timeLeft);
  r.req("healthy", a.healthy);
}

void read(Reader& r, Status::SignIn& s) {
  r.req("waiting", s.waiting);
  r.req("url", s.url);
  r.req("error", s.error);
}

void read(Reader& r, Status& s) {
  r.req("version", s.version);
  r.req("archive", s.archive);
  r.opt("speed", s.speed);
  r.req("client", s.client);
  r.req("clientFile", s.clientFile);
  r.req("signIn", s.signIn);
  r.req("accounts", s.accounts);
  r.opt("log", s.log);
}

size_t qHash(const Account::Counts& v, size_t seed) {
  return Hasher(seed)(v.messages)(v.deleted)(v.bytes)(v.contacts)(v.otherContacts)(v.calendars)(v.events).value();
}
size_t qHash(const Account::Side& v, size_t seed) {
  return Hasher(seed)(v.state)(v.phase)(v.lastSync)(v.error)(v.line).value();
}
size_t qHash(const Account::Backup& v, size_t seed) {
  return Hasher(seed)(v.dir)(v.every)(v.state)(v.phase)(v.last)(v.next)(v.error).value();
}
size_t qHash(const Account::History& v, size_t seed) { return Hasher(seed)(v.last)(v.error).value(); }
size_t qHash(const Account::Export& v, size_t seed) {
  return Hasher(seed)(v.state)(v.phase)(v.path)(v.error).value();
}
size_t qHash(const Account& v, size_t seed) {
  return Hasher(seed)(v.email)(v.dir)(v.state)(v.phase)(v.done)(v.total)(v.fullSync)(v.counts)(v.free)(v.needed)(
             v.rate)(v.limit)(v.inGmail)(v.measured)(v.spaceNote)(v.lastSync)(v.nextSync)(v.error)(v.contactsSync)(
             v.calendarsSync)(v.settingsSync)(v.backup)(v.history)(v.spam)(v.exportState)(v.line)(v.percent)(
             v.perMinute)(v.timeLeft)(v.healthy)
      .value();
}

}  // namespace ambervale::api
