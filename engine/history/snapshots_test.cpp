/*
 * Checks the snapshot tree functions against files in temporary folders. Most tests build
 * snapshots with entry(), store them with put() under the name stampOf gives, and read them back
 * through the function under test, so a break in encodeSnapshot or writeGzip shows in many tests
 * at once. Damaged files and layouts the encoder does not write are stored as raw text instead.
 * Each test that needs files makes its own folder, and instants are given in UTC.
 */
#include "engine/history/snapshots.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/text.h"
#include "testing/engine_support.h"
#include "testing/forgetful_files.h"

namespace ambervale::engine {
namespace {
using namespace std::chrono_literals;
using testing::TempDir;

// Takes only text that parses, as the result is dereferenced unchecked.
Time at(std::string_view rfc3339) { return *ParseRFC3339(rfc3339); }

// The thread follows from the id, "a1" giving "ta1", and is built from e.ID because id has been
// moved from by then.
archive::Entry entry(std::string id, int64_t date, std::string labels = "INBOX", bool deleted = false) {
  archive::Entry e;
  e.ID = std::move(id);
  e.Thread = "t" + e.ID;
  e.Date = date;
  e.Labels = std::move(labels);
  e.Deleted = deleted;
  return e;
}

// Stores the bytes as they are, without gzip, which is how the tests below make damaged, cut or
// foreign files in a tree.
bool writeFileAtomicForTest(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  return WriteFileAtomic(p, data).has_value();
}

// A failed assertion here marks the test as failed but returns only from put; the calling test
// runs on. The base of a delta is not looked for, so a snapshot without its base can be stored.
void put(const fs::path& tree, const Snapshot& s) {
  ASSERT_TRUE(writeGzip(tree / "snapshots" / (stampOf(s.time) + ".json.gz"), encodeSnapshot(s)));
}

TEST(Stamp, NamesTheSecondInUTCAndReadsBack) {
  const Time t = at("2026-03-14T09:15:07Z");
  EXPECT_EQ(stampOf(t), "20260314T091507Z");
  EXPECT_EQ(parseStamp("20260314T091507Z"), t);
  // In turn: no final Z, 31 February, a letter in the day, month 13, hour 24 with minute 60, and
  // no text. Four of them have the right length, so checking the length and the final letter would
  // not be enough.
  for (std::string_view bad : {"20260314T091507", "20260231T000000Z", "2026031XT091507Z", "20261314T000000Z",
                               "20260314T246000Z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseStamp(bad));
  }
}

TEST(Snapshot, EncodesAndDecodesEveryField) {
  Snapshot s;
  s.time = at("2026-03-14T09:15:00Z");
  s.account = "Me@Example.com";
  s.base = at("2026-03-14T08:00:00Z");
  // The second name holds a two-byte UTF-8 letter, quotation marks and a line end, so the
  // comparison of labels below also covers the escaping.
  s.labels = {{"INBOX", "INBOX"}, {"Label_1", "Caf\xc3\xa9 \"quoted\"\n"}};
  s.messages = {entry("a1", 1000, "INBOX Label_1"), entry("b2", 2000, "", true)};
  s.files = {{"Contacts/All Contacts/All Contacts.vcf", std::string(64, 'a')}};
  const std::string json = encodeSnapshot(s);
  EXPECT_NE(json.find(R"("base":"2026-03-14T08:00:00Z")"), std::string::npos);
  // Pins the short keys and their order. The closing brace right after the labels shows that the
  // deleted mark is written only for an entry that has it.
  EXPECT_NE(json.find(R"({"i":"a1","t":"ta1","d":1000,"l":"INBOX Label_1"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("x":true)"), std::string::npos);
  auto back = decodeSnapshot(json);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->time, s.time);
  EXPECT_EQ(back->account, s.account);
  EXPECT_EQ(back->base, s.base);
  EXPECT_EQ(back->labels, s.labels);
  EXPECT_EQ(back->files, s.files);
  ASSERT_EQ(back->messages.size(), 2u);
  EXPECT_EQ(back->messages[1].ID, "b2");
  EXPECT_TRUE(back->messages[1].Deleted);
  EXPECT_FALSE(back->messages[0].Deleted);
  EXPECT_EQ(back->messages[0].Labels, "INBOX Label_1");

  // An empty list is null, and null lists read as empty.
  Snapshot empty;
  empty.time = s.time;
  const std::string ej = encodeSnapshot(empty);
  // A full snapshot writes its base too: the zero time takes the form of the first second of year
  // 1.
  EXPECT_NE(ej.find(R"("base":"0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_NE(ej.find(R"("messages":null)"), std::string::npos);
  auto nulls = decodeSnapshot(R"({"time":"2026-03-14T09:15:00Z","labels":null,"messages":null,"files":null})");
  ASSERT_TRUE(nulls) << nulls.error().text();
  EXPECT_TRUE(nulls->messages.empty() && nulls->labels.empty() && nulls->files.empty());
  // The text above has no base at all, which reads as zero and so as a full snapshot.
  EXPECT_TRUE(IsZero(nulls->base));
}

// The stream reader reads back what the encoder wrote, one message at a time: strings with
// quotes, braces, brackets and line ends; a list of none; an entry that does not read is passed
// over; another layout of the same JSON; and refuses what is not a snapshot.
TEST(SnapshotReader, ReadsEachMessageThenTheFiles) {
  TempDir dir;
  const fs::path tree = dir.path();
  Snapshot s;
  s.time = at("2026-03-14T09:15:00Z");
  s.account = "me@example.com";
  s.base = at("2026-03-14T08:00:00Z");
  // The label name contains what looks like the start of the message list. A reader that searched
  // for that text without regard to strings would begin inside the head.
  s.labels = {{"INBOX", "INBOX"}, {"Label_1", "a \"messages\": [ {x} ]\n"}};
  // The labels of b2 hold braces and the text that ends the list and opens the files. Brackets
  // must therefore be counted outside strings only, or the list would end within b2 and c3 would
  // be lost.
  s.messages = {entry("a1", 1000, "INBOX Label_1"), entry("b2", 2000, "L}{\"],\"files\":", true), entry("c3", 3000)};
  s.files = {{"Contacts/All Contacts/All Contacts.vcf", std::string(64, 'a')}};
  put(tree, s);
  auto r = SnapshotReader::Open(tree, s.time);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)->head().time, s.time);
  EXPECT_EQ((*r)->head().base, s.base);
  EXPECT_EQ((*r)->head().account, s.account);
  EXPECT_EQ((*r)->head().labels, s.labels);
  // The files stand after the messages in the stored text, so they are not known until the list
  // has been read past.
  EXPECT_TRUE((*r)->head().files.empty());
  for (const auto& want : s.messages) {
    auto e = (*r)->next();
    ASSERT_TRUE(e && *e) << want.ID;
    EXPECT_EQ((*e)->ID, want.ID);
    EXPECT_EQ((*e)->Labels, want.Labels);
    EXPECT_EQ((*e)->Deleted, want.Deleted);
    EXPECT_EQ((*e)->Thread, want.Thread);
    EXPECT_EQ((*e)->Date, want.Date);
  }
  auto end = (*r)->next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // The next() that found no further message has already read the files, so finish() is not needed
  // here.
  EXPECT_EQ((*r)->head().files, s.files);

  // finish() reads past the messages left.
  auto skip = SnapshotReader::Open(tree, s.time);
  ASSERT_TRUE(skip && (*skip)->finish());
  EXPECT_EQ((*skip)->head().files, s.files);

  // An empty list is stored as null, not as a pair of brackets. The reader has to take that for a
  // list of none and still go on to the files.
  Snapshot none = s;
  none.time = at("2026-03-14T10:00:00Z");
  none.messages.clear();
  put(tree, none);
  auto empty = SnapshotReader::Open(tree, none.time);
  ASSERT_TRUE(empty) << empty.error().text();
  auto first = (*empty)->next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  EXPECT_EQ((*empty)->head().files, s.files);

  // Each name is the stamp of the time in its text, so it serves both as file name and as the time
  // to open. The first case has the files first and blanks between the parts, and loses the
  // entries with ids "../x" and 7. The second has no list. The third has an object in place of the
  // list. The fourth breaks off after a1, which is still given before the error.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> ids;  // empty with ok false: refused
    bool ok;
  } cases[] = {
      {"20260314T110000Z", "{ \"files\": {}, \"time\": \"2026-03-14T11:00:00Z\",\n  \"messages\" : [\n"
                           "  {\"i\": \"a1\", \"d\": 5}, {\"i\": \"../x\"}, {\"i\": 7},\n  {\"i\": \"b2\"} ] }",
       {"a1", "b2"}, true},
      {"20260314T120000Z", R"({"time":"2026-03-14T12:00:00Z","files":{}})", {}, true},
      {"20260314T130000Z", R"({"time":"2026-03-14T13:00:00Z","messages":{"i":"a1"}})", {}, false},
      {"20260314T140000Z", R"({"time":"2026-03-14T14:00:00Z","messages":[{"i":"a1"})", {"a1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeGzip(tree / "snapshots" / (std::string(c.name) + ".json.gz"), c.text));
    auto t = *parseStamp(c.name);
    auto rd = SnapshotReader::Open(tree, t);
    std::vector<std::string> got;
    // A refusal by Open and one by a later next() both end with ok false, while the ids read
    // before it stay in got.
    bool ok = static_cast<bool>(rd);
    while (ok) {
      auto e = (*rd)->next();
      if (!e) ok = false;
      else if (!*e) break;
      else got.push_back((*e)->ID);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(got, c.ids);
  }
}

TEST(Snapshot, LeavesOutWhatWouldNameAPathOutsideTheTreeAndKeepsTheRest) {
  const std::string hash(64, 'b');
  const std::string good = R"({"i":"18c2f0a9B","d":1})";
  // The raw string at the end is one quotation mark, closing the hash. Since b is a hex digit, 64
  // of them are a valid hash, so the files refused below for their key have nothing else wrong
  // with them.
  const std::string file = R"("Mail/User Settings/a.json":")" + hash + R"(")";
  struct Case {
    std::string messages, files;
  };
  // Six bad entries, then two bad hashes under a good key, then five bad keys with a good hash.
  // Each case holds one fault only, so a failure points at the check concerned.
  for (const auto& c : {
           Case{R"({"i":"../x","d":1})", ""},
           Case{R"({"i":"","d":1})", ""},
           Case{R"({"i":"a/b","d":1})", ""},
           Case{R"({"i":"a.b","d":1})", ""},
           Case{R"({"i":7,"d":1})", ""},
           Case{R"("not an entry")", ""},
           Case{"", R"("Calendar/x.ics":"zz")"},
           Case{"", R"("Calendar/x.ics":"../../../../etc/passwd")"},
           Case{"", R"("../../.config/x":")" + hash + R"(")"},
           Case{"", R"("/etc/x":")" + hash + R"(")"},
           Case{"", R"("Calendar//x":")" + hash + R"(")"},
           Case{"", R"("Calendar/./x":")" + hash + R"(")"},
           Case{"", R"("Calendar/..":")" + hash + R"(")"},
       }) {
    // The bad item follows a good one after a comma, so the text stays valid JSON and the good one
    // must survive. There is no time or account in it, and decodeSnapshot accepts that.
    const std::string json = R"({"messages":[)" + good + (c.messages.empty() ? "" : "," + c.messages) +
                             R"(],"files":{)" + file + (c.files.empty() ? "" : "," + c.files) + "}}";
    SCOPED_TRACE(json);
    auto s = decodeSnapshot(json);
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_EQ(s->messages.size(), 1u);
    EXPECT_EQ(s->messages[0].ID, "18c2f0a9B");
    EXPECT_EQ(s->files, (std::map<std::string, std::string>{{"Mail/User Settings/a.json", hash}}));
  }
  // Ids follow the archive's rule, longer than 64 and beyond hex included.
  auto wide = decodeSnapshot(R"({"messages":[{"i":")" + std::string(80, 'z') + R"(","d":1}]})");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->messages.size(), 1u);
  // A list of the wrong type or a text that is no object refuses the whole record, unlike a single
  // bad entry.
  EXPECT_FALSE(decodeSnapshot(R"({"messages":"no list"})"));
  EXPECT_FALSE(decodeSnapshot("[]"));
}

TEST(Gzip, WritesPrivatelyThroughAPartialAndReadsBack) {
  TempDir t;
  const fs::path p = t / "deep/er/x.gz";
  // 3 MiB in which each seventh byte depends on its place. The pattern repeats after 7 times 251,
  // or 1757 bytes, so neighbouring blocks of 65536 bytes put back in the wrong order would show.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(writeGzip(p, big));
  auto back = readGzip(p);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, big);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((t / "deep/er").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(t / "deep/er/.partial-x.gz"));
  // A partial's name ends in a random part, so counting the entries is what shows that none
  // stayed. The iterator passes over "." and "..", leaving x.gz alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "deep/er"), fs::directory_iterator()), 1);  // no temporary

  ASSERT_TRUE(writeFileAtomicForTest(t / "plain", "not gzip at all"));
  EXPECT_FALSE(readGzip(t / "plain"));
  auto whole = ReadFile(p);
  // The first half keeps a good gzip header, so the missing end of the stream has to be noticed.
  ASSERT_TRUE(writeFileAtomicForTest(t / "cut", whole->substr(0, whole->size() / 2)));
  EXPECT_FALSE(readGzip(t / "cut"));
}

TEST(Gzip, ACommittedFileSurvivesACrashAndAnUnfinishedOneLeavesNothing) {
  TempDir t;
  ambervale::testing::ForgetfulFiles files;
  const fs::path snapshots = t / "snapshots";
  ASSERT_TRUE(writeGzip(snapshots / "20260314T091500Z.json.gz", "{}"));
  // Created and written to but not committed, so it has not been renamed to its final name.
  auto unfinished = GzipFile::Create(snapshots / "20260315T091500Z.json.gz");
  ASSERT_TRUE(unfinished);
  ASSERT_TRUE((*unfinished)->write("{\"time\""));
  // The unfinished file is still open here. Its destructor has not run, so it cannot be what
  // cleared the partial away.
  files.forgetUnsynced();
  // A failed read gives an empty text, which fails the comparison instead of dereferencing an
  // error.
  EXPECT_EQ(readGzip(snapshots / "20260314T091500Z.json.gz").value_or(""), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(snapshots), fs::directory_iterator()), 1);
}

TEST(Merge, DeltaOverBaseSortedByDateThenID) {
  std::vector<archive::Entry> base = {entry("a", 10), entry("b", 20), entry("c", 20)};
  std::vector<archive::Entry> delta = {entry("b", 20, "TRASH"), entry("0", 20), entry("d", 5)};
  auto m = merge(base, delta);
  std::vector<std::string> ids;
  for (const auto& e : m) ids.push_back(e.ID);
  // The delta's b replaces the base's, while 0 and d are new. By date d (5) and a (10) come first;
  // 0, b and c share date 20 and are ordered by id, which puts b at index 3.
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "a", "0", "b", "c"}));
  EXPECT_EQ(m[3].Labels, "TRASH");
}

