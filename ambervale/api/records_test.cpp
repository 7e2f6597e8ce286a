// Request records as the worker reads them, and the values the views derive from replies.
#include <gtest/gtest.h>

#include <functional>

#include <QHash>

#include "ambervale/api/api.h"

namespace ambervale::api {
namespace {

// Gives a request as the pair the tests compare: its worker name and its payload. The constraint
// makes a type that lacks the shape of a request fail at compile time, not in a test.
template <NamedRequest R>
std::pair<std::string, Json> wire(const R& r) {
  return {std::string(R::name), r.toJson()};
}

// Compares each request with a literal name and literal JSON, so renaming a member or a key by
// accident shows up here even when reading and writing still agree with each other.
TEST(Requests, WriteEveryKeyUnderTheirNames) {
  // Only some members are set. The expected JSON further down also holds the defaults of the rest,
  // such as "through" true and "was" 0, so a changed default fails the test too.
  SaveEvent newEvent;
  newEvent.email = "me@example.com";
  newEvent.calendar = "primary";
  newEvent.summary = "Lunch";
  newEvent.start = "2026-12-16T12:00:00+01:00";
  newEvent.end = "2026-12-16T13:00:00+01:00";
  newEvent.timeZone = "Europe/Paris";
  // Only the account is set, so this case pins what a contact with nothing filled in writes: each
  // text as "" and each list as [].
  SaveContact newContact{.email = "me@example.com"};
  // The edit is nested in SaveContact, but its keys are expected beside "email" in one flat
  // object, not under a key of their own.
  ContactEdit edited;
  edited.resourceName = "people/c1";
  edited.etag = "e1";
  edited.given = "Ada";
  edited.emails = {TypedValue{.value = "ada@example.org", .type = "work"}};
  // The region is left empty on purpose: an empty text inside a list element must still be written
  // as "region":"".
  edited.addresses = {PostalAddress{.type = "home", .street = "1 Main St", .city = "Leeds", .region = "",
                                    .postalCode = "LS1", .country = "UK"}};
  // The name is repeated as a literal instead of being taken from the request type, otherwise the
  // check would compare the constant with itself.
  struct Case {
    std::pair<std::string, Json> got;
    std::string name;
    const char* json;
  };
  // Members left unset are part of what is tested. SyncNow{} must write "email":"", SetPaused must
  // write its false and SetBackup its 0. GetMessage is the exception: its unset optional members
  // leave no key, so only email and id appear. The times of OccurrencesList exceed 32 bits and so
  // also check that the numbers keep their full width.
  const Case cases[] = {
      {wire(SetClient{.path = "/c.json"}), "setClient", R"({"path":"/c.json"})"},
      {wire(SignIn{.hint = "", .dir = "/a"}), "signIn", R"({"hint":"","dir":"/a"})"},
      {wire(CancelSignIn{}), "cancelSignIn", "{}"},
      {wire(RemoveAccount{.email = "a@b"}), "removeAccount", R"({"email":"a@b"})"},
      {wire(SetPaused{.email = "a@b", .paused = false}), "setPaused", R"({"email":"a@b","paused":false})"},
      {wire(SyncNow{}), "syncNow", R"({"email":""})"},
      {wire(SetLocation{.email = "a@b", .path = "/m"}), "setLocation", R"({"email":"a@b","path":"/m"})"},
      {wire(ImportTakeout{.email = "a@b", .paths = {"/t.zip"}}), "importTakeout",
       R"({"email":"a@b","paths":["/t.zip"]})"},
      {wire(SetSpeed{.speed = "gentle"}), "setSpeed", R"({"speed":"gentle"})"},
      {wire(SetArchive{.path = "/h/Ambervale"}), "setArchive", R"({"path":"/h/Ambervale"})"},
      {wire(ExportMbox{.email = "a@b", .label = ""}), "exportMbox", R"({"email":"a@b","label":""})"},
      {wire(Room{.email = "a@b", .what = "takeout", .folder = "", .paths = {"/t"}}), "room",
       R"({"email":"a@b","what":"takeout","folder":"","paths":["/t"]})"},
      {wire(SetBackup{.email = "a@b", .path = "", .every = 0, .keep = 30}), "setBackup",
       R"({"email":"a@b","path":"","every":0,"keep":30})"},
      {wire(BackupNow{.email = "a@b"}), "backupNow", R"({"email":"a@b"})"},
      {wire(SetSpam{.email = "a@b", .on = true}), "setSpam", R"({"email":"a@b","on":true})"},
      {wire(ExportTakeout{.email = "a@b", .path = "/x", .zipped = true}), "exportTakeout",
       R"({"email":"a@b","path":"/x","zipped":true})"},
      {wire(Mailboxes{.emails = {"a@b"}}), "mailboxes", R"({"emails":["a@b"]})"},
      {wire(Search{}), "search",
       R"({"email":"","emails":[],"text":"","label":"","labelName":"","without":[],"deleted":false,
           "unread":false,"starred":false,"attachments":false,"sort":"","ascending":false,"offset":0,"limit":0,
           "find":[]})"},
      {wire(GetMessage{.email = "a@b", .id = "18c"}), "message", R"({"email":"a@b","id":"18c"})"},
      {wire(GetAttachment{.email = "a@b", .id = "18c", .index = 2}), "attachment",
       R"({"email":"a@b","id":"18c","index":2})"},
      {wire(SendMail{.email = "a@b", .to = "c@d", .files = {}}), "send",
       R"({"email":"a@b","to":"c@d","cc":"","bcc":"","subject":"","text":"","files":[],"inReplyTo":"",
           "references":"","thread":""})"},
      {wire(Answer{.email = "a@b", .id = "18c", .kind = "replyAll"}), "answer",
       R"({"email":"a@b","id":"18c","kind":"replyAll"})"},
      {wire(Act{.messages = {{"a@b", "1"}, {"c@d", "2"}}, .do_ = "read", .label = ""}), "act",
       R"({"messages":[{"account":"a@b","id":"1"},{"account":"c@d","id":"2"}],"do":"read","label":""})"},
      {wire(ContactsList{.email = "a@b", .query = ""}), "contacts", R"({"email":"a@b","query":""})"},
      {wire(GetContact{.email = "a@b", .resourceName = "people/c1"}), "contact",
       R"({"email":"a@b","resourceName":"people/c1"})"},
      {wire(DeleteContact{.email = "a@b", .resourceName = "people/c1"}), "deleteContact",
       R"({"email":"a@b","resourceName":"people/c1"})"},
      {wire(newContact), "saveContact",
       R"({"email":"me@example.com","resourceName":"","etag":"","prefix":"","given":"","middle":"","family":"",
           "suffix":"","nickname":"","emails":[],"phones":[],"urls":[],"addresses":[],"organization":"",
           "department":"","title":"","birthday":"","notes":""})"},
      {wire(SaveContact{.email = "a@b", .edit = edited}), "saveContact",
       R"({"email":"a@b","resourceName":"people/c1","etag":"e1","prefix":"","given":"Ada","middle":"","family":"",
           "suffix":"","nickname":"","emails":[{"value":"ada@example.org","type":"work"}],"phones":[],"urls":[],
           "addresses":[{"type":"home","street":"1 Main St","city":"Leeds","region":"","postalCode":"LS1",
           "country":"UK"}],"organization":"","department":"","title":"","birthday":"","notes":""})"},
      {wire(CalendarsList{.email = "a@b"}), "calendars", R"({"email":"a@b"})"},
      {wire(OccurrencesList{.email = "a@b", .from = 1765843200000, .to = 1766448000000}), "occurrences",
       R"({"email":"a@b","from":1765843200000,"to":1766448000000,"calendars":[]})"},
      {wire(newEvent), "saveEvent",
       R"({"email":"me@example.com","calendar":"primary","id":"","summary":"Lunch","location":"","description":"",
           "allDay":false,"start":"2026-12-16T12:00:00+01:00","end":"2026-12-16T13:00:00+01:00",
           "timeZone":"Europe/Paris","notify":false,"repeats":"","through":true,"series":"","was":0})"},
      {wire(DeleteEvent{.email = "a@b", .calendar = "primary", .id = "ev1", .notify = true}), "deleteEvent",
       R"({"email":"a@b","calendar":"primary","id":"ev1","notify":true})"},
      {wire(SnapshotsList{.email = "a@b"}), "snapshots", R"({"email":"a@b"})"},
      {wire(ExportSnapshot{.email = "a@b", .source = "history", .time = "2026-12-01T10:00:00.5Z", .path = "/x",
                           .zipped = false}),
       "exportSnapshot",
       R"({"email":"a@b","source":"history","time":"2026-12-01T10:00:00.5Z","path":"/x","zipped":false})"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same two checks below.
    SCOPED_TRACE(c.name + " " + c.json);
    EXPECT_EQ(c.got.first, c.name);
    // Both sides are compared as parsed values, so the order of keys and the line breaks in the
    // literals do not matter, but a missing or an additional key does.
    EXPECT_EQ(c.got.second, Json::parse(c.json)) << c.got.second.dump();
  }
}

