// The contact card read from a stored person, and the editor's saves and deletes: at Google first,
// then in the archive from Google's answer, then contacts.vcf.
#include <date/date.h>

#include "base/crypto.h"
#include "base/text.h"
#include "engine/account.h"
#include "engine/edits/edits.h"
#include "engine/engine.h"
#include "engine/internal.h"

namespace ambervale::engine {
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

// Reads the members of a stored person the card needs, matching keys without regard to case (the
// exact key first). A member of the wrong type makes the whole person unreadable.
class PersonReader {
 public:
  // Returns null for a missing key, for a JSON null and for an obj that is no object, so callers
  // need a single test. An exact key holding null ends the search without trying the folded keys.
  // The pointer reaches into obj, so the parsed document must outlive it.
  const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    if (auto it = obj.find(key); it != obj.end()) return it->is_null() ? nullptr : &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (EqualFoldASCII(it.key(), key)) return it->is_null() ? nullptr : &*it;
    }
    return nullptr;
  }
  std::string str(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v) return "";
    // The error is recorded and an empty text handed back, so reading goes on and card() reports
    // the failure once, after the last read.
    if (!v->is_string()) return bad(key, "a text");
    return v->get<std::string>();
  }
  int64_t integer(const json& obj, std::string_view key) {
    const json* v = member(obj, key);
    if (!v) return 0;
    // A number written with a fraction, such as 6.0, is parsed as floating point and is refused
    // here too.
    if (!v->is_number_integer() && !v->is_number_unsigned()) {
      bad(key, "a whole number");
      return 0;
    }
    return v->get<int64_t>();
  }
  // The objects of a list member; a missing one is empty.
  std::vector<const json*> list(const json& obj, std::string_view key) {
    std::vector<const json*> out;
    const json* v = member(obj, key);
    if (!v) return out;
    if (!v->is_array()) {
      bad(key, "a list");
      return out;
    }
    for (const json& item : *v) {
      // Null items are skipped without an error, while one item of another kind empties the whole
      // result and records one. The pointers returned reach into the parsed document.
      if (item.is_null()) continue;
      if (!item.is_object()) {
        bad(key, "a list of objects");
        return {};
      }
      out.push_back(&item);
    }
    return out;
  }
  const std::optional<std::string>& err() const { return err_; }

 private:
  std::string bad(std::string_view key, std::string_view want) {
    // The first wrong member is kept and later ones are ignored, so the message names the earliest
    // in reading order.
    if (!err_) err_ = fmt::format("reading the contact: {} is not {}", key, want);
    return "";
  }
  std::optional<std::string> err_;
};

std::string label(std::string_view type, std::string_view fallback) {
  return type.empty() ? std::string(fallback) : ToLowerASCII(type);
}

std::string joinNonEmpty(std::initializer_list<std::string_view> parts, std::string_view sep) {
  // An empty part takes its separator with it: "Ada" and "" joined by a space give "Ada", with
  // nothing trailing.
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// True when text holds a letter of a right-to-left script (Hebrew, Arabic, Syriac, Thaana, N'Ko…).
bool rightToLeft(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes the UTF-8 character has: 0xD9 shifted right by 5 is 6, so
    // two. A byte that cannot lead a character counts as one, which keeps the loop moving forward
    // on malformed text.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
    // A character cut off at the end of the text stops the scan before the loop below would read
    // past it.
    if (i + n > text.size()) break;
    // The mask strips the length bits, then six bits come from each following byte. For D9 85:
    // 0xD9 & 0x1f is 0x19, and (0x19 << 6) | 0x05 is 0x645, an Arabic letter inside the first
    // range below.
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    if ((c >= 0x0590 && c <= 0x08ff) || (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefe) ||
        (c >= 0x10800 && c <= 0x10fff) || (c >= 0x1e800 && c <= 0x1efff)) {
      return true;
    }
    i += n;
  }
  return false;
}

