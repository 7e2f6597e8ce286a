/*
 * Turns a person's JSON into a vCard 3.0 card in two steps. vperson::Decode copies the known
 * fields into plain structs and fails on the first one of the wrong type; vperson::write then
 * reads only those structs and appends the card to the caller's string. In write, texts go through
 * esc, or through clean where a value is written without backslashes, before the finished line
 * goes to fold, which splits long lines and adds the line end. That order matters, because
 * escaping makes a line longer and the length limit applies to the escaped form.
 */
#include "archive/contacts/vcard.h"

#include <fmt/format.h>

#include "archive/contacts/vcard_json.h"
#include "base/crypto.h"
#include "base/text.h"

namespace ambervale::archive {

namespace jf = jsonfield;

// Works in a single pass over the input, so a backslash it adds is never escaped a second time.
// The text "a;b" becomes "a\;b". It must be applied to each part alone, before the parts are
// joined with the semicolons or commas that separate them.
std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      case '\r':
        // A CRLF pair is one line break: the look ahead writes a single "\n" and skips the LF,
        // which would otherwise add a second one on the next turn.
        if (i + 1 < s.size() && s[i + 1] == '\n') {
          out += "\\n";
          ++i;
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
  return out;
}

// A line of 160 ASCII bytes becomes pieces of 75, 74 and 11 bytes, the last two with a space in
// front. An empty line gives just the CRLF. The text must not carry its own line end, since this
// adds it.
void fold(std::string& out, std::string_view line) {
  size_t limit = 75;
  bool first = true;
  while (!line.empty()) {
    std::string_view piece = CutUTF8(line, limit);
    // Only a run of stray continuation bytes could leave nothing; never loop on it.
    if (piece.empty()) piece = line.substr(0, std::min(limit, line.size()));
    if (!first) out += ' ';
    out.append(piece);
    line.remove_prefix(piece.size());
    // The break is written only while text remains, so a line of exactly 75 bytes gets no empty
    // continuation after it.
    if (!line.empty()) out += "\r\n";
    first = false;
    // The leading space counts towards the 75 bytes, which leaves 74 for text.
    limit = 74;
  }
  out += "\r\n";
}

std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for less than
    // 0x20, which would remove non-ASCII text; hence the unsigned value.
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls, U+0080..U+009F, are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Only words from this fixed table and base reach the output, so the provider's type text is never
// copied into the parameter. "INTERNET" with "Home" gives ";TYPE=INTERNET,HOME", and an empty base
// with "mobile" gives ";TYPE=CELL". An unknown word adds nothing.
std::string vtype(std::string_view base, std::string_view type) {
  std::vector<std::string_view> vals;
  if (!base.empty()) vals.push_back(base);
  std::string t = ToLowerASCII(type);
  if (t == "home") vals.push_back("HOME");
  else if (t == "main") vals.push_back("MAIN");
  else if (t == "work") vals.push_back("WORK");
  else if (t == "other") vals.push_back("OTHER");
  else if (t == "pager") vals.push_back("PAGER");
  else if (t == "mobile") vals.push_back("CELL");
  else if (t == "homefax") { vals.push_back("HOME"); vals.push_back("FAX"); }
  else if (t == "workfax") { vals.push_back("WORK"); vals.push_back("FAX"); }
  if (vals.empty()) return "";
  return ";TYPE=" + fmt::format("{}", fmt::join(vals, ","));
}

namespace {

// A missing date is a success that leaves present false, and a missing part stays 0, as with a
// birthday that has no year. Only a wrong type gives false.
bool decodeDate(const jf::Json& o, vperson::Date& d) {
  const jf::Json* date = nullptr;
  if (!jf::object(o, "date", date)) return false;
  if (!date) return true;
  d.present = true;
  return jf::integer(*date, "year", d.year) && jf::integer(*date, "month", d.month) &&
         jf::integer(*date, "day", d.day);
}

// An element without a value is still added, with empty texts, so the entries keep the positions
// they have in the JSON and the writer has to cope with empty ones.
bool decodeTyped(const jf::Json& root, const char* key, std::vector<vperson::Typed>& out) {
  return jf::list(root, key, [&](const jf::Json& e) {
    vperson::Typed t;
    if (!jf::str(e, "value", t.value) || !jf::str(e, "type", t.type)) return false;
    out.push_back(std::move(t));
    return true;
  });
}

// The same for lists where a single text field per element is wanted; field names that member,
// such as "value" or "url".
bool decodeValues(const jf::Json& root, const char* key, const char* field,
                  std::vector<std::string>& out) {
  return jf::list(root, key, [&](const jf::Json& e) {
    std::string v;
    if (!jf::str(e, field, v)) return false;
    out.push_back(std::move(v));
    return true;
  });
}

// Without a year, the year is replaced by a dash: month 5 and day 2 give "--05-02", and with 1990
// the text is "1990-05-02". Callers check validDate first, because a month or day of 0 would be
// printed as "00".
std::string dateText(const vperson::Date& d) {
  if (d.year < 1) return fmt::format("--{:02d}-{:02d}", d.month, d.day);
  return fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day);
}

// The year may be missing but month and day may not, so a date holding only a year is left out of
// the card.
bool validDate(const vperson::Date& d) { return d.present && d.month >= 1 && d.day >= 1; }

}  // namespace