// Each TypedValue gets an id of its own that serves the program alone. Two entries with the same
// value and type differ by it, yet must write the same JSON.
TEST(Requests, LocalIdentitiesAreNeverWritten) {
  TypedValue a{.value = "x", .type = "home"}, b{.value = "x", .type = "home"};
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.toJson(), b.toJson());
  // A contact without a resourceName has no identity from the worker yet, so "new" stands in for
  // it. Once the edit has a resourceName, that is the id.
  EXPECT_EQ(SaveContact{}.id(), "new");
  EXPECT_EQ((SaveContact{.edit = ContactEdit{.resourceName = "people/c9"}}).id(), "people/c9");
}

// Pins which texts count as a time. A zone is required, as "Z" or an offset, and so is the "T"
// between date and time. The offset is taken off: 09:15 at +01:00 is 08:15 UTC, 3600000 ms less
// than the "Z" row. Digits beyond milliseconds are cut, so .123456789 gives 123.
TEST(StatusDate, ReadsInternetTimesOnly) {
  struct Case {
    const char* text;
    qint64 ms;  // -1: nothing
  };
  // The rows around 1970 fix the lower bound: the epoch itself and anything before it give
  // nothing, and one second later gives 1000. The year 1 value is therefore read as no date.
  for (auto [text, ms] : {Case{"", -1},
                          Case{"2026-03-14T09:15:00.123Z", 1773479700123},
                          Case{"2026-03-14T09:15:00Z", 1773479700000},
                          Case{"2026-03-14T09:15:00+01:00", 1773476100000},
                          Case{"2026-03-14T09:15:00.123456789-02:30", 1773488700123},
                          Case{"2026-03-14T09:15:00", -1},
                          Case{"2026-03-14 09:15:00Z", -1},
                          Case{"14 March 2026", -1},
                          Case{"0001-01-01T00:00:00Z", -1},
                          Case{"1969-12-31T23:59:59Z", -1},
                          Case{"1970-01-01T00:00:00Z", -1},
                          Case{"1970-01-01T00:00:01Z", 1000}}) {
    SCOPED_TRACE(text);
    auto d = Account::date(text);
    if (ms < 0) {
      EXPECT_FALSE(d.has_value());
    } else {
      // Must be an ASSERT, because the next line dereferences the optional and an empty one would
      // be undefined behaviour.
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->toMSecsSinceEpoch(), ms);
    }
  }
}

