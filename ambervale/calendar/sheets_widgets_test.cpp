// The event detail and editor dialogs on the offscreen platform: which rows and buttons show,
// what their buttons send, and screenshots of a detail and of the editor for a repeating event.
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "ambervale/calendar/event_sheets_widgets.h"
#include "testing/app/calendar_fixture.h"
#include "testing/app/calendar_widgets_fixture.h"
#include "testing/app/fake_worker_model.h"
#include "testing/app/recording_ports.h"

namespace ambervale::calendar {
namespace {

using namespace testing;
using Json = nlohmann::json;
using Model = client::FakeWorkerModel<api::Status>;

// A weekly event with every detail filled in; tests copy it and clear fields to reach other cases,
// such as an empty series for a single event. The id's 08:00 UTC is the same instant as the 09:00
// start, since Berlin is one hour ahead in December.
api::Occurrence weekly() {
  api::Occurrence o;
  o.id = "standup_20261214T080000Z";
  o.series = "standup";
  o.calendar = "work";
  o.summary = "Team stand-up";
  o.location = "Room 4, second floor";
  o.description = "Ten minutes each morning: what we did, what we will do, what stands in the way.";
  // Start and end are milliseconds since the epoch, here 900,000 apart: fifteen minutes.
  o.start = at("2026-12-14 09:00").toMSecsSinceEpoch();
  o.end = at("2026-12-14 09:15").toMSecsSinceEpoch();
  o.timeZone = "Europe/Berlin";
  // The short form of the repetition, which the editor shows as "Every week". The detail's longer
  // sentence needs the full rule in recurrence, which its test adds.
  o.repeats = "WEEKLY";
  o.meeting = "https://meet.example.com/abc-defg-hij";
  o.organizer = "Ada Lovelace";
  o.attendees = QStringList{"Ada Lovelace", "Sam Lee", "grace@example.org"};
  o.link = "https://calendar.google.com/calendar/event?eid=c3RhbmR1cA";
  o.status = "confirmed";
  return o;
}

// Its id matches weekly()'s calendar, and its "Work" is the name the detail and the editor's
// calendar box are expected to show.
const api::CalendarInfo kWork{"work", "Work", "#3f51b5", "Europe/Berlin", true};

// Searches all descendants, hidden ones too, so a text found here proves that the label exists,
// not that it is on screen. Visibility needs its own isVisible() check.
QStringList labels(QWidget& w) {
  QStringList out;
  for (auto* l : w.findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) out << l->text();
  }
  return out;
}

// Captions, not object names, and hidden buttons are included as well.
QStringList buttons(QWidget& w) {
  QStringList out;
  for (auto* b : w.findChildren<QPushButton*>()) out << b->text();
  return out;
}

TEST(SheetWidgets, TheDetailOfARepeatingEvent) {
  Model m;
  common::RecordingWorkspace ws;
  std::vector<EventAction> got;
  api::Occurrence o = weekly();
  // BYDAY=MO and COUNT=8 are what must come out as "on Monday" and "8 times" below.
  o.recurrence = QStringList{"RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=8"};
  auto* model = new EventDetail(m, pinned(), "a@x", o, kWork, [&](EventAction a) { got.push_back(a); });
  EventDetailDialog dlg(model, ws);
  dlg.show();
  settle();
  const QStringList l = labels(dlg);
  EXPECT_TRUE(l.contains("Team stand-up"));
  EXPECT_TRUE(l.contains("Repeats"));
  // And how it repeats.
  EXPECT_TRUE(l.contains("Every week on Monday, 8 times")) << l.join(" | ").toStdString();
  EXPECT_TRUE(l.contains("Work"));
  EXPECT_TRUE(l.contains("Organised by Ada Lovelace"));
  EXPECT_TRUE(l.contains("Ada Lovelace, Sam Lee, grace@example.org"));
  // The expected text has a narrow no-break space before AM and an en dash between the times; an
  // ordinary space or hyphen would not compare equal.
  EXPECT_TRUE(l.contains("Monday, December 14, 2026 at 9:00\u202fAM \u2013 9:15\u202fAM"));
  const QStringList b = buttons(dlg);
  // The last two captions end in the single ellipsis character, so three dots would not match.
  for (const char* t : {"Join the meeting", "Open in Google Calendar", "Close", "Delete\u2026", "Edit\u2026"}) {
    EXPECT_TRUE(b.contains(QString::fromUtf8(t))) << t;
  }
  // A long description must not stretch the sheet: its browser stays at 180 or less.
  EXPECT_LE(dlg.findChild<QTextBrowser*>("description")->height(), 180);
  EXPECT_EQ(dlg.width(), 460);
  keep(dlg, "event_detail");

  // The link goes to the recording workspace, which notes the address in opened, where the test
  // can read it.
  for (auto* btn : dlg.findChildren<QPushButton*>()) {
    if (btn->text() == "Join the meeting") btn->click();
  }
  ASSERT_EQ(ws.opened.size(), 1u);
  EXPECT_EQ(ws.opened[0], "https://meet.example.com/abc-defg-hij");
  dlg.findChild<QPushButton*>("edit")->click();
  // Stops the test here if the callback did not run, because got[0] on an empty vector is
  // undefined behaviour.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, EventAction::Kind::edit);
  // Joining goes through the workspace and editing through the callback, so neither may send the
  // worker a request.
  EXPECT_TRUE(m.sent().empty());
}

// Each change to the occurrence removes one thing: no series, no "Repeats"; no summary, the
// placeholder title; no description, no browser. With std::nullopt in place of a calendar, neither
// Edit nor Delete is expected.
TEST(SheetWidgets, AReadOnlyDetailOffersOnlyClose) {
  Model m;
  common::RecordingWorkspace ws;
  api::Occurrence o = weekly();
  o.series.clear();
  o.summary.clear();
  o.attendees.reset();
  o.description.clear();
  // The field is filled, yet no Join button may appear: having a text in it is not enough, the
  // kind of link counts too.
  o.meeting = "javascript:alert(1)";
  auto* model = new EventDetail(m, pinned(), "a@x", o, std::nullopt, [](EventAction) {});
  EventDetailDialog dlg(model, ws);
  dlg.show();
  settle();
  EXPECT_TRUE(labels(dlg).contains("(no title)"));
  EXPECT_FALSE(labels(dlg).contains("Repeats"));
  // findChild() returns null only when there is no such child, so this is stricter than a
  // visibility check: a button that was merely hidden would fail it.
  EXPECT_FALSE(dlg.findChild<QPushButton*>("delete"));
  EXPECT_FALSE(dlg.findChild<QPushButton*>("edit"));
  EXPECT_FALSE(buttons(dlg).contains("Join the meeting"));
  EXPECT_TRUE(buttons(dlg).contains("Close"));
  EXPECT_FALSE(dlg.findChild<QTextBrowser*>("description"));
}

TEST(SheetWidgets, TheEditorOfARepeatingEvent) {
  Model m;
  // A null reply counts as success for saveEvent, as the final true in done shows.
  m.answer("saveEvent", nullptr);
  std::vector<bool> done;
  EventDraft d = EventDraft::from(weekly());
  // The occurrence carries no account, so the draft's is set by hand, to the one the calendars
  // below are listed under.
  d.email = "a@x";
  // The second calendar gives the box a real choice, so that its being disabled cannot be put down
  // to a list of one.
  std::vector<CalendarItem> cals = {{"a@x", kWork}, {"a@x", {"home", "Home", "#e67c73", "Europe/Berlin", true}}};
  auto* model = new EventEditor(m, pinned(), d, cals, [&](bool s) { done.push_back(s); });
  EventEditorDialog dlg(model);
  dlg.show();
  settle();
  EXPECT_EQ(dlg.size(), QSize(480, 560));
  auto* repeat = dlg.findChild<QComboBox*>("Repeat");
  ASSERT_TRUE(repeat);
  EXPECT_EQ(repeat->currentText(), "Every week");
  auto* calendar = dlg.findChild<QComboBox*>("Calendar");
  EXPECT_FALSE(calendar->isEnabled());
  EXPECT_EQ(calendar->currentText(), "Work");
  EXPECT_EQ(dlg.findChild<QDateTimeEdit*>("Starts")->time(), QTime(9, 0));  // the user's wall clock
  // An edit in the widget must reach the model's draft at once, without a save: 09:15 becomes
  // 09:30.
  dlg.findChild<QDateTimeEdit*>("Ends")->setTime(QTime(9, 30));
  EXPECT_EQ(model->draft().end, at("2026-12-14 09:30"));
  keep(dlg, "event_editor_repeating");

  // Save asks the series question first; "All Events" then sends the series.
  auto* save = dlg.findChild<QPushButton*>("save");
  EXPECT_EQ(save->text(), "Save");
  model->save();
  EXPECT_TRUE(model->askingWhich());
  EXPECT_TRUE(m.sent().empty());
  model->answer(SaveMode::allEvents);
  // Checked before settle(), while the request is still pending; the disabled button keeps a
  // second click from sending the event twice.
  EXPECT_EQ(save->text(), "Saving\u2026");
  EXPECT_FALSE(save->isEnabled());
  settle();
  ASSERT_EQ(m.sent("saveEvent").size(), 1u);
  // The series id, not the occurrence's own "standup_20261214T080000Z", is what makes the change
  // apply to all events.
  EXPECT_EQ(m.sent("saveEvent")[0].body["series"], "standup");
  // One entry, true: the editor closed once, as saved.
  EXPECT_EQ(done, std::vector<bool>{true});
}

TEST(SheetWidgets, ASingleEventHasNoRepeatRowAndAFailureShows) {
  Model m;
  // The fake worker refuses the save, and the message given here must appear word for word in the
  // problem label.
  m.answer("saveEvent", std::unexpected(client::ZumbrelError::Refused("the calendar is read-only")));
  api::Occurrence o = weekly();
  // Both fields are cleared: series ties the occurrence to its siblings, and repeats is what the
  // Repeat row would show.
  o.series.clear();
  o.repeats.reset();
  EventDraft d = EventDraft::from(o);
  d.email = "a@x";
  auto* model = new EventEditor(m, pinned(), d, {{"a@x", kWork}}, [](bool) {});
  EventEditorDialog dlg(model);
  dlg.show();
  settle();
  EXPECT_FALSE(dlg.findChild<QComboBox*>("Repeat"));
  // No question comes between here and the reply, as there is no series to ask about.
  dlg.findChild<QPushButton*>("save")->click();
  settle();
  auto* problem = dlg.findChild<QLabel*>("problem");
  EXPECT_TRUE(problem->isVisible());
  EXPECT_EQ(problem->text(), "the calendar is read-only");
  // After a failure the button must work again, so that the user can retry with the draft still
  // open.
  EXPECT_TRUE(dlg.findChild<QPushButton*>("save")->isEnabled());
}

TEST(SheetWidgets, TheDeleteQuestionIsAskedInsideTheFramedDetail) {
  Model m;
  // The reply to a deletion is a whole status object, unlike the null that answers a save.
  m.answer("deleteEvent", Json{{"version", "1"}, {"archive", ""}, {"client", false}, {"clientFile", ""},
                               {"signIn", {{"waiting", false}, {"url", ""}, {"error", ""}}}, {"accounts", Json::array()}});
  common::RecordingWorkspace ws;
  std::vector<EventAction> got;
  auto* model = new EventDetail(m, pinned(), "a@x", weekly(), kWork, [&](EventAction a) { got.push_back(a); });
  EventDetailDialog dlg(model, ws);
  dlg.show();
  // Exposure is needed for the grab, and activation for the keys: without an active window
  // QApplication::focusWidget() is null and the key clicks below would have no target.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  // Its frame: the edge is drawn in the palette's mid tone.
  const QImage shot = dlg.grab().toImage();
  // The samples are the middle of the left edge and the middle of the top edge, well away from the
  // corners.
  EXPECT_EQ(shot.pixel(0, shot.height() / 2), dlg.palette().color(QPalette::Mid).rgb());
  EXPECT_EQ(shot.pixel(shot.width() / 2, 0), dlg.palette().color(QPalette::Mid).rgb());

  auto* del = dlg.findChild<QPushButton*>("delete");
  QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
  settle();
  auto* question = dlg.findChild<QWidget*>("deleteQuestion");
  ASSERT_TRUE(question);
  EXPECT_TRUE(question->isVisible());
  EXPECT_FALSE(del->isVisible()) << "the question takes the buttons' place";
  // geometry() is given in the parent's coordinates and rect() starts at 0,0, so this asks whether
  // the question lies wholly within the sheet.
  EXPECT_TRUE(dlg.rect().contains(question->geometry())) << "inside the sheet, over nothing";
  EXPECT_EQ(dlg.findChild<QLabel*>("confirmTitle")->text(), "Delete Team stand-up?");
  QStringList answers;
  for (auto* b : question->findChildren<QPushButton*>()) answers << b->text();
  // The list comparison also fixes the order, with Cancel first. Both delete choices are there
  // because the event belongs to a series.
  EXPECT_EQ(answers, (QStringList{"Cancel", "Delete This Event", "Delete All Events"}));
  keep(dlg, "event_detail_delete_question");
  // Return presses the focused Cancel; on a delete button it still deletes nothing.
  ASSERT_EQ(QApplication::focusWidget(), dlg.findChild<QPushButton*>("cancelDelete"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(m.sent("deleteEvent").empty()) << "Return deletes nothing";
  EXPECT_FALSE(question->isVisible()) << "Return answered Cancel";
  EXPECT_TRUE(del->isVisible());
  QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
  settle();
  ASSERT_TRUE(question->isVisible());
  // One Tab from Cancel lands on the first delete button, the place where a stray Return would do
  // harm.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(qobject_cast<QPushButton*>(QApplication::focusWidget())->text(), "Delete This Event");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  // Return there closes the question just as Cancel does; deleting takes the mouse click made at
  // the end of the test.
  EXPECT_TRUE(m.sent("deleteEvent").empty()) << "Return on a delete button deletes nothing";
  EXPECT_FALSE(question->isVisible());
  QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
  settle();
  ASSERT_TRUE(question->isVisible());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(question->isVisible());
  EXPECT_TRUE(del->isVisible());
  EXPECT_TRUE(got.empty()) << "Escape cancelled the question, not the sheet";

  QTest::mouseClick(del, Qt::LeftButton, {}, del->rect().center());
  settle();
  QPushButton* all = nullptr;
  for (auto* b : question->findChildren<QPushButton*>()) {
    if (b->text() == "Delete All Events") all = b;
  }
  ASSERT_TRUE(all);
  QTest::mouseClick(all, Qt::LeftButton, {}, all->rect().center());
  settle();
  ASSERT_EQ(m.sent("deleteEvent").size(), 1u);
  // "Delete All Events" names the series; weekly()'s own id would stand for the one occurrence.
  EXPECT_EQ(m.sent("deleteEvent")[0].body["id"], "standup");
  // One action in the whole test: the three cancelled questions reported nothing, and only the
  // finished deletion reports changed.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, EventAction::Kind::changed);
}

// The editor of d for a@x's Work calendar in its dialog; each close, saved or not, in done.
struct ShownEditor {
  // The callback holds this, so the object has to stay where it was built; a copy's dialog would
  // still report to the first one's done.
  ShownEditor(Model& m, const EventDraft& d)
      : dlg(new EventEditor(m, pinned(), d, {{"a@x", kWork}}, [this](bool saved) { done.push_back(saved); })) {}
  // Shown and active, so that keys reach it.
  bool shown() {
    dlg.show();
    dlg.activateWindow();
    return QTest::qWaitForWindowActive(&dlg);
  }

  // Declared before dlg on purpose: members are built in this order and destroyed in reverse, so
  // done exists for as long as the dialog can call back.
  std::vector<bool> done;
  EventEditorDialog dlg;
};

// Escape and Cancel close an untouched editor at once; with a typed title and notes they ask
// "Discard your changes?", whose Return goes back to the editor and keeps what was typed.
TEST(SheetWidgets, TheEditorAsksBeforeItDiscardsWhatWasTyped) {
  Model m;
  EventDraft d = EventDraft::newAt(at("2026-12-16 10:00"), CalendarItem{"a@x", kWork});
  {
    // The inner scope destroys this dialog before the next one opens, so that focusWidget()
    // afterwards belongs to the second editor.
    ShownEditor untouched(m, d);
    ASSERT_TRUE(untouched.shown());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(untouched.done, std::vector<bool>{false}) << "untouched: closed at once";
  }
  ShownEditor editor(m, d);
  ASSERT_TRUE(editor.shown());
  EventEditorDialog& dlg = editor.dlg;
  const std::vector<bool>& done = editor.done;
  auto* title = dlg.findChild<QLineEdit*>("Title");
  QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
  QTest::keyClicks(title, "Dentist");
  auto* notes = dlg.findChild<QPlainTextEdit*>("Notes");
  // A QPlainTextEdit is a scroll area and receives its mouse events through the viewport, so the
  // click goes there and not to the widget itself.
  QTest::mouseClick(notes->viewport(), Qt::LeftButton, {}, notes->viewport()->rect().center());
  QTest::keyClicks(notes->viewport(), "Bring the card");
  auto* question = dlg.findChild<QWidget*>("discardQuestion");
  auto* cancel = dlg.findChild<QPushButton*>("cancel");
  // The question exists from the start and is only hidden, so these pointers stay usable through
  // every round below.
  ASSERT_TRUE(question && cancel);
  EXPECT_FALSE(question->isVisible());

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(done.empty());
  ASSERT_TRUE(question->isVisible());
  EXPECT_FALSE(cancel->isVisible()) << "the question takes the buttons' place";
  EXPECT_EQ(dlg.findChild<QLabel*>("discardTitle")->text(), "Discard your changes?");
  // This button reads "Cancel" too, but it cancels the question; the editor's own is the one named
  // "cancel".
  auto* keepEditing = dlg.findChild<QPushButton*>("keepEditing");
  auto* discard = dlg.findChild<QPushButton*>("discard");
  EXPECT_EQ(keepEditing->text(), "Cancel");
  EXPECT_EQ(discard->text(), "Discard");
  EXPECT_TRUE(dlg.rect().contains(question->geometry()));
  keep(dlg, "event_editor_discard_question");
  // Focus starts on the harmless answer, which is why the Return below keeps the text.
  EXPECT_EQ(QApplication::focusWidget(), keepEditing);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  EXPECT_TRUE(done.empty()) << "Return goes back to the editor";
  EXPECT_FALSE(question->isVisible());
  EXPECT_EQ(title->text(), "Dentist");
  EXPECT_EQ(notes->toPlainText(), "Bring the card");

  // Cancel asks too; Return on Discard itself does not discard; Escape goes back.
  QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
  settle();
  ASSERT_TRUE(question->isVisible());
  // Puts the focus on Discard as tabbing there would, so that the Return meets the button it must
  // not press.
  discard->setFocus(Qt::TabFocusReason);
  QTest::keyClick(discard, Qt::Key_Return);
  settle();
  EXPECT_TRUE(done.empty()) << "Return never presses Discard";
  EXPECT_FALSE(question->isVisible());
  QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
  settle();
  // With the question open, Escape answers it and does not close the editor or ask anew.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(question->isVisible());
  EXPECT_TRUE(done.empty());

  QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
  settle();
  QTest::mouseClick(discard, Qt::LeftButton, {}, discard->rect().center());
  settle();
  // A single false: all the earlier rounds left done empty, and only the mouse click on Discard
  // closed the editor, unsaved.
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_TRUE(m.sent().empty());
}

TEST(SheetWidgets, ABerlinAllDayEventRetitledFromNewYorkKeepsItsDate) {
  Model m;
  m.answer("saveEvent", nullptr);
  // Both the current time and the zone are New York's, so a date wrongly worked out in the user's
  // zone would come out a day early.
  CalendarContext ny = pinned(QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone("America/New_York")));
  ny.zone = QTimeZone("America/New_York");
  api::Occurrence o = weekly();
  o.series.clear();
  o.repeats.reset();
  o.summary = "Party";
  o.allDay = true;
  o.start = day("2026-12-16").toMSecsSinceEpoch();  // Berlin's midnight: 18:00 of the 15th in New York
  // The end is the midnight after the event, while the editor and the request both name the last
  // day itself: the 17th here, the 16th there.
  o.end = day("2026-12-17").toMSecsSinceEpoch();
  o.last = o.start;
  EventDraft d = EventDraft::from(o);
  d.email = "a@x";
  auto* model = new EventEditor(m, ny, d, {{"a@x", kWork}}, [](bool) {});
  EventEditorDialog dlg(model);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_EQ(dlg.findChild<QDateTimeEdit*>("Starts")->date(), QDate(2026, 12, 16));
  EXPECT_EQ(dlg.findChild<QDateTimeEdit*>("Ends")->date(), QDate(2026, 12, 16));
  auto* title = dlg.findChild<QLineEdit*>("Title");
  QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
  // The click leaves the cursor wherever it landed in the text; End moves it behind "Party" so
  // that the typing is appended.
  QTest::keyClick(title, Qt::Key_End);
  QTest::keyClicks(title, " at Ada's");
  auto* save = dlg.findChild<QPushButton*>("save");
  QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
  settle();
  ASSERT_EQ(m.sent("saveEvent").size(), 1u);
  const Json body = m.sent("saveEvent")[0].body;
  EXPECT_EQ(body["summary"], "Party at Ada's");
  // All-day events are sent as plain dates without a time, and in the event's own zone, which the
  // editor's New York must not replace.
  EXPECT_EQ(body["start"], "2026-12-16");
  EXPECT_EQ(body["end"], "2026-12-16");
  EXPECT_EQ(body["timeZone"], "Europe/Berlin");
}

}  // namespace
}  // namespace ambervale::calendar
