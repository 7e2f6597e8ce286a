// The contact requests: the list of one account's contacts, one card, saving and deleting, and the
// editable form of a contact that arrives inside a card and goes back flattened in a save.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "ambervale/api/json.h"
#include "ambervale/api/status.h"

namespace ambervale::api {

struct ContactRow {
  QString resourceName, name, emails, phone, organization;
  bool photo = false;
  bool operator==(const ContactRow&) const = default;
  const QString& id() const { return resourceName; }
};

// One e-mail address, phone number or web address. id is a local identity only: fresh for every
// value made or read, never written, so two values read from the same JSON are not equal.
struct TypedValue {
  QString value, type;
  QUuid id = QUuid::createUuid();
  bool operator==(const TypedValue&) const = default;
  Json toJson() const;
};

struct PostalAddress {
  QString type, street, city, region, postalCode, country;
  QUuid id = QUuid::createUuid();
  bool operator==(const PostalAddress&) const = default;
  Json toJson() const;
};

struct ContactEdit {
  QString resourceName, etag, prefix, given, middle, family, suffix, nickname;
  std::vector<TypedValue> emails, phones, urls;
  std::vector<PostalAddress> addresses;
  QString organization, department, title, birthday, notes;
  bool operator==(const ContactEdit&) const = default;
  Json toJson() const;
};

struct ContactCard {
  struct Field {
    QString label, value, kind;
    bool operator==(const Field&) const = default;
    // What the card shows: a "date" as a date in the user's locale (without a year when it has
    // none), any other kind as its value.
    QString text(const QLocale& locale = QLocale()) const;
    // What the field opens: mailto for an e-mail, tel for a phone, an http or https address for
    // a web address; nothing for anything else.
    std::optional<QUrl> link() const;
  };
  QString name, subtitle;
  std::vector<Field> fields;
  std::optional<QByteArray> photo;  // Base64 in the JSON
  ContactEdit edit;
  static Decoded<ContactCard> fromJson(const Json& j);
};

struct ContactsList {
  QString email, query;
  static constexpr std::string_view name = "contacts";
  using Reply = List<ContactRow>;
  Json toJson() const;
};

struct GetContact {
  QString email, resourceName;
  static constexpr std::string_view name = "contact";
  using Reply = ContactCard;
  Json toJson() const;
};

// Written as one object: email beside the seventeen keys of the edit.
struct SaveContact {
  QString email;
  ContactEdit edit;
  struct Reply {
    QString resourceName;
    static Decoded<Reply> fromJson(const Json& j);
  };
  static constexpr std::string_view name = "saveContact";
  Json toJson() const;
  // The edit's contact key, or "new" for a contact not yet created.
  QString id() const;
};

struct DeleteContact {
  QString email, resourceName;
  static constexpr std::string_view name = "deleteContact";
  using Reply = Status;
  Json toJson() const;
};

void read(Reader& r, ContactRow& c);
void read(Reader& r, TypedValue& t);
void read(Reader& r, PostalAddress& p);
void read(Reader& r, ContactEdit& e);
void read(Reader& r, ContactCard::Field& f);
void read(Reader& r, ContactCard& c);
void read(Reader& r, SaveContact::Reply& s);

size_t qHash(const ContactRow& v, size_t seed = 0);
size_t qHash(const TypedValue& v, size_t seed = 0);
size_t qHash(const PostalAddress& v, size_t seed = 0);
size_t qHash(const ContactEdit& v, size_t seed = 0);
size_t qHash(const ContactCard::Field& v, size_t seed = 0);

}  // namespace ambervale::api