// The time since the last sync is added only in the state "idle" and only when lastSync is a
// usable date. The year 1 row shows the line alone, and the "retrying" and "syncing" rows ignore a
// perfectly good lastSync.
TEST(StatusSide, DisplayAddsTheTimeOnlyWhenIdle) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  // Clock and locale are both fixed, so the relative texts do not depend on when or where the test
  // runs. From 09:15, a sync at 06:15 is "3 hours ago".
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1773479700000, Qt::UTC);  // 2026-03-14T09:15:00Z
  struct Case {
    Account::Side side;
    const char* want;
  };
  // A line that is given but empty is not the same as no line. The first row shows the empty line,
  // which leaves a leading space before the time, while the fourth has no line and falls back to
  // the state, "idle".
  const Case cases[] = {
      {{.state = "idle", .lastSync = "2026-03-14T06:15:00Z", .line = QString()}, " 3 hours ago"},
      {{.state = "idle", .lastSync = "2026-03-13T09:15:00Z", .line = "Contacts up to date"},
       "Contacts up to date yesterday"},
      {{.state = "idle", .lastSync = "0001-01-01T00:00:00Z", .line = "Contacts up to date"}, "Contacts up to date"},
      {{.state = "idle", .lastSync = "2026-03-14T09:10:00Z"}, "idle 5 minutes ago"},
      {{.state = "retrying", .lastSync = "2026-03-14T06:15:00Z", .line = "Trying again"}, "Trying again"},
      {{.state = "syncing", .lastSync = "2026-03-14T06:15:00Z"}, "syncing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.side.display(now, en).toStdString(), c.want);
  }
}

