/*
 * Holds the state behind two sheets, one showing a single occurrence and one editing a draft, and
 * leaves the drawing to the dialogs. Each model works on its own copy of the event, keeps flags
 * for the question it is asking, and emits changed when a view has to redraw. Requests go through
 * the shared StatusModel. A successful reply calls the done callback, while a failed one puts its
 * text in problem_ if the model still exists. An editor save runs from save(), through the series
 * question for a repeating event, to send(), which has buildSaveEvent turn the draft into the
 * request.
 */
#include "ambervale/calendar/event_sheets.h"

#include <set>

#include "ambervale/calendar/repeat_rule.h"
#include "ambervale/common/format.h"
#include "ambervale/common/links.h"

namespace ambervale::calendar {

EventDetail::EventDetail(StatusModel& model, CalendarContext ctx, QString email, api::Occurrence occurrence,
                         std::optional<api::CalendarInfo> calendar, std::function<void(EventAction)> done,
                         QObject* parent)
    : QObject(parent),
      model_(model),
      ctx_(std::move(ctx)),
      email_(std::move(email)),
      occ_(std::move(occurrence)),
      calendar_(std::move(calendar)),
      done_(std::move(done)) {}

QString EventDetail::title() const {
  return occ_.summary.isEmpty() ? QString::fromUtf8(kNoTitle) : occ_.summary;
}

QString EventDetail::when() const {
  using common::DateStyle;
  using common::TimeStyle;
  const QDateTime start = instant(occ_.start);
  // All-day dates are read where they belong, not in the user's zone.
  const CalendarContext in = datesOf(occ_, ctx_);
  const auto fmt = [&](const QDateTime& t, DateStyle d, TimeStyle s) {
    return common::styledDate(t, d, s, in.locale, in.zone);
  };
  const QString dash = QStringLiteral(" \u2013 ");
  // Both ends are compared as days in the event's own zone: an event on 4 March alone gives one
  // complete date, one from 4 to 6 March gives two short dates joined by the dash.
  if (occ_.allDay) {
    const QDateTime last = occ_.lastDate();
    if (in.date(start) == in.date(last)) return fmt(start, DateStyle::complete, TimeStyle::omitted);
    return fmt(start, DateStyle::abbreviated, TimeStyle::omitted) + dash +
           fmt(last, DateStyle::abbreviated, TimeStyle::omitted);
  }
  return fmt(start, DateStyle::complete, TimeStyle::shortened) + dash +
         fmt(instant(occ_.end), DateStyle::omitted, TimeStyle::shortened);
}

QString EventDetail::repeatRule() const {
  // The rule's days are those of the event's own zone.
  QTimeZone zone = ctx_.zone;
  // An empty zone name, or one Qt does not know, leaves the user's zone in place.
  if (const QTimeZone own(occ_.timeZone.toUtf8()); !occ_.timeZone.isEmpty() && own.isValid()) zone = own;
  // The zone decides which weekday the rule names: 23:00 UTC on a Monday is already Tuesday in
  // Berlin. Without a series start, the start of this occurrence is used.
  const QDateTime first = QDateTime::fromMSecsSinceEpoch(occ_.seriesStart.value_or(occ_.start), zone);
  return calendar::repeatRule(occ_.recurrence.value_or(QStringList{}), occ_.repeats.value_or(QString()), first,
                              ctx_.locale);
}

std::optional<QUrl> EventDetail::meeting() const {
  if (occ_.meeting.isEmpty()) return std::nullopt;
  return common::openableLink(occ_.meeting, {"https", "http"});
}

std::optional<QUrl> EventDetail::link() const {
  if (occ_.link.isEmpty()) return std::nullopt;
  return common::openableLink(occ_.link, {"https", "http"});
}

QString EventDetail::organizer() const {
  return occ_.organizer.isEmpty() ? QString() : QStringLiteral("Organised by ") + occ_.organizer;
}

QString EventDetail::guests() const {
  return occ_.attendees ? occ_.attendees->join(QStringLiteral(", ")) : QString();
}

QString EventDetail::confirmTitle() const {
  return QStringLiteral("Delete ") + (occ_.summary.isEmpty() ? QStringLiteral("this event") : occ_.summary) + u'?';
}

// The id sets how much is deleted: the occurrence's own id stands for one event, the series id for
// all of them. remove() passes on whichever id it is given.
std::vector<EventDetail::Choice> EventDetail::deleteChoices() const {
  if (occ_.series.isEmpty()) return {{QStringLiteral("Delete"), occ_.id}};
  return {{QStringLiteral("Delete This Event"), occ_.id}, {QStringLiteral("Delete All Events"), occ_.series}};
}

// The dialog creates its buttons in this same order, Cancel first and then deleteChoices() in
// turn, and hands both lists to bindQuestionKeys. A change of order has to be made in both places.
common::Choices EventDetail::deleteQuestion() const {
  common::Choices c{{QStringLiteral("Cancel"), common::Choice::Role::cancel}};
  for (const auto& d : deleteChoices()) c.push_back({d.label, common::Choice::Role::destructive});
  return c;
}

// Does nothing without a writable calendar, or while the question is already open.
void EventDetail::askDelete() {
  if (!canChange() || confirmingDelete_) return;
  confirmingDelete_ = true;
  emit changed();
}

void EventDetail::cancelDelete() {
  if (!confirmingDelete_) return;
  confirmingDelete_ = false;
  emit changed();
}

// The question ends before the request goes out, so the view has its usual buttons back while the
// reply is pending.
void EventDetail::remove(const QString& id) {
  if (confirmingDelete_) {
    confirmingDelete_ = false;
    emit changed();
  }
  // The reply can arrive after the detail is deleted, so done is captured as a copy and the detail
  // only through a QPointer. A late success is still reported; a late error has nowhere to be
  // shown and is dropped.
  model_.call(api::DeleteEvent{email_, occ_.calendar, id, false}, true, nullptr,
              [self = QPointer<EventDetail>(this), done = done_](std::expected<api::Status, client::ZumbrelError> r) {
                if (r) {
                  // Also after the sheet went: the screen reloads.
                  done(EventAction::changed());
                  return;
                }
                if (!self) return;
                self->problem_ = r.error().description();
                emit self->changed();
              });
}

api::SaveEvent buildSaveEvent(const EventDraft& d, SaveMode mode, const CalendarContext& ctx) {
  api::SaveEvent s;
  // True only when an existing event is saved with the answer "all events"; it decides below
  // whether the repeat rule, the series id and the old start are sent.
  const bool series = mode == SaveMode::allEvents && d.occurrence;
  s.email = d.email;
  s.calendar = d.calendar;
  // A new event has an empty id, a change to the whole series names the series, and any other
  // change names the occurrence itself.
  s.id = !d.occurrence ? QString() : mode == SaveMode::allEvents ? d.occurrence->series : d.occurrence->id;
  s.summary = d.summary;
  s.location = d.location;
  s.description = d.notes;
  s.allDay = d.allDay;
  const CalendarContext days = d.dates(ctx);
  const auto write = [&](const QDateTime& t) {
    if (d.allDay) return days.date(t).toString(Qt::ISODate);
    return ctx.local(t).toString(Qt::ISODate);
  };
  s.start = write(d.start);
  s.end = write(d.end);
  // An edited event keeps its own zone; a new one takes the user's.
  s.timeZone = d.occurrence && !d.occurrence->timeZone.isEmpty() ? d.occurrence->timeZone
                                                                  : QString::fromUtf8(ctx.zone.id());
  s.notify = d.notify;
  // The frequency is sent for a new event or a whole series. For one occurrence, or an existing
  // event that does not repeat, it stays empty whatever the draft holds.
  s.repeats = !d.occurrence || series ? d.repeats : QString();
  s.through = true;
  s.series = series ? d.occurrence->series : QString();
  // The start the occurrence had before editing, taken from the occurrence because d.start may
  // already have been moved.
  s.was = series ? d.occurrence->start : 0;
  return s;
}

// original_ is copied from the member draft_, since the parameter has been moved from by then.
// This relies on draft_ being declared before original_ in the class.
EventEditor::EventEditor(StatusModel& model, CalendarContext ctx, EventDraft draft, std::vector<CalendarItem> calendars,
                         std::function<void(bool)> done, QObject* parent)
    : QObject(parent),
      model_(model),
      ctx_(std::move(ctx)),
      draft_(std::move(draft)),
      original_(draft_),
      calendars_(std::move(calendars)),
      done_(std::move(done)) {}

// Compares values, not keystrokes: a title changed and then typed back counts as untouched. A
// field newly made editable must be added here, or cancel() would drop its changes without asking.
bool EventEditor::touched() const {
  const EventDraft& a = draft_;
  const EventDraft& b = original_;
  return a.email != b.email || a.calendar != b.calendar || a.summary != b.summary || a.location != b.location ||
         a.notes != b.notes || a.allDay != b.allDay || a.start != b.start || a.end != b.end ||
         a.repeats != b.repeats || a.notify != b.notify;
}

void EventEditor::cancel() {
  if (!touched()) {
    done_(false);
    return;
  }
  if (askingDiscard_) return;
  askingDiscard_ = true;
  emit changed();
}

QString EventEditor::discardTitle() { return QStringLiteral("Discard your changes?"); }

common::Choices EventEditor::discardChoices() {
  return {{QStringLiteral("Discard"), common::Choice::Role::destructive},
          {QStringLiteral("Cancel"), common::Choice::Role::cancel}};
}

void EventEditor::discard() {
  askingDiscard_ = false;
  done_(false);
}

void EventEditor::keepEditing() {
  if (!askingDiscard_) return;
  askingDiscard_ = false;
  emit changed();
}

// The account is added to the name only when the calendars span two or more accounts; with one
// account the plain name is enough.
std::vector<EventEditor::Entry> EventEditor::calendarEntries() const {
  std::set<QString> accounts;
  for (const auto& c : calendars_) accounts.insert(c.email);
  std::vector<Entry> out;
  for (const auto& c : calendars_) {
    out.push_back({accounts.size() < 2 ? c.info.name : c.info.name + QStringLiteral(" (") + c.email + u')', c.id()});
  }
  return out;
}

// The account and the calendar change together, because the same calendar id is only looked up
// within its account's entry. The signal lets the view enable Save once a calendar is chosen. An
// unknown tag changes nothing.
void EventEditor::select(const QString& tag) {
  for (const auto& c : calendars_) {
    if (c.id() == tag) {
      draft_.email = c.email;
      draft_.calendar = c.info.id;
      emit changed();
      return;
    }
  }
}

std::vector<EventEditor::Entry> EventEditor::repeatEntries() {
  return {{QStringLiteral("Never"), QString()},
          {QStringLiteral("Every day"), QStringLiteral("DAILY")},
          {QStringLiteral("Every week"), QStringLiteral("WEEKLY")},
          {QStringLiteral("Every month"), QStringLiteral("MONTHLY")},
          {QStringLiteral("Every year"), QStringLiteral("YEARLY")}};
}

QString EventEditor::saveLabel() const { return saving_ ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"); }

void EventEditor::save() {
  if (!saveEnabled()) return;
  if (draft_.recurring()) {
    // Nothing is sent yet: answer() continues the save, dismissQuestion() drops it and leaves the
    // draft as it was.
    askingWhich_ = true;
    emit changed();
    return;
  }
  send(SaveMode::plain);
}

// Clearing the flag first means a second answer to the same question cannot send a second request.
void EventEditor::answer(SaveMode mode) {
  if (!askingWhich_) return;
  askingWhich_ = false;
  send(mode);
}

void EventEditor::dismissQuestion() {
  if (!askingWhich_) return;
  askingWhich_ = false;
  emit changed();
}

void EventEditor::send(SaveMode mode) {
  // Set before the call so that saveEnabled() blocks another save while this one is pending. It is
  // cleared only on failure; after a success, done ends the editor.
  saving_ = true;
  problem_.reset();
  emit changed();
  model_.call(buildSaveEvent(draft_, mode, ctx_), true, nullptr,
              [self = QPointer<EventEditor>(this), done = done_](std::expected<api::EmptyReply, client::ZumbrelError> r) {
                if (r) {
                  // The sheet may be gone; the screen still reloads.
                  done(true);
                  return;
                }
                if (!self) return;
                // The draft is untouched by a failure, so the user can correct it and save again.
                self->saving_ = false;
                self->problem_ = r.error().description();
                emit self->changed();
              });
}

}  // namespace ambervale::calendar
