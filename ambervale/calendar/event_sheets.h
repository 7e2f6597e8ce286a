// The event detail (one occurrence read in full, deleted alone or with its series) and the event
// editor (a draft turned into one "saveEvent" request, with the series question for repeating
// events). Both report their end once through done; the screen closes them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QUrl>

#include "ambervale/calendar/calendar_screen.h"
#include "ambervale/common/ports.h"

namespace ambervale::calendar {

class EventDetail : public QObject {
  Q_OBJECT
 public:
  struct Choice {
    QString label;  // "Delete This Event", "Delete All Events" or "Delete"
    QString id;     // what it deletes
  };
  EventDetail(StatusModel& model, CalendarContext ctx, QString email, api::Occurrence occurrence,
              std::optional<api::CalendarInfo> calendar, std::function<void(EventAction)> done,
              QObject* parent = nullptr);

  const api::Occurrence& occurrence() const { return occ_; }
  const std::optional<api::CalendarInfo>& calendar() const { return calendar_; }
  QString title() const;
  // The time text: the complete date for a one-day all-day event, "first – last" abbreviated for a
  // longer one, "complete date and time – end time" for a timed one.
  QString when() const;
  bool repeats() const { return !occ_.series.isEmpty(); }
  // How the series repeats, in words ("Every week on Tuesday, 8 times"); empty when the worker
  // gives neither its rule nor its frequency.
  QString repeatRule() const;
  std::optional<QUrl> meeting() const;  // https or http only
  std::optional<QUrl> link() const;
  QString organizer() const;  // "Organised by …", or empty
  QString guests() const;     // joined with ", ", or empty
  bool canChange() const { return calendar_ && calendar_->writable; }
  QString confirmTitle() const;
  std::vector<Choice> deleteChoices() const;
  // The delete question's buttons as a question: "Cancel", then each delete choice (destructive).
  common::Choices deleteQuestion() const;
  const std::optional<QString>& problem() const { return problem_; }
  // The delete question, asked inside the detail; any answer or cancelling ends it.
  bool confirmingDelete() const { return confirmingDelete_; }
  void askDelete();
  void cancelDelete();

  void close() { done_(EventAction::none()); }
  void edit() { done_(EventAction::edit(EventDraft::from(occ_))); }
  // Sends "deleteEvent" for id; done(changed) on success, the problem on failure.
  void remove(const QString& id);

 signals:
  void changed();

 private:
  StatusModel& model_;
  CalendarContext ctx_;
  QString email_;
  api::Occurrence occ_;
  std::optional<api::CalendarInfo> calendar_;
  std::function<void(EventAction)> done_;
  std::optional<QString> problem_;
  bool confirmingDelete_ = false;
};

// How a save names its event.
enum class SaveMode { plain, thisEventOnly, allEvents };

// The "saveEvent" record for a draft: plain for a new or single event, and the series answer for a
// repeating one. All-day dates are Gregorian "yyyy-MM-dd" of the zone; an existing event keeps its
// own time zone.
api::SaveEvent buildSaveEvent(const EventDraft& draft, SaveMode mode, const CalendarContext& ctx);

class EventEditor : public QObject {
  Q_OBJECT
 public:
  struct Entry {
    QString label, tag;
  };
  EventEditor(StatusModel& model, CalendarContext ctx, EventDraft draft, std::vector<CalendarItem> calendars,
              std::function<void(bool)> done, QObject* parent = nullptr);

  const CalendarContext& context() const { return ctx_; }
  EventDraft& draft() { return draft_; }
  const EventDraft& draft() const { return draft_; }
  const std::vector<CalendarItem>& calendars() const { return calendars_; }

  std::vector<Entry> calendarEntries() const;
  QString selection() const { return draft_.email + u'|' + draft_.calendar; }
  void select(const QString& tag);
  bool calendarEnabled() const { return draft_.isNew(); }
  static std::vector<Entry> repeatEntries();
  bool showsRepeat() const { return draft_.isNew() || draft_.recurring(); }

  bool saving() const { return saving_; }
  bool askingWhich() const { return askingWhich_; }
  const std::optional<QString>& problem() const { return problem_; }
  QString saveLabel() const;
  bool saveEnabled() const { return !saving_ && !draft_.calendar.isEmpty(); }

  // Save: asks the series question for a repeating event, else sends.
  void save();
  void answer(SaveMode mode);  // thisEventOnly or allEvents
  void dismissQuestion();
  // Cancel or Escape: an untouched editor ends at once; with anything typed or changed it asks
  // first (discardTitle, discardChoices).
  void cancel();
  bool touched() const;
  bool askingDiscard() const { return askingDiscard_; }
  static QString discardTitle();              // "Discard your changes?"
  static common::Choices discardChoices();    // the destructive "Discard", then "Cancel"
  void discard();                             // ends, nothing saved
  void keepEditing();                         // back to the editor

 signals:
  void changed();

 private:
  void send(SaveMode mode);
  StatusModel& model_;
  CalendarContext ctx_;
  EventDraft draft_;
  EventDraft original_;  // the draft as the editor opened on it
  std::vector<CalendarItem> calendars_;
  std::function<void(bool)> done_;
  bool saving_ = false;
  bool askingWhich_ = false;
  bool askingDiscard_ = false;
  std::optional<QString> problem_;
};

}  // namespace ambervale::calendar