TEST(Full, ResolvesADeltaAndNamesAMissingBase) {
  TempDir t;
  Snapshot base;
  base.time = at("2026-03-14T08:00:00Z");
  base.messages = {entry("a", 10), entry("b", 20)};
  base.labels = {{"L", "old"}};
  Snapshot delta;
  delta.time = at("2026-03-14T09:00:00Z");
  delta.base = base.time;
  delta.messages = {entry("b", 20, "", true)};
  delta.labels = {{"L", "new"}};
  put(t.path(), base);
  put(t.path(), delta);
  auto f = full(t.path(), delta.time);
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_TRUE(IsZero(f->base));
  // a comes from the base alone and b from both. With dates 10 and 20, b is at index 1 and carries
  // the delta's deleted mark.
  ASSERT_EQ(f->messages.size(), 2u);
  EXPECT_TRUE(f->messages[1].Deleted);
  EXPECT_EQ(f->labels.at("L"), "new");

  // A delta building on itself or a later one is refused.
  Snapshot loop = delta;
  loop.time = at("2026-03-14T10:00:00Z");
  // The base exists and can be read, as it is the same file, so only comparing the two times stops
  // full from resolving the snapshot against itself.
  loop.base = loop.time;
  put(t.path(), loop);
  EXPECT_FALSE(full(t.path(), loop.time));

  fs::remove(t / ("snapshots/" + stampOf(base.time) + ".json.gz"));
  auto gone = full(t.path(), delta.time);
  ASSERT_FALSE(gone);
  // The message names the base's time, not that of the delta asked for. It is in local time, so
  // the expected text is made with localDate and holds in any time zone.
  EXPECT_EQ(gone.error().text(), "the base of the snapshot from " + localDate(base.time) + " is missing");
  auto none = readSnapshot(t.path(), at("2020-01-01T00:00:00Z"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no snapshot from " + localDate(at("2020-01-01T00:00:00Z")));
}

TEST(SnapshotTimes, NewestFirstIgnoringOtherNames) {
  TempDir t;
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(snapshotTimes(t / "none")->empty());
  // The content "x" is not gzip: the times come from the names alone and no file need be readable.
  // The last three are passed over for a name that is no stamp, the partial prefix and the wrong
  // suffix.
  for (std::string_view name : {"20260101T000000Z.json.gz", "20260301T000000Z.json.gz", "20260201T000000Z.json.gz",
                                "junk.json.gz", ".partial-20260401T000000Z.json.gz", "20260501T000000Z.json"}) {
    ASSERT_TRUE(writeFileAtomicForTest(t / "snapshots" / name, "x"));
  }
  auto times = snapshotTimes(t.path());
  ASSERT_TRUE(times);
  EXPECT_EQ(*times, (std::vector<Time>{at("2026-03-01T00:00:00Z"), at("2026-02-01T00:00:00Z"),
                                        at("2026-01-01T00:00:00Z")}));
}

TEST(Keep, BucketsByAge) {
  const Time now = at("2026-12-16T12:00:00Z");
  std::vector<Time> times = {
      now + 1h,                          // in the future: kept
      now - 47h,                         // young: kept
      now - 47h - 30min,                 // young: kept
      at("2026-12-13T20:00:00Z"),        // three days old: the newest of its day
      at("2026-12-13T15:00:00Z"),
      at("2026-12-13T10:00:00Z"),
      at("2026-12-13T01:00:00Z"),
      at("2026-10-07T10:00:00Z"),        // 70 days: ISO week 2026-41 (Mon 5 Oct … Sun 11 Oct)
      at("2026-10-05T10:00:00Z"),        // same week
      at("2026-10-04T10:00:00Z"),        // the week before
      at("2025-11-20T10:00:00Z"),        // over a year: by month
      at("2025-11-02T10:00:00Z"),
      at("2025-10-31T10:00:00Z"),
  };
  // Dropped are indexes 4 to 6, older on 13 December than times[3], which is 64 hours old; 8, in
  // the week of times[7]; and 11, in the month of times[10]. Indexes 1 and 2 share 14 December,
  // but both are younger than 48 hours, where days are not thinned.
  std::set<Time> want = {times[0], times[1], times[2], times[3], times[7], times[9], times[10], times[12]};
  EXPECT_EQ(keep(times, now), want);
}

TEST(Keep, ISOWeeksAcrossTheTurnOfTheYear) {
  // Thu 31 Dec 2026 and Fri 1 Jan 2027 are both in ISO week 2026-53; Mon 4 Jan 2027 is 2027-01.
  const Time now = at("2027-04-15T00:00:00Z");
  std::vector<Time> times = {at("2027-01-04T10:00:00Z"), at("2027-01-01T10:00:00Z"), at("2026-12-31T10:00:00Z"),
                             at("2026-12-27T10:00:00Z")};
  // The times are 101 to 109 days old and so fall under the weekly rule. Index 2 gives way to the
  // newer time in week 53; 27 December is the Sunday that ends week 52. Grouping by calendar year
  // would wrongly part 31 December from 1 January.
  EXPECT_EQ(keep(times, now), (std::set<Time>{times[0], times[1], times[3]}));
}

TEST(Thin, KeepsTheBaseOfAKeptDeltaAndDropsUnusedFiles) {
  TempDir t;
  const Time now = at("2026-12-16T12:00:00Z");
  const std::string used(64, 'a'), unused(64, 'b');
  // Three days ago: a full snapshot in the morning, a delta on it in the evening, and one more
  // full snapshot at noon whose day bucket the delta takes.
  Snapshot morning;
  morning.time = at("2026-12-13T08:00:00Z");
  morning.files = {{"Mail/User Settings/a.json", used}};
  Snapshot noon;
  noon.time = at("2026-12-13T12:00:00Z");
  noon.files = {{"Mail/User Settings/a.json", unused}};
  Snapshot evening;
  evening.time = at("2026-12-13T20:00:00Z");
  // This link is all that keeps the morning snapshot, since the evening one, 64 hours old, is the
  // newest of its day.
  evening.base = morning.time;
  evening.files = {{"Mail/User Settings/a.json", used}};
  for (const auto* s : {&morning, &noon, &evening}) put(t.path(), *s);
  ASSERT_TRUE(writeGzip(t / ("files/aa/" + used + ".gz"), "used"));
  ASSERT_TRUE(writeGzip(t / ("files/bb/" + unused + ".gz"), "unused"));
  // No snapshot names this message, yet it must stay: thinning removes file objects only.
  ASSERT_TRUE(writeGzip(t / "messages/2026/12/abc.eml.gz", "message"));

  auto removed = thin(t.path(), now);
  ASSERT_TRUE(removed) << removed.error().text();
  // Only noon goes, and with it the one mention of the unused hash.
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(*snapshotTimes(t.path()), (std::vector<Time>{evening.time, morning.time}));
  EXPECT_TRUE(fs::exists(t / ("files/aa/" + used + ".gz")));
  EXPECT_FALSE(fs::exists(t / ("files/bb/" + unused + ".gz")));
  EXPECT_TRUE(fs::exists(t / "messages/2026/12/abc.eml.gz"));
}

TEST(Thin, PassesOverAKeptSnapshotItCannotReadAndThinsTheRest) {
  TempDir t;
  const Time now = at("2026-12-16T12:00:00Z");
  const std::string hash(64, 'a');
  Snapshot early, late;
  early.time = at("2026-12-13T08:00:00Z");
  late.time = at("2026-12-13T20:00:00Z");
  for (const auto* s : {&early, &late}) put(t.path(), *s);
  // Neither readable snapshot names this object. It has to stay because the damaged one might, and
  // that cannot be found out.
  ASSERT_TRUE(writeGzip(t / ("files/aa/" + hash + ".gz"), "named by the damaged one, perhaps"));
  // Yesterday's only snapshot, kept but damaged.
  ASSERT_TRUE(writeFileAtomicForTest(t / "snapshots/20261215T120000Z.json.gz", "not gzip"));
  auto removed = thin(t.path(), now);
  ASSERT_TRUE(removed) << removed.error().text();
  // The one removed is early, which gives way to late on the same day. The damaged one is 24 hours
  // old and kept for its age.
  EXPECT_EQ(*removed, 1);
  EXPECT_EQ(*snapshotTimes(t.path()), (std::vector<Time>{at("2026-12-15T12:00:00Z"), late.time}));
  EXPECT_TRUE(fs::exists(t / ("files/aa/" + hash + ".gz")));
}

TEST(Unchanged, ComparesEntriesFilesAndLabels) {
  Snapshot a;
  a.messages = {entry("a", 1), entry("b", 2)};
  a.labels = {{"L", "x"}};
  a.files = {{"f", std::string(64, 'a')}};
  EXPECT_TRUE(unchanged(a, a));
  struct Case {
    std::string name;
    std::function<void(Snapshot&)> change;
  };
  // The label id and file path cases swap in a map of the same size with the same value under
  // another key, so comparing counts or values alone would miss them.
  for (const auto& c : std::vector<Case>{
           {"labels of a message", [](Snapshot& s) { s.messages[1].Labels = "TRASH"; }},
           {"deleted mark", [](Snapshot& s) { s.messages[0].Deleted = true; }},
           {"thread", [](Snapshot& s) { s.messages[0].Thread = "other"; }},
           {"date", [](Snapshot& s) { s.messages[0].Date = 7; }},
           {"one more", [](Snapshot& s) { s.messages.push_back(entry("c", 3)); }},
           {"label name", [](Snapshot& s) { s.labels["L"] = "y"; }},
           {"label id", [](Snapshot& s) { s.labels = {{"M", "x"}}; }},
           {"file content", [](Snapshot& s) { s.files["f"] = std::string(64, 'c'); }},
           {"file path", [](Snapshot& s) { s.files = {{"g", std::string(64, 'a')}}; }},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that changes do not add up and hide one that goes unnoticed.
    Snapshot b = a;
    c.change(b);
    EXPECT_FALSE(unchanged(a, b));
  }
}

TEST(ListSnapshots, CountsDeltasAgainstTheirBaseAndSkipsWhatCannotBeRead) {
  TempDir t;
  Snapshot base;
  base.time = at("2026-03-14T08:00:00Z");
  base.messages = {entry("a", 1), entry("b", 2, "", true), entry("c", 3)};
  Snapshot delta;
  delta.time = at("2026-03-14T09:00:00Z");
  delta.base = base.time;
  // b is no longer deleted, c now is, d is new and deleted.
  delta.messages = {entry("b", 2), entry("c", 3, "", true), entry("d", 4, "", true)};
  // Its base at 07:00 is not stored, so it cannot be resolved and must get no row.
  Snapshot orphan;
  orphan.time = at("2026-03-14T10:00:00Z");
  orphan.base = at("2026-03-14T07:00:00Z");
  for (const auto* s : {&base, &delta, &orphan}) put(t.path(), *s);
  // Good gzip around a bad text, so the failure comes from decoding and not from unpacking.
  ASSERT_TRUE(writeGzip(t / "snapshots/20260314T110000Z.json.gz", "not json"));

  auto rows = listSnapshots(t.path(), 0);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].time, delta.time);
  // The four are a, b, c and d, of which c and d are deleted. Counting the delta's own entries
  // would give three.
  EXPECT_EQ((*rows)[0].messages, 4);
  EXPECT_EQ((*rows)[0].deleted, 2);
  EXPECT_EQ((*rows)[1].time, base.time);
  EXPECT_EQ((*rows)[1].messages, 3);
  EXPECT_EQ((*rows)[1].deleted, 1);
  // The two newest files give no row, so the limit must count rows and not files tried; otherwise
  // this would be empty.
  EXPECT_EQ(listSnapshots(t.path(), 1)->size(), 1u);
  EXPECT_EQ(ToJSON((*rows)[1]).dump(), R"({"time":"2026-03-14T08:00:00Z","messages":3,"deleted":1,"source":""})");
}

TEST(ReadMessage, ObjectThenTheArchiveMonthThenAnyMonth) {
  TempDir t;
  const fs::path account = t / "acct";
  const fs::path tree = account / "history";
  // The date decides the month folder: March 2026 in UTC gives 2026/03 both in the archive and in
  // the tree.
  archive::Entry e = entry("abc", UnixMillis(at("2026-03-14T09:00:00Z")));
  auto missing = readMessage(tree, e);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "message abc is missing from " + account.string());
  // The sources are added from the last choice to the first, so each new file must win over those
  // before it. This one is in a month that does not match the date and is found only by looking
  // through the other folders.
  ASSERT_TRUE(writeFileAtomicForTest(account / "mail/2025/01/abc.eml", "moved"));
  EXPECT_EQ(*readMessage(tree, e), "moved");
  ASSERT_TRUE(writeFileAtomicForTest(account / "mail/2026/03/abc.eml", "in its month"));
  EXPECT_EQ(*readMessage(tree, e), "in its month");
  EXPECT_EQ(objectPath(tree, e), tree / "messages/2026/03/abc.eml.gz");
  ASSERT_TRUE(writeGzip(objectPath(tree, e), "object"));
  EXPECT_EQ(*readMessage(tree, e), "object");
}

TEST(ClearPartial, RemovesLeftOversAnywhereInTheTree) {
  TempDir t;
  // The partials are ordinary complete files here, one deep in the tree and one at its top, so the
  // name alone decides what is removed.
  ASSERT_TRUE(writeFileAtomicForTest(t / "messages/2024/05/.partial-x.eml.gz", "half"));
  ASSERT_TRUE(writeFileAtomicForTest(t / ".partial-y", "half"));
  ASSERT_TRUE(writeFileAtomicForTest(t / "messages/2024/05/x.eml.gz", "whole"));
  clearPartial(t.path());
  EXPECT_FALSE(fs::exists(t / "messages/2024/05/.partial-x.eml.gz"));
  EXPECT_FALSE(fs::exists(t / ".partial-y"));
  EXPECT_TRUE(fs::exists(t / "messages/2024/05/x.eml.gz"));
}

}  // namespace
}  // namespace ambervale::engine