// The parts joined as one line; where any of them is written right to left, each part is isolated
// (FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE), so no part's direction reorders its neighbours.
std::string joinIsolated(std::initializer_list<std::string_view> parts, std::string_view sep) {
  bool mixed = false;
  for (auto p : parts) mixed = mixed || rightToLeft(p);
  // Lines without right-to-left letters stay free of invisible control characters, so they compare
  // equal to the plain joined text.
  if (!mixed) return joinNonEmpty(parts, sep);
  std::string out;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += "\u2068";
    out += p;
    out += "\u2069";
  }
  return out;
}

std::string dateText(PersonReader& r, const json& d) {
  const json* date = r.member(d, "date");
  // An absent date is no error, as a birthday may carry nothing but a text. An empty result
  // therefore means no usable date, while a wrong type shows up through r.err().
  if (!date) return "";
  if (!date->is_object()) {
    r.str(d, "date");  // records the wrong type
    return "";
  }
  // Missing members are read as 0, which iso() takes as absent: month 2 and day 29 without a year
  // give "--02-29".
  return iso(r.integer(*date, "year"), r.integer(*date, "month"), r.integer(*date, "day"));
}

bool twoDigits(std::string_view s, int& out) {
  // The exact length and the digit test keep out signs, spaces and one-digit numbers. On refusal
  // out keeps its old value.
  if (s.size() != 2 || !isdigit(static_cast<unsigned char>(s[0])) || !isdigit(static_cast<unsigned char>(s[1])))
    return false;
  out = (s[0] - '0') * 10 + (s[1] - '0');
  return true;
}

ojson typedList(const std::vector<Typed>& items) {
  ojson out = ojson::array();
  for (const Typed& t : items) {
    // Rows left blank in the form are dropped and the others trimmed: "   " vanishes and " +44 1 "
    // is sent as "+44 1". The type goes out as it stands.
    std::string_view v = TrimSpace(t.value);
    if (v.empty()) continue;
    out.push_back({{"value", v}, {"type", t.type}});
  }
  return out;
}

}  // namespace

std::string iso(int64_t year, int64_t month, int64_t day) {
  if (month == 0 || day == 0) return "";
  if (year != 0) return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day);
  return fmt::format("--{:02d}-{:02d}", month, day);
}

Result<std::map<std::string, int>> parseBirthday(std::string_view text) {
  auto refuse = [&] { return Fail("birthday {}: write it as 1990-06-12, or --06-12", Quote(text)); };
  int month = 0, day = 0;
  if (text.size() >= 2 && text.starts_with("--")) {
    std::string_view rest = text.substr(2);
    // The length is tested first, and || stops at the first failure, so the index and the substr
    // calls stay inside the text. For "--06-12" the rest is "06-12".
    if (rest.size() != 5 || rest[2] != '-' || !twoDigits(rest.substr(0, 2), month) ||
        !twoDigits(rest.substr(3), day))
      return refuse();
    // Checked against a leap year, so 29 February is a birthday.
    if (!date::year_month_day(date::year(2000), date::month(month), date::day(day)).ok()) return refuse();
    return std::map<std::string, int>{{"month", month}, {"day", day}};
  }
  int hi = 0, lo = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !twoDigits(text.substr(0, 2), hi) ||
      !twoDigits(text.substr(2, 2), lo) || !twoDigits(text.substr(5, 2), month) ||
      !twoDigits(text.substr(8, 2), day))
    return refuse();
  // The year was read as two pairs of digits, so 1990 arrives as 19 and 90. The calendar check
  // that follows refuses well-formed but impossible dates such as 2023-02-29 or month 13.
  const int year = hi * 100 + lo;
  if (!date::year_month_day(date::year(year), date::month(month), date::day(day)).ok()) return refuse();
  return std::map<std::string, int>{{"year", year}, {"month", month}, {"day", day}};
}

