// The contact card and contact edits, the event edits and occurrences: the pure steps by tables,
// then each edit against the fake Google, its archive and its file.
#include <gtest/gtest.h>

#include "archive/calendar/ics_zone.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/text.h"
#include "engine/edits/edits.h"
#include "engine/internal.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using testing::SyncRig;
using json = nlohmann::ordered_json;

// Runs card() over stored persons and compares the resulting lines as one list, so a wrong order
// fails as well as a wrong value. The rows cover missing names, entries without values, textual
// and yearless birthdays, one-line addresses, keys in other case and the fallback order for the
// name.
TEST(ContactCard, FromStoredPersons) {
  struct Case {
    const char* person;
    // An empty text here leaves the name unchecked; it does not demand an empty name.
    const char* name;
    std::vector<std::string> fields;  // "label|value|kind"
    // Null when the row has nothing to check in the editor's form.
    std::function<void(const ContactEdit&)> edit;
  };
  const Case cases[] = {
      {R"({"resourceName":"people/c1"})", "(no name)", {}, nullptr},
      {R"({"emailAddresses":[{"value":"a@example.org"}]})", "a@example.org", {"email|a@example.org|email"}, nullptr},
      {R"({"emailAddresses":[{"value":"","type":"home"},{"value":"b@example.org","type":"Work"}]})", "",
       {"work|b@example.org|email"},
       [](const ContactEdit& e) {
         // The entry with an empty value gives no line on the card, yet the form still holds both
         // entries, with their types as stored.
         ASSERT_EQ(e.emails.size(), 2u);
         EXPECT_EQ(e.emails[0].type, "home");
       }},
      {R"({"names":[{"displayName":"Ada L"}],"birthdays":[{"text":"around Easter"}]})", "Ada L",
       {"birthday|around Easter|text"}, [](const ContactEdit& e) { EXPECT_EQ(e.birthday, ""); }},
      {R"({"names":[{"displayName":"Leap"}],"birthdays":[{"date":{"month":2,"day":29}}]})", "Leap",
       {"birthday|--02-29|date"}, [](const ContactEdit& e) { EXPECT_EQ(e.birthday, "--02-29"); }},
      {R"({"names":[{"displayName":"X"}],"addresses":[{"formattedValue":"1 Main St, Springfield","type":"home"}]})", "X",
       {"home|1 Main St, Springfield|address"},
       [](const ContactEdit& e) {
         ASSERT_EQ(e.addresses.size(), 1u);
         // The person has no streetAddress, so the formatted line must have moved into the street.
         EXPECT_EQ(e.addresses[0].street, "1 Main St, Springfield");
       }},
      {R"({"NAMES":[{"DisplayName":"Folded","givenname":"F"}],"PhoneNumbers":[{"Value":"+1 555","TYPE":"Mobile"}]})",
       "Folded", {"mobile|+1 555|phone"}, [](const ContactEdit& e) { EXPECT_EQ(e.given, "F"); }},
      {R"({"organizations":[{"name":"Acme","department":"R&D","title":"Boss"}],"urls":[{"value":"https://acme.example"}],
          "events":[{"type":"anniversary","date":{"year":2001,"month":9,"day":3}},{"date":{"month":0,"day":1}}],
          "relations":[{"person":"Bob","type":"spouse"},{"person":""}],"biographies":[{"value":"met at a fair"}]})",
       "Acme",
       {"web|https://acme.example|url", "anniversary|2001-09-03|date", "spouse|Bob|text", "notes|met at a fair|text"},
       [](const ContactEdit& e) { EXPECT_EQ(e.notes, "met at a fair"); }},
      {R"({"names":[{"givenName":"Barbara","familyName":"Liskov"}],"organizations":[{"name":"MIT"}],
          "emailAddresses":[{"value":"barbara@example.org"}]})",
       "Barbara Liskov", {"email|barbara@example.org|email"}, nullptr},
      {R"({"names":[{"familyName":"Liskov"}],"emailAddresses":[{"value":"barbara@example.org"}]})", "Liskov",
       {"email|barbara@example.org|email"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.person);
    auto got = card(c.person);
    ASSERT_TRUE(got) << got.error().text();
    if (*c.name) {
      EXPECT_EQ(got->name, c.name);
    }
    std::vector<std::string> fields;
    // Flattening to texts lets a failed comparison print both lists in readable form.
    for (const auto& f : got->fields) fields.push_back(f.label + "|" + f.value + "|" + f.kind);
    EXPECT_EQ(fields, c.fields);
    if (c.edit) c.edit(got->edit);
  }
  auto org = card(R"({"organizations":[{"name":"Acme","department":"R&D","title":"Boss"}]})");
  // The work line reads from the person outwards: title, then department, then organization.
  EXPECT_EQ(org->subtitle, "Boss, R&D, Acme");
  // A work line mixing right-to-left and left-to-right parts: each part keeps its own direction.
  auto mixed = card(R"({"organizations":[{"name":"Ambervale 🚀","title":"مدیر فنی"}]})");
  ASSERT_TRUE(mixed);
  // The absent department leaves neither a separator nor an empty pair of isolates, and the comma
  // stands outside the isolated parts.
  EXPECT_EQ(mixed->subtitle, "\u2068مدیر فنی\u2069, \u2068Ambervale 🚀\u2069");
  // A text where a list belongs makes the person unreadable, and so does valid JSON whose root is
  // not an object.
  EXPECT_FALSE(card(R"({"names":"Ada"})"));
  EXPECT_FALSE(card("[1]"));
  // The card as the app reads it: fields always a list, photo null without one.
  json j = *card(R"({"resourceName":"people/c1"})");
  // The whole text is compared, which pins the key order and the empty members. The json alias in
  // this file is the ordered type, so the dump keeps the order in which the keys were set.
  EXPECT_EQ(j.dump(), R"j({"name":"(no name)","subtitle":"","fields":[],"photo":null,"edit":{"resourceName":"people/c1",)j"
                      R"("etag":"","prefix":"","given":"","middle":"","family":"","suffix":"","nickname":"","emails":[],)"
                      R"("phones":[],"urls":[],"addresses":[],"organization":"","department":"","title":"","birthday":"","notes":""}})");
}