// An account counts when its state is "syncing" and its phase is not "Looking for changes". One
// such account is enough, and a status without accounts is not syncing.
TEST(StatusSyncing, IgnoresAccountsOnlyLookingForChanges) {
  auto account = [](const char* state, const char* phase) {
    Account a;
    a.state = state;
    a.phase = phase;
    return a;
  };
  Status s;
  EXPECT_FALSE(s.syncing());
  s.accounts = {account("syncing", "Looking for changes"), account("idle", "")};
  EXPECT_FALSE(s.syncing());
  // An empty phase counts as real work: only the one phase text is excluded.
  s.accounts.push_back(account("syncing", ""));
  EXPECT_TRUE(s.syncing());
  // The state is matched with its case, so "Syncing" does not count even with a busy phase.
  s.accounts = {account("Syncing", "Downloading")};
  EXPECT_FALSE(s.syncing());
}

TEST(StatusAccount, EqualityCoversEveryField) {
  Account a;
  a.email = "a@b";
  Account b = a;
  EXPECT_EQ(a, b);
  // Equal accounts must hash alike, or lookups in a QHash or QSet would miss them.
  EXPECT_EQ(qHash(a), qHash(b));
  b.perMinute = 0.5;
  EXPECT_NE(a, b);
  // Starts again from an equal copy, so that the next difference can come only from the backup.
  b = a;
  // A backup holding nothing but defaults must still differ from having no backup.
  b.backup = Account::Backup{};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), "a@b");
}

// Lets a selected mailbox stay selected when a fresh reply brings other counts or actions.
TEST(Sidebar, MailboxIsTheSameSelectionWhateverItsCounts) {
  Mailbox a{.key = "inbox", .kind = "inbox", .label = "INBOX", .unread = 3};
  Mailbox b = a;
  b.unread = 7;
  b.actions = {"archive"};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // labelName takes part in equality but not in the hash, so these two may share a hash bucket and
  // are told apart by the comparison.
  b.labelName = "Inbox";
  EXPECT_NE(a, b);
  QSet<Mailbox> set{a};
  // The probe leaves out kind and unread and is still found: the hash needs the key, and equality
  // adds label and labelName, which is empty on both sides.
  EXPECT_TRUE(set.contains(Mailbox{.key = "inbox", .label = "INBOX"}));
}

// Covers each kind that has a symbol of its own, then the fallback. "folder" and "weird" are both
// unlisted, and "Inbox" shows that case matters.
TEST(Sidebar, SymbolsByKind) {
  struct Case {
    const char *kind, *symbol;
  };
  for (auto [kind, symbol] : {Case{"inbox", "tray"}, Case{"starred", "star"}, Case{"important", "flag"},
                              Case{"sent", "paperplane"}, Case{"drafts", "doc"}, Case{"archived", "archivebox"},
                              Case{"all", "tray.full"}, Case{"spam", "xmark.octagon"}, Case{"trash", "trash"},
                              Case{"deleted", "xmark.bin"}, Case{"folder", "folder"}, Case{"weird", "folder"},
                              Case{"Inbox", "folder"}}) {
    EXPECT_EQ((Mailbox{.kind = kind}.systemImage()), symbol) << kind;
  }
}

TEST(Sidebar, KidsOnlyForFoldersWithChildren) {
  // The list is present but empty, which must look the same to an outline as the absent one below,
  // or a leaf would get an arrow that opens nothing.
  Folder leaf{.path = "Work", .children = std::vector<Folder>{}};
  EXPECT_FALSE(leaf.kids());
  EXPECT_FALSE(Folder{.path = "Work"}.kids());
  Folder parent{.path = "Work",
                .children = std::vector<Folder>{Folder{.path = "Work/A"}, Folder{.path = "Work/B"}}};
  // An ASSERT, since the lines below dereference the result.
  ASSERT_TRUE(parent.kids());
  ASSERT_EQ(parent.kids()->size(), 2u);
  // kids() returns a copy and id() a reference into it, so the reference is good only within this
  // one expression. Keep the text by value if it is needed longer.
  EXPECT_EQ((*parent.kids())[1].id(), "Work/B");
}

