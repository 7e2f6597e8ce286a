// What the main window and the mail views share: the three tabs, the accounts a mailbox covers
// (Scope), the window's selection (Place) and the holder of the composition the compose sheet
// shows. Plain values on the GUI thread; nothing is kept on disk.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <variant>

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "ambervale/api/mailboxes.h"
#include "ambervale/api/messages.h"
#include "ambervale/api/status.h"

namespace ambervale::mail {

enum class Tab { mail, contacts, calendar };
inline constexpr std::array<Tab, 3> kTabs{Tab::mail, Tab::contacts, Tab::calendar};
// "Mail", "Contacts", "Calendar".
QString rawValue(Tab t);
// Exactly one of the three texts, case and blanks included; none for anything else.
std::optional<Tab> tabFrom(const QString& raw);

// One account's mailboxes, or those of every account that has a folder.
struct Scope {
  std::optional<QString> account;  // none: all
  static Scope all() { return {}; }
  static Scope of(QString email) { return {std::move(email)}; }
  bool isAll() const { return !account; }
  bool operator==(const Scope&) const = default;
  // The accounts it covers in this status: its one e-mail (listed or not), or every account with
  // a folder, in status order.
  QStringList emails(const api::Status& status) const;
};
size_t qHash(const Scope& s, size_t seed = 0);

// The window's selection and what its detail column shows.
struct Place {
  enum class Kind { status = 0, mailbox = 1, contacts = 2, calendar = 3 };
  Kind kind = Kind::status;
  QString address;     // status, contacts, calendar ("" for every ready account's calendar)
  Scope scope;         // mailbox
  api::Mailbox box;    // mailbox, as it was when the row was built

  static Place status(QString e) { return {Kind::status, std::move(e), {}, {}}; }
  static Place mailbox(Scope s, api::Mailbox m) { return {Kind::mailbox, {}, std::move(s), std::move(m)}; }
  static Place contacts(QString e) { return {Kind::contacts, std::move(e), {}, {}}; }
  static Place calendar(QString e) { return {Kind::calendar, std::move(e), {}, {}}; }

  // Mailboxes compare by key, label and labelName only: a changed count keeps the place.
  bool operator==(const Place& o) const;
  // The account it belongs to: none for a mailbox of all accounts and for the all-accounts calendar.
  std::optional<QString> email() const;
  // The tab that shows it.
  Tab tab() const;
};
size_t qHash(const Place& p, size_t seed = 0);

// The message being written in the compose sheet.
struct Composition {
  QUuid id;
  api::SendMail mail;
  QMap<QString, QString> fileNames;  // path -> the name shown
  // A new empty message from email.
  static Composition fresh(const QString& email);
  // A reply or forward the worker prepared, sent from email (compose.cpp).
  static Composition answer(const QString& email, const api::Answer::Reply& reply);
};

// Shows the compose sheet while current holds a composition.
class Composer : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const std::optional<Composition>& current() const { return current_; }
  void setCurrent(std::optional<Composition> c) {
    current_ = std::move(c);
    emit currentChanged();
  }
 signals:
  void currentChanged();

 private:
  std::optional<Composition> current_;
};

// The accounts that have a folder and are not still choosing it, in status order.
std::vector<api::Account> ready(const api::Status& status);
QStringList readyEmails(const api::Status& status);

}  // namespace ambervale::mail

template <>
struct std::hash<ambervale::mail::Place> {
  size_t operator()(const ambervale::mail::Place& p) const { return ambervale::mail::qHash(p); }
};