TEST(ContactEdit, BirthdaysAreRealDates) {
  struct Case {
    const char* text;
    std::map<std::string, int> parts;  // empty: refused
  };
  // The refused rows fail for different reasons: 2023 has no 29 February and even a leap year has
  // no 30 February, while "1990-6-12", "--2-29" and "12.06.1990" do not have the required shape.
  const Case cases[] = {{"1990-06-12", {{"year", 1990}, {"month", 6}, {"day", 12}}},
                        {"--02-29", {{"month", 2}, {"day", 29}}},
                        {"2024-02-29", {{"year", 2024}, {"month", 2}, {"day", 29}}},
                        {"2023-02-29", {}},
                        {"1990-6-12", {}},
                        {"--2-29", {}},
                        {"--02-30", {}},
                        {"12.06.1990", {}},
                        {"", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseBirthday(c.text);
    if (c.parts.empty()) {
      ASSERT_FALSE(got);
      // The message repeats the refused text in quotes, so the user sees what was read.
      EXPECT_EQ(got.error().text(), fmt::format("birthday {}: write it as 1990-06-12, or --06-12", Quote(c.text)));
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.parts);
    }
  }
  // iso() goes the other way: year 0 stands for no year, a short year is padded to four digits,
  // and a missing month gives an empty text.
  EXPECT_EQ(iso(0, 6, 12), "--06-12");
  EXPECT_EQ(iso(7, 6, 12), "0007-06-12");
  EXPECT_EQ(iso(1990, 0, 12), "");
}

