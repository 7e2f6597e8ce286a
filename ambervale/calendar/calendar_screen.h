// The calendar screen's rules: the span kept in the user defaults, the chosen day, the range and
// the loaded window, the calendars and occurrences of the shown accounts loaded through the worker
// model (one account failing does not stop the others; a superseded load is dropped), hidden
// calendars, and the sheets of the event detail and editor.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QSet>
#include <QSettings>
#include <QStringList>

#include "ambervale/api/api.h"
#include "ambervale/calendar/event_draft.h"
#include "ambervale/calendar/month_grid.h"
#include "ambervale/calendar/time_grid.h"
#include "ambervale/client/worker_model.h"
#include "ambervale/common/keyed_task.h"

namespace ambervale::calendar {

using StatusModel = client::WorkerModel<api::Status>;

inline constexpr const char* kSpanKey = "calendarSpan";
// The names of the month picker's arrows, apart from the span's own "Previous month".
inline constexpr const char* kPickerPrevious = "Show previous month";
inline constexpr const char* kPickerNext = "Show next month";

// What the event detail reports when it ends.
struct EventAction {
  enum class Kind { edit, changed, none };
  Kind kind = Kind::none;
  std::optional<EventDraft> draft;  // edit
  static EventAction edit(EventDraft d) { return {Kind::edit, std::move(d)}; }
  static EventAction changed() { return {Kind::changed, std::nullopt}; }
  static EventAction none() { return {}; }
};

// The span stored under "calendarSpan"; any other text reads as Week.
CalendarSpan storedSpan(const QSettings& settings);

class CalendarScreen : public QObject {
  Q_OBJECT
 public:
  CalendarScreen(StatusModel& model, QSettings& settings, CalendarContext ctx, QStringList emails, qint64 changed,
                 QObject* parent = nullptr);

  // The given values; a change of either starts a load when it changes the key.
  void setInputs(const QStringList& emails, qint64 changed);
  const QStringList& emails() const { return emails_; }
  // Starts the keyed load when the key differs from the last one (the first call always loads).
  void refresh();

  CalendarSpan span() const { return span_; }
  void setSpan(CalendarSpan s);
  const QDateTime& day() const { return day_; }
  void setDay(const QDateTime& d);
  // The month picker's date: that day at the time of day shown so far.
  void pick(QDate d);
  const CalendarContext& context() const { return ctx_; }

  const std::vector<CalendarItem>& calendars() const { return calendars_; }
  const std::vector<EventItem>& events() const { return events_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool isHidden(const CalendarItem& c) const { return hidden_.contains(c.id()); }
  void setShown(const CalendarItem& c, bool shown);

  Interval range() const;
  Interval loaded() const;
  std::vector<EventItem> visible() const;
  std::optional<CalendarItem> writable() const;
  std::optional<CalendarItem> calendarOf(const EventItem& e) const;
  std::optional<Rgb> color(const EventItem& e) const { return colorOf(calendarOf(e)); }
  QString loadKey() const;
  // The grids of the current span.
  QList<QDateTime> gridDays() const;
  TimeGrid timeGrid() const;
  MonthGrid monthGrid() const;
  YearGrid yearGrid() const;

  // The header.
  QString title() const;
  // The title in the forms it may take, the whole one first, then with abbreviated names.
  QStringList titles() const;
  // What a title shows in width (measure gives a text's width): the first form that fits, else
  // the shortest cut after its last whole word that fits, with "…"; a title is never cut inside
  // a word or a number.
  // Whether the title shares the header's row: while the row leaves it room for its shortest
  // form beside the controls; otherwise it takes a line of its own above them.
  static bool titleBesideControls(int room, int controls, int shortest) { return room - controls >= shortest; }
  static QString fitTitle(const QStringList& forms, int width, const std::function<int(const QString&)>& measure);
  QString previousHelp() const;
  QString nextHelp() const;
  void move(int steps);
  void today();
  bool canCreate() const { return writable().has_value(); }
  void newEvent();

  // The grids' actions.
  void open(const EventItem& e);
  void create(const QDateTime& at);
  void show(const QDateTime& d);

  // The sheets: chosen opens the detail, editing the editor.
  const std::optional<EventItem>& chosen() const { return chosen_; }
  const std::optional<EventDraft>& editing() const { return editing_; }
  // The detail for item reports; only the sheet still open for it is closed.
  void detailDone(const QString& itemId, const EventAction& a);
  void editorDone(const QUuid& draftId, bool saved);
  void dismissDetail() { setChosen(std::nullopt); }
  void dismissEditor() { setEditing(std::nullopt); }

  // The screen came on screen again (the window turned back to it).
  void shown();
  // True when the time grid is to scroll to its earliest hour now: each time Day or Week comes on
  // screen, and again once the occurrences of that window are in. Taking it while no load is
  // under way settles it.
  bool takeTimeGridScroll();

  // Runs one load now (also from the sheets' reports).
  void load();
  int loadsFinished() const { return loadsFinished_; }

 signals:
  void changed();       // any shown value
  void sheetsChanged();  // chosen or editing

 private:
  void setChosen(std::optional<EventItem> e);
  void setEditing(std::optional<EventDraft> d);
  struct Pass;
  void step(std::shared_ptr<Pass> p, int index);
  void finish(const std::shared_ptr<Pass>& p);

  StatusModel& model_;
  QSettings& settings_;
  CalendarContext ctx_;
  QStringList emails_;
  qint64 changedCount_ = 0;
  CalendarSpan span_;
  QDateTime day_;
  std::vector<CalendarItem> calendars_;
  QSet<QString> hidden_;
  std::vector<EventItem> events_;
  std::optional<EventItem> chosen_;
  std::optional<EventDraft> editing_;
  std::optional<QString> problem_;
  std::optional<QString> lastKey_;
  common::KeyedTask loads_;
  int loadsFinished_ = 0;
  bool loading_ = false;
  bool scrollDue_ = true;
};

}  // namespace ambervale::calendar