Result<ContactCard> card(std::string_view person) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // which the next line tests.
  json root = json::parse(person, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Fail("reading the contact: not a JSON object");
  PersonReader r;
  ContactCard c;
  ContactEdit& e = c.edit;
  e.resourceName = r.str(root, "resourceName");
  e.etag = r.str(root, "etag");

  auto names = r.list(root, "names");
  // One name entry is read, the first. Nicknames, birthdays, organizations and biographies are
  // treated the same way, because the form has a single place for them.
  if (!names.empty()) {
    const json& n = *names[0];
    e.prefix = r.str(n, "honorificPrefix");
    e.given = r.str(n, "givenName");
    e.middle = r.str(n, "middleName");
    e.family = r.str(n, "familyName");
    e.suffix = r.str(n, "honorificSuffix");
    c.name = r.str(n, "displayName");
  }
  if (auto nick = r.list(root, "nicknames"); !nick.empty()) e.nickname = r.str(*nick[0], "value");

  auto typed = [&](std::string_view key, std::vector<Typed>& into, const char* fallback, const char* kind) {
    for (const json* item : r.list(root, key)) {
      Typed t{r.str(*item, "value"), r.str(*item, "type")};
      // An entry without a value gets no line on the card but still goes into the form. The label
      // is lowercased ("Work" becomes "work"), whereas the form keeps the type as stored.
      if (!t.value.empty()) c.fields.push_back({label(t.type, fallback), t.value, kind});
      into.push_back(std::move(t));
    }
  };
  // The order of these reads, down to the notes, is the order of the lines on the card.
  typed("emailAddresses", e.emails, "email", "email");
  typed("phoneNumbers", e.phones, "phone", "phone");

  for (const json* item : r.list(root, "addresses")) {
    const std::string formatted = r.str(*item, "formattedValue"), street = r.str(*item, "streetAddress");
    // An address known only in its formatted form goes into the street field. Otherwise the form
    // would show it blank, and person() would drop it on the next save.
    PostalAddress a{r.str(*item, "type"), street.empty() ? formatted : street, r.str(*item, "city"),
                    r.str(*item, "region"), r.str(*item, "postalCode"), r.str(*item, "country")};
    std::string shown = formatted;
    if (shown.empty()) shown = joinIsolated({street, a.city, a.region, a.postalCode, a.country}, ", ");
    if (!shown.empty()) c.fields.push_back({label(a.type, "address"), shown, "address"});
    e.addresses.push_back(std::move(a));
  }
  typed("urls", e.urls, "web", "url");

  if (auto bdays = r.list(root, "birthdays"); !bdays.empty()) {
    e.birthday = dateText(r, *bdays[0]);
    // A birthday given only in words is shown with kind "text", and the form's birthday stays
    // empty since it holds nothing but dates.
    std::string shown = e.birthday.empty() ? r.str(*bdays[0], "text") : e.birthday;
    if (!shown.empty()) c.fields.push_back({"birthday", shown, e.birthday.empty() ? "text" : "date"});
  }
  // Events, like the relations below, are shown on the card but have no place in the form, so
  // person() does not send them.
  for (const json* ev : r.list(root, "events")) {
    std::string d = dateText(r, *ev);
    if (!d.empty()) c.fields.push_back({label(r.str(*ev, "type"), "date"), d, "date"});
  }
  for (const json* rel : r.list(root, "relations")) {
    std::string who = r.str(*rel, "person");
    if (!who.empty()) c.fields.push_back({label(r.str(*rel, "type"), "related"), who, "text"});
  }
  if (auto orgs = r.list(root, "organizations"); !orgs.empty()) {
    e.organization = r.str(*orgs[0], "name");
    e.department = r.str(*orgs[0], "department");
    e.title = r.str(*orgs[0], "title");
    c.subtitle = joinIsolated({e.title, e.department, e.organization}, ", ");
  }
  if (auto bios = r.list(root, "biographies"); !bios.empty()) {
    e.notes = r.str(*bios[0], "value");
    if (!e.notes.empty()) c.fields.push_back({"notes", e.notes, "text"});
  }
  // One check covers all the reads above, since the reader gives harmless defaults after an error
  // and remembers it.
  if (r.err()) return Fail("{}", *r.err());
  // A name saved without its display form (by another client, or before Google filled it in)
  // still reads as the person's name, not as the company or the address.
  if (c.name.empty()) c.name = joinNonEmpty({e.given, e.family}, " ");
  if (c.name.empty()) c.name = e.organization;
  if (c.name.empty() && !e.emails.empty()) c.name = e.emails[0].value;
  if (c.name.empty()) c.name = "(no name)";
  return c;
}

