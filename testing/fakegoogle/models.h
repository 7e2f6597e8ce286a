// Serving the stateful models on a FakeGoogle: each registers its routes through the core's route
// API (so the request log, faults, bearer check and quota apply) with Gmail's units per call.
#pragma once

#include <memory>
#include <string_view>
#include <string>

#include "testing/fakegoogle/calendars.h"
#include "testing/fakegoogle/contacts.h"
#include "testing/fakegoogle/fake.h"
#include "testing/fakegoogle/mailbox.h"

namespace ambervale::fakegoogle {

// A request as the models see it: the path below prefix, escapes kept; and a model's answer as
// the core sends it. For tests that wrap a model's route in one of their own.
ApiRequest ToApi(const Request& req, std::string_view prefix);
Response ToResponse(ApiReply a);

// /gmail/v1/users/me/... and /upload/gmail/v1/users/me/messages/send.
void ServeMail(FakeGoogle& g, std::shared_ptr<Mailbox> box);
// /v1/... (People) and /photos/... (photo bytes, no bearer needed).
void ServeContacts(FakeGoogle& g, std::shared_ptr<Contacts> c);
// /calendar/v3/...
void ServeCalendars(FakeGoogle& g, std::shared_ptr<Calendars> c);

// One account's whole state, served on g.
struct Account {
  std::shared_ptr<Mailbox> mail;
  std::shared_ptr<Contacts> contacts;
  std::shared_ptr<Calendars> calendars;
};
Account ServeAccount(FakeGoogle& g, const std::string& email);

// A small address book and two calendars for trying the worker by hand: four contacts (three
// with photos, one in a contact group), one other contact, and besides the primary calendar a
// second one, with timed, all-day and repeating events around now.
void SeedPeopleAndCalendars(Account& a, const std::string& email, Time now);

}  // namespace ambervale::fakegoogle
