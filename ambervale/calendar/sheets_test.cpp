// The event detail and editor over a scripted worker model: the time text, rows and delete ids of
// the detail; the editor's save request in each case, the series question, saving and failures.
#include <gtest/gtest.h>

#include <functional>

#include "ambervale/calendar/event_sheets.h"
#include "testing/app/calendar_fixture.h"
#include "testing/app/fake_worker_model.h"

namespace ambervale::calendar {
namespace {

using namespace testing;
using Json = nlohmann::json;
using Model = client::FakeWorkerModel<api::Status>;

// The worker's answer to a delete that went through.
const Json kStatus = {{"version", "1"},      {"archive", ""}, {"client", false}, {"clientFile", ""},
                      {"signIn", {{"waiting", false}, {"url", ""}, {"error", ""}}}, {"accounts", Json::array()}};

// Answers arrive through the event loop. The number of passes is fixed, so this also serves to
// show that no request follows.
void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// With no series this is a single event; with one it is an instance of a weekly series, having an
// id of its own besides the series id. Its zone is New York while the times are Berlin's, so a
// test can tell the event's zone from the user's. series must not be null, as its first character
// is read.
api::Occurrence occurrence(const char* series = "") {
  api::Occurrence o;
  o.id = "inst_20261214";
  o.series = series;
  o.calendar = "work";
  o.summary = "Stand-up";
  o.start = at("2026-12-14 09:00").toMSecsSinceEpoch();
  o.end = at("2026-12-14 09:15").toMSecsSinceEpoch();
  o.timeZone = "America/New_York";
  if (*series) o.repeats = "WEEKLY";
  return o;
}

// Writable, and with the id that occurrence() names as its calendar, so the sheets built from the
// two allow changes.
const api::CalendarInfo kWork{"work", "Work", "#3f51b5", "Europe/Berlin", true};

TEST(Detail, TimeTexts) {
  std::vector<EventAction> got;
  const auto detail = [&](api::Occurrence o) {
    Model m;
    return std::make_unique<EventDetail>(m, pinned(), "a@x", o, kWork, [&](EventAction a) { got.push_back(a); });
  };
  api::Occurrence one = occurrence();
  one.allDay = true;
  one.timeZone = "Europe/Berlin";  // the worker gives its all-day midnights in the event's zone
  // All-day times come as midnights: end is the midnight after the event, last the midnight of its
  // final day. Here end is the 15th, but only the 14th is shown, in the long form.
  one.start = day("2026-12-14").toMSecsSinceEpoch();
  one.end = day("2026-12-15").toMSecsSinceEpoch();
  one.last = one.start;
  EXPECT_EQ(detail(one)->when(), "Monday, December 14, 2026");
  api::Occurrence many = one;
  // Three days, the 14th to the 16th: the text takes its end from last, since end would name the
  // 17th. Ranges use the shorter date form.
  many.end = day("2026-12-17").toMSecsSinceEpoch();
  many.last = day("2026-12-16").toMSecsSinceEpoch();
  EXPECT_EQ(detail(many)->when(), "Dec 14, 2026 \u2013 Dec 16, 2026");
  api::Occurrence night = occurrence();
  // A timed event that runs past midnight names only its starting date, and the end is given as a
  // time alone. The space before AM and PM is the narrow no-break one.
  night.start = at("2026-12-14 22:00").toMSecsSinceEpoch();
  night.end = at("2026-12-15 01:30").toMSecsSinceEpoch();
  EXPECT_EQ(detail(night)->when(), "Monday, December 14, 2026 at 10:00\u202fPM \u2013 1:30\u202fAM");
}

// What the detail offers depends on two things: whether the occurrence belongs to a series, and
// whether its calendar is known and writable.
TEST(Detail, RowsAndDeleteChoices) {
  Model m;
  const auto make = [&](api::Occurrence o, std::optional<api::CalendarInfo> c) {
    return std::make_unique<EventDetail>(m, pinned(), "a@x", o, c, [](EventAction) {});
  };
  auto single = make(occurrence(), kWork);
  EXPECT_FALSE(single->repeats());
  // A single event has one choice, carrying its own id.
  ASSERT_EQ(single->deleteChoices().size(), 1u);
  EXPECT_EQ(single->deleteChoices()[0].label, "Delete");
  EXPECT_EQ(single->deleteChoices()[0].id, "inst_20261214");
  EXPECT_TRUE(single->canChange());
  EXPECT_EQ(single->confirmTitle(), "Delete Stand-up?");

  auto series = make(occurrence("ser1"), kWork);
  EXPECT_TRUE(series->repeats());
  // The label alone does not decide what goes: the id does. The instance's id deletes one event,
  // the series id all of them.
  ASSERT_EQ(series->deleteChoices().size(), 2u);
  EXPECT_EQ(series->deleteChoices()[0].label, "Delete This Event");
  EXPECT_EQ(series->deleteChoices()[0].id, "inst_20261214");
  EXPECT_EQ(series->deleteChoices()[1].label, "Delete All Events");
  EXPECT_EQ(series->deleteChoices()[1].id, "ser1");

  api::Occurrence bare = occurrence();
  bare.summary.clear();
  // Neither of these addresses becomes a meeting or a link, while the https ones further down do.
  bare.meeting = "javascript:alert(1)";
  bare.link = "file:///etc/passwd";
  auto readOnly = make(bare, api::CalendarInfo{"work", "Work", "#000000", "UTC", false});
  EXPECT_EQ(readOnly->title(), "(no title)");
  EXPECT_EQ(readOnly->confirmTitle(), "Delete this event?");
  EXPECT_FALSE(readOnly->canChange());
  EXPECT_FALSE(readOnly->meeting());
  EXPECT_FALSE(readOnly->link());
  // A calendar that is not known counts like a read-only one.
  EXPECT_FALSE(make(bare, std::nullopt)->canChange());

  api::Occurrence full = occurrence();
  full.meeting = "https://meet.example.com/abc";
  full.link = "https://calendar.google.com/event?eid=1";
  full.organizer = "Ada";
  full.attendees = QStringList{"Ada", "sam@x"};
  auto rich = make(full, kWork);
  EXPECT_EQ(rich->meeting()->toString(), "https://meet.example.com/abc");
  EXPECT_TRUE(rich->link());
  EXPECT_EQ(rich->organizer(), "Organised by Ada");
  EXPECT_EQ(rich->guests(), "Ada, sam@x");
  // A guest list that is present but empty gives an empty text.
  full.attendees = QStringList{};
  EXPECT_EQ(make(full, kWork)->guests(), "");
}

// Follows a delete through the question, a refusal, a second try and an answer that comes after
// the sheet has gone. The callback collects each report, so the size of got tells whether the
// sheet has reported.
TEST(Detail, DeletesAndReports) {
  Model m;
  std::vector<EventAction> got;
  auto d = std::make_unique<EventDetail>(m, pinned(), "a@x", occurrence("ser1"), kWork,
                                         [&](EventAction a) { got.push_back(a); });
  // The refusal is used up by the first delete; the second gets the lasting answer.
  m.answerOnce("deleteEvent", std::unexpected(client::ZumbrelError::Refused("Google said no")));
  m.answer("deleteEvent", kStatus);
  // The question: asked, cancelled without a request, asked again and answered.
  EXPECT_FALSE(d->confirmingDelete());
  d->askDelete();
  EXPECT_TRUE(d->confirmingDelete());
  d->cancelDelete();
  EXPECT_FALSE(d->confirmingDelete());
  EXPECT_TRUE(m.sent("deleteEvent").empty());
  d->askDelete();
  // remove() takes the id of the choice made, closes the question and sends the request.
  d->remove("ser1");
  EXPECT_FALSE(d->confirmingDelete());
  settle();
  // A refused delete is not reported: the sheet stays open and shows the worker's words as its
  // problem.
  EXPECT_TRUE(got.empty());
  EventDetail readOnly(m, pinned(), "a@x", occurrence(), std::nullopt, [](EventAction) {});
  readOnly.askDelete();
  EXPECT_FALSE(readOnly.confirmingDelete()) << "nothing to delete without a writable calendar";
  EXPECT_EQ(d->problem().value_or(""), "Google said no");
  // remove() does not need the question to be open, so the retry can be made directly.
  d->remove("ser1");
  settle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, EventAction::Kind::changed);
  const auto sent = m.sent("deleteEvent");
  ASSERT_EQ(sent.size(), 2u);
  // The calendar comes from the occurrence and the account from the sheet; the id is the series',
  // as it was passed to remove().
  EXPECT_EQ(sent[1].body, (Json{{"email", "a@x"}, {"calendar", "work"}, {"id", "ser1"}, {"notify", false}}));
  EXPECT_TRUE(sent[1].showsBusy);