// Message ids are unique only within an account, so the key joins both. It must also survive a
// change of flags, while equality and the hash must notice that change.
TEST(Messages, RowKeysKeepAccountsApart) {
  MessageRow a{.account = "a@b", .messageID = "18c"};
  MessageRow b{.account = "c@d", .messageID = "18c"};
  EXPECT_NE(a.key(), b.key());
  EXPECT_EQ(a.key(), "a@b|18c");
  MessageRow changed = a;
  changed.unread = true;
  EXPECT_EQ(changed.key(), a.key());
  EXPECT_NE(changed, a);
  // The opposite of Mailbox, whose hash ignores its counts: a row's hash covers every listed
  // member, so a set of rows treats the changed one as another row.
  EXPECT_NE(qHash(changed), qHash(a));
}

TEST(Messages, AnAnswerBecomesTheComposeSheetsMessage) {
  // files is left absent here, and the JSON below must still hold "files":[]. The "email" there
  // comes from the argument, as the reply carries no sender account.
  Answer::Reply r{.to = "x@y", .cc = "z@y", .subject = "Re: hi", .text = "> hi", .inReplyTo = "<m1>",
                  .references = "<m0> <m1>", .thread = "t1"};
  SendMail m = r.toSendMail("me@example.com");
  EXPECT_EQ(m.toJson(), Json::parse(R"({"email":"me@example.com","to":"x@y","cc":"z@y","bcc":"","subject":"Re: hi",
      "text":"> hi","files":[],"inReplyTo":"<m1>","references":"<m0> <m1>","thread":"t1"})"));
  // Now the list is present, so it has to arrive unchanged instead of being replaced by the empty
  // default.
  r.files = QStringList{"/tmp/a.pdf"};
  EXPECT_EQ(r.toSendMail("me@example.com").files, QStringList{"/tmp/a.pdf"});
}

// Only the kind "date" is formatted, matched with its case. A missing year, written "--" or
// "0000", is left out of the text. Anything that is not a full month and day comes back as it was:
// "1990-06", "12 June" and the text with a fourth part.
TEST(ContactField, DatesShowInTheLocale) {
  const QLocale en(QLocale::English, QLocale::UnitedStates);
  struct Case {
    const char *kind, *value, *want;
  };
  // "--02-29" guards the leap day. With no year to check against, filling in one that is not a
  // leap year would make the date invalid and lose it.
  for (auto [kind, value, want] : {Case{"date", "1990-06-12", "June 12, 1990"},
                                   Case{"date", "--06-12", "June 12"},
                                   Case{"date", "0000-06-12", "June 12"},
                                   Case{"date", "--02-29", "February 29"},
                                   Case{"date", "1990-06", "1990-06"},
                                   Case{"date", "12 June", "12 June"},
                                   Case{"date", "1990-06-12-01", "1990-06-12-01"},
                                   Case{"Date", "1990-06-12", "1990-06-12"},
                                   Case{"text", "1990-06-12", "1990-06-12"}}) {
    SCOPED_TRACE(std::string(kind) + " " + value);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((ContactCard::Field{.value = value, .kind = kind}.text(en).toStdString()), want);
  }
}

// These locales are chosen because their own calendars count years differently: 1990 is 2533 in
// the Thai Buddhist calendar, and this June day falls in 1369 in the Persian one. Formatting
// through the locale's calendar would show those numbers and fail here.
TEST(ContactField, DatesAreGregorianInEveryLocalesCalendar) {
  struct Case {
    QLocale locale;
    const char *value, *want;
  };
  // One day has one name on every screen: the Gregorian day the Calendar screen shows, in the
  // locale's digits and its names for the Gregorian months (not the Buddhist or Persian year).
  const Case cases[] = {
      {QLocale(QLocale::Thai, QLocale::Thailand), "1990-06-12", "12 มิถุนายน ค.ศ. 1990"},
      {QLocale(QLocale::Thai, QLocale::Thailand), "--02-29", "29 กุมภาพันธ์"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "1990-06-12", "12 June 1990"},
      {QLocale(QLocale::Persian, QLocale::Iran), "1990-06-12", "۱۲ ژوئن ۱۹۹۰"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString() + " " + c.value);
    EXPECT_EQ((ContactCard::Field{.value = c.value, .kind = "date"}.text(c.locale).toStdString()), c.want);
  }
}

