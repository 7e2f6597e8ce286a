/*
 * Splits a list answer into the raw text of its elements and, separately, reads the few needed
 * members out of one such element. ReadRawPage checks the whole body with nlohmann, then walks it
 * with simdjson and copies out each element and the page tokens. DecodePerson and DecodeEvent
 * later parse one stored element afresh, sharing the helpers for objects and texts. The field
 * lists and the resource name check used when building requests are also kept here.
 */
#include "google/people_json.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "google/people_records.h"

namespace ambervale::google {

// Callers recognise it with Is, not by its text.
const Error kSyncTokenExpired = Error::Sentinel("the contacts sync token has expired");

// The tests spell this list out in percent-encoded form, so a change here needs the same change
// there.
const char kPersonFields[] =
    "addresses,biographies,birthdays,calendarUrls,clientData,emailAddresses,events,externalIds,"
    "imClients,interests,locales,locations,memberships,metadata,miscKeywords,names,nicknames,"
    "occupations,organizations,phoneNumbers,photos,relations,sipAddresses,skills,urls,userDefined";
// Each of these is also in kPersonFields, so the answer to an update can show what was replaced.
const char kUpdatePersonFields[] =
    "names,emailAddresses,phoneNumbers,addresses,organizations,birthdays,biographies,urls,nicknames";
const char kOtherContactFields[] = "emailAddresses,metadata,names,phoneNumbers,photos";

namespace {

// simdjson's raw text of an object can run on to the next token, so the blanks before a "," or "]"
// have to go to leave the element's own bytes.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

Result<RawPage> ReadRawPage(std::string_view body, std::string_view itemsKey) {
  // simdjson's on-demand reader gives the spans but checks only what it visits: the whole answer
  // is checked first, so a span is never taken from broken JSON.
  if (!nlohmann::json::accept(body)) return Fail("decoding Google's answer: not JSON");
  simdjson::ondemand::parser parser;
  // simdjson reads past the end of its input and needs this padded copy. The spans point into it,
  // so whatever outlives this call must be copied into strings.
  simdjson::padded_string padded(body);
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS)
    return Fail("decoding Google's answer: not JSON");
  simdjson::ondemand::object obj;
  if (doc.get_object().get(obj) != simdjson::SUCCESS)
    return Fail("decoding Google's answer: not a JSON object");
  RawPage page;
  for (auto field : obj) {
    std::string_view key;
    // Keys are compared after their escapes are resolved.
    if (field.unescaped_key().get(key) != simdjson::SUCCESS)
      return Fail("decoding Google's answer: a member name does not decode");
    simdjson::ondemand::value v;
    if (field.value().get(v) != simdjson::SUCCESS) continue;
    if (key == itemsKey) {
      // If the items member occurs twice, the last one counts, even when it is not a list.
      page.items.clear();
      simdjson::ondemand::array arr;
      if (v.get_array().get(arr) != simdjson::SUCCESS) continue;
      bool whole = true;
      for (auto el : arr) {
        simdjson::ondemand::object item;
        std::string_view raw;
        if (el.get_object().get(item) != simdjson::SUCCESS ||
            item.raw_json().get(raw) != simdjson::SUCCESS) {
          whole = false;
          continue;
        }
        page.items.emplace_back(trimRight(raw));
      }
      // One element that is not an object empties the whole list, so a caller never gets part of a
      // page's items.
      if (!whole) page.items.clear();
    } else if (key == "nextPageToken" || key == "nextSyncToken") {
      std::string_view s;
      if (v.get_string().get(s) != simdjson::SUCCESS) continue;
      (key == "nextPageToken" ? page.nextPageToken : page.nextSyncToken) = std::string(s);
    }
  }
  return page;
}

namespace {

Result<nlohmann::json> objectOf(std::string_view raw, std::string_view what) {
  auto j = nlohmann::json::parse(raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("decoding {}: not a JSON object", what);
  return j;
}

// A missing or null member leaves out as it was; a member of another type is an error that names
// the key.
Result<void> textOf(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail("decoding {}: not a text", key);
  out = it->get<std::string>();
  return {};
}

}  // namespace

// A person without metadata, or with null there, counts as not deleted; "deleted":"true" as a text
// fails.
Result<Person> DecodePerson(std::string_view raw) {
  auto j = objectOf(raw, "a person");
  if (!j) return std::unexpected(j.error());
  Person p;
  Result<void> r;
  // The || stops at the first failure, so r holds that error.
  if (!(r = textOf(*j, "resourceName", p.resourceName)) || !(r = textOf(*j, "etag", p.etag)))
    return std::unexpected(r.error());
  auto md = j->find("metadata");
  if (md != j->end() && !md->is_null()) {
    if (!md->is_object()) return Fail("decoding metadata: not an object");
    auto d = md->find("deleted");
    if (d != md->end() && !d->is_null()) {
      if (!d->is_boolean()) return Fail("decoding deleted: not a boolean");
      p.metadata.deleted = d->get<bool>();
    }
  }
  return p;
}

Result<Event> DecodeEvent(std::string_view raw) {
  auto j = objectOf(raw, "an event");
  if (!j) return std::unexpected(j.error());
  Event e;
  Result<void> r;
  if (!(r = textOf(*j, "id", e.id)) || !(r = textOf(*j, "status", e.status)))
    return std::unexpected(r.error());
  return e;
}

bool ValidResourceName(std::string_view name) {
  std::string_view id;
  if (name.starts_with("people/")) id = name.substr(7);
  else if (name.starts_with("otherContacts/")) id = name.substr(14);
  else return false;
  if (id.empty()) return false;
  // Explicit ASCII ranges do not depend on the locale and refuse bytes of non-ASCII letters;
  // "people/a/b" fails at its second "/".
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace ambervale::google
