/*
 * Drives the store's calendar side from JSON text in to results out: calendar entries and events
 * are saved, then names, files on disk, counts, occurrences and series times are read back. Each
 * test opens a store of its own in a temporary folder with a fake clock, so no state passes
 * between tests. SetCalendars comes first, as events and files belong to a calendar id. WriteICS
 * is handed a calendar freshly read through Cal, so the file follows the stored name and not the
 * JSON of the test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/store.h"
#include "testing/archive_support.h"
#include "base/file.h"
#include "base/text.h"

namespace ambervale::archive {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// EXPECT is used because a fatal ASSERT can only stand in a function that returns void. A failed
// open therefore logs the error text, marks the test as failed and yields a null pointer.
std::shared_ptr<Store> OpenStore(const TempDir& dir, Clock& clock) {
  auto s = Store::Open(dir.path(), clock);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return s ? *s : nullptr;
}

// A missing folder counts as no files, because directory_iterator would throw on it. The names are
// sorted since directory order is unspecified; the sort is by byte, so capitals come before small
// letters.
std::vector<std::string> Files(const TempDir& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir / "calendars")) return out;
  for (const auto& e : fs::directory_iterator(dir / "calendars")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the list anew on each call, so the result reflects the latest SetCalendars. An unknown id
// fails the test but still returns a blank calendar, which lets the remaining checks run.
Calendar Cal(const std::shared_ptr<Store>& s, std::string_view id) {
  auto all = s->Calendars();
  for (auto& c : *all) if (c.ID == id) return c;
  ADD_FAILURE() << "no calendar " << id;
  return {};
}

TEST(Calendars, NamesFilesRenamesAndRemovals) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  // The three entries cover the three sources of a name: an override that beats the summary, a
  // summary alone, and an id alone.
  auto removed = s->SetCalendars({R"({"id":"a@x","summary":"Work","summaryOverride":"Mine"})",
                                  R"({"id":"b@x","summary":"home"})", R"({"id":"c@x"})"});
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->empty());
  std::vector<std::string> names;
  auto cals = s->Calendars();
  for (const auto& c : *cals) names.push_back(c.Name());
  // The list is ordered by shown name without regard to case: by bytes "Mine" would come first,
  // and by id it would be "Mine", "home", "c@x".
  EXPECT_EQ(names, (std::vector<std::string>{"c@x", "home", "Mine"}));
  for (const char* id : {"a@x", "b@x", "c@x"}) ASSERT_TRUE(s->WriteICS(Cal(s, id)));
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"Mine.ics", "c@x.ics", "home.ics"}));
  ASSERT_TRUE(s->SaveEvent("b@x", R"({"id":"e1","start":{"date":"2024-03-05"}})"));

  // b is renamed, c is unchanged, a leaves the list.
  removed = s->SetCalendars({R"({"id":"b@x","summary":"House"})", R"({"id":"c@x"})"});
  ASSERT_TRUE(removed.has_value());
  // A call replaces the whole list, so an id that is left out is removed and reported. The rename
  // of b is not a removal.
  EXPECT_EQ(*removed, std::vector<std::string>{"a@x"});
  // Two files go: a's with its calendar, and home.ics because b's name no longer leads to it.
  // SetCalendars does not write House.ics; that waits for the next WriteICS.
  EXPECT_EQ(Files(dir), std::vector<std::string>{"c@x.ics"});
  EXPECT_EQ(Cal(s, "b@x").Name(), "House");
  // The event hangs on the calendar's id, so it outlives the rename.
  EXPECT_EQ(s->EventCount()->second, 1);
  // The path is worked out from the names and does not need the file to exist.
  EXPECT_EQ(*s->CalendarFile(Cal(s, "b@x")), fs::path("calendars/House.ics"));
}

// With an entry whose id cannot be read, b's absence from the list proves nothing, so b must keep
// its row, its event and its file.
TEST(Calendars, AnUnreadableEntryRemovesNothing) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SetCalendars({R"({"id":"a"})", R"({"id":"b"})"}));
  ASSERT_TRUE(s->SaveEvent("b", R"({"id":"e1"})"));
  ASSERT_TRUE(s->WriteICS(Cal(s, "b")));
  // The three bad entries fail in different ways: an id of the wrong type, text that is not JSON,
  // and a proper object that has no id.
  for (const char* bad : {R"({"id":7})", "garbage", R"({"summary":"no id"})"}) {
    SCOPED_TRACE(bad);
    auto removed = s->SetCalendars({R"({"id":"a","summary":"A2"})", bad});
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(removed->empty());
    EXPECT_EQ(s->Calendars()->size(), 2u);
    EXPECT_EQ(s->EventCount()->second, 1);
    EXPECT_TRUE(fs::exists(dir / "calendars/b.ics"));
  }
  // The readable entry beside the bad one is still applied, so the call is not dropped as a whole.
  EXPECT_EQ(Cal(s, "a").Name(), "A2");
}

TEST(Calendars, ClashingSafeNamesGetTheirOwnFiles) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  // All three summaries turn into the safe name "a-b", though the shown names differ.
  ASSERT_TRUE(s->SetCalendars({R"({"id":"zed@group.test","summary":"a/b"})",
                               R"({"id":"abc@x.test","summary":"a:b"})",
                               R"({"id":"m/n:o*p?q@x","summary":"a-b"})"}));
  for (const char* id : {"zed@group.test", "abc@x.test", "m/n:o*p?q@x"}) {
    // The calendars abc and m/n both get an event called "only-o", so one event id is in use in
    // two calendars at once.
    ASSERT_TRUE(s->SaveEvent(id, std::string(R"({"id":"only-)") + (id[0] == 'z' ? "z" : "o") + "\"}"));
    ASSERT_TRUE(s->WriteICS(Cal(s, id)));
  }
  EXPECT_EQ(Files(dir), (std::vector<std::string>{"a-b (m-n-o-p-).ics", "a-b (zed@grou).ics", "a-b.ics"}));
  auto plain = ReadFile(dir / "calendars/a-b.ics");
  ASSERT_TRUE(plain.has_value());
  // The header carries the real name and not the safe one, which also proves that the plain file
  // is abc's.
  EXPECT_NE(plain->find("X-WR-CALNAME:a:b"), std::string::npos);

  // When the holder of the plain name leaves, the next smallest id takes it over afresh.
  ASSERT_TRUE(s->SetCalendars({R"({"id":"zed@group.test","summary":"a/b"})",
                               R"({"id":"m/n:o*p?q@x","summary":"a-b"})"}));
  // The old a-b.ics went with abc, and m/n's suffixed file went because its path changed. The
  // calendar zed still clashes with m/n, so its file stays as it was.
  EXPECT_EQ(Files(dir), std::vector<std::string>{"a-b (zed@grou).ics"});
  EXPECT_EQ(*s->CalendarFile(Cal(s, "m/n:o*p?q@x")), fs::path("calendars/a-b.ics"));
}

TEST(Calendars, EventsStoredReplacedAndDeleted) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SetCalendars({R"({"id":"c"})"}));
  // Both texts are refused: a start has to be an object, and so does the event itself.
  EXPECT_FALSE(s->SaveEvent("c", R"({"id":"x","start":"tomorrow"})"));
  EXPECT_FALSE(s->SaveEvent("c", "[]"));
  for (const char* id : {"e1", "e2", "e3"}) {
    ASSERT_TRUE(s->SaveEvent("c", std::string(R"({"id":")") + id + R"(","status":"confirmed"})"));
  }
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"e2","status":"cancelled"})"));
  // Saving e2 again replaces it. Three events are stored, but the count leaves out the cancelled
  // one.
  EXPECT_EQ(s->EventCount()->second, 2);
  auto n = s->DeleteEventsExcept("c", {"e1"});
  ASSERT_TRUE(n.has_value());
  // Both e2 and e3 are deleted, which shows that the cancelled e2 was still stored although it was
  // not counted.
  EXPECT_EQ(*n, 2);
  ASSERT_TRUE(s->DeleteEvent("c", "e1"));
  // Deleting an event that is already gone succeeds as well.
  ASSERT_TRUE(s->DeleteEvent("c", "e1"));
  EXPECT_EQ(s->EventCount()->second, 0);
}

TEST(Calendars, WriteICSOrdersByStartTextAndLeavesOutCancelledSingles) {
  TempDir dir;
  // The clock is fixed because events without an `updated` time take their DTSTAMP from it.
  FakeClock clock(*ParseRFC3339("2030-05-06T07:08:09Z"));
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SetCalendars({R"({"id":"c","summary":"Team","timeZone":"Europe/Berlin"})"}));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"b","start":{"dateTime":"2024-03-05T09:00:00Z"}})"));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"a","start":{"date":"2024-03-05"}})"));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"gone","status":"cancelled"})"));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"s_1","status":"cancelled","recurringEventId":"s",
                                    "originalStartTime":{"dateTime":"2024-03-06T09:00:00Z"}})"));
  auto n = s->WriteICS(Cal(s, "c"));
  ASSERT_TRUE(n.has_value()) << n.error().text();
  // Of the four events only "gone" is left out. The cancelled s_1 belongs to a series, so it is
  // written.
  EXPECT_EQ(*n, 3);
  auto text = ReadFile(dir / "calendars/Team.ics");
  ASSERT_TRUE(text.has_value());
  // s_1 has no start, and empty text sorts first. Then "2024-03-05" comes before
  // "2024-03-05T09:00:00Z", being a prefix of it, so a precedes b although it was saved later.
  EXPECT_EQ(*text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//ambervale//Google Calendar archive//EN\r\n"
            "CALSCALE:GREGORIAN\r\nX-WR-CALNAME:Team\r\nX-WR-TIMEZONE:Europe/Berlin\r\n"
            "BEGIN:VEVENT\r\nUID:s_1\r\nDTSTAMP:20300506T070809Z\r\n"
            "RECURRENCE-ID:20240306T090000Z\r\nSTATUS:CANCELLED\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:a\r\nDTSTAMP:20300506T070809Z\r\nDTSTART;VALUE=DATE:20240305\r\n"
            "END:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:b\r\nDTSTAMP:20300506T070809Z\r\nDTSTART:20240305T090000Z\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");
  EXPECT_EQ(s->EventCount()->second, 2);
}

TEST(Calendars, OccurrencesAcrossCalendarsAndInfos) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SetCalendars(
      {R"({"id":"w","summary":"work","timeZone":"Europe/Berlin","backgroundColor":"#f00","accessRole":"owner"})",
       R"({"id":"h","summary":"Home","timeZone":"Europe/Berlin","backgroundColor":"#0f0","accessRole":"writer"})",
       R"({"id":"r","summary":"Reader","accessRole":"reader"})"}));
  ASSERT_TRUE(s->SaveEvent("w", R"({"id":"w1","start":{"dateTime":"2024-03-05T09:00:00Z"},"end":{"dateTime":"2024-03-05T10:00:00Z"}})"));
  ASSERT_TRUE(s->SaveEvent("h", R"({"id":"h1","start":{"dateTime":"2024-03-05T09:00:00Z"},"end":{"dateTime":"2024-03-05T10:00:00Z"}})"));
  ASSERT_TRUE(s->SaveEvent("w", R"({"id":"w0","start":{"date":"2024-03-05"},"end":{"date":"2024-03-06"}})"));
  // In Berlin, one hour ahead of UTC in March, this starts at midnight on 5 March, the same
  // instant as the all-day w0.
  ASSERT_TRUE(s->SaveEvent("h", R"({"id":"h0","start":{"dateTime":"2024-03-04T23:00:00Z"},"end":{"dateTime":"2024-03-05T00:00:00Z"}})"));
  Time from = *ParseRFC3339("2024-03-01T00:00:00Z"), to = *ParseRFC3339("2024-03-10T00:00:00Z");
  struct Case {
    std::set<std::string> calendars;
    std::vector<std::string> want;
  };
  // An empty set stands for every calendar, and an unknown id gives an empty result, not an error.
  // At the shared midnight the all-day w0 precedes h0; h1 and w1 tie completely, and h comes
  // first.
  for (const auto& c : {Case{{}, {"w0", "h0", "h1", "w1"}}, Case{{"w"}, {"w0", "w1"}}, Case{{"nope"}, {}}}) {
    auto got = s->Occurrences(from, to, c.calendars);
    ASSERT_TRUE(got.has_value());
    std::vector<std::string> ids;
    for (const auto& o : *got) ids.push_back(o.id);
    EXPECT_EQ(ids, c.want);
  }
  auto infos = s->CalendarInfos();
  ASSERT_TRUE(infos.has_value());
  // The ordered JSON type keeps keys in insertion order, so the dump can be compared as plain
  // text.
  nlohmann::ordered_json j = *infos;
  EXPECT_EQ(j.dump(),
            R"([{"id":"h","name":"Home","color":"#0f0","timeZone":"Europe/Berlin","writable":true},)"
            R"({"id":"r","name":"Reader","color":"","timeZone":"","writable":false},)"
            R"({"id":"w","name":"work","color":"#f00","timeZone":"Europe/Berlin","writable":true}])");
}

TEST(Calendars, SeriesTimes) {
  TempDir dir;
  FakeClock clock;
  auto s = OpenStore(dir, clock);
  ASSERT_TRUE(s->SetCalendars({R"({"id":"c"})"}));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"s","start":{"dateTime":"2024-03-05T09:00:00Z"},
      "end":{"dateTime":"2024-03-05T10:00:00Z"},"recurrence":["RRULE:FREQ=WEEKLY"]})"));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"bad","start":{"date":"2024-03-05"},
      "end":{"dateTime":"later"},"recurrence":["RRULE:FREQ=DAILY"]})"));
  ASSERT_TRUE(s->SaveEvent("c", R"({"id":"none","recurrence":["RRULE:FREQ=DAILY"]})"));
  auto ok = s->SeriesTimes("c", "s");
  ASSERT_FALSE(ok.err.has_value());
  EXPECT_EQ(ok.start, *ParseRFC3339("2024-03-05T09:00:00Z"));
  EXPECT_EQ(ok.end, *ParseRFC3339("2024-03-05T10:00:00Z"));
  EXPECT_FALSE(ok.allDay);
  EXPECT_EQ(ok.recurrence, std::vector<std::string>{"RRULE:FREQ=WEEKLY"});
  // The start can be read but the end cannot, so err is set while the recurrence lines are still
  // filled.
  auto bad = s->SeriesTimes("c", "bad");
  EXPECT_TRUE(bad.err.has_value());
  EXPECT_EQ(bad.recurrence, std::vector<std::string>{"RRULE:FREQ=DAILY"});
  // With no times at all the recurrence stays empty too, even though the event has a rule.
  auto none = s->SeriesTimes("c", "none");
  ASSERT_TRUE(none.err.has_value());
  EXPECT_EQ(none.err->text(), "event none has no times");
  EXPECT_TRUE(none.recurrence.empty());
  EXPECT_TRUE(s->SeriesTimes("c", "absent").err.has_value());
}

}  // namespace
}  // namespace ambervale::archive