TEST(ContactEdit, PersonSendsEveryFieldAndEmptyListsToClear) {
  ContactEdit e;
  e.etag = "%E1";
  e.given = "Ada";
  // The first phone is blank apart from its type and must vanish; the second must arrive trimmed.
  e.phones = {{"   ", "home"}, {" +44 1 ", "mobile"}};
  // A type and a blank street do not make an address, so just the second one is sent, with its
  // empty parts included.
  e.addresses = {{"home", " ", "", "", "", ""}, {"work", "1 Main St", "", "", "", "UK"}};
  // The surrounding spaces are trimmed before parsing, which would refuse them.
  e.birthday = " --06-12 ";
  auto p = e.person();
  ASSERT_TRUE(p) << p.error().text();
  // Lists that ended up empty must appear as [] and not be left out, since a missing list would
  // not clear anything. The birthday has no year key because the form gave none.
  EXPECT_EQ(*p, R"({"etag":"%E1","names":[{"honorificPrefix":"","givenName":"Ada","middleName":"","familyName":"",)"
                R"("honorificSuffix":""}],"nicknames":[],"emailAddresses":[],"phoneNumbers":[{"value":"+44 1","type":"mobile"}],)"
                R"("urls":[],"addresses":[{"type":"work","streetAddress":"1 Main St","city":"","region":"","postalCode":"",)"
                R"("country":"UK"}],"organizations":[],"birthdays":[{"date":{"month":6,"day":12}}],"biographies":[]})");
  // A birthday only as text has an empty form field, so saving removes it at Google.
  auto textOnly = card(R"({"names":[{"displayName":"Ada"}],"birthdays":[{"text":"spring"}]})");
  auto again = textOnly->edit.person();
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(*again)["birthdays"], json::array());
  // The shape is right but there is no month 13, so the calendar check refuses it and with it the
  // whole form.
  e.birthday = "1990-13-01";
  EXPECT_FALSE(e.person());
}

