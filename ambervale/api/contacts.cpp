#include "ambervale/api/contacts.h"

#include "ambervale/common/format.h"
#include "ambervale/common/links.h"

namespace ambervale::api {

Json TypedValue::toJson() const { return Writer().put("value", value).put("type", type).json(); }

Json PostalAddress::toJson() const {
  return Writer()
      .put("type", type)
      .put("street", street)
      .put("city", city)
      .put("region", region)
      .put("postalCode", postalCode)
      .put("country", country)
      .json();
}

Json ContactEdit::toJson() const {
  return Writer()
      .put("resourceName", resourceName)
      .put("etag", etag)
      .put("prefix", prefix)
      .put("given", given)
      .put("middle", middle)
      .put("family", family)
      .put("suffix", suffix)
      .put("nickname", nickname)
      .put("emails", emails)
      .put("phones", phones)
      .put("urls", urls)
      .put("addresses", addresses)
      .put("organization", organization)
      .put("department", department)
      .put("title", title)
      .put("birthday", birthday)
      .put("notes", notes)
      .json();
}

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
  const QDate day = common::gregorianDate(noYear ? 2000 : parts[0], parts[1], parts[2]);
  if (!day.isValid()) return value;
  return noYear ? common::dayAndMonth(day, locale) : common::longDate(day, locale);
}

std::optional<QUrl> ContactCard::Field::link() const {
  if (kind == QLatin1String("email")) return common::openableLink(QStringLiteral("mailto:") + value, {"mailto"});
  if (kind == QLatin1String("phone")) {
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

Json ContactsList::toJson() const { return Writer().put("email", email).put("query", query).json(); }
Json GetContact::toJson() const { return Writer().put("email", email).put("resourceName", resourceName).json(); }
Json DeleteContact::toJson() const { return Writer().put("email", email).put("resourceName", resourceName).json(); }

Json SaveContact::toJson() const { return Writer().put("email", email).merge(edit.toJson()).json(); }

QString SaveContact::id() const { return edit.resourceName.isEmpty() ? QStringLiteral("new") : edit.resourceName; }

void read(Reader& r, ContactRow& c) {
  r.req("resourceName", c.resourceName);
  r.req("name", c.name);
  r.req("emails", c.emails);
  r.req("phone", c.phone);
  r.req("organization", c.organization);
  r.req("photo", c.photo);
}

void read(Reader& r, TypedValue& t) {
  r.req("value", t.value);
  r.req("type", t.type);
}

void read(Reader& r, PostalAddress& p) {
  r.req("type", p.type);
  r.req("street", p.street);
  r.req("city", p.city);
  r.req("region", p.region);
  r.req("postalCode", p.postalCode);
  r.req("country", p.country);
}

void read(Reader& r, ContactEdit& e) {
  r.req("resourceName", e.resourceName);
  r.req("etag", e.etag);
  r.req("prefix", e.prefix);
  r.req("given", e.given);
  r.req("middle", e.middle);
  r.req("family", e.family);
  r.req("suffix", e.suffix);
  r.req("nickname", e.nickname);
  r.req("emails", e.emails);
  r.req("phones", e.phones);
  r.req("urls", e.urls);
  r.req("addresses", e.addresses);
  r.req("organization", e.organization);
  r.req("department", e.department);
  r.req("title", e.title);
  r.req("birthday", e.birthday);
  r.req("notes", e.notes);
}

void read(Reader& r, ContactCard::Field& f) {
  r.req("label", f.label);
  r.req("value", f.value);
  r.req("kind", f.kind);
}

void read(Reader& r, ContactCard& c) {
  r.req("name", c.name);
  r.req("subtitle", c.subtitle);
  r.req("fields", c.fields);
  std::optional<QString> photo;
  r.opt("photo", photo);
  if (photo) {
    auto bytes = QByteArray::fromBase64Encoding(photo->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) {
      r.fail("photo", "not Base64");
    } else {
      c.photo = *bytes;
    }
  }
  r.req("edit", c.edit);
}

void read(Reader& r, SaveContact::Reply& s) { r.req("resourceName", s.resourceName); }

size_t qHash(const ContactRow& v, size_t seed) {
  return Hasher(seed)(v.resourceName)(v.name)(v.emails)(v.phone)(v.organization)(v.photo).value();
}
size_t qHash(const TypedValue& v, size_t seed) { return Hasher(seed)(v.value)(v.type)(v.id).value(); }
size_t qHash(const PostalAddress& v, size_t seed) {
  return Hasher(seed)(v.type)(v.street)(v.city)(v.region)(v.postalCode)(v.country)(v.id).value();
}
size_t qHash(const ContactEdit& v, size_t seed) {
  return Hasher(seed)(v.resourceName)(v.etag)(v.prefix)(v.given)(v.middle)(v.family)(v.suffix)(v.nickname)(
             v.emails)(v.phones)(v.urls)(v.addresses)(v.organization)(v.department)(v.title)(v.birthday)(v.notes)
      .value();
}
size_t qHash(const ContactCard::Field& v, size_t seed) {
  return Hasher(seed)(v.label)(v.value)(v.kind).value();
}

}  // namespace ambervale::api
