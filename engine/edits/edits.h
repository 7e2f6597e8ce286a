// The records of the contact and calendar screens and the pure steps behind their edits: the
// contact card read from a stored person, the editor's form turned into a People person, and the
// event editor's form turned into a Calendar event body.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace ambervale::engine {

// Contacts ------------------------------------------------------------------------------------

struct Typed {
  std::string value, type;
};

struct PostalAddress {
  std::string type, street, city, region, postalCode, country;
};

// The contact editor's form.
struct ContactEdit {
  std::string resourceName, etag, prefix, given, middle, family, suffix, nickname;
  std::vector<Typed> emails, phones, urls;
  std::vector<PostalAddress> addresses;
  std::string organization, department, title, birthday, notes;

  // The People person for this form; empty lists are kept so that they clear the field at Google.
  Result<std::string> person() const;
};

struct CardField {
  std::string label, value, kind;
};

// What the contact screen shows of one contact.
struct ContactCard {
  std::string name, subtitle;
  std::vector<CardField> fields;
  std::optional<std::string> photo;  // the picture's bytes; null in JSON when there is none
  ContactEdit edit;
};

// The fields of the contact records with their JSON keys, in the order the app knows them:
// f(key, member) for each. One list serves the engine's encoding and the worker's reading.
template <class T, class F>
  requires std::same_as<std::remove_const_t<T>, Typed>
void eachField(T& t, F&& f) {
  f("value", t.value);
  f("type", t.type);
}
template <class T, class F>
  requires std::same_as<std::remove_const_t<T>, PostalAddress>
void eachField(T& a, F&& f) {
  f("type", a.type);
  f("street", a.street);
  f("city", a.city);
  f("region", a.region);
  f("postalCode", a.postalCode);
  f("country", a.country);
}
template <class T, class F>
  requires std::same_as<std::remove_const_t<T>, ContactEdit>
void eachField(T& e, F&& f) {
  f("resourceName", e.resourceName);
  f("etag", e.etag);
  f("prefix", e.prefix);
  f("given", e.given);
  f("middle", e.middle);
  f("family", e.family);
  f("suffix", e.suffix);
  f("nickname", e.nickname);
  f("emails", e.emails);
  f("phones", e.phones);
  f("urls", e.urls);
  f("addresses", e.addresses);
  f("organization", e.organization);
  f("department", e.department);
  f("title", e.title);
  f("birthday", e.birthday);
  f("notes", e.notes);
}

void to_json(nlohmann::ordered_json& j, const Typed& t);
void to_json(nlohmann::ordered_json& j, const PostalAddress& a);
void to_json(nlohmann::ordered_json& j, const ContactEdit& e);
void to_json(nlohmann::ordered_json& j, const CardField& f);
void to_json(nlohmann::ordered_json& j, const ContactCard& c);
// The contact editor's form as the worker's requests carry it, by the keys of eachField.
void from_json(const nlohmann::json& j, Typed& r);
void from_json(const nlohmann::json& j, PostalAddress& r);
void from_json(const nlohmann::json& j, ContactEdit& r);

// The card of a stored person JSON, without its photo; the decoding error for text that is not a
// person.
Result<ContactCard> card(std::string_view person);

// A People date as shown: "1990-06-12", "--06-12" without a year, "" without month or day.
std::string iso(int64_t year, int64_t month, int64_t day);

// "1990-06-12" (a real date) or "--06-12" (checked against a leap year) as its integer parts.
Result<std::map<std::string, int>> parseBirthday(std::string_view text);

// Calendars -----------------------------------------------------------------------------------

// The event editor's form; times as texts (a date for all-day, else RFC 3339 with an offset).
struct EventEdit {
  std::string calendar, id, summary, location, description;
  bool allDay = false;
  std::string start, end, timeZone;
  std::optional<std::vector<std::string>> recurrence;  // absent: none sent; empty: sent empty
  bool notify = false;
  std::string repeats;
  bool through = false;
  std::string series;
  int64_t was = 0;  // the edited occurrence's scheduled start, ms since 1970; 0 when not known

  // The Calendar API body for this (settled) edit.
  Result<std::string> json() const;
};
// The event editor's form as the worker's requests carry it (a null recurrence stays absent).
void from_json(const nlohmann::json& j, EventEdit& r);

// An instance id "<series>_20260105T090000Z" or "<series>_20260105": the series id and the
// occurrence's original start as {"dateTime": …} in UTC or {"date": …}.
struct Instance {
  std::string series;
  nlohmann::ordered_json originalStart;
};
std::optional<Instance> splitInstance(std::string_view id);

}  // namespace ambervale::engine
