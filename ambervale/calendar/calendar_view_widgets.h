// The calendar screen as the main window shows it: the month picker and the calendars' toggles at
// the left; the header, the problem line and the grid of the span at the right; the event detail
// and editor as window-modal sheets.
#pragma once

#include <memory>

#include <QPointer>
#include <QSplitter>

#include "ambervale/calendar/calendar_screen.h"

class QCalendarWidget;
class QLabel;
class QStackedWidget;
class QToolButton;
class QPushButton;
class QButtonGroup;
class QHBoxLayout;
class QVBoxLayout;
class QDialog;

namespace ambervale::common {
class Workspace;
}

namespace ambervale::calendar {

class TimeGridView;
class MonthGridView;
class YearGridView;

class CalendarView : public QSplitter {
  Q_OBJECT
 public:
  // workspace opens the detail's links (none: the desktop's).
  CalendarView(StatusModel& model, QSettings& settings, CalendarContext ctx, QStringList emails, qint64 changed,
               common::Workspace* workspace = nullptr, QWidget* parent = nullptr);
  ~CalendarView() override;

  CalendarScreen& screen() { return *screen_; }
  // The given values of a selection that stays; a changed count loads again.
  void setInputs(const QStringList& emails, qint64 changed) { screen_->setInputs(emails, changed); }
  QWidget* currentGrid() const;
  QDialog* detailSheet() const { return detail_; }
  QDialog* editorSheet() const { return editor_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void render();
  // The title beside the header's controls, or on a line of its own above them when the row
  // leaves it less than its shortest form.
  void placeTitle();
  void renderCalendars();
  void renderSheets();

  StatusModel& model_;
  common::Workspace* workspace_;
  std::unique_ptr<common::Workspace> ownWorkspace_;
  CalendarScreen* screen_;
  QCalendarWidget* picker_;
  QVBoxLayout* calendarList_;
  QString listKey_;
  QLabel* title_;
  QHBoxLayout* headerRow_;
  QHBoxLayout* titleLine_;
  QToolButton* previous_;
  QToolButton* next_;
  QPushButton* today_;
  QButtonGroup* spans_;
  QToolButton* newEvent_;
  QLabel* problem_;
  QStackedWidget* grids_;
  TimeGridView* timeGrid_;
  MonthGridView* monthGrid_;
  YearGridView* yearGrid_;
  QPointer<QDialog> detail_;
  QString detailFor_;
  QPointer<QDialog> editor_;
  QUuid editorFor_;
};

}  // namespace ambervale::calendar