// Checks the event body against exact texts, and the refusals against exact messages. No engine is
// involved, as json() works on the form alone.
TEST(EventEdit, BodiesForTheEditor) {
  struct Case {
    const char* name;
    EventEdit edit;
    const char* body;  // "" when refused with err
    const char* err;
  };
  auto allDay = [](std::string s, std::string e) {
    EventEdit x;
    x.calendar = "c";
    x.allDay = true;
    x.start = std::move(s);
    x.end = std::move(e);
    return x;
  };
  auto timed = [](std::string s, std::string e) {
    EventEdit x;
    x.calendar = "c";
    x.summary = "Call";
    x.start = std::move(s);
    x.end = std::move(e);
    x.timeZone = "Europe/Berlin";
    return x;
  };
  // An existing event may leave both times blank, and the body then has neither start nor end. The
  // recurrence is present but empty, which differs from absent: it is sent as [] and clears the
  // rule.
  EventEdit kept = timed("", "");
  kept.id = "ev1";
  kept.recurrence = std::vector<std::string>{};
  // The end date of an all-day event is exclusive in the Calendar API, so an event that starts and
  // ends on 2026-10-05 is sent with the end 2026-10-06. The row that ends before it starts misses
  // by a single second.
  const Case cases[] = {
      {"all-day, end equal to start", allDay("2026-10-05", "2026-10-05"),
       R"j({"summary":"(no title)","location":"","description":"","start":{"date":"2026-10-05"},"end":{"date":"2026-10-06"}})j", ""},
      {"all-day, bad date", allDay("2026-10-5", "2026-10-06"), "", "an all-day event needs its days as 2026-10-05"},
      {"timed", timed("2026-10-05T10:00:00+02:00", "2026-10-05T11:00:00+02:00"),
       R"({"summary":"Call","location":"","description":"","start":{"dateTime":"2026-10-05T10:00:00+02:00","timeZone":"Europe/Berlin"},)"
       R"("end":{"dateTime":"2026-10-05T11:00:00+02:00","timeZone":"Europe/Berlin"}})", ""},
      {"timed, ends before", timed("2026-10-05T10:00:00Z", "2026-10-05T09:59:59Z"), "", "it ends before it starts"},
      {"timed, no end", timed("2026-10-05T10:00:00Z", ""), "", "an event needs a start and an end"},
      {"existing, times kept, recurrence cleared", kept,
       R"({"summary":"Call","location":"","description":"","recurrence":[]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.edit.json();
    // An empty body in the table means that the edit must be refused with the message in err.
    if (*c.body) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

// An instance id is cut into its series and its original start. A series may itself contain
// underscores, as "a_b_20260105" shows, while an empty series, month 13 or hour 25 makes the id no
// instance.
TEST(EventEdit, InstanceIds) {
  struct Case {
    const char* id;
    const char* series;  // "" when not an instance
    const char* original;
  };
  const Case cases[] = {{"abc_20260105T090000Z", "abc", R"({"dateTime":"2026-01-05T09:00:00Z"})"},
                        {"abc_20260105", "abc", R"({"date":"2026-01-05"})"},
                        {"a_b_20260105", "a_b", R"({"date":"2026-01-05"})"},
                        {"abc", "", ""},
                        {"a_b_xyz", "", ""},
                        {"_20260105", "", ""},
                        {"abc_20261305", "", ""},
                        {"abc_20260105T250000Z", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto in = splitInstance(c.id);
    if (!*c.series) {
      EXPECT_FALSE(in);
      continue;
    }
    ASSERT_TRUE(in);
    // The series alone is not enough: the start must come back as a dateTime for a timed
    // occurrence and as a date for an all-day one.
    EXPECT_EQ(in->series, c.series);
    EXPECT_EQ(in->originalStart.dump(), c.original);
  }
}

// An engine signed in against the fake, after one full round.
class Edits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The contact has a picture, so the card test can follow the bytes from the fake through the
    // archive to the card.
    ada_ = rig_.contacts().addContact({{"names", {{{"displayName", "Ada Lovelace"}, {"givenName", "Ada"}}}},
                                       {"photos", {{{"url", rig_.contacts().addPhoto("pic")}}}}});
    rig_.calendars().addCalendar(kWork, {{"summary", "Work"}, {"timeZone", "Europe/Berlin"}, {"accessRole", "owner"}});
    // Weekly at 10:00 in Berlin from before the change to summer time on 29 March 2026.
    series_ = rig_.calendars().addEvent(
        kWork, {{"summary", "Weekly"},
                {"start", {{"dateTime", "2026-03-16T10:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                {"end", {{"dateTime", "2026-03-16T11:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                {"recurrence", {"RRULE:FREQ=WEEKLY"}}});
    // An all-day series of two days, 20 and 21 March, since the end date is exclusive.
    days_ = rig_.calendars().addEvent(kWork, {{"summary", "Trip"},
                                              {"start", {{"date", "2026-03-20"}}},
                                              {"end", {{"date", "2026-03-22"}}},
                                              {"recurrence", {"RRULE:FREQ=WEEKLY"}}});
    // The fake is filled before the engine starts, so its first round finds these records.
    rig_.syncAll();
    rig_.start();
    // Both parts must be idle before a test edits anything, or requests of the first round could
    // mix with those the test looks for in the log.
    ASSERT_TRUE(rig_.waitFor([](const AccountStatus& s) {
      return s.Contacts.State == "idle" && s.Calendars.State == "idle";
    }));
  }
  Engine& e() { return rig_.engine(); }
  fakegoogle::LoggedRequest last(std::string_view method) {
    auto log = rig_.google().log();
    // Searches from the newest request backwards, so a test sees the one its latest edit caused.
    // An empty request comes back when the method does not occur.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->method == method) return *it;
    }
    return {};
  }
  // An unreadable file counts as empty text, so the tests can search the result without a check of
  // their own.
  std::string ics() { return ReadFile(rig_.dir() / "calendars" / "Work.ics").value_or(""); }

  static constexpr const char* kWork = "work@group.calendar.google.com";
  SyncRig rig_;
  std::string ada_, series_, days_;
};

// Follows one contact through creation, change, a stale change and refused names, then deletes
// another. After the steps it looks at the request Google received and at what the archive, the
// file or the log holds.
TEST_F(Edits, ContactsAreCreatedChangedAndDeletedAtGoogleFirst) {
  // The query is in lower case and must still find "Ada Lovelace".
  auto rows = e().Contacts({testing::kEmail, "ada"});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // The account is found although its address is written in another case.
  auto c = e().Card({"ME@example.com", ada_});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->name, "Ada Lovelace");
  EXPECT_EQ(json(*c)["photo"], Base64Std("pic"));

  ContactEdit fresh;
  // The form has no resource name, which makes this save a creation.
  fresh.given = "Grace";
  fresh.emails = {{"grace@example.org", "work"}};
  auto made = e().SaveContact({testing::kEmail, fresh});
  ASSERT_TRUE(made) << made.error().text();
  auto post = last("POST");
  EXPECT_EQ(post.path, "/v1/people:createContact");
  EXPECT_EQ(post.body, *fresh.person());
  // The name comes from the answer, because Google assigns it; the later steps address the contact
  // by it.
  const std::string grace = json::parse(*made)["resourceName"];
  EXPECT_TRUE(rig_.log().has("me@example.com: contact added"));
  // The file already holds the contact when SaveContact returns, without another sync.
  EXPECT_NE(ReadFile(rig_.dir() / "contacts.vcf")->find("grace@example.org"), std::string::npos);

  // An update carries the stored etag; a stale one is refused and nothing changes here.
  ContactEdit edit = e().Card({testing::kEmail, grace})->edit;
  edit.family = "Hopper";
  ASSERT_TRUE(e().SaveContact({testing::kEmail, edit}));
  auto patch = last("PATCH");
  EXPECT_EQ(patch.path, "/v1/" + grace + ":updateContact");
  // The mask in the query names the fields Google should replace, which is why empty lists in the
  // body can clear them. %2C is the encoded comma.
  EXPECT_NE(patch.target.find("updatePersonFields=names%2CemailAddresses"), std::string::npos);
  EXPECT_EQ(json::parse(patch.body)["etag"], edit.etag);
  EXPECT_TRUE(rig_.log().has("me@example.com: contact changed"));
  // Card() reads the archive, so this shows that the answer to the update was stored.
  EXPECT_EQ(e().Card({testing::kEmail, grace})->edit.family, "Hopper");
  // The form still carries the etag from before the first update, which that update has outdated.
  edit.family = "Stale";
  auto refused = e().SaveContact({testing::kEmail, edit});
  ASSERT_FALSE(refused);
  EXPECT_EQ(google::StatusOf(refused.error()), 400);
  // The refused save stopped before the archive step, so the earlier family name is still there.
  EXPECT_EQ(e().Card({testing::kEmail, grace})->edit.family, "Hopper");

  // Names not of Google's form never reach a path.
  rig_.google().clearLog();
  // The rows are a path that climbs, an extra segment, another kind of resource and an empty name.
  // The empty one is left to deleting and reading, since for saving it means a new contact.
  for (const char* bad : {"people/../x", "people/c1/x", "contactGroups/x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(e().DeleteContact({testing::kEmail, bad}));
    EXPECT_FALSE(e().Card({testing::kEmail, bad}));
  }
  edit.resourceName = "people/../x";
  EXPECT_FALSE(e().SaveContact({testing::kEmail, edit}));
  EXPECT_EQ(rig_.google().count("*", "/v1/.*"), 0);
  ContactEdit badDay;
  // The day is refused while the body is built, so the count of requests must still be zero.
  badDay.birthday = "1990-6-12";
  auto b = e().SaveContact({testing::kEmail, badDay});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), R"(birthday "1990-6-12": write it as 1990-06-12, or --06-12)");
  EXPECT_EQ(rig_.google().count("*", "/v1/.*"), 0);

  ASSERT_TRUE(e().DeleteContact({testing::kEmail, ada_}));
  EXPECT_EQ(last("DELETE").path, "/v1/" + ada_ + ":deleteContact");
  EXPECT_FALSE(e().Card({testing::kEmail, ada_}));
  EXPECT_EQ(ReadFile(rig_.dir() / "contacts.vcf")->find("Ada"), std::string::npos);
  EXPECT_TRUE(rig_.log().has("me@example.com: contact deleted"));
  // Of the two contacts only the one created above remains.
  EXPECT_EQ(rig_.status().Counts.Contacts, 1);
  // An edit needs a connected account, so an unknown address fails before the form is looked at.
  EXPECT_EQ(e().SaveContact({"nobody@example.com", fresh}).error().text(), "nobody@example.com is not signed in");
}

TEST_F(Edits, NewEventsAndSingleChanges) {
  EventEdit day;
  day.calendar = kWork;
  day.summary = "Fair";
  day.allDay = true;
  day.start = "2026-10-05";
  day.end = "2026-10-06";
  // Here the end is the last day itself and not the day after, so 6 October must be sent as the
  // exclusive end 2026-10-07.
  day.through = true;
  day.repeats = "WEEKLY";
  auto saved = e().SaveEvent({testing::kEmail, day});
  ASSERT_TRUE(saved) << saved.error().text();
  auto post = last("POST");
  EXPECT_EQ(post.path, std::string("/calendar/v3/calendars/") + kWork + "/events");
  // Guests are not told unless notify is set, and this form leaves it at its default.
  EXPECT_NE(post.target.find("sendUpdates=none"), std::string::npos);
  EXPECT_EQ(post.body, R"({"summary":"Fair","location":"","description":"","start":{"date":"2026-10-05"},)"
                       R"("end":{"date":"2026-10-07"},"recurrence":["RRULE:FREQ=WEEKLY"]})");
  EXPECT_NE(ics().find("SUMMARY:Fair"), std::string::npos);

  // One occurrence of the series changed by its instance id, with a repeat word but no series:
  // no recurrence is sent.
  EventEdit one;
  one.calendar = kWork;
  // The instance id names the original start in UTC: 10:00 in Berlin on 30 March is already summer
  // time, hence 08:00.
  one.id = series_ + "_20260330T080000Z";
  one.summary = "Moved once";
  one.start = "2026-03-30T12:00:00+02:00";
  one.end = "2026-03-30T13:00:00+02:00";
  one.timeZone = "Europe/Berlin";
  one.repeats = "WEEKLY";
  one.notify = true;
  ASSERT_TRUE(e().SaveEvent({testing::kEmail, one}));
  auto patch = last("PATCH");
  EXPECT_EQ(patch.path, std::string("/calendar/v3/calendars/") + kWork + "/events/" + one.id);
  EXPECT_NE(patch.target.find("sendUpdates=all"), std::string::npos);
  EXPECT_FALSE(json::parse(patch.body).contains("recurrence"));
  // The window spans a single day, so finding one occurrence proves that the moved one replaced
  // the scheduled one and did not join it.
  auto occ = e().Occurrences(
      {testing::kEmail, *ParseRFC3339("2026-03-30T00:00:00Z"), *ParseRFC3339("2026-03-31T00:00:00Z"), {kWork}});
  ASSERT_TRUE(occ);
  ASSERT_EQ(occ->size(), 1u);
  EXPECT_EQ((*occ)[0].summary, "Moved once");
  // 12:00 at +02:00 is 10:00 UTC.
  EXPECT_EQ((*occ)[0].start, UnixMillis(*ParseRFC3339("2026-03-30T10:00:00Z")));

  EventEdit bad = one;
  // The event starts at 12:00 and would now end at 11:00. It must be refused before a request is
  // made, which the count of zero confirms.
  bad.end = "2026-03-30T11:00:00+02:00";
  rig_.google().clearLog();
  EXPECT_EQ(e().SaveEvent({testing::kEmail, bad}).error().text(), "it ends before it starts");
  EXPECT_EQ(rig_.google().count("*", "/calendar/.*"), 0);
}

// Edits one occurrence with the series named, so the change applies to the whole series. It then
// checks what is sent when the repetition ends, when the occurrence's time is unknown and when the
// all-day flag does not match.
TEST_F(Edits, WholeSeriesMovesByTheOccurrencesShift) {
  // The occurrence of 6 April (summer time) at 10:00 moved to 11:30: the series starts 90 minutes
  // later, written in the series' own zone, and keeps the new length.
  EventEdit ed;
  ed.calendar = kWork;
  ed.id = series_ + "_20260406T080000Z";
  ed.series = series_;
  ed.summary = "Weekly";
  ed.start = "2026-04-06T11:30:00+02:00";
  ed.end = "2026-04-06T12:00:00+02:00";
  ed.timeZone = "Europe/Berlin";
  ed.repeats = "WEEKLY";
  // The scheduled start gives the shift: from 10:00 to 11:30 is 90 minutes, which is then applied
  // to the first occurrence.
  ed.was = UnixMillis(*ParseRFC3339("2026-04-06T10:00:00+02:00"));
  ASSERT_TRUE(e().SaveEvent({testing::kEmail, ed}));
  auto patch = last("PATCH");
  // The request goes to the series although the form's id names an instance.
  EXPECT_EQ(patch.path, std::string("/calendar/v3/calendars/") + kWork + "/events/" + series_);
  json body = json::parse(patch.body);
  // 16 March is still winter time, so 10:00 plus 90 minutes is written as 11:30 at +01:00. The end
  // follows from the new length of 30 minutes.
  EXPECT_EQ(body["start"]["dateTime"], "2026-03-16T11:30:00+01:00");
  EXPECT_EQ(body["end"]["dateTime"], "2026-03-16T12:00:00+01:00");
  EXPECT_FALSE(body.contains("recurrence"));  // the same repeat word as stored

  // Cleared repeat word: the repetition ends.
  ed.repeats = "";
  ed.was = 0;
  ASSERT_TRUE(e().SaveEvent({testing::kEmail, ed}));
  body = json::parse(last("PATCH").body);
  EXPECT_EQ(body["recurrence"], json::array());
  EXPECT_FALSE(body.contains("start"));  // without the occurrence's time the series keeps its times

  // The all-day flag differs from the stored series: only the other fields change.
  EventEdit flag = ed;
  // This series is stored as all-day, while the form below says it is timed.
  flag.series = flag.id = days_;
  flag.repeats = "WEEKLY";
  flag.allDay = false;
  flag.was = UnixMillis(*ParseRFC3339("2026-03-27T00:00:00Z"));
  ASSERT_TRUE(e().SaveEvent({testing::kEmail, flag}));
  body = json::parse(last("PATCH").body);
  EXPECT_FALSE(body.contains("start"));
  EXPECT_FALSE(body.contains("end"));
}

// Moves an all-day series by editing its occurrence of 3 April, with a clock change between the
// series start and that day. Counting elapsed hours would come out an hour off, so the expected
// dates are whole days.
TEST_F(Edits, AllDaySeriesMovesByWholeDays) {
  const archive::Zone local = archive::Zone::Local();
  // The occurrence's start is local midnight in the zone of the machine, so the test does not
  // depend on where it runs.
  auto midnight = [&](int y, unsigned m, unsigned d) {
    return UnixMillis(local.instant(date::local_days(date::year(y) / date::month(m) / date::day(d))));
  };
  struct Case {
    const char *start, *end;  // the moved occurrence, which was on 3 April (local)
    const char *seriesStart, *seriesEnd;
  };
  // The series began on 20 March; its occurrence of 3–4 April crosses the change to summer time.
  const Case cases[] = {{"2026-04-02", "2026-04-04", "2026-03-19", "2026-03-21"},
                        {"2026-04-05", "2026-04-08", "2026-03-22", "2026-03-25"}};
  std::string start = "2026-03-20";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EventEdit ed;
    ed.calendar = kWork;
    ed.id = ed.series = days_;
    ed.summary = "Trip";
    ed.allDay = true;
    ed.start = c.start;
    ed.end = c.end;
    ed.repeats = "WEEKLY";
    ed.was = midnight(2026, 4, 3);
    ASSERT_TRUE(e().SaveEvent({testing::kEmail, ed}));
    json body = json::parse(last("PATCH").body);
    EXPECT_EQ(body["start"]["date"], c.seriesStart);
    EXPECT_EQ(body["end"]["date"], c.seriesEnd);
    // Put the series back for the next case.
    EventEdit back = ed;
    back.start = start;
    // With the series name cleared and was at 0, the edit goes straight to the stored event and
    // its dates are taken as given, not as a shift. The next case thus starts from 20 to 22 March
    // again.
    back.end = "2026-03-22";
    back.was = 0;
    back.series.clear();
    ASSERT_TRUE(e().SaveEvent({testing::kEmail, back}));
  }
}

// Deletes first one occurrence and then the series, and compares the starts that remain in a
// window of five weeks.
TEST_F(Edits, DeletingOneOccurrenceOrTheSeries) {
  const Time from = *ParseRFC3339("2026-03-16T00:00:00Z"), to = *ParseRFC3339("2026-04-14T00:00:00Z");
  auto starts = [&] {
    std::vector<std::string> out;
    auto occ = e().Occurrences({testing::kEmail, from, to, {kWork}});
    EXPECT_TRUE(occ) << occ.error().text();
    // The all-day series shares this calendar, so its occurrences are filtered out. A failed call
    // has been reported above and gives an empty list here.
    for (const auto& o : occ.value_or(std::vector<archive::Occurrence>{})) {
      if (o.series == series_) out.push_back(FormatRFC3339UTC(FromUnixMillis(o.start)));
    }
    return out;
  };
  // Across the change to summer time the series stays at 10:00 in Berlin.
  EXPECT_EQ(starts(), (std::vector<std::string>{"2026-03-16T09:00:00Z", "2026-03-23T09:00:00Z", "2026-03-30T08:00:00Z",
                                                "2026-04-06T08:00:00Z", "2026-04-13T08:00:00Z"}));
  const std::string instance = series_ + "_20260330T080000Z";
  ASSERT_TRUE(e().DeleteEvent({.email = testing::kEmail, .calendar = kWork, .id = instance, .notify = false}));
  EXPECT_EQ(last("DELETE").path, std::string("/calendar/v3/calendars/") + kWork + "/events/" + instance);
  // Just the start of 30 March is gone; the others keep their times.
  EXPECT_EQ(starts(), (std::vector<std::string>{"2026-03-16T09:00:00Z", "2026-03-23T09:00:00Z", "2026-04-06T08:00:00Z",
                                                "2026-04-13T08:00:00Z"}));
  // RECURRENCE-ID ties an entry in the calendar file to one occurrence of its series.
  EXPECT_NE(ics().find("RECURRENCE-ID"), std::string::npos);
  {
    auto st = internals(rig_.engine()).store(testing::kEmail);
    ASSERT_TRUE(st);
    // The deleted occurrence has no times left to read, so asking for them must report an error.
    auto times = (*st)->SeriesTimes(kWork, instance);
    EXPECT_TRUE(times.err);  // a cancelled record without times
  }
  ASSERT_TRUE(e().DeleteEvent({.email = testing::kEmail, .calendar = kWork, .id = series_, .notify = true}));
  // Deleting the series takes its remaining occurrences with it, in the archive as well as in the
  // file.
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(ics().find("SUMMARY:Weekly"), std::string::npos);
}

// Checks the limit at its edge: a span of exactly 400 days is accepted, and one millisecond more
// is refused. The message speaks of a year, so the limit leaves some room above 365 days.
TEST_F(Edits, OccurrencesAtMostAYearAtATime) {
  const Time from = *ParseRFC3339("2026-01-01T00:00:00Z");
  EXPECT_TRUE(e().Occurrences({testing::kEmail, from, from + std::chrono::hours(400 * 24), {}}));
  auto over =
      e().Occurrences({testing::kEmail, from, from + std::chrono::hours(400 * 24) + std::chrono::milliseconds(1), {}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "at most a year at a time");
  auto cals = e().Calendars({testing::kEmail});
  ASSERT_TRUE(cals);
  EXPECT_EQ(cals->size(), 2u);
  // Reading for an unknown address has its own message, different from the "is not signed in" that
  // a save reports.
  EXPECT_EQ(e().Calendars({"nobody@example.com"}).error().text(), "no account nobody@example.com");
}

}  // namespace
}  // namespace ambervale::engine