  // Edit and Close send nothing.
  d->edit();
  d->close();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].kind, EventAction::Kind::edit);
  EXPECT_EQ(got[1].draft->occurrence->id, "inst_20261214");
  // The draft leaves without an account; the screen adds it when it opens the editor.
  EXPECT_TRUE(got[1].draft->email.isEmpty());
  EXPECT_EQ(got[2].kind, EventAction::Kind::none);
  EXPECT_EQ(m.sent("deleteEvent").size(), 2u);

  // A delete that answers after its sheet went still reports, so the screen reloads.
  m.hold(true);
  d->remove("inst_20261214");
  // The sheet is destroyed while its request is still out. The report must therefore not depend on
  // the sheet being alive when the answer comes.
  d.reset();
  m.deliver();
  EXPECT_EQ(got.size(), 4u);
}

// One row of the save test: the draft's source and mode, and the part of the request that depends
// on them. The keys common to all rows are added in the loop.
struct SaveCase {
  const char* name;
  std::optional<api::Occurrence> occurrence;
  bool allDay;
  SaveMode mode;
  Json want;  // the keys that differ between the cases
};

TEST(Editor, TheSaveRequestOfEachCase) {
  const CalendarContext ctx = pinned();
  // Starts from an occurrence or a new slot and then sets the same texts and times for both, so
  // that differences in the request come from the mode and the origin alone.
  const auto draftOf = [&](const std::optional<api::Occurrence>& o, bool allDay) {
    EventDraft d = o ? EventDraft::from(*o) : EventDraft::newAt(at("2026-12-14 09:00"), CalendarItem{"a@x", kWork});
    d.email = "a@x";
    d.summary = "Stand-up";
    d.location = "Room 4";
    d.notes = "Bring notes";
    // Only an existing single event has no rule. The instance of a series keeps DAILY, which lets
    // the "this event only" row prove that the rule is left out of its request.
    d.repeats = o && o->series.isEmpty() ? QString() : QStringLiteral("DAILY");
    d.allDay = allDay;
    if (allDay) {
      // As the pickers give them: midnights of the zone the dates are counted in.
      const QTimeZone z = d.dates(ctx).zone;
      d.start = QDate(2026, 12, 14).startOfDay(z);
      // The end is the last day itself, so the event covers three days, the 14th to the 16th, and
      // the request names the 16th.
      d.end = QDate(2026, 12, 16).startOfDay(z);
    } else {
      d.start = at("2026-12-14 09:00");
      d.end = at("2026-12-14 09:30");
    }
    return d;
  };
  // The instance's start before the edit. It is sent when all events are saved, together with the
  // series id, and is 0 in the other rows.
  const qint64 was = occurrence("ser1").start;
  // The id is empty for a new event, the instance's for a single event or one of a series, and the
  // series' for all events. An existing event keeps its own zone and a new one takes the
  // context's. Timed values still carry Berlin's offset beside a New York zone, as both name the
  // same moment; all-day values are plain dates.
  const std::vector<SaveCase> cases = {
      {"new timed", std::nullopt, false, SaveMode::plain,
       {{"id", ""}, {"repeats", "DAILY"}, {"series", ""}, {"was", 0}, {"timeZone", "Europe/Berlin"},
        {"start", "2026-12-14T09:00:00+01:00"}, {"end", "2026-12-14T09:30:00+01:00"}}},
      {"new all-day", std::nullopt, true, SaveMode::plain,
       {{"id", ""}, {"repeats", "DAILY"}, {"series", ""}, {"was", 0}, {"timeZone", "Europe/Berlin"},
        {"start", "2026-12-14"}, {"end", "2026-12-16"}}},
      {"single event", occurrence(), false, SaveMode::plain,
       {{"id", "inst_20261214"}, {"repeats", ""}, {"series", ""}, {"was", 0}, {"timeZone", "America/New_York"},
        {"start", "2026-12-14T09:00:00+01:00"}, {"end", "2026-12-14T09:30:00+01:00"}}},
      {"this event only", occurrence("ser1"), false, SaveMode::thisEventOnly,
       {{"id", "inst_20261214"}, {"repeats", ""}, {"series", ""}, {"was", 0}, {"timeZone", "America/New_York"},
        {"start", "2026-12-14T09:00:00+01:00"}, {"end", "2026-12-14T09:30:00+01:00"}}},
      {"all events, all-day", occurrence("ser1"), true, SaveMode::allEvents,
       {{"id", "ser1"}, {"repeats", "DAILY"}, {"series", "ser1"}, {"was", was}, {"timeZone", "America/New_York"},
        {"start", "2026-12-14"}, {"end", "2026-12-16"}}},
  };
  for (const auto& c : cases) {
    Json want = {{"email", "a@x"},   {"calendar", "work"},       {"summary", "Stand-up"}, {"location", "Room 4"},
                 {"description", "Bring notes"}, {"allDay", c.allDay}, {"notify", false},  {"through", true}};
    // Adds the row's own keys to the common ones, so the comparison below is of the whole request
    // and an extra or absent key fails it.
    want.update(c.want);
    const Json got = buildSaveEvent(draftOf(c.occurrence, c.allDay), c.mode, ctx).toJson();
    EXPECT_EQ(got, want) << c.name << "\n" << got.dump();
  }
  // Keys in their order, every one always written.
  const Json keys = buildSaveEvent(draftOf(std::nullopt, false), SaveMode::plain, ctx).toJson();
  std::vector<std::string> order;
  for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
  // Eight common keys and the seven that vary between the rows.
  EXPECT_EQ(order.size(), 15u);
}