Result<std::string> ContactEdit::person() const {
  // The ordered JSON type keeps keys in the order they are set, which makes the body's text
  // predictable. A new contact has no etag, so the key is left out instead of sent empty.
  ojson p = ojson::object();
  if (!etag.empty()) p["etag"] = etag;
  p["names"] = ojson::array({ojson{{"honorificPrefix", prefix},
                                   {"givenName", given},
                                   {"middleName", middle},
                                   {"familyName", family},
                                   {"honorificSuffix", suffix}}});
  p["nicknames"] = nickname.empty() ? ojson::array() : ojson::array({ojson{{"value", nickname}}});
  p["emailAddresses"] = typedList(emails);
  p["phoneNumbers"] = typedList(phones);
  p["urls"] = typedList(urls);
  ojson addrs = ojson::array();
  for (const PostalAddress& a : addresses) {
    // The type does not count here: an address with type "home" and blank parts is dropped.
    if (TrimSpace(a.street + a.city + a.region + a.postalCode + a.country).empty()) continue;
    addrs.push_back({{"type", a.type},
                     {"streetAddress", a.street},
                     {"city", a.city},
                     {"region", a.region},
                     {"postalCode", a.postalCode},
                     {"country", a.country}});
  }
  p["addresses"] = std::move(addrs);
  p["organizations"] = organization.empty() && department.empty() && title.empty()
                           ? ojson::array()
                           : ojson::array({ojson{{"name", organization}, {"department", department}, {"title", title}}});
  ojson bdays = ojson::array();
  if (std::string_view b = TrimSpace(birthday); !b.empty()) {
    // The birthday is the one form field that can be refused, and then no body is produced at all.
    auto parts = parseBirthday(b);
    if (!parts) return std::unexpected(parts.error());
    ojson d = ojson::object();
    // The keys are listed by hand because the map would yield them alphabetically, day first. For
    // "--06-12" the year is not in the map and so is not sent.
    for (const char* k : {"year", "month", "day"}) {
      if (auto it = parts->find(k); it != parts->end()) d[k] = it->second;
    }
    bdays.push_back({{"date", std::move(d)}});
  }
  p["birthdays"] = std::move(bdays);
  p["biographies"] = notes.empty() ? ojson::array() : ojson::array({ojson{{"value", notes}, {"contentType", "TEXT_PLAIN"}}});
  return p.dump();
}

namespace {
template <class T>
ojson fieldsJSON(const T& record) {
  ojson j = ojson::object();
  // Nested records inside vectors are encoded through their own to_json, so the keys come from
  // eachField at every level.
  eachField(record, [&](const char* key, const auto& value) { j[key] = value; });
  return j;
}
}  // namespace

void to_json(ojson& j, const Typed& t) { j = fieldsJSON(t); }
void to_json(ojson& j, const PostalAddress& a) { j = fieldsJSON(a); }
void to_json(ojson& j, const ContactEdit& e) { j = fieldsJSON(e); }

void to_json(ojson& j, const CardField& f) { j = ojson{{"label", f.label}, {"value", f.value}, {"kind", f.kind}}; }

void to_json(ojson& j, const ContactCard& c) {
  j = ojson::object();
  j["name"] = c.name;
  j["subtitle"] = c.subtitle;
  j["fields"] = c.fields.empty() ? ojson::array() : ojson(c.fields);
  // Picture bytes are not text, and a JSON string must be valid UTF-8, hence the Base64.
  j["photo"] = c.photo ? ojson(Base64Std(*c.photo)) : ojson(nullptr);
  j["edit"] = c.edit;
}

// The engine's requests ---------------------------------------------------------------------------

namespace {
// Resource names reach paths at Google: only Google's own forms are let through.
Result<void> checkResourceName(std::string_view name) {
  if (!google::ValidResourceName(name)) return Fail("no contact {}", name);
  return {};
}
}  // namespace

