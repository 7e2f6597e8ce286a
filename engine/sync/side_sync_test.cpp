// Contacts, calendars and settings kept current: a real engine and store against the fake Google's
// People, Calendar and settings models.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "testing/sync_rig.h"

namespace ambervale::engine {
namespace {
using fakegoogle::Fault;
using testing::SyncRig;
using json = nlohmann::ordered_json;

// The inode of a file (0 when missing): every rewrite goes through a rename, so a new number.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Builds one person record in the shape of the People API. The display name joins both parts with
// a space, so Ada and Lovelace give the "Ada Lovelace" that the first test looks for after FN: in
// contacts.vcf.
json named(std::string given, std::string family, std::string email) {
  // The braces decide the JSON shape: a list of pairs that each start with a string becomes an
  // object, and one more pair of braces around it makes an array holding that object. Dropping a
  // level would turn "names" into a plain object.
  return {{"names", {{{"displayName", given + " " + family}, {"givenName", given}, {"familyName", family}}}},
          {"emailAddresses", {{{"value", email}, {"type", "work"}}}}};
}

// The resource names under which the tests later look up or remove these people, and the address
// of Ada's photo.
struct Seeded {
  std::string ada, bob, other, photo;
};

// Two contacts and one other contact, the numbers the first test expects from Counts. Only Ada has
// a photo.
Seeded seedPeople(SyncRig& rig) {
  Seeded s;
  // The photo is added first because its address goes into Ada's record. The space after \xe0 ends
  // the hex escape; without it the "a" would be read as one more hex digit.
  s.photo = rig.contacts().addPhoto("\xff\xd8\xff\xe0 a jpeg");
  json ada = named("Ada", "Lovelace", "ada@example.org");
  ada["photos"] = {{{"url", s.photo}, {"metadata", {{"primary", true}}}}};
  s.ada = rig.contacts().addContact(ada);
  s.bob = rig.contacts().addContact(named("Bob", "Byte", "bob@example.org"));
  s.other = rig.contacts().addOtherContact({{"emailAddresses", {{{"value", "shop@example.net"}}}}});
  return s;
}

// Two calendars with one event each: the account's own, keyed by its address, and a second one
// added here.
void seedCalendars(SyncRig& rig) {
  rig.calendars().addEvent(testing::kEmail, {{"summary", "Dentist"},
                                             {"start", {{"dateTime", "2026-12-01T10:00:00Z"}}},
                                             {"end", {{"dateTime", "2026-12-01T11:00:00Z"}}}});
  // The id and the summary serve different ends: the sync token is kept under the id, while the
  // calendar's file is named after the summary, Work.ics.
  rig.calendars().addCalendar("work@group.calendar.google.com",
                              {{"summary", "Work"}, {"timeZone", "Europe/Berlin"}, {"accessRole", "owner"}});
  // A daily series without an end is still one stored event, so the two calendars together count
  // two.
  rig.calendars().addEvent("work@group.calendar.google.com",
                           {{"summary", "Stand-up"},
                            {"start", {{"dateTime", "2026-12-01T09:00:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                            {"end", {{"dateTime", "2026-12-01T09:15:00+01:00"}, {"timeZone", "Europe/Berlin"}}},
                            {"recurrence", {"RRULE:FREQ=DAILY"}}});
}

// Answers null after recording a failure, so each caller asserts the pointer before using it.
// EXPECT_TRUE is needed here because the ASSERT macros return without a value and do not compile
// in a function that returns one.
std::shared_ptr<archive::Store> open(SyncRig& rig) {
  auto st = archive::Store::Open(rig.dir());
  EXPECT_TRUE(st) << st.error().text();
  return st ? std::move(*st) : nullptr;
}

// Three rounds on one rig: the first writes the files, the second must leave them alone, and the
// third must put back the two that were deleted.
TEST(ContactsSync, FirstRunWritesEverythingAndAQuietRoundWritesNothing) {
  SyncRig rig;
  Seeded p = seedPeople(rig);
  seedCalendars(rig);
  rig.syncAll();

  const fs::path vcf = rig.dir() / "contacts.vcf", other = rig.dir() / "other-contacts.vcf",
                 primary = rig.dir() / "calendars" / "me@example.com.ics", work = rig.dir() / "calendars" / "Work.ics";
  for (const auto& f : {vcf, other, primary, work}) EXPECT_NE(inode(f), 0u) << f;
  auto cards = ReadFile(vcf);
  ASSERT_TRUE(cards);
  EXPECT_NE(cards->find("FN:Ada Lovelace"), std::string::npos);
  EXPECT_NE(cards->find("PHOTO"), std::string::npos);
  EXPECT_NE(ReadFile(other)->find("shop@example.net"), std::string::npos);
  EXPECT_NE(ReadFile(work)->find("RRULE:FREQ=DAILY"), std::string::npos);
  EXPECT_NE(rig.state("syncToken.contact"), "");
  EXPECT_NE(rig.state("syncToken.other"), "");
  EXPECT_NE(rig.state("syncToken.calendar.work@group.calendar.google.com"), "");
  {
    auto st = open(rig);
    ASSERT_TRUE(st);
    auto ada = st->Contact(p.ada);
    ASSERT_TRUE(ada);
    // The second half of the pair is the photo itself, byte for byte as seedPeople added it.
    EXPECT_EQ(ada->second, "\xff\xd8\xff\xe0 a jpeg");
    auto c = st->Counts();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Contacts, 2);
    EXPECT_EQ(c->OtherContacts, 1);
    EXPECT_EQ(c->Calendars, 2);
    EXPECT_EQ(c->Events, 2);
  }
  // A full pass logs no change line.
  for (const auto& l : rig.log().lines()) EXPECT_EQ(l.find("changed"), std::string::npos) << l;

  // Nothing changed: nothing is written, and the photo is not fetched again.
  const ino_t before[] = {inode(vcf), inode(other), inode(primary), inode(work)};
  // Cleared so that the counts below cover the second round alone; the first one did fetch the
  // photo.
  rig.google().clearLog();
  rig.syncAll();
  const ino_t after[] = {inode(vcf), inode(other), inode(primary), inode(work)};
  EXPECT_TRUE(std::ranges::equal(before, after));
  EXPECT_EQ(rig.google().count("GET", "/photos/.*"), 0);
  // A quiet round still has to ask Google once whether anything changed.
  EXPECT_EQ(rig.google().count("GET", "/v1/people/me/connections"), 1);

  // A file gone from the folder is written again although nothing changed.
  fs::remove(other);
  fs::remove(work);
  rig.syncAll();
  EXPECT_NE(inode(other), 0u);
  EXPECT_NE(inode(work), 0u);
  // Only the missing files are written again; contacts.vcf was still there and keeps its inode.
  EXPECT_EQ(inode(vcf), before[0]);
}

TEST(ContactsSync, DeletedContactLosesItsRowAndPhoto) {
  SyncRig rig;
  Seeded p = seedPeople(rig);
  rig.syncAll();
  ASSERT_TRUE(rig.contacts().removeContact(p.ada));
  rig.syncAll();
  // A deletion reported by an incremental pass counts as a change, unlike the rows of a first full
  // pass, which log none.
  EXPECT_TRUE(rig.log().has("me@example.com: 1 contact changed"));
  auto st = open(rig);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->Contact(p.ada));
  // The lookup takes a person's JSON, so the raw string pieces around the resource name join into
  // an object with that single member.
  EXPECT_EQ(st->PhotoURL(R"({"resourceName":")" + p.ada + R"("})").second, "");
  auto rows = st->ContactRows("");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].resourceName, p.bob);
  EXPECT_EQ(ReadFile(rig.dir() / "contacts.vcf")->find("Ada"), std::string::npos);
}

// The refused token belongs to the other contacts, so the contacts proper must go on with theirs.
TEST(ContactsSync, AnExpiredTokenGivesAFullPassOfThatKindOnly) {
  SyncRig rig;
  Seeded p = seedPeople(rig);
  rig.syncAll();
  // Gone at Google and not reported: only a full pass finds that out.
  ASSERT_TRUE(rig.contacts().removeContact(p.other));
  rig.google().inject("GET", "/v1/otherContacts", Fault::Google(410, "expiredSyncToken", "Sync token is expired."));
  rig.google().clearLog();
  rig.syncAll();
  int full = 0, incremental = 0;
  for (const auto& r : rig.google().log()) {
    // The conditional picks the counter itself, and the ++ outside the parentheses raises it: a
    // request without a syncToken parameter is a full read.
    if (r.path == "/v1/otherContacts") (r.target.find("syncToken=") == std::string::npos ? full : incremental)++;
    if (r.path == "/v1/people/me/connections") {
      EXPECT_NE(r.target.find("syncToken="), std::string::npos);
    }
  }
  EXPECT_EQ(incremental, 1);
  EXPECT_EQ(full, 1);
  auto st = open(rig);
  ASSERT_TRUE(st);
  auto others = st->Contacts("other");
  ASSERT_TRUE(others);
  // The full listing no longer names this person, and a row missing from a full listing has to go.
  EXPECT_TRUE(others->empty());
  EXPECT_TRUE(st->Contact(p.bob));
}

TEST(ContactsSync, APageWithoutASyncTokenLeavesTheNextPassFull) {
  SyncRig rig;
  seedPeople(rig);
  // The reply has neither a nextPageToken nor a nextSyncToken, so readPages stops after this page
  // and answers an empty token.
  rig.google().route("GET", "/v1/otherContacts", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response{200, R"({"otherContacts":[{"resourceName":"otherContacts/x1","emailAddresses":[{"value":"x@example.net"}]}]})"};
  });
  rig.syncAll();
  EXPECT_EQ(rig.state("syncToken.other"), "");
  EXPECT_NE(rig.state("syncToken.contact"), "");
}