TEST(Editor, AllDayDatesAreGregorianWhateverTheLocale) {
  CalendarContext ctx = pinned();
  // The locale shapes what the user reads; the dates in the request must keep their ISO form and
  // plain digits.
  ctx.locale = QLocale(QLocale::Arabic, QLocale::SaudiArabia);
  EventDraft d = EventDraft::newAt(at("2026-12-14 00:00"), std::nullopt);
  d.allDay = true;
  // newAt() sets the end an hour on; here it is put on the starting day itself, which for an
  // all-day draft means one day, so both dates in the request are equal.
  d.end = at("2026-12-14 00:00");
  const auto s = buildSaveEvent(d, SaveMode::plain, ctx);
  EXPECT_EQ(s.start, "2026-12-14");
  EXPECT_EQ(s.end, "2026-12-14");
}

// A Berlin calendar's all-day party on 16 December, opened and saved from New York with only its
// title changed: its dates stay the 16th (the worker gives Berlin's midnight, 18:00 of the 15th
// in New York).
api::Occurrence berlinParty() {
  api::Occurrence o;
  o.id = "party";
  o.calendar = "work";
  o.summary = "Party";
  o.allDay = true;
  o.start = day("2026-12-16").toMSecsSinceEpoch();
  // The end is the midnight after the party, while last, set below, is the midnight of its only
  // day.
  o.end = day("2026-12-17").toMSecsSinceEpoch();
  o.last = o.start;
  o.timeZone = "Europe/Berlin";
  return o;
}

