// The event editor and detail over the real ambervale-worker, through the real bridge, against the
// fake Google: an event created in the editor, changed and then deleted from its detail, seen each
// time at Google and in the archive's calendar file.
#include <QDirIterator>
#include <gtest/gtest.h>

#include "testing/app/signed_in_worker.h"
#include "ambervale/calendar/event_sheets.h"
#include "testing/fakegoogle/models.h"
#include "testing/secret_service.h"

namespace ambervale::calendar {
namespace {

using namespace api::testing;
// The fake account, the sign-in and the requests below use this one address, so they all meet in
// the same calendars.
constexpr const char* kEmail = "me@example.com";

// Every calendar file of the archive, joined.
QString calendarFiles(const QString& archive) {
  // The iterator gives no promised order and a file that fails to open is skipped, so callers can
  // search the joined text but not compare it as a whole.
  QString all;
  QDirIterator it(archive, {"*.ics"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

TEST(EventsOverTheWorker, CreatedChangedAndDeletedAtGoogleAndInTheArchive) {
  AMBERVALE_NEED_SECRET_SERVICE(::ambervale::testing::KeyringScriptMissing());
  fakegoogle::FakeGoogle google;
  auto account = fakegoogle::ServeAccount(google, kEmail);
  WorkerHome home(google.base());
  client::ZumbrelModel<api::Status> model(QStringLiteral(AMBERVALE_WORKER), {"-quiet"});
  signIn(model, home, kEmail);
  // A fatal assertion inside signIn returns from signIn alone; without this check the test would
  // run on without an account.
  if (::testing::Test::HasFatalFailure()) return;

  // The list is asked for again until it holds a writable calendar, since a request may fail or
  // come back without one at first. With several writable calendars the last one is taken.
  std::optional<CalendarItem> primary;
  ASSERT_TRUE(until([&] {
    auto cals = ask(model, api::CalendarsList{kEmail});
    if (cals) {
      for (const auto& c : *cals) {
        if (c.writable) primary = CalendarItem{kEmail, c};
      }
    }
    return primary.has_value();
  })) << "no writable calendar";

  const CalendarContext ctx = CalendarContext::system();
  const QDateTime start = QDateTime(QDate(2026, 12, 21), QTime(15, 0), ctx.zone);
  // A failed request and an empty window both give an empty list, so find reports either as a
  // missing event. The window runs from a day before the start to two days after it, which also
  // covers the later move by an hour.
  const auto occurrences = [&] {
    auto r = ask(model, api::OccurrencesList{kEmail, start.addDays(-1).toMSecsSinceEpoch(),
                                             start.addDays(2).toMSecsSinceEpoch(), {}});
    return r ? std::vector<api::Occurrence>(r->begin(), r->end()) : std::vector<api::Occurrence>{};
  };
  const auto find = [&](const QString& summary) -> std::optional<api::Occurrence> {
    for (const auto& o : occurrences()) {
      if (o.summary == summary) return o;
    }
    return std::nullopt;
  };

  // Created in the editor.
  std::vector<bool> done;
  EventDraft draft = EventDraft::newAt(start, primary);
  draft.summary = "Dentist";
  draft.location = "Main St 5";
  EventEditor editor(model, ctx, draft, {*primary}, [&](bool saved) { done.push_back(saved); });
  editor.save();
  // A reported problem ends the wait as well as the callback does, so a refused save fails at once
  // with its text below.
  ASSERT_TRUE(until([&] { return !done.empty() || (!editor.saving() && editor.problem()); }));
  ASSERT_EQ(done, std::vector<bool>{true}) << editor.problem().value_or("").toStdString();
  auto made = find("Dentist");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->start, start.toMSecsSinceEpoch());
  // The draft was given no end, so this pins the default length of one hour: 15:00 to 16:00.
  EXPECT_EQ(made->end, start.addSecs(3600).toMSecsSinceEpoch());
  const auto atGoogle = account.calendars->event(primary->info.id.toStdString(), made->id.toStdString());
  ASSERT_FALSE(atGoogle.is_null());
  EXPECT_EQ(atGoogle["summary"], "Dentist");
  EXPECT_EQ(atGoogle["location"], "Main St 5");
  EXPECT_TRUE(calendarFiles(home.archive).contains("SUMMARY:Dentist"));

  // Changed: a draft from the occurrence, as the detail's "Edit…" makes it.
  EventDraft change = EventDraft::from(*made);
  change.email = kEmail;
  change.summary = "Dentist, moved";
  change.start = start.addSecs(3600);
  change.end = start.addSecs(2 * 3600);
  // Both editors report into the same vector; the first save's entry would end the second wait
  // before anything was saved.
  done.clear();
  EventEditor second(model, ctx, change, {*primary}, [&](bool saved) { done.push_back(saved); });
  second.save();
  ASSERT_TRUE(until([&] { return !done.empty() || (!second.saving() && second.problem()); }));
  ASSERT_EQ(done, std::vector<bool>{true}) << second.problem().value_or("").toStdString();
  auto moved = find("Dentist, moved");
  ASSERT_TRUE(moved);
  // The same id shows that the event was changed in place, not replaced by a new one.
  EXPECT_EQ(moved->id, made->id);
  EXPECT_EQ(moved->start, start.addSecs(3600).toMSecsSinceEpoch());
  EXPECT_EQ(account.calendars->event(primary->info.id.toStdString(), made->id.toStdString())["summary"],
            "Dentist, moved");
  // iCalendar text escapes a comma with a backslash, which the C++ literal has to double.
  EXPECT_TRUE(calendarFiles(home.archive).contains("SUMMARY:Dentist\\, moved"));

  // Deleted from its detail.
  std::vector<EventAction> actions;
  EventDetail detail(model, ctx, kEmail, *moved, primary->info, [&](EventAction a) { actions.push_back(a); });
  ASSERT_EQ(detail.deleteChoices().size(), 1u);
  detail.remove(detail.deleteChoices()[0].id);
  ASSERT_TRUE(until([&] { return !actions.empty() || detail.problem(); }));
  ASSERT_EQ(actions.size(), 1u) << detail.problem().value_or("").toStdString();
  EXPECT_EQ(actions[0].kind, EventAction::Kind::changed);
  const auto gone = account.calendars->event(primary->info.id.toStdString(), made->id.toStdString());
  // Google may drop a deleted event or keep it marked as cancelled; either counts as deleted.
  EXPECT_TRUE(gone.is_null() || gone["status"] == "cancelled") << gone.dump();
  EXPECT_FALSE(find("Dentist, moved"));
  EXPECT_FALSE(calendarFiles(home.archive).contains("SUMMARY:Dentist\\, moved"));
  model.stop();
}

}  // namespace
}  // namespace ambervale::calendar