TEST(ContactsSync, ARepeatedPageTokenEndsThePassWithAnError) {
  SyncRig rig;
  // Each reply names "again" as the page to read next, which would keep a loop without a check
  // going for ever.
  rig.google().route("GET", "/v1/people/me/connections", 0, [](const fakegoogle::Request&, fakegoogle::Call&) {
    return fakegoogle::Response{200, R"({"connections":[],"nextPageToken":"again"})"};
  });
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Contacts.State == "retrying"; }));
  EXPECT_EQ(rig.status().Contacts.Error, "Google sent the same page token twice; the listing stops there");
  // Two requests are enough to notice: the first sends no page token and is given "again", the
  // second sends "again" and is given it once more, which readPages turns into the error.
  EXPECT_LE(rig.google().count("GET", "/v1/people/me/connections"), 2);
  rig.stop();
  EXPECT_EQ(rig.state("syncToken.contact"), "");
}

TEST(CalendarsSync, OneFailingCalendarLeavesTheOthersSynced) {
  SyncRig rig;
  seedCalendars(rig);
  rig.google().inject("GET", "/calendar/v3/calendars/me@example.com/events",
                      Fault::Google(404, "notFound", "Not Found"));
  rig.start();
  // One calendar's failure puts the whole kind into "retrying", even though the other one was
  // read.
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Calendars.State == "retrying"; }));
  EXPECT_EQ(rig.status().Calendars.Error, "Google: Not Found (404)");
  rig.stop();
  // The first address is the account and the second the calendar's id; they are equal for the
  // account's own calendar. The log names the calendar, the status error does not.
  EXPECT_TRUE(rig.log().has("me@example.com: calendar me@example.com: Google: Not Found (404)"));
  EXPECT_NE(inode(rig.dir() / "calendars" / "Work.ics"), 0u);
  EXPECT_EQ(inode(rig.dir() / "calendars" / "me@example.com.ics"), 0u);
  // No token is kept for the calendar that failed, so its next read has to be a full one.
  EXPECT_EQ(rig.state("syncToken.calendar.me@example.com"), "");
}