CalendarContext newYork() {
  CalendarContext c = pinned(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone("America/New_York")));
  // The user's zone is set as well as the current moment, because dates of a new event are counted
  // in the context's zone.
  c.zone = QTimeZone("America/New_York");
  return c;
}

// Both the detail's text and the saved dates must be counted in the event's zone. Counted in New
// York, each would come out a day early, and saving a new title would move the event.
TEST(AllDay, ABerlinEventEditedFromNewYorkKeepsItsDates) {
  Model m;
  const api::Occurrence two = [] {
    api::Occurrence o = berlinParty();
    // Two days: the exclusive end is the 18th, the last day the 17th, and the 17th is what the
    // text and the request show.
    o.end = day("2026-12-18").toMSecsSinceEpoch();
    o.last = day("2026-12-17").toMSecsSinceEpoch();
    return o;
  }();
  struct Case {
    const char* name;
    api::Occurrence occurrence;
    const char *when, *start, *end;
  };
  const Case cases[] = {
      {"one day", berlinParty(), "Wednesday, December 16, 2026", "2026-12-16", "2026-12-16"},
      {"two days", two, "Dec 16, 2026 \u2013 Dec 17, 2026", "2026-12-16", "2026-12-17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventDetail detail(m, newYork(), "a@x", c.occurrence, kWork, [](EventAction) {});
    EXPECT_EQ(detail.when().toStdString(), c.when);
    EventDraft d = EventDraft::from(c.occurrence);
    d.email = "a@x";
    d.summary = "Party at Ada's";
    // Only the title was changed, so the dates have to survive the way from occurrence to draft to
    // request unaltered.
    const api::SaveEvent s = buildSaveEvent(d, SaveMode::plain, newYork());
    EXPECT_EQ(s.start.toStdString(), c.start);
    EXPECT_EQ(s.end.toStdString(), c.end);
    EXPECT_EQ(s.timeZone, "Europe/Berlin");
  }
  // A new all-day event is counted in the user's own zone, which its save names.
  EventDraft fresh = EventDraft::newAt(QDate(2026, 12, 16).startOfDay(newYork().zone), CalendarItem{"a@x", kWork});
  fresh.allDay = true;
  // Start and end on the same midnight make a one-day event, since the end day is included.
  fresh.end = fresh.start;
  const api::SaveEvent s = buildSaveEvent(fresh, SaveMode::plain, newYork());
  EXPECT_EQ(s.start, "2026-12-16");
  EXPECT_EQ(s.timeZone, "America/New_York");
}

// Holds the model and the reports of an editor. The callback keeps a pointer to the rig, so the
// rig must stay in place and outlive the editor and any answer still on its way. Each entry of
// done is one report: true after a save, false when the sheet was closed without one.
struct EditorRig {
  Model m;
  std::vector<bool> done;
  std::unique_ptr<EventEditor> make(EventDraft d, std::vector<CalendarItem> cals = {{"a@x", kWork}}) {
    return std::make_unique<EventEditor>(m, pinned(), std::move(d), std::move(cals), [this](bool s) { done.push_back(s); });
  }
};

TEST(Editor, CancelAsksOnlyWhenSomethingChanged) {
  EventDraft d = EventDraft::from(occurrence("ser1"));
  d.email = "a@x";
  struct Case {
    const char* name;
    std::function<void(EventDraft&)> change;
  };
  // Each row changes a single field, so a field left out of the comparison behind touched() fails
  // under its own name.
  for (const auto& c : std::vector<Case>{{"title", [](EventDraft& x) { x.summary += "!"; }},
                                         {"notes", [](EventDraft& x) { x.notes = "Bring the card"; }},
                                         {"location", [](EventDraft& x) { x.location = "Room 5"; }},
                                         {"all day", [](EventDraft& x) { x.allDay = !x.allDay; }},
                                         {"end", [](EventDraft& x) { x.end = x.end.addSecs(900); }},
                                         {"repeat", [](EventDraft& x) { x.repeats = "DAILY"; }},
                                         {"notify", [](EventDraft& x) { x.notify = !x.notify; }}}) {
    SCOPED_TRACE(c.name);
    EditorRig r;
    auto e = r.make(d);
    // draft() gives access to the editor's own draft, so the change acts as typing in the sheet
    // would.
    c.change(e->draft());
    EXPECT_TRUE(e->touched());
    // With changes present, cancel() only raises the question. keepEditing() takes it back without
    // a report, and discard() is what closes the sheet and reports false.
    e->cancel();
    EXPECT_TRUE(e->askingDiscard());
    EXPECT_TRUE(r.done.empty());
    e->keepEditing();
    EXPECT_FALSE(e->askingDiscard());
    e->cancel();
    e->discard();
    EXPECT_EQ(r.done, std::vector<bool>{false});
  }
  EditorRig r;
  auto e = r.make(d);
  EXPECT_FALSE(e->touched());
  e->cancel();
  EXPECT_FALSE(e->askingDiscard());
  EXPECT_EQ(r.done, std::vector<bool>{false});
  // Typed and taken back again is untouched.
  EditorRig back;
  auto b = back.make(d);
  // touched() has to compare with the draft the editor was opened on; a flag set by the first
  // change would still ask here.
  b->draft().summary = "x";
  b->draft().summary = d.summary;
  b->cancel();
  EXPECT_EQ(back.done, std::vector<bool>{false});
  EXPECT_EQ(EventEditor::discardTitle(), "Discard your changes?");
  EXPECT_EQ(common::questionKeys(EventEditor::discardChoices()), (common::QuestionKeys{1, 1}));
}

// For an event of a series save() sends nothing by itself: it asks which events are meant, and
// answer() sends the request with that mode. A refusal returns the editor to a usable state, while
// success leaves it saving until the screen removes it.
TEST(Editor, TheSeriesQuestionSavingAndFailures) {
  EditorRig r;
  EventDraft d = EventDraft::from(occurrence("ser1"));
  d.email = "a@x";
  auto e = r.make(d);
  EXPECT_TRUE(e->showsRepeat());
  EXPECT_FALSE(e->calendarEnabled());
  e->save();
  EXPECT_TRUE(e->askingWhich());
  EXPECT_TRUE(r.m.sent().empty());
  // Dismissing the question returns to the editor, and no save is left waiting.
  e->dismissQuestion();
  EXPECT_FALSE(e->askingWhich());
  settle();
  EXPECT_TRUE(r.m.sent().empty());

  r.m.answerOnce("saveEvent", std::unexpected(client::ZumbrelError::Refused("bad recurrence")));
  r.m.answer("saveEvent", nullptr);
  e->save();
  e->answer(SaveMode::allEvents);
  // The state changes as soon as the request is sent, before any answer, so the button is already
  // disabled when a second press could come.
  EXPECT_TRUE(e->saving());
  EXPECT_EQ(e->saveLabel(), "Saving\u2026");
  EXPECT_FALSE(e->saveEnabled());
  settle();
  EXPECT_FALSE(e->saving());
  EXPECT_EQ(e->problem().value_or(""), "bad recurrence");
  // A failed save makes no report, which keeps the sheet and what was typed in it.
  EXPECT_TRUE(r.done.empty());
  // The earlier answer is not remembered: the second try asks again and can take another mode.
  e->save();
  e->answer(SaveMode::thisEventOnly);
  EXPECT_FALSE(e->problem());  // cleared when the save starts
  settle();
  ASSERT_EQ(r.done, std::vector<bool>{true});
  EXPECT_TRUE(e->saving());  // stays set; the screen closes the sheet
  const auto sent = r.m.sent("saveEvent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body["id"], "ser1");
  EXPECT_EQ(sent[1].body["id"], "inst_20261214");
  EXPECT_TRUE(sent[1].showsBusy);

  // A save that answers after Cancel closed the sheet still reports true.
  EditorRig late;
  EventDraft n = EventDraft::newAt(at("2026-12-14 09:00"), CalendarItem{"a@x", kWork});
  auto ed = late.make(n);
  late.m.hold(true);
  late.m.answer("saveEvent", nullptr);
  ed->save();
  // The draft is unchanged, so cancelling closes at once and reports false, although the save is
  // still out.
  ed->cancel();
  ed.reset();
  late.m.deliver();
  // The second report comes when the sheet no longer exists. It tells the screen that data changed
  // and a reload is due.
  EXPECT_EQ(late.done, (std::vector<bool>{false, true}));
}

// Entries are selected by account and calendar id joined with a bar, and a choice sets the draft's
// fields from the entry found.
TEST(Editor, CalendarPickerAndEnablement) {
  EditorRig r;
  const CalendarItem work{"a@x", kWork};
  const CalendarItem home{"a@x", {"home", "Home", "#ffffff", "UTC", true}};
  const CalendarItem other{"b@y", {"team", "Team", "#ffffff", "UTC", true}};
  auto one = r.make(EventDraft::newAt(at("2026-12-14 09:00"), work), {work, home});
  EXPECT_EQ(one->calendarEntries()[1].label, "Home");
  EXPECT_TRUE(one->calendarEnabled());
  EXPECT_TRUE(one->showsRepeat());
  one->select("a@x|home");
  EXPECT_EQ(one->draft().calendar, "home");
  // A key that matches no entry leaves the draft as it was.
  one->select("nobody|none");
  EXPECT_EQ(one->draft().calendar, "home");

  auto two = r.make(EventDraft::newAt(at("2026-12-14 09:00"), work), {work, other});
  // With calendars of two accounts the label adds the account; with one account, as above, the
  // name stands alone.
  EXPECT_EQ(two->calendarEntries()[0].label, "Work (a@x)");
  two->select("b@y|team");
  // Account and calendar must change together, as the request names both.
  EXPECT_EQ(two->draft().email, "b@y");
  EXPECT_EQ(two->draft().calendar, "team");

  auto none = r.make(EventDraft::newAt(at("2026-12-14 09:00"), std::nullopt), {});
  EXPECT_FALSE(none->saveEnabled());
  // save() checks for itself that saving is possible; it does not rely on the button being
  // disabled.
  none->save();
  settle();
  EXPECT_TRUE(r.m.sent().empty());

  EventDraft single = EventDraft::from(occurrence());
  single.email = "a@x";
  // An existing single event has no repeat row, while a new event and one of a series do.
  EXPECT_FALSE(r.make(single)->showsRepeat());
  EXPECT_EQ(EventEditor::repeatEntries()[2].label, "Every week");
  // The label is what the user reads; the tag is the value kept in the draft's repeats.
  EXPECT_EQ(EventEditor::repeatEntries()[2].tag, "WEEKLY");
}

}  // namespace
}  // namespace ambervale::calendar
