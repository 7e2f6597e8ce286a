// vCard 3.0 cards from People person JSON, and the content-line texts shared with the
// iCalendar writer: escaping, folding and the removal of control characters.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace ambervale::archive {

// Backslash, comma and semicolon get a backslash; CRLF and a lone LF become "\n". A lone CR stays.
std::string esc(std::string_view s);

// Appends one content line with CRLF: 75 bytes, then pieces of a space and at most 74 bytes, never
// cut inside a UTF-8 character.
void fold(std::string& out, std::string_view line);

// Removes CR, LF and every other control character, for values written without escaping, so that
// no outside text can start a line or a component of its own.
std::string clean(std::string_view s);

// The TYPE parameter (";TYPE=A,B") for base and the provider's type word, or empty.
std::string vtype(std::string_view base, std::string_view type);

// What the card writer reads of a person; unknown keys are ignored.
struct vperson {
  struct Name {
    std::string displayName, familyName, givenName, middleName, honorificPrefix, honorificSuffix;
  };
  struct Typed {
    std::string value, type;
  };
  struct Address {
    std::string type, poBox, extendedAddress, streetAddress, city, region, postalCode, country;
  };
  struct Organization {
    std::string name, department, title;
  };
  struct Date {
    bool present = false;
    int year = 0, month = 0, day = 0;
  };
  struct Event {
    Date date;
    std::string type;
  };
  struct Relation {
    std::string person, type;
  };
  struct IMClient {
    std::string username, protocol;
  };
  struct UserDefined {
    std::string key, value;
  };

  std::string resourceName;
  std::vector<Name> names;
  std::vector<std::string> nicknames;
  std::vector<Typed> emailAddresses, phoneNumbers, urls, sipAddresses;
  std::vector<Address> addresses;
  std::vector<Organization> organizations;
  std::vector<Date> birthdays;
  std::vector<Event> events;
  std::vector<std::string> biographies;
  std::vector<std::string> groups;  // contactGroupResourceName of each membership that has one
  std::vector<Relation> relations;
  std::vector<IMClient> imClients;
  std::vector<std::string> calendarUrls;
  std::vector<std::string> occupations;
  std::vector<UserDefined> userDefined;

  // Fails on text that is not a JSON object or a known key of the wrong type.
  static Result<vperson> Decode(std::string_view json);

  // Appends one card; groupNames maps contact-group resource names to shown names, photo may be
  // empty (no PHOTO line).
  void write(std::string& out, const std::map<std::string, std::string>& groupNames,
             std::string_view photo) const;
};

// One entry of the app's contact list.
struct ContactRow {
  std::string resourceName, name, emails, phone, organization;
  bool photo = false;
};
void to_json(nlohmann::ordered_json& j, const ContactRow& r);
void to_json(nlohmann::json& j, const ContactRow& r);

}  // namespace ambervale::archive