Context Engine::requestContext() {
  // The context is copied out under the lock, which is released on return, so no request runs
  // while mu_ is held.
  auto l = engineLock(mu_);
  return ctx_ ? *ctx_ : Context::Unbounded();
}

Result<std::vector<archive::ContactRow>> Engine::Contacts(const ContactsRequest& r) {
  const auto& [email, query] = r;
  auto st = store<archive::ContactStore>(email);
  if (!st) return std::unexpected(st.error());
  return (*st)->ContactRows(query);
}

Result<std::pair<std::string, std::string>> Engine::Contact(std::string_view email, std::string_view resourceName) {
  auto st = store<archive::ContactStore>(email);
  if (!st) return std::unexpected(st.error());
  // The account is looked up first, so an unknown account is reported before a malformed name.
  if (auto ok = checkResourceName(resourceName); !ok) return std::unexpected(ok.error());
  return (*st)->Contact(resourceName);
}

Result<ContactCard> Engine::Card(const ContactRequest& r) {
  const auto& [email, resourceName] = r;
  auto stored = Contact(email, resourceName);
  if (!stored) return std::unexpected(stored.error());
  auto c = card(stored->first);
  if (!c) return std::unexpected(c.error());
  // The stored pair holds the person and the picture bytes. Empty bytes mean no picture, so photo
  // stays unset and becomes null in JSON.
  if (!stored->second.empty()) c->photo = std::move(stored->second);
  return c;
}

Result<std::string> Engine::SaveContact(const SaveContactRequest& req) {
  const auto& [email, edit] = req;
  auto a = connected(email);
  if (!a) return std::unexpected(a.error());
  Account& acc = **a;
  // An empty resource name marks a new contact, so it skips the check that an existing one must
  // pass.
  if (!edit.resourceName.empty()) {
    if (auto ok = checkResourceName(edit.resourceName); !ok) return std::unexpected(ok.error());
  }
  // The body is built before the request, so a birthday that cannot be read is reported without a
  // call to Google.
  auto body = edit.person();
  if (!body) return std::unexpected(body.error());
  auto [ctx, cancel] = requestContext().withTimeout(60s);
  auto saved = acc.client()->SaveContact(ctx, edit.resourceName, *body);
  if (!saved) {
    cancel();
    return std::unexpected(saved.error());
  }
  // The archive takes Google's answer, not the form, because the answer carries the etag that the
  // next edit has to send.
  if (auto r = acc.store<archive::ContactStore>()->SaveContact("contact", *saved); !r) {
    cancel();
    return std::unexpected(r.error());
  }
  // The name is read from the answer because a new contact has none in the form; Google assigns
  // it.
  std::string name;
  if (auto j = json::parse(*saved, nullptr, false); j.is_object()) {
    if (auto it = j.find("resourceName"); it != j.end() && it->is_string()) name = it->get<std::string>();
  }
  // The photo step shares the 60 seconds of the save, so the context is cancelled only after it.
  // The failure paths above cancel it themselves.
  acc.contactPhoto(ctx, name, *saved);
  cancel();
  acc.writeContacts();
  acc.log(edit.resourceName.empty() ? "contact added" : "contact changed");
  return saved;
}

Result<void> Engine::DeleteContact(const ContactRequest& req) {
  const auto& [email, resourceName] = req;
  auto a = connected(email);
  if (!a) return std::unexpected(a.error());
  Account& acc = **a;
  if (auto ok = checkResourceName(resourceName); !ok) return std::unexpected(ok.error());
  auto [ctx, cancel] = requestContext().withTimeout(60s);
  auto done = acc.client()->DeleteContact(ctx, resourceName);
  cancel();
  if (!done) return std::unexpected(done.error());
  // Google holds the change; the next sync mends anything the archive misses here.
  (void)acc.store<archive::ContactStore>()->DeleteContact(resourceName);
  (void)acc.store<archive::ContactStore>()->SavePhoto(resourceName, "", std::nullopt);
  // The file is written after the archive calls, so that it follows the deletion.
  acc.writeContacts();
  acc.log("contact deleted");
  return {};
}

}  // namespace ambervale::engine
