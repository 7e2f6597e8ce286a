// The program's read-only picture of its worker: the status tree every event carries, and the
// reply of the requests that only change something. Only ever decoded; a newer Status replaces
// the older one whole.
#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "ambervale/api/json.h"

namespace ambervale::api {

struct Account {
  struct Counts {
    qint64 messages = 0, deleted = 0, bytes = 0, contacts = 0, otherContacts = 0;
    std::optional<qint64> calendars, events;
    bool operator==(const Counts&) const = default;
  };
  // One of the contacts, calendars and Gmail settings loops.
  struct Side {
    QString state, phase, lastSync, error;
    std::optional<QString> line;
    bool operator==(const Side&) const = default;
    // The loop's one-line state: its line (or state word), and for "idle" the time of the last
    // success relative to now.
    QString display(const QDateTime& now = QDateTime::currentDateTimeUtc(), const QLocale& locale = QLocale()) const;
  };
  struct Backup {
    QString dir;
    qint64 every = 0;
    QString state, phase, last, next, error;
    bool operator==(const Backup&) const = default;
  };
  struct History {
    QString last, error;
    bool operator==(const History&) const = default;
  };
  struct Export {
    QString state, phase, path, error;
    bool operator==(const Export&) const = default;
  };

  QString email, dir, state, phase;
  qint64 done = 0, total = 0;
  bool fullSync = false;
  Counts counts;
  std::optional<qint64> free, needed;
  std::optional<double> rate;
  std::optional<qint64> limit, inGmail;
  std::optional<bool> measured;
  std::optional<QString> spaceNote;
  QString lastSync, nextSync, error;
  std::optional<Side> contactsSync, calendarsSync, settingsSync;
  std::optional<Backup> backup;
  std::optional<History> history;
  std::optional<bool> spam;
  std::optional<Export> exportState;  // key "export"
  QString line;
  qint64 percent = 0;
  double perMinute = 0;
  QString timeLeft;
  bool healthy = false;

  bool operator==(const Account&) const = default;
  const QString& id() const { return email; }

  // The one reader of the worker's time texts: an RFC 3339 instant (with or without a fraction of
  // a second, with a zone), or nothing for any other text and for instants up to 1970-01-01.
  static std::optional<QDateTime> date(const QString& text);
};

struct Status {
  struct SignIn {
    bool waiting = false;
    QString url, error;
  };
  QString version, archive;
  std::optional<QString> speed;
  bool client = false;
  QString clientFile;
  SignIn signIn;
  std::vector<Account> accounts;
  std::optional<QStringList> log;

  static Decoded<Status> fromJson(const Json& j);
  // Some account is downloading: in "syncing" with a phase other than "Looking for changes".
  bool syncing() const;
};

void read(Reader& r, Account::Counts& c);
void read(Reader& r, Account::Side& s);
void read(Reader& r, Account::Backup& b);
void read(Reader& r, Account::History& h);
void read(Reader& r, Account::Export& e);
void read(Reader& r, Account& a);
void read(Reader& r, Status::SignIn& s);
void read(Reader& r, Status& s);

size_t qHash(const Account::Counts& v, size_t seed = 0);
size_t qHash(const Account::Side& v, size_t seed = 0);
size_t qHash(const Account::Backup& v, size_t seed = 0);
size_t qHash(const Account::History& v, size_t seed = 0);
size_t qHash(const Account::Export& v, size_t seed = 0);
size_t qHash(const Account& v, size_t seed = 0);

}  // namespace ambervale::api