Result<vperson> vperson::Decode(std::string_view text) {
  jf::Json root;
  if (!jf::parseObject(text, root)) return Fail("decoding person: not a JSON object");
  vperson p;
  // The chain stops at the first reader that returns false, and the half-filled person is then
  // dropped, so a caller gets either the whole record or an error. Missing keys and nulls count as
  // success and leave their fields empty.
  bool ok =
      jf::str(root, "resourceName", p.resourceName) &&
      jf::list(root, "names",
               [&](const jf::Json& e) {
                 Name n;
                 if (!(jf::str(e, "displayName", n.displayName) &&
                       jf::str(e, "familyName", n.familyName) &&
                       jf::str(e, "givenName", n.givenName) &&
                       jf::str(e, "middleName", n.middleName) &&
                       jf::str(e, "honorificPrefix", n.honorificPrefix) &&
                       jf::str(e, "honorificSuffix", n.honorificSuffix)))
                   return false;
                 p.names.push_back(std::move(n));
                 return true;
               }) &&
      decodeValues(root, "nicknames", "value", p.nicknames) &&
      decodeTyped(root, "emailAddresses", p.emailAddresses) &&
      decodeTyped(root, "phoneNumbers", p.phoneNumbers) && decodeTyped(root, "urls", p.urls) &&
      decodeTyped(root, "sipAddresses", p.sipAddresses) &&
      jf::list(root, "addresses",
               [&](const jf::Json& e) {
                 Address a;
                 if (!(jf::str(e, "type", a.type) && jf::str(e, "poBox", a.poBox) &&
                       jf::str(e, "extendedAddress", a.extendedAddress) &&
                       jf::str(e, "streetAddress", a.streetAddress) && jf::str(e, "city", a.city) &&
                       jf::str(e, "region", a.region) &&
                       jf::str(e, "postalCode", a.postalCode) && jf::str(e, "country", a.country)))
                   return false;
                 p.addresses.push_back(std::move(a));
                 return true;
               }) &&
      jf::list(root, "organizations",
               [&](const jf::Json& e) {
                 Organization o;
                 if (!(jf::str(e, "name", o.name) && jf::str(e, "department", o.department) &&
                       jf::str(e, "title", o.title)))
                   return false;
                 p.organizations.push_back(std::move(o));
                 return true;
               }) &&
      jf::list(root, "birthdays",
               [&](const jf::Json& e) {
                 Date d;
                 // An entry without a date is still added, with present false; validDate filters
                 // it out when the card is written.
                 if (!decodeDate(e, d)) return false;
                 p.birthdays.push_back(d);
                 return true;
               }) &&
      jf::list(root, "events",
               [&](const jf::Json& e) {
                 Event ev;
                 if (!decodeDate(e, ev.date) || !jf::str(e, "type", ev.type)) return false;
                 p.events.push_back(std::move(ev));
                 return true;
               }) &&
      decodeValues(root, "biographies", "value", p.biographies) &&
      jf::list(root, "memberships",
               [&](const jf::Json& e) {
                 const jf::Json* g = nullptr;
                 if (!jf::object(e, "contactGroupMembership", g)) return false;
                 // A membership that is not in a contact group is passed over without failing the
                 // record.
                 if (!g) return true;
                 std::string name;
                 if (!jf::str(*g, "contactGroupResourceName", name)) return false;
                 p.groups.push_back(std::move(name));
                 return true;
               }) &&
      jf::list(root, "relations",
               [&](const jf::Json& e) {
                 Relation r;
                 if (!jf::str(e, "person", r.person) || !jf::str(e, "type", r.type)) return false;
                 p.relations.push_back(std::move(r));
                 return true;
               }) &&
      jf::list(root, "imClients",
               [&](const jf::Json& e) {
                 IMClient c;
                 if (!jf::str(e, "username", c.username) || !jf::str(e, "protocol", c.protocol))
                   return false;
                 p.imClients.push_back(std::move(c));
                 return true;
               }) &&
      decodeValues(root, "calendarUrls", "url", p.calendarUrls) &&
      decodeValues(root, "occupations", "value", p.occupations) &&
      jf::list(root, "userDefined", [&](const jf::Json& e) {
        UserDefined u;
        if (!jf::str(e, "key", u.key) || !jf::str(e, "value", u.value)) return false;
        p.userDefined.push_back(std::move(u));
        return true;
      });
  if (!ok) return Fail("decoding person: a field has the wrong type");
  return p;
}

