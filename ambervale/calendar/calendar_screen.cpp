/*
 * Keeps the state behind the calendar screen and loads the events for it. A change of day, span or
 * inputs ends in refresh(), which compares loadKey() with the last key and calls load() when they
 * differ. A load walks the accounts one by one through step(), gathers everything in a Pass, and
 * finish() puts the result in place at once and emits changed(). The view redraws on that signal,
 * asking for the grids, which are built anew from the events held and the hidden set. The sheets
 * have their own signal, sheetsChanged(), raised by setChosen() and setEditing().
 */
#include "ambervale/calendar/calendar_screen.h"

#include <algorithm>

#include "ambervale/common/format.h"

namespace ambervale::calendar {

CalendarSpan storedSpan(const QSettings& settings) {
  return spanFrom(settings.value(QString::fromUtf8(kSpanKey)).toString()).value_or(CalendarSpan::week);
}

// day_ reads ctx_, so ctx_ has to stay declared before it in the class. Nothing is loaded here;
// the first refresh() finds no last key and starts the load.
CalendarScreen::CalendarScreen(StatusModel& model, QSettings& settings, CalendarContext ctx, QStringList emails,
                               qint64 changed, QObject* parent)
    : QObject(parent),
      model_(model),
      settings_(settings),
      ctx_(std::move(ctx)),
      emails_(std::move(emails)),
      changedCount_(changed),
      span_(storedSpan(settings)),
      day_(ctx_.current()) {}

void CalendarScreen::setInputs(const QStringList& emails, qint64 changed) {
  emails_ = emails;
  changedCount_ = changed;
  refresh();
}

// The key is kept before the load ends, so further calls during it start no second one. load()
// itself ignores the key, which lets a saved edit reload the same window.
void CalendarScreen::refresh() {
  const QString key = loadKey();
  if (lastKey_ == key) return;
  lastKey_ = key;
  load();
}

namespace {

bool isTimeSpan(CalendarSpan s) { return s == CalendarSpan::day || s == CalendarSpan::week; }

}  // namespace

void CalendarScreen::shown() { scrollDue_ = true; }

// While a load runs the request stays set, so the redraw that finish() causes scrolls once more,
// now with the new events in the grid.
bool CalendarScreen::takeTimeGridScroll() {
  if (!scrollDue_ || !isTimeSpan(span_)) return false;
  if (!loading_) scrollDue_ = false;
  return true;
}

// The new span and the scroll request must be in place before changed() goes out, since the view
// reads both while handling the signal.
void CalendarScreen::setSpan(CalendarSpan s) {
  settings_.setValue(QString::fromUtf8(kSpanKey), rawValue(s));
  if (span_ == s) return;
  span_ = s;
  scrollDue_ = true;
  emit changed();
  refresh();
}

void CalendarScreen::setDay(const QDateTime& d) {
  if (!d.isValid() || d == day_) return;
  day_ = d;
  emit changed();
  refresh();
}

// The time of day is carried over in whole seconds. A date that cannot be formed leaves day_ as it
// was.
void CalendarScreen::pick(QDate d) {
  const QTime t = ctx_.local(day_).time();
  if (auto at = ctx_.dateBySetting(d, t.hour(), t.minute(), t.second())) setDay(*at);
}

// The set holds what is hidden, so a calendar seen for the first time starts out shown. No load is
// needed: visible() filters the events already held.
void CalendarScreen::setShown(const CalendarItem& c, bool shown) {
  const bool was = !hidden_.contains(c.id());
  if (was == shown) return;
  if (shown) hidden_.remove(c.id());
  else hidden_.insert(c.id());
  emit changed();
}

Interval CalendarScreen::range() const { return ctx_.interval(unitOf(span_), day_); }

Interval CalendarScreen::loaded() const {
  const Interval r = range();
  if (span_ != CalendarSpan::month) return r;
  QDateTime start = ctx_.interval(Unit::week, r.start).start;
  if (!start.isValid()) start = r.start;
  // Six whole weeks hold any month. One of 31 days starting on a Saturday, with Monday first,
  // needs 5 days before it: 36 in all, one more than five weeks have.
  return {start, ctx_.addDays(start, 42)};
}

std::vector<EventItem> CalendarScreen::visible() const {
  std::vector<EventItem> out;
  for (const auto& e : events_) {
    // This text must be built just as CalendarItem::id() builds it, or hidden calendars would keep
    // showing their events.
    if (!hidden_.contains(e.email + u'|' + e.occurrence.calendar)) out.push_back(e);
  }
  return out;
}

std::optional<CalendarItem> CalendarScreen::writable() const {
  for (const auto& c : calendars_) {
    if (c.info.writable) return c;
  }
  return std::nullopt;
}

std::optional<CalendarItem> CalendarScreen::calendarOf(const EventItem& e) const {
  for (const auto& c : calendars_) {
    if (c.email == e.email && c.info.id == e.occurrence.calendar) return c;
  }
  return std::nullopt;
}

// The window, not the day, is in the key: going from Tuesday to Wednesday within one week in the
// Week span loads nothing. The change count is there so that a new count reloads the same window.
QString CalendarScreen::loadKey() const {
  const Interval l = loaded();
  return QStringList{l.start.toString(Qt::ISODateWithMs), l.end.toString(Qt::ISODateWithMs),
                     QString::number(changedCount_), emails_.join(u'\x1f')}
      .join(u'|');
}

QList<QDateTime> CalendarScreen::gridDays() const {
  const QDateTime first = ctx_.startOfDay(range().start);
  if (span_ == CalendarSpan::day) return {first};
  QList<QDateTime> out;
  for (int i = 0; i < 7; ++i) {
    // Days are counted on the calendar, not as 86 400 seconds, so a clock change within the week
    // does not push the later columns off by an hour.
    QDateTime d = ctx_.addDays(range().start, i);
    if (d.isValid()) out.push_back(d);
  }
  return out;
}

TimeGrid CalendarScreen::timeGrid() const { return TimeGrid(ctx_, gridDays(), visible(), 48, 52); }
MonthGrid CalendarScreen::monthGrid() const { return MonthGrid(ctx_, range(), loaded().start, visible()); }
YearGrid CalendarScreen::yearGrid() const { return YearGrid(ctx_, range(), visible()); }

QString CalendarScreen::title() const {
  switch (span_) {
    case CalendarSpan::day: return common::skeletonDate(day_, "EEEEMMMMdy", ctx_.locale, ctx_.zone);
    case CalendarSpan::week:
    // The month is that of the first day, so a week from 29 September to 5 October is titled for
    // September.
    case CalendarSpan::month: return common::skeletonDate(range().start, "MMMMy", ctx_.locale, ctx_.zone);
    case CalendarSpan::year: return common::skeletonDate(range().start, "y", ctx_.locale, ctx_.zone);
  }
  return {};
}

QStringList CalendarScreen::titles() const {
  const auto form = [&](const QDateTime& at, const char* skeleton) {
    return common::skeletonDate(at, skeleton, ctx_.locale, ctx_.zone);
  };
  QStringList out{title()};
  switch (span_) {
    case CalendarSpan::day: out << form(day_, "EEEMMMdy") << form(day_, "MMMdy"); break;
    case CalendarSpan::week:
    case CalendarSpan::month: out << form(range().start, "MMMy"); break;
    case CalendarSpan::year: break;
  }
  // Long and short forms can be the same text, as with May in English. The order left matters:
  // fitTitle() takes the first that fits and cuts the last.
  out.removeDuplicates();
  return out;
}

// Tries the forms in order, then cuts the last one word by word from its end. "May 12, 2025" is
// tried as "May 12…", then "May…", and when neither fits the dots alone are returned, whatever
// their width.
QString CalendarScreen::fitTitle(const QStringList& forms, int width, const std::function<int(const QString&)>& measure) {
  if (forms.isEmpty()) return {};
  for (const QString& f : forms) {
    if (measure(f) <= width) return f;
  }
  const QString& last = forms.back();
  const QString dots = QStringLiteral("\u2026");
  // Cut at white space only, dropping the punctuation left before it.
  for (qsizetype at = last.lastIndexOf(u' '); at > 0; at = last.lastIndexOf(u' ', at - 1)) {
    QString head = last.left(at);
    while (!head.isEmpty() && (head.back().isPunct() || head.back().isSpace())) head.chop(1);
    if (!head.isEmpty() && measure(head + dots) <= width) return head + dots;
  }
  return dots;
}

QString CalendarScreen::previousHelp() const { return QStringLiteral("Previous ") + rawValue(span_).toLower(); }
QString CalendarScreen::nextHelp() const { return QStringLiteral("Next ") + rawValue(span_).toLower(); }

// Each step starts from the day reached, not from the one first chosen: in a common year 31
// January goes to 28 February and then to 28 March.
void CalendarScreen::move(int steps) {
  const QDateTime d = ctx_.add(unitOf(span_), steps, day_);
  if (d.isValid()) setDay(d);
}

void CalendarScreen::today() { setDay(ctx_.current()); }

void CalendarScreen::newEvent() {
  if (!canCreate()) return;
  setEditing(EventDraft::newOn(day_, writable(), ctx_));
}

void CalendarScreen::open(const EventItem& e) { setChosen(e); }
void CalendarScreen::create(const QDateTime& at) { setEditing(EventDraft::newAt(at, writable())); }

void CalendarScreen::show(const QDateTime& d) {
  // Both change before the one load their new window needs.
  const bool moved = d.isValid() && d != day_;
  if (moved) day_ = d;
  if (span_ != CalendarSpan::day || moved) {
    // Going from one day to another within the Day span asks for no scroll, so the reader's place
    // in the hours is kept.
    if (span_ != CalendarSpan::day) scrollDue_ = true;
    span_ = CalendarSpan::day;
    settings_.setValue(QString::fromUtf8(kSpanKey), rawValue(span_));
    emit changed();
    refresh();
  }
}

void CalendarScreen::detailDone(const QString& itemId, const EventAction& a) {
  const bool open = chosen_ && chosen_->id() == itemId;
  // Taken before setChosen() below clears the event it is read from. For a detail no longer open,
  // the account is the part of the id before the first bar.
  const QString email = open ? chosen_->email : itemId.section(u'|', 0, 0);
  if (open) setChosen(std::nullopt);
  switch (a.kind) {
    case EventAction::Kind::edit:
      if (open && a.draft) {
        EventDraft d = *a.draft;
        d.email = email;
        setEditing(std::move(d));
      }
      break;
    case EventAction::Kind::changed: load(); break;
    case EventAction::Kind::none: break;
  }
}

// A late report from an editor already replaced does not close the new one, but what it saved is
// still loaded.
void CalendarScreen::editorDone(const QUuid& draftId, bool saved) {
  if (editing_ && editing_->id == draftId) setEditing(std::nullopt);
  if (saved) load();
}

void CalendarScreen::setChosen(std::optional<EventItem> e) {
  chosen_ = std::move(e);
  emit sheetsChanged();
}

void CalendarScreen::setEditing(std::optional<EventDraft> d) {
  editing_ = std::move(d);
  emit sheetsChanged();
}

// One load under way: its window, ticket and what it has gathered so far.
struct CalendarScreen::Pass {
  common::KeyedTask::Ticket ticket;
  QStringList emails;
  qint64 from = 0, to = 0;
  std::vector<CalendarItem> calendars;
  std::vector<EventItem> events;
  std::optional<QString> problem;
};

void CalendarScreen::load() {
  auto p = std::make_shared<Pass>();
  p->ticket = loads_.begin();
  loading_ = true;
  // The addresses are copied because step() walks them by index across callbacks, while
  // setInputs() may replace emails_.
  p->emails = emails_;
  const Interval l = loaded();
  p->from = static_cast<qint64>(static_cast<double>(l.start.toMSecsSinceEpoch()) / 1000.0 * 1000);
  p->to = static_cast<qint64>(static_cast<double>(l.end.toMSecsSinceEpoch()) / 1000.0 * 1000);
  step(p, 0);
}

// Handles one account: its calendars, then its occurrences, then the next index. A failure is
// noted and the walk goes on, so the last one noted is what the user reads; calendars already
// received stay even if their occurrences fail. finish() is called from here alone, after the
// ticket check, so a superseded pass cannot overwrite newer results.
void CalendarScreen::step(std::shared_ptr<Pass> p, int index) {
  if (!loads_.current(p->ticket)) return;
  if (index >= p->emails.size()) return finish(p);
  const QString email = p->emails[index];
  model_.call(api::CalendarsList{email}, false, this,
              [this, p, index, email](std::expected<api::List<api::CalendarInfo>, client::ZumbrelError> r) {
                if (!r) {
                  p->problem = email + QStringLiteral(": ") + r.error().description();
                  return step(p, index + 1);
                }
                for (auto& info : *r) p->calendars.push_back({email, std::move(info)});
                model_.call(api::OccurrencesList{email, p->from, p->to, {}}, false, this,
                            [this, p, index, email](std::expected<api::List<api::Occurrence>, client::ZumbrelError> o) {
                              if (!o) p->problem = email + QStringLiteral(": ") + o.error().description();
                              else
                                for (auto& occ : *o) p->events.push_back({email, std::move(occ)});
                              step(p, index + 1);
                            });
              });
}

void CalendarScreen::finish(const std::shared_ptr<Pass>& p) {
  // Stable, so events with the same start keep the order of their accounts.
  std::stable_sort(p->events.begin(), p->events.end(),
                   [](const EventItem& a, const EventItem& b) { return a.occurrence.start < b.occurrence.start; });
  calendars_ = std::move(p->calendars);
  events_ = std::move(p->events);
  problem_ = std::move(p->problem);
  // Cleared before changed() goes out, because the redraw asks takeTimeGridScroll(), which settles
  // the scroll only when no load is running.
  loading_ = false;
  ++loadsFinished_;
  emit changed();
}

}  // namespace ambervale::calendar