TEST(CalendarsSync, MissingPermissionAsksForSignIn) {
  SyncRig rig;
  rig.google().inject("GET", "/calendar/v3/users/me/calendarList",
                      Fault::Google(403, "insufficientPermissions", "Request had insufficient authentication scopes."));
  rig.start();
  // A missing scope is not cured by trying again, so the state differs from the "retrying" of
  // other failures.
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Calendars.State == "needs-sign-in"; }));
  EXPECT_EQ(rig.status().Calendars.Error, "sign in again to allow ambervale to read them");
  rig.stop();
}

TEST(CalendarsSync, ARemovedCalendarLosesItsTokenAndComesBackInFull) {
  SyncRig rig;
  seedCalendars(rig);
  rig.syncAll();
  const std::string key = "syncToken.calendar.work@group.calendar.google.com";
  // Without a token at this point, its absence after the removal would prove nothing.
  ASSERT_NE(rig.state(key), "");
  ASSERT_TRUE(rig.calendars().removeCalendar("work@group.calendar.google.com"));
  rig.syncAll();
  EXPECT_EQ(rig.state(key), "");
  EXPECT_EQ(inode(rig.dir() / "calendars" / "Work.ics"), 0u);

  // The same id and summary as before, so a token or file left over from the removed calendar
  // would be picked up again here.
  rig.calendars().addCalendar("work@group.calendar.google.com", {{"summary", "Work"}});
  rig.calendars().addEvent("work@group.calendar.google.com",
                           {{"summary", "Back"}, {"start", {{"date", "2026-12-24"}}}, {"end", {{"date", "2026-12-25"}}}});
  rig.google().clearLog();
  rig.syncAll();
  int reads = 0;
  for (const auto& r : rig.google().log()) {
    if (r.path != "/calendar/v3/calendars/work@group.calendar.google.com/events") continue;
    ++reads;
    // A leftover token would ask only for changes since it was issued, and the calendar could come
    // back without its older events.
    EXPECT_EQ(r.target.find("syncToken="), std::string::npos) << r.target;
  }
  // Also makes sure that the check inside the loop ran at all.
  EXPECT_EQ(reads, 1);
  EXPECT_NE(ReadFile(rig.dir() / "calendars" / "Work.ics")->find("SUMMARY:Back"), std::string::npos);
}

