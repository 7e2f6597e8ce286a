// Replies read strictly: the fixtures read in full, and each way a reply can be broken fails the
// whole reply with a text that names the key.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "ambervale/api/api.h"

namespace ambervale::api {
namespace {

// Parsing without exceptions gives a discarded value for bad JSON. A file that can't be opened
// ends the same way, since its text is empty, so both show up as a failure with the fixture's
// name. AMBERVALE_API_TESTDATA has to be defined by the build as the directory.
Json fixture(const std::string& name) {
  std::ifstream in(std::string(AMBERVALE_API_TESTDATA) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  Json j = Json::parse(s.str(), nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << name;
  return j;
}

// Reads a fixture that is expected to decode. The ASSERT macros need a function returning void, so
// a failure is recorded with the decoder's text and an empty T is returned; callers then assert
// sizes and optionals before they index or dereference.
template <class T>
T read(const std::string& name) {
  auto r = decode<T>(fixture(name));
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
  return r ? *r : T{};
}

TEST(Decode, StatusWithEverySubRecord) {
  Status s = read<Status>("status.json");
  EXPECT_EQ(s.speed, "balanced");
  ASSERT_EQ(s.accounts.size(), 1u);
  // A reference into s, which has to outlive it; the size asserted just before keeps index 0 in
  // range.
  const Account& a = s.accounts[0];
  EXPECT_EQ(a.counts.events, 812);
  EXPECT_EQ(a.rate, 12.5);
  EXPECT_EQ(a.perMinute, 750.0);  // a double field takes a whole number
  EXPECT_EQ(a.spaceNote, "");     // present and empty is not absent
  ASSERT_TRUE(a.settingsSync);
  // An optional inside a record that is itself optional: settingsSync is there, its line is not.
  EXPECT_FALSE(a.settingsSync->line);
  ASSERT_TRUE(a.backup);
  EXPECT_EQ(a.backup->every, 24);
  ASSERT_TRUE(a.exportState);
  EXPECT_EQ(a.exportState->state, "done");
  // The last three digits, 250, show that the fraction of a second in the text survives the
  // conversion to a date.
  EXPECT_EQ(Account::date(a.lastSync)->toMSecsSinceEpoch(), 1797369004250);
  // date answers with an optional, so a sync time that yields no date has to be tested for before
  // use.
  EXPECT_FALSE(Account::date(a.nextSync));
  EXPECT_TRUE(s.syncing());
  ASSERT_TRUE(s.log);
  EXPECT_EQ(s.log->size(), 2);
}

// For an optional member a null and a missing key mean the same, so the test breaks some each way
// and expects both to come out empty.
TEST(Decode, StatusOptionalsAbsentWhenMissingOrNull) {
  Json j = fixture("status.json");
  Json& a = j["accounts"][0];
  a["contactsSync"] = nullptr;
  a.erase("calendarsSync");
  a.erase("backup");
  a["rate"] = nullptr;
  j["log"] = nullptr;
  // speed is a required text, and an empty one still counts as present.
  j["speed"] = "";
  auto s = decode<Status>(j);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->accounts[0].contactsSync);
  EXPECT_FALSE(s->accounts[0].calendarsSync);
  EXPECT_FALSE(s->accounts[0].backup);
  EXPECT_FALSE(s->accounts[0].rate);
  EXPECT_FALSE(s->log);
  EXPECT_EQ(s->speed, "");
  // Replacing the list ends the life of the element that a refers to, so a must not be used from
  // here on. An empty list decodes, unlike a null or missing one, and with no accounts nothing is
  // syncing.
  j["accounts"] = Json::array();
  s = decode<Status>(j);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->accounts.empty());
  EXPECT_FALSE(s->syncing());
}

// Reads one good sample of the other reply types and checks the members most easily lost:
// optionals, nested lists, renamed keys and numbers beyond 32 bits. The ASSERT lines guard the
// indexing that follows them.
TEST(Decode, FixturesOfEveryOtherReply) {
  Sidebar side = read<Sidebar>("sidebar.json");
  ASSERT_EQ(side.mailboxes.size(), 2u);
  // An absent without and a filled one have to stay distinguishable, so the two mailboxes cover
  // one case each.
  EXPECT_FALSE(side.mailboxes[0].without);
  EXPECT_EQ(side.mailboxes[1].without, QStringList{"SPAM"});
  // A folder may have children and no mailbox of its own; its child is the reverse, a mailbox
  // without kids.
  EXPECT_FALSE(side.folders[0].mailbox);
  ASSERT_TRUE(side.folders[0].kids());
  EXPECT_FALSE((*side.folders[0].kids())[0].kids());
  EXPECT_EQ((*side.folders[0].kids())[0].mailbox->labelName, "Work/Projects");

  auto results = read<SearchResults>("search.json");
  ASSERT_EQ(results.rows.size(), 1u);
  // The JSON key is id, though the member is messageID; the last test of the file pins this down.
  EXPECT_EQ(results.rows[0].messageID, "18c0a1");
  EXPECT_EQ(results.total, 41);
  ASSERT_TRUE(results.places);
  EXPECT_EQ(*results.places, (std::vector<SearchPlace>{{"ada@example.com", "18c0a1", 17}}));

  auto view = read<MessageView>("message.json");
  ASSERT_EQ(view.attachmentList.size(), 2u);
  EXPECT_TRUE(view.attachmentList[1].inline_);
  EXPECT_EQ(view.attachmentTotal(), 120);  // the list holds its first page

  auto answer = read<Answer::Reply>("answer.json");
  ASSERT_TRUE(answer.names);
  EXPECT_EQ(answer.names->value("/tmp/ambervale-attachments/1/invoice.pdf"), "invoice.pdf");

  auto rows = read<ContactsList::Reply>("contacts.json");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].photo);