// The kind decides the link. An email gets "mailto:" and a phone "tel:", while a url must be http
// or https by itself. A "mailto:" address given as a url therefore yields none, and neither do
// addresses and dates.
TEST(ContactField, LinksOnlyForSafeSchemes) {
  struct Case {
    const char* kind;
    QString value;
    const char* want;  // "": no link
  };
  // The phone row mixes a space, a tab and a no-break space (0x00A0). All three disappear from the
  // link, while the plus sign, the parentheses and the hyphen stay.
  const Case cases[] = {
      {"email", "ada@example.org", "mailto:ada@example.org"},
      {"phone", QString("+44 (0)20\t7946-0958") + QChar(0x00A0) + "1", "tel:+44(0)207946-09581"},
      {"url", "https://example.org/ada", "https://example.org/ada"},
      {"url", "http://example.org", "http://example.org"},
      {"url", "javascript:alert(1)", ""},
      {"url", "file:///etc/passwd", ""},
      {"url", "smb://server/share", ""},
      {"url", "mailto:ada@example.org", ""},
      {"url", "ambervale-custom:x", ""},
      {"url", "not a url at all", ""},
      {"address", "1 Main St", ""},
      {"date", "1990-06-12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.value.toStdString());
    auto link = ContactCard::Field{.value = c.value, .kind = c.kind}.link();
    if (*c.want == 0) {
      // The text after << is built only when the check fails, which means link holds a value, so
      // this never dereferences an empty one.
      EXPECT_FALSE(link) << link->toString().toStdString();
    } else {
      ASSERT_TRUE(link);
      EXPECT_EQ(link->toString().toStdString(), c.want);
    }
  }
}

// Each reading gives the entries of a contact's lists fresh local ids, and these count in
// equality. Two readings of the same JSON therefore differ as soon as there is an entry, so
// comparing two readings does not tell whether the contact changed.
TEST(ContactEdits, ReadValuesNeverEqualEachOther) {
  const Json withValue = Json::parse(R"({"resourceName":"people/c1","etag":"","prefix":"","given":"","middle":"",
      "family":"","suffix":"","nickname":"","emails":[{"value":"a@b","type":"home"}],"phones":[],"urls":[],
      "addresses":[],"organization":"","department":"","title":"","birthday":"","notes":""})");
  auto a = decode<ContactEdit>(withValue), b = decode<ContactEdit>(withValue);
  // Both readings must have succeeded before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  Json without = withValue;
  // Empties the list but keeps its key. With no entry left there is no local id to differ, so both
  // equality and the hash agree again.
  without["emails"] = Json::array();
  auto c = decode<ContactEdit>(without), d = decode<ContactEdit>(without);
  ASSERT_TRUE(c && d);
  EXPECT_EQ(*c, *d);
  EXPECT_EQ(qHash(*c), qHash(*d));
}

// last wins over end when it is there. In the example it lies 86400000 ms, one day, before end.
TEST(Occurrences, LastDateFromLastElseEnd) {
  Occurrence o{.end = 1766016000000};
  EXPECT_EQ(o.lastDate().toMSecsSinceEpoch(), 1766016000000);
  o.last = 1765929600000;
  EXPECT_EQ(o.lastDate().toMSecsSinceEpoch(), 1765929600000);
  // Zero is a real time, not a sign for absent: the result must be the epoch and not fall back to
  // end.
  o.last = 0;
  EXPECT_EQ(o.lastDate(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
  Occurrence p = o, q = o;
  // Both start as copies of one occurrence, so the attendees alone must change equality and hash.
  q.attendees = QStringList{"Ada"};
  EXPECT_NE(p, q);
  EXPECT_NE(qHash(p), qHash(q));
}

// A snapshot from the history and one from a backup can carry the same time, so the source is part
// of the id. Without a source the id is the time alone.
TEST(Snapshots, IdentityKeepsTheSourceApart) {
  SnapshotInfo h{.time = "2026-12-01T10:00:00Z", .source = "history"};
  SnapshotInfo b{.time = "2026-12-01T10:00:00Z", .source = "backup"};
  SnapshotInfo none{.time = "2026-12-01T10:00:00Z"};
  SnapshotInfo empty{.time = "2026-12-01T10:00:00Z", .source = ""};
  EXPECT_NE(h.id(), b.id());
  EXPECT_EQ(none.id(), "2026-12-01T10:00:00Z");
  // A null and an empty QString compare equal in Qt, so this holds only because an absent source
  // is kept apart from an empty one. The hash has to keep them apart as well.
  EXPECT_NE(none, empty);
  EXPECT_NE(qHash(none), qHash(empty));
}

}  // namespace
}  // namespace ambervale::api
