// The People and Calendar records that Client's contact and calendar resources answer. Persons,
// calendar-list entries and events are handed over as the exact bytes the provider sent for each
// element; the engine stores those and decodes the few members it needs with DecodePerson and
// DecodeEvent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ambervale::google {

// "the contacts sync token has expired": the caller's sync token is no longer accepted (contacts
// and calendar events alike); a full listing is needed.
extern const Error kSyncTokenExpired;

// One page of people (connections or other contacts).
struct People {
  std::vector<std::string> people;  // raw JSON, one per person, in the provider's order
  std::string nextPageToken;        // empty on the last page
  std::string nextSyncToken;        // when the answer carries one
};

struct PersonMetadata {
  bool deleted = false;
};

struct Person {
  std::string resourceName;
  std::string etag;
  PersonMetadata metadata;
};

// One page of events.
struct Events {
  std::vector<std::string> items;  // raw JSON, one per event
  std::string nextPageToken;
  std::string nextSyncToken;
};

struct Event {
  std::string id;
  std::string status;
};

// Read by member name, unknown members ignored; fails on JSON that is not an object or on a
// member of the wrong type.
Result<Person> DecodePerson(std::string_view raw);
Result<Event> DecodeEvent(std::string_view raw);

// people/<id> or otherContacts/<id> with an id of letters, digits, "_" and "-".
bool ValidResourceName(std::string_view name);

// The person fields asked for when reading or saving contacts (26, comma-separated).
extern const char kPersonFields[];
// The fields an update replaces.
extern const char kUpdatePersonFields[];
// The fields read of other contacts.
extern const char kOtherContactFields[];

}  // namespace ambervale::google