  auto card = read<ContactCard>("contact.json");
  ASSERT_TRUE(card.photo);
  // These four bytes open every PNG file, so they show that the photo was decoded and not kept as
  // Base64 text. The escape ends after 89 because P is no hex digit.
  EXPECT_EQ(card.photo->left(4), QByteArray("\x89PNG"));
  EXPECT_EQ(card.edit.addresses.size(), 1u);
  EXPECT_EQ(card.fields.size(), 3u);

  auto calendars = read<CalendarsList::Reply>("calendars.json");
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_FALSE(calendars[1].writable);

  auto occurrences = read<OccurrencesList::Reply>("occurrences.json");
  ASSERT_EQ(occurrences.size(), 2u);
  EXPECT_EQ(occurrences[0].repeats, "DAILY");
  // An occurrence outside a series has no seriesStart, and a missing attendees list stays absent
  // instead of turning into an empty one.
  EXPECT_FALSE(occurrences[1].seriesStart);
  EXPECT_FALSE(occurrences[1].attendees);
  EXPECT_EQ(occurrences[1].lastDate().toMSecsSinceEpoch(), 1765929600000);

  auto snapshots = read<SnapshotsList::Reply>("snapshots.json");
  ASSERT_EQ(snapshots.size(), 3u);
  // The id is the time as received with the source put straight after it, here "history", without
  // a separator.
  EXPECT_EQ(snapshots[0].id(), "2026-12-15T21:55:00Zhistory");
  EXPECT_FALSE(snapshots[1].source);
  EXPECT_EQ(snapshots[1].time, "2026-12-15T03:00:00.5+01:00");  // kept as received
  EXPECT_EQ(snapshots[2].id(), "2026-12-14T03:00:00Z");

  const auto room = read<Room::Reply>("room.json");
  EXPECT_FALSE(room.ok);
  EXPECT_EQ(room.free, 100);
  // 2147483648 is one more than a signed 32-bit integer holds, so the member has to be 64 bits
  // wide. With 100 bytes free, belowReserve is true.
  EXPECT_EQ(room.reserve, 2147483648);
  EXPECT_TRUE(room.belowReserve());
  // Comparing the optional with false also rules out an absent begins, which cannotBegin would
  // take as true.
  EXPECT_EQ(room.begins, false);
  EXPECT_TRUE(room.cannotBegin());
  EXPECT_EQ(read<ExportSnapshot::Reply>("export_snapshot.json").path.right(4), ".zip");
  EXPECT_EQ(read<SendMail::Reply>("send.json").id, "18c0b7");
  EXPECT_EQ(read<SaveContact::Reply>("save_contact.json").resourceName, "people/c3");
  EXPECT_EQ(read<ExportMbox::Reply>("export_mbox.json").count, 48000);
}