// Appends to out without clearing it, so cards can be gathered in one string. The order of the
// lines is fixed here and the tests compare whole cards byte for byte.
void vperson::write(std::string& out, const std::map<std::string, std::string>& groupNames,
                    std::string_view photo) const {
  auto line = [&](std::string_view l) { fold(out, l); };
  line("BEGIN:VCARD");
  line("VERSION:3.0");

  // Only the first name entry is used, both for N and for FN.
  const Name* name = names.empty() ? nullptr : &names.front();
  if (name) {
    line("N:" + esc(name->familyName) + ";" + esc(name->givenName) + ";" + esc(name->middleName) +
         ";" + esc(name->honorificPrefix) + ";" + esc(name->honorificSuffix));
  } else {
    // vCard 3.0 requires N, so it is written even without a name: four separators around five
    // empty parts.
    line("N:;;;;");
  }

  std::string fn = name ? name->displayName : "";
  // FN is required as well, so an empty display name falls back to the first organization's name
  // and then to the first email address. A person with no name whose organization is "Acme" gets
  // "FN:Acme". If these are empty too, the line stays with an empty value.
  if (fn.empty() && !organizations.empty()) fn = organizations.front().name;
  if (fn.empty() && !emailAddresses.empty()) fn = emailAddresses.front().value;
  line("FN:" + esc(fn));

  for (const auto& n : nicknames) line("NICKNAME:" + esc(n));

  if (!organizations.empty()) {
    const auto& o = organizations.front();
    // The semicolon between the parts is added after escaping and so remains a separator; a
    // department alone, such as "Sales", gives "ORG:;Sales".
    if (!o.name.empty() || !o.department.empty()) line("ORG:" + esc(o.name) + ";" + esc(o.department));
    if (!o.title.empty()) line("TITLE:" + esc(o.title));
  }

  for (const auto& e : emailAddresses) line("EMAIL" + vtype("INTERNET", e.type) + ":" + esc(e.value));
  for (const auto& t : phoneNumbers) line("TEL" + vtype("", t.type) + ":" + esc(t.value));
  for (const auto& a : addresses) {
    // The seven address parts are told apart by position only, so empty ones keep their semicolons
    // and the order must not change.
    line("ADR" + vtype("", a.type) + ":" + esc(a.poBox) + ";" + esc(a.extendedAddress) + ";" +
         esc(a.streetAddress) + ";" + esc(a.city) + ";" + esc(a.region) + ";" +
         esc(a.postalCode) + ";" + esc(a.country));
  }
  for (const auto& u : urls) line("URL:" + esc(u.value));

  for (const auto& b : birthdays) {
    // The first birthday with a month and a day is used; unusable ones before it are skipped and
    // later ones ignored.
    if (!validDate(b)) continue;
    line("BDAY:" + dateText(b));
    break;
  }
  if (!biographies.empty() && !biographies.front().empty()) line("NOTE:" + esc(biographies.front()));

  // One counter serves relations, events and custom fields, so that no two of them share an item
  // number within a card.
  int item = 0;
  // Writes a property and its label under the same prefix, which is what ties them together:
  // person "Ann" with type "spouse" gives "item1.X-ABRELATEDNAMES:Ann" and
  // "item1.X-ABLabel:spouse". The value must come in already escaped, while the label is escaped
  // here.
  auto grouped = [&](std::string_view prop, std::string_view value, std::string_view label) {
    ++item;
    line(fmt::format("item{}.{}:{}", item, prop, value));
    if (!label.empty()) line(fmt::format("item{}.X-ABLabel:{}", item, esc(label)));
  };
  for (const auto& r : relations) {
    if (!r.person.empty()) grouped("X-ABRELATEDNAMES", esc(r.person), r.type);
  }
  for (const auto& e : events) {
    if (!validDate(e.date)) continue;
    grouped("X-ABDATE", dateText(e.date),
            EqualFoldASCII(e.type, "anniversary") ? "_$!<Anniversary>!$_" : std::string_view(e.type));
  }

  for (const auto& c : imClients) {
    if (c.username.empty()) continue;
    std::string proto;
    // The protocol is written as a parameter value, where a semicolon would begin the next
    // parameter, so it is dropped: "a;b" becomes "ab".
    for (char ch : c.protocol) if (ch != ';') proto += ch;
    line("IMPP;X-SERVICE-TYPE=" + clean(proto) + ":" + esc(c.username));
  }
  for (const auto& s : sipAddresses) {
    if (s.value.empty()) continue;
    std::string_view v = s.value;
    // The scheme is taken off because the service type already says SIP: "sip:bob@x" is written as
    // "bob@x".
    if (v.starts_with("sip:")) v.remove_prefix(4);
    line("IMPP;X-SERVICE-TYPE=SIP:" + esc(v));
  }
  for (const auto& u : calendarUrls) {
    // Uses clean rather than esc, so commas and semicolons in the address stay without a
    // backslash.
    if (!u.empty()) line("CALURI:" + clean(u));
  }
  for (const auto& o : occupations) {
    if (!o.empty()) line("ROLE:" + esc(o));
  }
  for (const auto& u : userDefined) {
    // A key alone still gives a property with an empty value plus its label; a value alone gives
    // the property without a label line.
    if (!u.key.empty() || !u.value.empty()) grouped("X-GOOGLE-CUSTOM", esc(u.value), u.key);
  }

  std::vector<std::string> cats;
  for (const auto& g : groups) {
    auto it = groupNames.find(g);
    // Groups that the map does not know, or knows under an empty name, are left out. Each name is
    // escaped before the join, so a comma inside a name does not split it into two categories.
    if (it != groupNames.end() && !it->second.empty()) cats.push_back(esc(it->second));
  }
  if (!cats.empty()) line(fmt::format("CATEGORIES:{}", fmt::join(cats, ",")));

  if (!photo.empty()) {
    // The type is told from the first four bytes, and whatever does not begin like a PNG is
    // labelled JPEG. The hex escape ends after 89 because P is not a hex digit.
    bool png = photo.size() > 3 && photo.starts_with("\x89PNG");
    line(std::string("PHOTO;ENCODING=b;TYPE=") + (png ? "PNG" : "JPEG") + ":" + Base64Std(photo));
  }
  // The resource name serves as the UID, so repeated exports of the same contact carry the same
  // one.
  line("UID:" + esc(resourceName));
  line("END:VCARD");
}

}  // namespace ambervale::archive