TEST(CalendarsSync, CancelledEventsAreKeptAsCancelled) {
  SyncRig rig;
  seedCalendars(rig);
  // An all-day event; its end date is exclusive, so this one covers 2 December only.
  const std::string id = rig.calendars().addEvent(testing::kEmail, {{"summary", "Lunch"},
                                                                     {"start", {{"date", "2026-12-02"}}},
                                                                     {"end", {{"date", "2026-12-03"}}}});
  rig.syncAll();
  // Cancelled after a first round has stored it, so the second round receives the cancellation as
  // a change to a known event.
  ASSERT_TRUE(rig.calendars().cancelEvent(testing::kEmail, id));
  rig.syncAll();
  auto st = open(rig);
  ASSERT_TRUE(st);
  auto c = st->Counts();
  ASSERT_TRUE(c);
  // Dentist and Stand-up make the two; the count leaves the cancelled event out.
  EXPECT_EQ(c->Events, 2);  // Lunch is stored, cancelled
  EXPECT_EQ(ReadFile(rig.dir() / "calendars" / "me@example.com.ics")->find("Lunch"), std::string::npos);
}

TEST(SettingsSync, WritesOnlyWhatChangedAndNothingOnAFailedRead) {
  SyncRig rig;
  // "b" stands before "a" so that a parser which sorts members would show: the file must keep the
  // order received.
  rig.mail().setSetting("language", R"({"b":1,"a":2})");
  rig.mail().setSetting("pop", "not json at all");
  // The folder exists beforehand with wider permissions, so the 0700 checked below has to come
  // from the chmod in syncSettings, not from creating it.
  ASSERT_TRUE(MakeDirs(rig.dir() / "settings", 0755));
  // A file that matches no settings resource; the sync must neither delete nor change it.
  ASSERT_TRUE(writeAtomic(rig.dir() / "settings" / "mine.txt", "kept"));
  rig.syncAll();

  const char* names[] = {"filters", "send-as", "forwarding-addresses", "auto-forwarding",
                         "vacation", "imap", "pop", "language"};
  std::map<std::string, ino_t> first;
  for (const char* n : names) {
    first[n] = inode(rig.dir() / "settings" / (std::string(n) + ".json"));
    EXPECT_NE(first[n], 0u) << n;
  }
  EXPECT_EQ(*ReadFile(rig.dir() / "settings" / "language.json"), "{\n  \"b\": 1,\n  \"a\": 2\n}");
  EXPECT_EQ(*ReadFile(rig.dir() / "settings" / "pop.json"), "not json at all");
  EXPECT_EQ(*ReadFile(rig.dir() / "settings" / "mine.txt"), "kept");
  struct stat st {};
  ASSERT_EQ(::stat((rig.dir() / "settings").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* n : names) {
    ASSERT_EQ(::stat((rig.dir() / "settings" / (std::string(n) + ".json")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
  }

  // One setting changed at Google: only its file is rewritten.
  rig.mail().setSetting("vacation", R"({"enableAutoReply":true,"responseSubject":"Away"})");
  // A folder and file an older version left readable to all are made private, the file kept.
  ASSERT_EQ(::chmod((rig.dir() / "settings").c_str(), 0755), 0);
  // A chmod keeps the inode, so imap.json still counts as not rewritten below: syncSettings finds
  // equal bytes, tightens the mode and moves on.
  ASSERT_EQ(::chmod((rig.dir() / "settings/imap.json").c_str(), 0644), 0);
  rig.syncAll();
  ASSERT_EQ(::stat((rig.dir() / "settings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((rig.dir() / "settings/imap.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* n : names) {
    const ino_t now = inode(rig.dir() / "settings" / (std::string(n) + ".json"));
    if (std::string_view(n) == "vacation") {
      EXPECT_NE(now, first[n]);
    } else
      EXPECT_EQ(now, first[n]) << n;
    // Vacation's new inode becomes the baseline for the failing round that follows.
    first[n] = now;
  }

  // The sixth read failing: nothing is written in that round.
  rig.mail().setSetting("vacation", R"({"enableAutoReply":false})");
  // Two settings differ now, so a round that wrote anything would show it. The bodies are fetched
  // together before the first file is touched, and an error there returns ahead of the writing
  // loop.
  rig.mail().setSetting("filters", R"({"filter":[]})");
  rig.google().inject("GET", ".*/settings/imap", Fault::Google(400, "failedPrecondition", "nope", {}));
  rig.start();
  ASSERT_TRUE(rig.waitFor([](const AccountStatus& s) { return s.Settings.State == "retrying"; }));
  rig.stop();
  for (const char* n : names) EXPECT_EQ(inode(rig.dir() / "settings" / (std::string(n) + ".json")), first[n]) << n;
}

}  // namespace
}  // namespace ambervale::engine
