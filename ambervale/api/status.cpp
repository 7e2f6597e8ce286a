/*
 * Decodes the worker's status tree and answers the questions asked of it: when a time text was,
 * what a side loop's line says, whether a download runs. Decoding starts at Status::fromJson and
 * goes down through one read overload per record type, each driven by that type's field list. The
 * same lists feed the account hashes.
 */
#include "ambervale/api/status.h"

#include "ambervale/common/format.h"
#include "base/text.h"

namespace ambervale::api {

std::optional<QDateTime> Account::date(const QString& text) {
  const std::string s = text.toStdString();
  // Only the internet date-time form: a capital T between date and time, a Z or a signed offset.
  if (s.size() < 20 || s[10] != 'T') return std::nullopt;

  // A zone offset is folded into the instant, so "2026-12-16T12:00:00+01:00" comes back as 11:00
  // UTC.
  auto t = ParseRFC3339(s);
  if (!t) return std::nullopt;
  const int64_t ms = UnixMillis(*t);
  // A zero time such as "0001-01-01T00:00:00Z" passes the form check and parses, but lies before
  // 1970 and so counts as no date.
  if (t->time_since_epoch().count() <= 0) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QString Account::Side::display(const QDateTime& now, const QLocale& locale) const {
  QString text = line ? *line : state;
  // Tests state and not text, so an idle loop with its own line still gets the time. When lastSync
  // gives no date, neither the space nor a time is added.
  if (state == QLatin1String("idle")) {
    if (auto at = Account::date(lastSync)) text += QLatin1Char(' ') + common::relativeTime(*at, now, locale);
  }
  return text;
}

Decoded<Status> Status::fromJson(const Json& j) { return decode<Status>(j); }

bool Status::syncing() const {
  // One match is enough, and no accounts gives false. The phase is compared word for word, so an
  // empty phase while "syncing" counts as downloading.
  for (const auto& a : accounts) {
    if (a.state == QLatin1String("syncing") && a.phase != QLatin1String("Looking for changes")) return true;
  }
  return false;
}

AMBERVALE_API_FIELDS(Account::Counts, messages, deleted, bytes, contacts, otherContacts, calendars, events)
AMBERVALE_API_FIELDS(Account::Side, state, phase, lastSync, error, line)
AMBERVALE_API_FIELDS(Account::Backup, dir, every, state, phase, last, next, error)
AMBERVALE_API_FIELDS(Account::History, last, error)
AMBERVALE_API_FIELDS(Account::Export, state, phase, path, error)
constexpr auto fieldsOf(const Account*) {
  using A = Account;
  // Keys are spelled out because "export" is a C++ keyword and cannot name a member, so it maps to
  // exportState. A new Account member needs an entry here as well: == picks it up by itself, this
  // list does not.
  return std::tuple{
      Key{"email", &A::email},         Key{"dir", &A::dir},
      Key{"state", &A::state},         Key{"phase", &A::phase},
      Key{"done", &A::done},           Key{"total", &A::total},
      Key{"fullSync", &A::fullSync},   Key{"counts", &A::counts},
      Key{"free", &A::free},           Key{"needed", &A::needed},
      Key{"rate", &A::rate},           Key{"limit", &A::limit},
      Key{"inGmail", &A::inGmail},     Key{"measured", &A::measured},
      Key{"spaceNote", &A::spaceNote}, Key{"lastSync", &A::lastSync},
      Key{"nextSync", &A::nextSync},   Key{"error", &A::error},
      Key{"contactsSync", &A::contactsSync}, Key{"calendarsSync", &A::calendarsSync},
      Key{"settingsSync", &A::settingsSync}, Key{"backup", &A::backup},
      Key{"history", &A::history},     Key{"spam", &A::spam},
      Key{"export", &A::exportState},  Key{"line", &A::line},
      Key{"percent", &A::percent},     Key{"perMinute", &A::perMinute},
      Key{"timeLeft", &A::timeLeft},   Key{"healthy", &A::healthy},
  };
}
AMBERVALE_API_FIELDS(Status::SignIn, waiting, url, error)
AMBERVALE_API_FIELDS(Status, version, archive, speed, client, clientFile, signIn, accounts, log)

void read(Reader& r, Account::Counts& c) { r.fields(c); }
void read(Reader& r, Account::Side& s) { r.fields(s); }
void read(Reader& r, Account::Backup& b) { r.fields(b); }
void read(Reader& r, Account::History& h) { r.fields(h); }
void read(Reader& r, Account::Export& e) { r.fields(e); }
void read(Reader& r, Account& a) { r.fields(a); }
void read(Reader& r, Status::SignIn& s) { r.fields(s); }
void read(Reader& r, Status& s) { r.fields(s); }

// Equal values must hash alike, which holds as long as these lists name only members that ==
// compares.
size_t qHash(const Account::Counts& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const Account::Side& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const Account::Backup& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const Account::History& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const Account::Export& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const Account& v, size_t seed) { return Hasher::fields(v, seed); }

}  // namespace ambervale::api
