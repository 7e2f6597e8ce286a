/*
 * Sets the rules by which the window's selection is compared, hashed and traced back to an account
 * and a tab. Place looks only at the fields its kind uses, and for a mailbox its equality and hash
 * go through those of Scope. Two filters over the status stay apart: Scope covers each account
 * with a folder, while ready also drops one whose state is still "choosing".
 */
#include "ambervale/mail/navigation.h"

#include <QHashFunctions>

namespace ambervale::mail {

QString rawValue(Tab t) {
  switch (t) {
    case Tab::mail: return QStringLiteral("Mail");
    case Tab::contacts: return QStringLiteral("Contacts");
    case Tab::calendar: return QStringLiteral("Calendar");
  }
  return {};
}

// The search goes back through rawValue, so the texts stand in one place. A new tab must also be
// in kTabs, or its text is not found.
std::optional<Tab> tabFrom(const QString& raw) {
  for (Tab t : kTabs) {
    if (rawValue(t) == raw) return t;
  }
  return std::nullopt;
}

QStringList Scope::emails(const api::Status& status) const {
  if (account) return {*account};
  QStringList out;
  for (const auto& a : status.accounts) {
    if (!a.dir.isEmpty()) out << a.email;
  }
  return out;
}

size_t qHash(const Scope& s, size_t seed) {
  QtPrivate::QHashCombine combine;
  if (!s.account) return combine(seed, 0);
  return combine(combine(seed, 1), *s.account);
}

bool Place::operator==(const Place& o) const {
  if (kind != o.kind) return false;
  if (kind == Kind::mailbox) return scope == o.scope && box == o.box;
  return address == o.address;
}

std::optional<QString> Place::email() const {
  switch (kind) {
    case Kind::status:
    case Kind::contacts: return address;
    case Kind::mailbox: return scope.account;
    case Kind::calendar: return address.isEmpty() ? std::nullopt : std::optional<QString>(address);
  }
  return std::nullopt;
}

Tab Place::tab() const {
  switch (kind) {
    case Kind::contacts: return Tab::contacts;
    case Kind::calendar: return Tab::calendar;
    default: return Tab::mail;
  }
}

size_t qHash(const Place& p, size_t seed) {
  QtPrivate::QHashCombine combine;
  size_t h = combine(seed, static_cast<int>(p.kind));
  // Label and labelName count in equality but not here: two labels with one key share a hash,
  // which is allowed, while equal places must not hash apart.
  if (p.kind == Place::Kind::mailbox) return combine(qHash(p.scope, h), p.box.key);
  return combine(h, p.address);
}

Composition Composition::fresh(const QString& email) {
  Composition c;
  c.id = QUuid::createUuid();
  c.mail.email = email;
  return c;
}

std::vector<api::Account> ready(const api::Status& status) {
  std::vector<api::Account> out;
  for (const auto& a : status.accounts) {
    if (!a.dir.isEmpty() && a.state != QLatin1String("choosing")) out.push_back(a);
  }
  return out;
}

QStringList readyEmails(const api::Status& status) {
  QStringList out;
  for (const auto& a : ready(status)) out << a.email;
  return out;
}

}  // namespace ambervale::mail
