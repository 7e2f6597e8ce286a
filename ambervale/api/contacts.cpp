/*
 * Moves contacts between JSON and the structs the views use, and turns the fields of a card into
 * what is shown and opened. Most types go through their field list. The exceptions are the card,
 * read key by key because its photo has to be decoded, and the save request, which joins two
 * objects into one. A card arrives with its editable form inside, and that form is what a later
 * save sends back.
 */
#include "ambervale/api/contacts.h"

#include "ambervale/common/format.h"
#include "ambervale/common/links.h"

namespace ambervale::api {

AMBERVALE_API_FIELDS(ContactRow, resourceName, name, emails, phone, organization, photo)
AMBERVALE_API_FIELDS(TypedValue, value, type)
AMBERVALE_API_FIELDS(PostalAddress, type, street, city, region, postalCode, country)
AMBERVALE_API_FIELDS(ContactEdit, resourceName, etag, prefix, given, middle, family, suffix, nickname, emails, phones,
                     urls, addresses, organization, department, title, birthday, notes)
AMBERVALE_API_FIELDS(ContactCard::Field, label, value, kind)
AMBERVALE_API_FIELDS(ContactsList, email, query)
AMBERVALE_API_FIELDS(GetContact, email, resourceName)
AMBERVALE_API_FIELDS(DeleteContact, email, resourceName)
AMBERVALE_API_FIELDS(SaveContact::Reply, resourceName)

Json TypedValue::toJson() const { return Writer::fields(*this); }
Json PostalAddress::toJson() const { return Writer::fields(*this); }
Json ContactEdit::toJson() const { return Writer::fields(*this); }

// Any date that can't be understood is shown as it came. "--05-17" becomes "0000-05-17" and splits
// into 0, 5 and 17, a day without a year; "1990-05" gives two numbers, not three, so the raw text
// is returned.
QString ContactCard::Field::text(const QLocale& locale) const {
  if (kind != QLatin1String("date")) return value;
  QString v = value;
  v.replace(QLatin1String("--"), QLatin1String("0000-"));
  std::vector<int> parts;
  for (const auto& piece : v.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
    bool ok = false;
    int n = piece.toInt(&ok, 10);
    if (ok) parts.push_back(n);
  }
  if (parts.size() != 3) return value;
  const bool noYear = parts[0] == 0;
  // Year 2000 fills in for a missing year because it is a leap year: "--02-29" is still a valid
  // day, and dayAndMonth is then used so that the 2000 isn't shown.
  const QDate day = common::gregorianDate(noYear ? 2000 : parts[0], parts[1], parts[2]);
  if (!day.isValid()) return value;
  return noYear ? common::dayAndMonth(day, locale) : common::longDate(day, locale);
}

std::optional<QUrl> ContactCard::Field::link() const {
  if (kind == QLatin1String("email")) return common::openableLink(QStringLiteral("mailto:") + value, {"mailto"});
  if (kind == QLatin1String("phone")) {
    // Only white space is dropped, so "12 34-56" opens as tel:1234-56.
    QString digits;
    for (QChar c : value) {
      if (!c.isSpace()) digits += c;
    }
    return common::openableLink(QStringLiteral("tel:") + digits, {"tel"});
  }
  if (kind == QLatin1String("url")) return common::openableLink(value, {"https", "http"});
  return std::nullopt;
}

Decoded<ContactCard> ContactCard::fromJson(const Json& j) { return decode<ContactCard>(j); }
Decoded<SaveContact::Reply> SaveContact::Reply::fromJson(const Json& j) { return decode<Reply>(j); }

Json ContactsList::toJson() const { return Writer::fields(*this); }
Json GetContact::toJson() const { return Writer::fields(*this); }
Json DeleteContact::toJson() const { return Writer::fields(*this); }

// merge overwrites equal keys, but the edit has emails and no email, so the account's address
// survives beside it.
Json SaveContact::toJson() const { return Writer().put("email", email).merge(edit.toJson()).json(); }

QString SaveContact::id() const { return edit.resourceName.isEmpty() ? QStringLiteral("new") : edit.resourceName; }

void read(Reader& r, ContactRow& c) { r.fields(c); }
void read(Reader& r, TypedValue& t) { r.fields(t); }
void read(Reader& r, PostalAddress& p) { r.fields(p); }
void read(Reader& r, ContactEdit& e) { r.fields(e); }
void read(Reader& r, ContactCard::Field& f) { r.fields(f); }

// The photo is Base64 in the JSON.
void read(Reader& r, ContactCard& c) {
  r.req("name", c.name);
  r.req("subtitle", c.subtitle);
  r.req("fields", c.fields);
  std::optional<QString> photo;
  r.opt("photo", photo);
  if (photo) {
    // Without the abort option Qt skips characters outside the alphabet, and "***" would pass as
    // an empty photo; with it the reply fails with "photo: not Base64". A missing photo never gets
    // here and leaves c.photo empty.
    auto bytes = QByteArray::fromBase64Encoding(photo->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) {
      r.fail("photo", "not Base64");
    } else {
      c.photo = *bytes;
    }
  }
  r.req("edit", c.edit);
}

void read(Reader& r, SaveContact::Reply& s) { r.fields(s); }

size_t qHash(const ContactRow& v, size_t seed) { return Hasher::fields(v, seed); }
// The id isn't in the field list, yet operator== compares it, so the hash is spelled out to
// include it. Two values read from the same JSON therefore differ in hash as well.
size_t qHash(const TypedValue& v, size_t seed) { return Hasher(seed)(v.value)(v.type)(v.id).value(); }
size_t qHash(const PostalAddress& v, size_t seed) {
  return Hasher(seed)(v.type)(v.street)(v.city)(v.region)(v.postalCode)(v.country)(v.id).value();
}
size_t qHash(const ContactEdit& v, size_t seed) { return Hasher::fields(v, seed); }
size_t qHash(const ContactCard::Field& v, size_t seed) { return Hasher::fields(v, seed); }

}  // namespace ambervale::api