// A request whose reply is empty succeeds whatever text comes back, even none. Status takes
// neither an empty text nor broken JSON, and each has its own message without a key, as no key was
// reached.
TEST(Decode, EmptyRepliesReadFromAnything) {
  for (const char* text : {"", "{}", "null", "[1,2]", "\"ok\""}) {
    EXPECT_TRUE(decode<SaveEvent::Reply>(std::string_view(text))) << text;
  }
  EXPECT_EQ(decode<Status>(std::string_view("")).error(), "the worker answered nothing");
  EXPECT_EQ(decode<Status>(std::string_view("{not json")).error(), "the reply is not JSON");
}

// Each case breaks one key of a fixture; the whole reply fails and the text names the key.
TEST(Decode, BrokenRepliesFailNamingTheKey) {
  using Check = std::function<std::string(const Json&)>;
  // Hides the reply type behind one function signature, so a single table can hold cases for
  // different types. The type_identity argument exists only to let the lambda deduce T. Success
  // gives the word "decoded", which lets the same check be used before and after the damage.
  auto errorOf = []<class T>(std::type_identity<T>) -> Check {
    return [](const Json& j) {
      auto r = decode<T>(j);
      return r ? std::string("decoded") : r.error();
    };
  };
  const Check status = errorOf(std::type_identity<Status>{});
  // A null is itself one of the values tried, so taking a key out needs a marker of its own, one
  // that no case uses as a real value.
  const Json kRemove = "<remove>";
  struct Case {
    Check check;
    const char* file;
    const char* pointer;
    Json value;  // kRemove: the key is taken out
    const char* error;
  };
  // The pointers are JSON Pointers, where ~1 stands for a slash: "/names/~1tmp~1..." is one key
  // holding a path, and the error shows it unescaped after "names.". An empty pointer means the
  // whole document. Where the reply is itself a list there is no key to start from, so the text
  // begins with "the reply[1]". 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit
  // integer, and gets a different message from a value that is no integer at all.
  const Case cases[] = {
      {status, "status.json", "/accounts", nullptr, "accounts: null"},
      {status, "status.json", "/accounts", kRemove, "accounts: missing"},
      {status, "status.json", "/accounts/0/line", kRemove, "accounts[0].line: missing"},
      {status, "status.json", "/accounts/0/done", 5.5, "accounts[0].done: expected an integer, found 5.5"},
      {status, "status.json", "/accounts/0/done", "5", "accounts[0].done: expected an integer, found \"5\""},
      {status, "status.json", "/accounts/0/percent", 18446744073709551615ull,
       "accounts[0].percent: expected a 64-bit integer, found 18446744073709551615"},
      {status, "status.json", "/accounts/0/backup/every", kRemove, "accounts[0].backup.every: missing"},
      {status, "status.json", "/accounts/0/lastSync", 1765833004, "accounts[0].lastSync: expected a text, found 1765833004"},
      {status, "status.json", "/accounts/0/fullSync", 0, "accounts[0].fullSync: expected true or false, found 0"},
      {status, "status.json", "/accounts/0/counts/events", "812", "accounts[0].counts.events: expected an integer, found \"812\""},
      {status, "status.json", "/accounts/0/contactsSync/state", kRemove, "accounts[0].contactsSync.state: missing"},
      {status, "status.json", "/accounts/0/rate", "fast", "accounts[0].rate: expected a number, found \"fast\""},
      {status, "status.json", "/signIn", "none", "signIn: expected an object, found \"none\""},
      {status, "status.json", "/log/1", 7, "log[1]: expected a text, found 7"},
      {status, "status.json", "/version", kRemove, "version: missing"},
      {errorOf(std::type_identity<Sidebar>{}), "sidebar.json", "/mailboxes/0/actions", nullptr,
       "mailboxes[0].actions: null"},
      {errorOf(std::type_identity<Sidebar>{}), "sidebar.json", "/folders/0/children/0/mailbox/leaves", kRemove,
       "folders[0].children[0].mailbox.leaves: missing"},
      {errorOf(std::type_identity<SearchResults>{}), "search.json", "/rows", nullptr, "rows: null"},
      {errorOf(std::type_identity<SearchResults>{}), "search.json", "/rows/0/snippet", kRemove,
       "rows[0].snippet: missing"},
      {errorOf(std::type_identity<MessageView>{}), "message.json", "/attachmentList", kRemove,
       "attachmentList: missing"},
      {errorOf(std::type_identity<MessageView>{}), "message.json", "/attachmentList/1/size", -1.5,
       "attachmentList[1].size: expected an integer, found -1.5"},
      {errorOf(std::type_identity<MessageView>{}), "message.json", "/attachmentCount", "120",
       "attachmentCount: expected an integer, found \"120\""},
      {errorOf(std::type_identity<Answer::Reply>{}), "answer.json", "/names/~1tmp~1ambervale-attachments~11~1invoice.pdf",
       1, "names./tmp/ambervale-attachments/1/invoice.pdf: expected a text, found 1"},
      {errorOf(std::type_identity<ContactsList::Reply>{}), "contacts.json", "/1/photo", "no",
       "the reply[1].photo: expected true or false, found \"no\""},
      {errorOf(std::type_identity<ContactCard>{}), "contact.json", "/fields", nullptr, "fields: null"},
      {errorOf(std::type_identity<ContactCard>{}), "contact.json", "/photo", "***", "photo: not Base64"},
      {errorOf(std::type_identity<ContactCard>{}), "contact.json", "/edit/addresses/0/postalCode", kRemove,
       "edit.addresses[0].postalCode: missing"},
      {errorOf(std::type_identity<CalendarsList::Reply>{}), "calendars.json", "/0/writable", kRemove,
       "the reply[0].writable: missing"},
      {errorOf(std::type_identity<OccurrencesList::Reply>{}), "occurrences.json", "/1/meeting", kRemove,
       "the reply[1].meeting: missing"},
      {errorOf(std::type_identity<OccurrencesList::Reply>{}), "occurrences.json", "/0/link", nullptr,
       "the reply[0].link: null"},
      {errorOf(std::type_identity<OccurrencesList::Reply>{}), "occurrences.json", "/0/attendees/0", false,
       "the reply[0].attendees[0]: expected a text, found false"},
      {errorOf(std::type_identity<SnapshotsList::Reply>{}), "snapshots.json", "/2/deleted", kRemove,
       "the reply[2].deleted: missing"},
      {errorOf(std::type_identity<SnapshotsList::Reply>{}), "snapshots.json", "", Json::object(),
       "the reply: expected a list, found {}"},
      {errorOf(std::type_identity<Room::Reply>{}), "room.json", "/title", kRemove, "title: missing"},
      {errorOf(std::type_identity<ExportMbox::Reply>{}), "export_mbox.json", "/count", nullptr, "count: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.pointer);
    // Loaded afresh for each case, so the damage of one doesn't reach the next.
    Json j = fixture(c.file);
    // The untouched fixture has to decode first; otherwise the error below could come from the
    // fixture and not from the change.
    ASSERT_EQ(c.check(j), "decoded");
    Json::json_pointer p(c.pointer);
    if (c.value == kRemove) {
      // A key can only be erased from the object that holds it, hence the parent:
      // "/accounts/0/line" erases line from the first account, and "/accounts" erases from the
      // document itself.
      j[p.parent_pointer()].erase(p.back());
    } else {
      j[p] = c.value;
    }
    // The whole text is compared, so a change of wording in the reader has to be made in the table
    // as well.
    EXPECT_EQ(c.check(j), c.error);
  }
}

TEST(Decode, IntegersTakeWholeFloatsAndKeysAreExact) {
  Json j = fixture("status.json");
  // 5.0 has no fraction and is read as 5, while the table above has 5.5 refused.
  j["accounts"][0]["done"] = 5.0;
  // Keys match by exact case, so "Line" is just another unknown key, and unknown keys don't fail a
  // reply.
  j["accounts"][0]["Line"] = "ignored";
  j["accounts"][0]["unknown"] = {{"a", 1}};
  auto s = decode<Status>(j);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->accounts[0].done, 5);
  // A row that names its id messageID lacks the key id.
  Json rows = fixture("search.json");
  rows["rows"][0]["messageID"] = rows["rows"][0]["id"];
  rows["rows"][0].erase("id");
  // The value is still in the row under the member's name, yet the error asks for id: the reader
  // looks up the JSON key alone.
  EXPECT_EQ(decode<SearchResults>(rows).error(), "rows[0].id: missing");
}

}  // namespace
}  // namespace ambervale::api
